#include "forms/selectdriverpackfrm.h"

namespace qv {

int32_t OpenHelpRequestFlag = 0;
TSelectDriverPackFrm* SelectDriverPackFrm = nullptr;

TSelectDriverPackFrm::TSelectDriverPackFrm()
{
  Name = "SelectDriverPackFrm";
  BorderStyle = ui::bsNone;
  Position = ui::poMainFormCenter;
  SetClientSize(860, 580);
}

void TSelectDriverPackFrm::PrepareForDevice(int32_t) {}

}  // namespace qv
