// The small upload window of help requests. Its controls and the upload
// come with the help upload; here it has its form settings.
#pragma once
#include "ui/forms.h"

namespace qv {

class TUploadHelpFileFrm : public ui::Form {
 public:
  TUploadHelpFileFrm();
};

extern TUploadHelpFileFrm* UploadHelpFileFrm;

}  // namespace qv
