// A device platform for native tests: a table of present devices with their
// registry properties, class facts and compatible drivers, and a failure that
// each call can be told to return.
#pragma once
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/devices.h"
#include "platform/platform.h"

namespace qv::test {

// "{4d36e968-e325-11ce-bfc1-08002be10318}" as a GUID.
platform::Guid ParseGuid(const std::string& text);
// FILETIME of midnight (UTC) of a calendar day.
uint64_t FileTimeOf(int year, int month, int day);
// Four 16-bit numbers packed as a driver version.
uint64_t DriverVersion(uint16_t a, uint16_t b, uint16_t c, uint16_t d);

struct FakeProperty {
  uint32_t Type = platform::kRegSz;
  std::string Data;  // raw bytes as SetupAPI returns them
};

// A string value with its terminating NUL.
FakeProperty Sz(const std::string& text);
// A multi-string: every string NUL-terminated, one more NUL at the end.
FakeProperty MultiSz(std::initializer_list<std::string> texts);
FakeProperty Dword(uint32_t value, uint32_t type = platform::kRegDword);
FakeProperty Qword(uint64_t value);
FakeProperty Binary(const std::string& bytes);

struct FakeDriver {
  std::string Description;
  std::string MfgName;
  std::string ProviderName;
  uint64_t DriverDate = 0;
  uint64_t Version = 0;
  // Details; DetailError non-zero makes SetupDiGetDriverInfoDetailA fail.
  long DetailError = 0;
  std::string SectionName;
  std::string InfFileName;
  std::string DrvDescription;
  uint64_t InfDate = 0;
  // Non-zero: SetupDiEnumDriverInfoA fails with it at this driver's index.
  long EnumError = 0;
};

struct FakeDevice {
  platform::Guid ClassGuid{};
  std::map<uint32_t, FakeProperty> Properties;
  std::string InstanceId;
  // SetupDiLoadClassIcon of this device's class.
  long IconError = 0;
  int32_t MiniIconIndex = 0;
  // Non-zero: SetupDiBuildDriverInfoList fails with it.
  long BuildDriverListError = 0;
  std::vector<FakeDriver> Drivers;
  // Non-zero: SetupDiEnumDeviceInfo fails with it at this member's index.
  long EnumError = 0;
  uint32_t DevInst = 0;  // set by FakeDevices::Add
};

enum class FakeCall {
  GetClassDevs,
  EnumDeviceInfo,
  GetProperty,
  GetInstanceId,
  GetClassDescription,
  LoadClassIcon,
  BuildDriverInfoList,
  EnumDriverInfo,
  GetDriverInfoDetail,
  GetInfDriverStoreLocation,
  FormatShortDate,
  CallClassInstaller,
  UpdateDriver,
  Count
};

class FakeDevices final : public platform::Devices {
 public:
  FakeDevices();

  // Appends a present device (member index = position) and returns it.
  FakeDevice& Add(const FakeDevice& device = FakeDevice{});
  // Class description text (ANSI, without NUL) of a class GUID.
  void SetClassDescription(const platform::Guid& classGuid, const std::string& text);

  std::vector<FakeDevice> Devices;
  // SetupGetInfDriverStoreLocationA's answers by INF file name; an INF not
  // listed fails with kErrorFileNotFound.
  std::map<std::string, std::string> StorePaths;
  // INF file names for which the call fails with kErrorInsufficientBuffer,
  // reporting this size and writing nothing.
  std::map<std::string, uint32_t> StoreSizeOnly;
  // Non-zero: every call of that kind fails with this code (the two
  // enumerations still end with kErrorNoMoreItems past the last member).
  long FailWith[static_cast<int>(FakeCall::Count)] = {};
  void Fail(FakeCall call, long error) { FailWith[static_cast<int>(call)] = error; }
  // Runs before every property read (after the failure check is known).
  std::function<void(uint32_t property)> OnPropertyRead;
  // A missing property reports the whole buffer as needed, as wine does.
  bool MissingReportsBufferSize = false;
  // Check that every property read is handed an all-zero buffer.
  bool CheckPropertyBufferZero = false;

