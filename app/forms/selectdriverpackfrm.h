// The driver-selection window. Its controls and handlers come with the
// driver search; here it has its form settings.
#pragma once
#include <cstdint>

#include "ui/forms.h"

namespace qv {

// Set (-1) when the user accepts help after a search without results; the
// main window's timer clears it and opens the help page. Main thread only.
extern int32_t OpenHelpRequestFlag;

class TSelectDriverPackFrm : public ui::Form {
 public:
  TSelectDriverPackFrm();
  // Takes the device (record index in the device table) the window serves.
  void PrepareForDevice(int32_t index);
};

extern TSelectDriverPackFrm* SelectDriverPackFrm;

}  // namespace qv
