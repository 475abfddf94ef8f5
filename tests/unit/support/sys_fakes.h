// Fakes of the shell-folder, version-info, firmware-table and registry
// interfaces for the system-facts tests. Each installs itself for its
// lifetime and restores the system's when it goes.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/firmware.h"
#include "platform/platform.h"
#include "platform/registry.h"
#include "platform/shellfolders.h"
#include "platform/versioninfo.h"

namespace qv::test {

class SysFakeShellFolders final : public platform::ShellFolders {
 public:
  SysFakeShellFolders() { platform::ThePlatform().ShellFolders = this; }
  ~SysFakeShellFolders() override { platform::ThePlatform().ShellFolders = nullptr; }
  bool GetSpecialFolderPath(int32_t csidl, char* path) override;

  bool found = true;
  std::string windowsFolder;
  std::vector<int32_t> asked;  // the CSIDL of every call
};

// Version resources by file path: sub-block path -> value bytes (exactly as
// VerQueryValueA would hand them out, length included).
class SysFakeVersionInfo final : public platform::VersionInfo {
 public:
  using Values = std::map<std::string, std::string>;
  SysFakeVersionInfo() { platform::ThePlatform().VersionInfo = this; }
  ~SysFakeVersionInfo() override { platform::ThePlatform().VersionInfo = nullptr; }
  bool ReadBlock(const char* path, uint32_t size, uint8_t* block) override;
  bool QueryValue(uint8_t* block, const char* subBlock, const uint8_t** value, uint32_t* length) override;

  // Builds a translation list of (language, code page) entries.
  static std::string Translations(std::initializer_list<std::pair<uint16_t, uint16_t>> entries);

  std::map<std::string, Values> files;
  // Sub-blocks whose query succeeds but hands out no pointer.
  std::vector<std::string> nullValues;
  std::vector<uint32_t> sizes;         // size of every ReadBlock call
  std::vector<std::string> queries;    // every sub-block asked for
  int foreignBlocks = 0;               // queries over a block this fake did not fill

 private:
  std::map<const uint8_t*, std::string> filled_;
};

class SysFakeFirmwareTable final : public platform::FirmwareTable {
 public:
  SysFakeFirmwareTable() { platform::ThePlatform().Firmware = this; }
  ~SysFakeFirmwareTable() override { platform::ThePlatform().Firmware = nullptr; }
  bool LookUp() override;
  bool HasFunction() override { return looked_ && function; }
  uint32_t GetTable(uint32_t provider, uint32_t tableId, uint8_t* buffer, uint32_t size) override;

  bool module = true;    // Kernel32.dll loads
  bool function = true;  // GetSystemFirmwareTable exists
  std::vector<uint8_t> table;
  // When set, GetTable returns this instead of the table's size.
  bool overrideResult = false;
  uint32_t result = 0;
  uint32_t provider = 0, tableId = 0, size = 0;
  int calls = 0;

 private:
  bool looked_ = false;
};

// A registry of keys under HKEY_LOCAL_MACHINE with raw values, answering as
// RegQueryValueExA does (ERROR_MORE_DATA when the buffer is too small).
class SysFakeRegistry final : public platform::Registry {
 public:
  SysFakeRegistry() { platform::ThePlatform().Registry = this; }
  ~SysFakeRegistry() override { platform::ThePlatform().Registry = nullptr; }
  long OpenKey(platform::RegKey root, const char* subKey, uint32_t access, platform::RegKey* opened) override;
  long QueryValue(platform::RegKey key, const char* name, uint32_t* type, uint8_t* data, uint32_t* size) override;
  long QueryValueCount(platform::RegKey key, uint32_t* count) override;
  long EnumValueName(platform::RegKey key, uint32_t index, char* name, uint32_t* size) override;
  long CloseKey(platform::RegKey key) override;

  struct Value {
    uint32_t type;
    std::string data;
  };
  std::map<std::string, std::map<std::string, Value>> keys;  // HKLM sub-key -> values
  int openKeys = 0;
  std::vector<uint32_t> querySizes;  // buffer size given to every query

 private:
  std::vector<std::string> handles_;
};

}  // namespace qv::test
