// The hardware-details window. Its controls and handlers come with the
// details list; here it has its form settings.
#pragma once
#include "ui/forms.h"

namespace qv {

class TfrmShowhwInfo : public ui::Form {
 public:
  TfrmShowhwInfo();
};

extern TfrmShowhwInfo* frmShowhwInfo;

}  // namespace qv
