/*
 * Picks the system calls in use: the set a test installed when there is one, otherwise the
 * system's own.
 */
#include "forms/system_calls.h"

namespace qv::forms {

SystemCalls& SystemSystemCalls();  // per operating system

namespace {
SystemCalls* gInstalled = nullptr;
}

SystemCalls& TheSystemCalls()
{
  return gInstalled ? *gInstalled : SystemSystemCalls();
}

void InstallSystemCalls(SystemCalls* calls)
{
  gInstalled = calls;
}

}  // namespace qv::forms
