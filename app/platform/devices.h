// Device lists, device properties, class facts, compatible drivers, the
// class installer and driver updates, shaped like the ANSI SetupAPI and newdev
// calls the program makes. Results are Win32 error codes (0 = success).
// Windows uses SetupAPI; native builds see no devices unless a test installs a
// fake.
#pragma once
#include <cstdint>

#include "platform/registry.h"  // kErrorSuccess and the other shared codes

namespace qv::platform {

// HDEVINFO; kInvalidDevInfoList is INVALID_HANDLE_VALUE.
using DevInfoList = std::uintptr_t;
inline constexpr DevInfoList kInvalidDevInfoList = ~DevInfoList(0);
// HICON
using IconHandle = std::uintptr_t;

// GUID, in memory as Windows holds it.
struct Guid {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};
bool operator==(const Guid& a, const Guid& b);
inline bool operator!=(const Guid& a, const Guid& b) { return !(a == b); }

// SP_DEVINFO_DATA
struct DevInfoData {
  Guid ClassGuid;
  uint32_t DevInst;
  std::uintptr_t Reserved;
};

// SP_DRVINFO_DATA_V2_A
struct DriverInfo {
  uint32_t DriverType;
  std::uintptr_t Reserved;
  char Description[256];
  char MfgName[256];
  char ProviderName[256];
  uint64_t DriverDate;     // FILETIME
  uint64_t DriverVersion;  // four 16-bit numbers, most significant first
};

// The fixed part of SP_DRVINFO_DETAIL_DATA_A; every text NUL-terminated.
struct DriverInfoDetail {
  uint64_t InfDate;  // FILETIME
  char SectionName[256];
  char InfFileName[260];
  char DrvDescription[256];
};

// SetupDiGetClassDevs flags
inline constexpr uint32_t kDigcfPresent = 0x02;
inline constexpr uint32_t kDigcfAllClasses = 0x04;

// Driver list types
inline constexpr uint32_t kSpditClassDriver = 1;
inline constexpr uint32_t kSpditCompatDriver = 2;

// Class installer functions
inline constexpr uint32_t kDifRemove = 0x05;
inline constexpr uint32_t kDifRegisterDevice = 0x19;

// UpdateDriverForPlugAndPlayDevices flags
inline constexpr uint32_t kInstallFlagForce = 0x01;

// Device registry property codes (SPDRP_*)
inline constexpr uint32_t kSpdrpDeviceDesc = 0;
inline constexpr uint32_t kSpdrpHardwareId = 1;
inline constexpr uint32_t kSpdrpCompatibleIds = 2;
inline constexpr uint32_t kSpdrpService = 4;
inline constexpr uint32_t kSpdrpClass = 7;
inline constexpr uint32_t kSpdrpClassGuid = 8;
inline constexpr uint32_t kSpdrpDriver = 9;
inline constexpr uint32_t kSpdrpMfg = 11;
inline constexpr uint32_t kSpdrpFriendlyName = 12;
inline constexpr uint32_t kSpdrpLocationInformation = 13;
inline constexpr uint32_t kSpdrpPhysicalDeviceObjectName = 14;
inline constexpr uint32_t kSpdrpCapabilities = 15;
inline constexpr uint32_t kSpdrpUpperFilters = 17;
inline constexpr uint32_t kSpdrpLowerFilters = 18;
inline constexpr uint32_t kSpdrpBusTypeGuid = 19;
inline constexpr uint32_t kSpdrpBusNumber = 21;
inline constexpr uint32_t kSpdrpEnumeratorName = 22;
inline constexpr uint32_t kSpdrpSecuritySds = 24;
inline constexpr uint32_t kSpdrpDevType = 25;
inline constexpr uint32_t kSpdrpExclusive = 26;
inline constexpr uint32_t kSpdrpAddress = 28;
inline constexpr uint32_t kSpdrpUiNumberDescFormat = 29;
inline constexpr uint32_t kSpdrpDevicePowerData = 30;
inline constexpr uint32_t kSpdrpInstallState = 34;
inline constexpr uint32_t kSpdrpLocationPaths = 35;

// Registry data types
inline constexpr uint32_t kRegNone = 0;
inline constexpr uint32_t kRegSz = 1;
inline constexpr uint32_t kRegExpandSz = 2;
inline constexpr uint32_t kRegBinary = 3;
inline constexpr uint32_t kRegDword = 4;
inline constexpr uint32_t kRegDwordBigEndian = 5;
inline constexpr uint32_t kRegMultiSz = 7;
inline constexpr uint32_t kRegQword = 11;

// Win32 error codes the callers look at
inline constexpr long kErrorInvalidHandle = 6;
inline constexpr long kErrorInvalidData = 13;
inline constexpr long kErrorCallNotImplemented = 120;
inline constexpr long kErrorInsufficientBuffer = 122;
inline constexpr long kErrorProcNotFound = 127;
inline constexpr long kErrorNoMoreItems = 259;
// SetupAPI's own codes, as the signed 32-bit value GetLastError gives.
inline constexpr long kErrorInvalidClass = static_cast<int32_t>(0xE0000209u);
inline constexpr long kErrorNoSuchDevInst = static_cast<int32_t>(0xE000020Bu);

class Devices {
 public:
  virtual ~Devices() = default;

