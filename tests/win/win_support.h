// Helpers of the Windows tests that touch the machine: a fresh folder under
// the temporary folder, and root-enumerated test devices made and removed
// with plain SetupAPI calls (not through the layer under test).
#pragma once
#include <windows.h>
#include <setupapi.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

namespace qv::wintest {

// A fresh folder; Path() ends with "\".
class TempFolder {
 public:
  explicit TempFolder(const std::string& tag)
  {
    char base[MAX_PATH + 1] = {};
    GetTempPathA(MAX_PATH, base);
    path_ = std::string(base) + tag + "-" + std::to_string(GetCurrentProcessId()) + "-" +
            std::to_string(GetTickCount()) + "\\";
    CreateDirectoryA(path_.c_str(), nullptr);
  }
  ~TempFolder()
  {
    std::error_code ec;
    for (const auto& e : std::filesystem::recursive_directory_iterator(path_, ec))
      SetFileAttributesA(e.path().string().c_str(), FILE_ATTRIBUTE_NORMAL);
    std::filesystem::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// Writes a file, making its folders.
inline void PutFile(const std::string& path, const std::string& text)
{
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  std::ofstream(path, std::ios::binary) << text;
}

inline std::string FileText(const std::string& path)
{
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// A multi-string of the given strings.
inline std::string Multi(const std::vector<std::string>& texts)
{
  std::string s;
  for (const std::string& t : texts)
    s += t + std::string(1, '\0');
  return s + std::string(1, '\0');
}

// Device properties that a test device gets: code and raw data.
struct DeviceProperty {
  DWORD code;
  std::string data;
};

// Makes a root device of the System class with these properties.
inline bool CreateRootDevice(const std::vector<DeviceProperty>& properties)
{
  const GUID system = {0x4d36e97d, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};
  HDEVINFO list = SetupDiCreateDeviceInfoList(&system, nullptr);
  if (list == INVALID_HANDLE_VALUE)
    return false;
  SP_DEVINFO_DATA dev{};
  dev.cbSize = sizeof dev;
  bool ok = SetupDiCreateDeviceInfoA(list, "System", &system, nullptr, nullptr, DICD_GENERATE_ID, &dev);
  for (const DeviceProperty& p : properties)
    ok = ok && SetupDiSetDeviceRegistryPropertyA(list, &dev, p.code, reinterpret_cast<const BYTE*>(p.data.data()),
                                                 static_cast<DWORD>(p.data.size()));
  ok = ok && SetupDiCallClassInstaller(DIF_REGISTERDEVICE, list, &dev);
  SetupDiDestroyDeviceInfoList(list);
  return ok;
}

// Member index of the first present device whose first hardware ID is this
// one (any case), or -1; removes every such device when `remove` is set.
inline int FindRootDevice(const std::string& hardwareId, bool remove = false)
{
  HDEVINFO list = SetupDiGetClassDevsA(nullptr, nullptr, nullptr, DIGCF_ALLCLASSES | DIGCF_PRESENT);
  if (list == INVALID_HANDLE_VALUE)
    return -2;
  int found = -1;
  for (DWORD i = 0;; ++i) {
    SP_DEVINFO_DATA dev{};
    dev.cbSize = sizeof dev;
    if (!SetupDiEnumDeviceInfo(list, i, &dev)) {
      if (GetLastError() == ERROR_NO_MORE_ITEMS)
        break;
      continue;
    }
    char ids[2048] = {};
    if (!SetupDiGetDeviceRegistryPropertyA(list, &dev, SPDRP_HARDWAREID, nullptr, reinterpret_cast<BYTE*>(ids),
                                           sizeof ids - 2, nullptr) ||
        lstrcmpiA(ids, hardwareId.c_str()) != 0)
      continue;
    if (found < 0)
      found = static_cast<int>(i);
    if (remove)
      SetupDiCallClassInstaller(DIF_REMOVE, list, &dev);
  }
  SetupDiDestroyDeviceInfoList(list);
  return found;
}

// An INF that installs a driver without files for one hardware ID.
inline std::string TestInf(const std::string& hardwareId, const std::string& description)
{
  return "[Version]\r\nSignature=\"$Windows NT$\"\r\nClass=System\r\n"
         "ClassGuid={4d36e97d-e325-11ce-bfc1-08002be10318}\r\nProvider=%Mfg%\r\n"
         "DriverVer=06/21/2006,1.2.3.4\r\n\r\n"
         "[Manufacturer]\r\n%Mfg%=Models,NTamd64\r\n\r\n"
         "[Models.NTamd64]\r\n%Desc%=Install," +
         hardwareId +
         "\r\n\r\n"
         "[Install]\r\n\r\n[Install.Services]\r\nAddService=,2\r\n\r\n"
         "[Strings]\r\nMfg=\"Quorvalinde Test\"\r\nDesc=\"" +
         description + "\"\r\n";
}

}  // namespace qv::wintest
