// Every family of operating-system calls the program makes, in one place. A
// family left empty is the system's; a test puts a stand-in of its own in
// its place for as long as it runs and empties it again. The families' The...
// functions give the calls in use.
#pragma once
#include <atomic>

#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/devices.h"
#include "platform/firmware.h"
#include "platform/folders.h"
#include "platform/locale.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/services.h"
#include "platform/shellfolders.h"
#include "platform/socket.h"
#include "platform/versioninfo.h"

namespace qv::platform {

struct Platform {
  platform::Devices* Devices = nullptr;
  platform::Registry* Registry = nullptr;
  platform::CodePage* CodePage = nullptr;
  platform::ShellFolders* ShellFolders = nullptr;
  // The download threads read it while the window runs.
  std::atomic<platform::Sockets*> Sockets{nullptr};
  platform::FirmwareTable* Firmware = nullptr;
  platform::VersionInfo* VersionInfo = nullptr;
  platform::Process* Process = nullptr;
  // The download threads read it while the window runs.
  std::atomic<platform::Clock*> Clock{nullptr};
  platform::Folders* Folders = nullptr;
  platform::Services* Services = nullptr;
  // The download threads read it while the window runs.
  std::atomic<platform::Locale*> Locale{nullptr};
};

Platform& ThePlatform();

}  // namespace qv::platform
