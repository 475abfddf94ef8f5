/*
 * TheProcess returns the Process that InstallProcess last set, or SystemProcess while none is set;
 * installing null restores the system one.
 */
#include "platform/process.h"

namespace qv::platform {

Process& SystemProcess();  // per operating system

namespace {
Process* gInstalled = nullptr;
}

Process& TheProcess()
{
  return gInstalled ? *gInstalled : SystemProcess();
}

void InstallProcess(Process* process)
{
  gInstalled = process;
}

}  // namespace qv::platform
