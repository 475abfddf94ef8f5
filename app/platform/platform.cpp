#include "platform/platform.h"

namespace qv::platform {

// Per operating system (win32/, posix/).
Devices& SystemDevices();
Registry& SystemRegistry();
CodePage& SystemCodePage();
ShellFolders& SystemShellFolders();
FirmwareTable& SystemFirmwareTable();
VersionInfo& SystemVersionInfo();
Process& SystemProcess();
Clock& SystemClock();
Folders& SystemFolders();
Services& SystemServices();
Locale& SystemLocale();

Platform& ThePlatform()
{
  static Platform platform;
  return platform;
}

namespace {
template <class T>
T& InUse(T* standIn, T& system)
{
  return standIn ? *standIn : system;
}
}  // namespace

Devices& TheDevices()
{
  return InUse(ThePlatform().Devices, SystemDevices());
}

Registry& TheRegistry()
{
  return InUse(ThePlatform().Registry, SystemRegistry());
}

CodePage& TheCodePage()
{
  return InUse(ThePlatform().CodePage, SystemCodePage());
}

ShellFolders& TheShellFolders()
{
  return InUse(ThePlatform().ShellFolders, SystemShellFolders());
}

Sockets& TheSockets()
{
  // Sockets, Clock and Locale are atomics read with acquire ordering, as the download threads read
  // them while the window runs.
  return InUse(ThePlatform().Sockets.load(std::memory_order_acquire), SystemSockets());
}

FirmwareTable& TheFirmwareTable()
{
  return InUse(ThePlatform().Firmware, SystemFirmwareTable());
}

VersionInfo& TheVersionInfo()
{
  return InUse(ThePlatform().VersionInfo, SystemVersionInfo());
}

Process& TheProcess()
{
  return InUse(ThePlatform().Process, SystemProcess());
}

Clock& TheClock()
{
  return InUse(ThePlatform().Clock.load(std::memory_order_acquire), SystemClock());
}

Folders& TheFolders()
{
  return InUse(ThePlatform().Folders, SystemFolders());
}

Services& TheServices()
{
  return InUse(ThePlatform().Services, SystemServices());
}

Locale& TheLocale()
{
  return InUse(ThePlatform().Locale.load(std::memory_order_acquire), SystemLocale());
}

}  // namespace qv::platform
