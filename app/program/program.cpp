#include "program/program.h"

#include "core/downloadstate.h"
#include "forms/frmshowhwinfo.h"
#include "forms/mainfrm.h"
#include "forms/selectdriverpackfrm.h"
#include "forms/uploadhelpfilefrm.h"

namespace qv {

int RunProgram()
{
  ui::TApplication& app = ui::Application();
  app.Initialize();
  // The program's one download record, handed to the windows that use it.
  app.CreateForm(MainFrm, gDriverPackDownLoad);
  app.CreateForm(frmShowhwInfo);
  app.CreateForm(SelectDriverPackFrm, gDriverPackDownLoad);
  app.CreateForm(UploadHelpFileFrm);
  app.Run();
  return 0;
}

}  // namespace qv