  // SetupDiGetClassDevsA(classGuid, enumerator, no window, flags); classGuid
  // and enumerator may be null.
  virtual long GetClassDevs(const Guid* classGuid, const char* enumerator, uint32_t flags, DevInfoList* list) = 0;
  // SetupDiEnumDeviceInfo
  virtual long EnumDeviceInfo(DevInfoList list, uint32_t memberIndex, DevInfoData* device) = 0;
  // SetupDiDestroyDeviceInfoList
  virtual long DestroyDeviceInfoList(DevInfoList list) = 0;

  // SetupDiGetDeviceRegistryPropertyA. type and requiredSize may be null.
  virtual long GetDeviceRegistryProperty(DevInfoList list, const DevInfoData& device, uint32_t property,
                                         uint32_t* type, uint8_t* buffer, uint32_t bufferSize,
                                         uint32_t* requiredSize) = 0;
  // SetupDiGetDeviceInstanceIdA; the size counts the terminating NUL.
  virtual long GetDeviceInstanceId(DevInfoList list, const DevInfoData& device, char* buffer, uint32_t bufferSize,
                                   uint32_t* requiredSize) = 0;

  // SetupDiGetClassDescriptionExA for the local computer; the size counts the
  // terminating NUL.
  virtual long GetClassDescription(const Guid& classGuid, char* buffer, uint32_t bufferSize,
                                   uint32_t* requiredSize) = 0;
  // SetupDiLoadClassIcon: the class's large icon (which the caller destroys
  // with DestroyIcon) and its mini-icon index.
  virtual long LoadClassIcon(const Guid& classGuid, IconHandle* largeIcon, int32_t* miniIconIndex) = 0;
  // DestroyIcon
  virtual void DestroyIcon(IconHandle icon) = 0;

  // SetupDiBuildDriverInfoList
  virtual long BuildDriverInfoList(DevInfoList list, const DevInfoData& device, uint32_t driverType) = 0;
  // SetupDiEnumDriverInfoA
  virtual long EnumDriverInfo(DevInfoList list, const DevInfoData& device, uint32_t driverType,
                              uint32_t memberIndex, DriverInfo* driver) = 0;
  // SetupDiGetDriverInfoDetailA into buffer (its whole size is offered to the
  // system); the fixed fields are copied to detail. requiredSize may be null.
  virtual long GetDriverInfoDetail(DevInfoList list, const DevInfoData& device, const DriverInfo& driver,
                                   uint8_t* buffer, uint32_t bufferSize, uint32_t* requiredSize,
                                   DriverInfoDetail* detail) = 0;

  // SetupGetInfDriverStoreLocationA(infName, no alternate platform, no
  // locale, buffer, size, requiredSize) through `function`, the function as
  // the program looked it up at start-up (Process::GetProcAddress); only
  // called when it was found.
  virtual long GetInfDriverStoreLocation(void* function, const char* infName, char* buffer, uint32_t bufferSize,
                                         uint32_t* requiredSize) = 0;

  // FileTimeToSystemTime, then GetDateFormatA(LOCALE_USER_DEFAULT,
  // DATE_SHORTDATE). Characters written with the terminating NUL, or 0.
  virtual int32_t FormatShortDate(uint64_t fileTime, char* buffer, int32_t bufferSize) = 0;

  // SetupDiCallClassInstaller
  virtual long CallClassInstaller(uint32_t installFunction, DevInfoList list, const DevInfoData& device) = 0;

  // UpdateDriverForPlugAndPlayDevicesA from newdev.dll (no parent window);
  // 0 when it returned TRUE. rebootRequired may be null.
  virtual long UpdateDriverForPlugAndPlayDevices(const char* hardwareId, const char* fullInfPath, uint32_t flags,
                                                 bool* rebootRequired) = 0;
};

// The devices in use (see platform/platform.h).
Devices& TheDevices();

}  // namespace qv::platform
