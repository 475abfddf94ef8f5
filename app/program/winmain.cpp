// The program body of Quorvalinde-32.exe and Quorvalinde-64.exe.
#include <windows.h>

#include "program/program.h"
#include "ui/forms.h"
#include "ui/win32/win32_backend.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
  // The windows' deep navy where a form has no colour of its own.
  qv::ui::win32::InstallWin32Backend({0x432A10});
  int code = qv::RunProgram();
  qv::ui::Application().DestroyForms();
  qv::ui::win32::UninstallWin32Backend();
  return code;
}