  // What the code under test did.
  int CallCount[static_cast<int>(FakeCall::Count)] = {};
  int Calls(FakeCall call) const { return CallCount[static_cast<int>(call)]; }
  std::set<platform::DevInfoList> OpenLists;
  std::set<platform::IconHandle> LiveIcons;
  int IconsDestroyed = 0;
  // Buffer sizes offered to the property and detail calls.
  std::set<uint32_t> PropertyBufferSizes;
  // Property reads handed a buffer with bytes left in it (when checked).
  int DirtyPropertyBuffers = 0;
  struct Update {
    std::string HardwareId;
    std::string InfPath;
    uint32_t Flags;
  };
  std::vector<Update> Updates;
  long UpdateResult = 0;
  std::vector<uint32_t> Removed;  // DevInst of devices removed with DIF_REMOVE

  long GetClassDevs(const platform::Guid* classGuid, const char* enumerator, uint32_t flags,
                    platform::DevInfoList* list) override;
  long EnumDeviceInfo(platform::DevInfoList list, uint32_t memberIndex, platform::DevInfoData* device) override;
  long DestroyDeviceInfoList(platform::DevInfoList list) override;
  long GetDeviceRegistryProperty(platform::DevInfoList list, const platform::DevInfoData& device, uint32_t property,
                                 uint32_t* type, uint8_t* buffer, uint32_t bufferSize,
                                 uint32_t* requiredSize) override;
  long GetDeviceInstanceId(platform::DevInfoList list, const platform::DevInfoData& device, char* buffer,
                           uint32_t bufferSize, uint32_t* requiredSize) override;
  long GetClassDescription(const platform::Guid& classGuid, char* buffer, uint32_t bufferSize,
                           uint32_t* requiredSize) override;
  long LoadClassIcon(const platform::Guid& classGuid, platform::IconHandle* largeIcon,
                     int32_t* miniIconIndex) override;
  void DestroyIcon(platform::IconHandle icon) override;
  long BuildDriverInfoList(platform::DevInfoList list, const platform::DevInfoData& device,
                           uint32_t driverType) override;
  long EnumDriverInfo(platform::DevInfoList list, const platform::DevInfoData& device, uint32_t driverType,
                      uint32_t memberIndex, platform::DriverInfo* driver) override;
  long GetDriverInfoDetail(platform::DevInfoList list, const platform::DevInfoData& device,
                           const platform::DriverInfo& driver, uint8_t* buffer, uint32_t bufferSize,
                           uint32_t* requiredSize, platform::DriverInfoDetail* detail) override;
  long GetInfDriverStoreLocation(void* function, const char* infName, char* buffer, uint32_t bufferSize,
                                 uint32_t* requiredSize) override;
  int32_t FormatShortDate(uint64_t fileTime, char* buffer, int32_t bufferSize) override;
  long CallClassInstaller(uint32_t installFunction, platform::DevInfoList list,
                          const platform::DevInfoData& device) override;
  long UpdateDriverForPlugAndPlayDevices(const char* hardwareId, const char* fullInfPath, uint32_t flags,
                                         bool* rebootRequired) override;

 private:
  long Count(FakeCall call);
  FakeDevice* Find(platform::DevInfoList list, const platform::DevInfoData& device);

  std::vector<std::pair<platform::Guid, std::string>> classDescriptions_;
  uint32_t nextDevInst_ = 1;
  platform::DevInfoList nextList_ = 0x1000;
  platform::IconHandle nextIcon_ = 0x5000;
};

// Installs a fake for the lifetime of the object.
class ScopedFakeDevices {
 public:
  explicit ScopedFakeDevices(FakeDevices& fake) { platform::ThePlatform().Devices = &fake; }
  ~ScopedFakeDevices() { platform::ThePlatform().Devices = nullptr; }
  ScopedFakeDevices(const ScopedFakeDevices&) = delete;
  ScopedFakeDevices& operator=(const ScopedFakeDevices&) = delete;
};

}  // namespace qv::test
