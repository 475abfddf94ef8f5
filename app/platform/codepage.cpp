/*
 * Returns the code-page conversion a test installed, or the system's when none is installed.
 */
#include "platform/codepage.h"

namespace qv::platform {

CodePage& SystemCodePage();  // per operating system

namespace {
CodePage* gInstalled = nullptr;
}

CodePage& TheCodePage()
{
  return gInstalled ? *gInstalled : SystemCodePage();
}

void InstallCodePage(CodePage* codePage)
{
  gInstalled = codePage;
}

}  // namespace qv::platform
