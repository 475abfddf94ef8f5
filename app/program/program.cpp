#include "program/program.h"

#include "forms/frmshowhwinfo.h"
#include "forms/mainfrm.h"
#include "forms/selectdriverpackfrm.h"
#include "forms/uploadhelpfilefrm.h"

namespace qv {

int RunProgram()
{
  ui::TApplication& app = ui::Application();
  app.Initialize();
  app.CreateForm(MainFrm);
  app.CreateForm(frmShowhwInfo);
  app.CreateForm(SelectDriverPackFrm);
  app.CreateForm(UploadHelpFileFrm);
  app.Run();
  return 0;
}

}  // namespace qv
