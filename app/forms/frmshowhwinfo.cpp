#include "forms/frmshowhwinfo.h"

namespace qv {

TfrmShowhwInfo* frmShowhwInfo = nullptr;

TfrmShowhwInfo::TfrmShowhwInfo()
{
  Name = "frmShowhwInfo";
  BorderStyle = ui::bsNone;
  Position = ui::poMainFormCenter;
  SetClientSize(860, 580);
}

}  // namespace qv
