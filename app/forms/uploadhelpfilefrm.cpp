#include "forms/uploadhelpfilefrm.h"

namespace qv {

TUploadHelpFileFrm* UploadHelpFileFrm = nullptr;

TUploadHelpFileFrm::TUploadHelpFileFrm()
{
  Name = "UploadHelpFileFrm";
  BorderStyle = ui::bsNone;
  Position = ui::poMainFormCenter;
  SetClientSize(320, 65);
}

}  // namespace qv
