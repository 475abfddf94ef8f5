/*
 * Implements Devices over SetupAPI and converts between the platform's Guid, DevInfoData,
 * DriverInfo and DriverInfoDetail records and the Win32 structures. Each call builds the Win32
 * structure with its cbSize, makes the SetupAPI call, copies the result fields back, and reports
 * kErrorSuccess or the last error. A device list travels as an opaque DevInfoList cast to
 * HDEVINFO: devices are enumerated from GetClassDevs, a driver list is built for a device before
 * its drivers are enumerated, and the list is destroyed at the end.
 * UpdateDriverForPlugAndPlayDevicesA is looked up once in newdev.dll.
 */
#include "platform/devices.h"

#include <windows.h>
#include <setupapi.h>

#include <cstring>

namespace qv::platform {

namespace {

// Guids are passed by reinterpret_cast, so both types must have the same size.
static_assert(sizeof(Guid) == sizeof(GUID), "GUID layout");
// The size fields the system checks: 28, 796 and 797 bytes in the 32-bit
// build, 32, 800 and 808 in the 64-bit build.
static_assert(sizeof(SP_DEVINFO_DATA) == (sizeof(void*) == 8 ? 32 : 28), "SP_DEVINFO_DATA size");
static_assert(sizeof(SP_DRVINFO_DATA_V2_A) == (sizeof(void*) == 8 ? 800 : 796), "SP_DRVINFO_DATA_V2_A size");
static_assert(sizeof(SP_DRVINFO_DETAIL_DATA_A) == (sizeof(void*) == 8 ? 808 : 797), "SP_DRVINFO_DETAIL_DATA_A size");

// Not declared by the mingw headers; looked up at run time because older
// systems (and wine) do not export it.
using SetupGetInfDriverStoreLocationAFn = BOOL(WINAPI*)(PCSTR, PSP_ALTPLATFORM_INFO, PCSTR, PSTR, DWORD, PDWORD);
// Bound from newdev.dll at first use.
using UpdateDriverForPlugAndPlayDevicesAFn = BOOL(WINAPI*)(HWND, LPCSTR, LPCSTR, DWORD, PBOOL);

// GetLastError as the signed 32-bit value the interface hands out.
long LastError()
{
  // The cast through int32_t makes codes with the high bit set come out negative.
  return static_cast<int32_t>(GetLastError());
}

long Result(BOOL ok)
{
  // GetLastError is read only on failure, straight after the call, before anything else can
  // overwrite it.
  return ok ? kErrorSuccess : LastError();
}

HDEVINFO H(DevInfoList list)
{
  return reinterpret_cast<HDEVINFO>(list);
}

// Rebuilds the SP_DEVINFO_DATA that SetupAPI expects, with its cbSize, from the fields that
// EnumDeviceInfo copied out, Reserved included.
SP_DEVINFO_DATA ToWin(const DevInfoData& d)
{
  SP_DEVINFO_DATA w{};
  w.cbSize = sizeof w;
  std::memcpy(&w.ClassGuid, &d.ClassGuid, sizeof(GUID));
  w.DevInst = d.DevInst;
  w.Reserved = d.Reserved;
  return w;
}

// The reverse of the copy in EnumDriverInfo, used to hand a driver back to GetDriverInfoDetail;
// the 64-bit DriverDate is split into FILETIME halves, with the low 32 bits first.
SP_DRVINFO_DATA_V2_A ToWin(const DriverInfo& d)
{
  SP_DRVINFO_DATA_V2_A w{};
  w.cbSize = sizeof w;
  w.DriverType = d.DriverType;
  w.Reserved = d.Reserved;
  std::memcpy(w.Description, d.Description, sizeof w.Description);
  std::memcpy(w.MfgName, d.MfgName, sizeof w.MfgName);
  std::memcpy(w.ProviderName, d.ProviderName, sizeof w.ProviderName);
  w.DriverDate.dwLowDateTime = static_cast<DWORD>(d.DriverDate);
  w.DriverDate.dwHighDateTime = static_cast<DWORD>(d.DriverDate >> 32);
  w.DriverVersion = d.DriverVersion;
  return w;
}

uint64_t FromFileTime(const FILETIME& t)
{
  // The inverse of the split in ToWin; for example, a high part of 1 and a low part of 2 give
  // 0x100000002.
  return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

// Copies a fixed-size Windows text field, always terminated.
template <size_t N, size_t M>
void CopyText(char (&dst)[N], const CHAR (&src)[M])
{
  static_assert(N >= M, "destination too small");
  size_t n = strnlen(src, M);
  // If the source fills all M bytes without a NUL, its last byte is dropped to make room for one;
  // for example, with M of 4, "ABCD" becomes "ABC".
  if (n == M)
    n = M - 1;
  std::memcpy(dst, src, n);
  dst[n] = 0;
}

class Win32Devices final : public Devices {
 public:
  long GetClassDevs(const Guid* classGuid, const char* enumerator, uint32_t flags, DevInfoList* list) override
  {
    HDEVINFO h = SetupDiGetClassDevsA(reinterpret_cast<const GUID*>(classGuid), enumerator, nullptr, flags);
    // Failure is INVALID_HANDLE_VALUE, not null; the out value is set to kInvalidDevInfoList so
    // that no caller keeps a stale list.
    if (h == INVALID_HANDLE_VALUE) {
      *list = kInvalidDevInfoList;
      return LastError();
    }
    *list = reinterpret_cast<DevInfoList>(h);
    return kErrorSuccess;
  }

  long EnumDeviceInfo(DevInfoList list, uint32_t memberIndex, DevInfoData* device) override
  {
    SP_DEVINFO_DATA w{};
    w.cbSize = sizeof w;
    // memberIndex counts from 0; past the last device the call fails with ERROR_NO_MORE_ITEMS,
    // which ends an enumeration loop.
    if (!SetupDiEnumDeviceInfo(H(list), memberIndex, &w))
      return LastError();
    std::memcpy(&device->ClassGuid, &w.ClassGuid, sizeof(GUID));
    device->DevInst = w.DevInst;
    device->Reserved = w.Reserved;
    return kErrorSuccess;
  }

  long DestroyDeviceInfoList(DevInfoList list) override { return Result(SetupDiDestroyDeviceInfoList(H(list))); }

  long GetDeviceRegistryProperty(DevInfoList list, const DevInfoData& device, uint32_t property, uint32_t* type,
                                 uint8_t* buffer, uint32_t bufferSize, uint32_t* requiredSize) override
  {
    SP_DEVINFO_DATA w = ToWin(device);
    // Null out-pointers are replaced by locals so that SetupAPI always gets a valid address; when
    // they are present, their incoming values are passed in.
    DWORD t = type ? *type : 0;
    DWORD required = requiredSize ? *requiredSize : 0;
    // With a null buffer and a size of 0, the call fails with ERROR_INSUFFICIENT_BUFFER but still
    // fills required, which is how a buffer gets sized first.
    BOOL ok = SetupDiGetDeviceRegistryPropertyA(H(list), &w, property, &t, buffer, bufferSize, &required);
    long rc = Result(ok);
    if (type)
      *type = t;
    if (requiredSize)
      *requiredSize = required;
    return rc;
  }

  long GetDeviceInstanceId(DevInfoList list, const DevInfoData& device, char* buffer, uint32_t bufferSize,
                           uint32_t* requiredSize) override
  {
    SP_DEVINFO_DATA w = ToWin(device);
    DWORD required = requiredSize ? *requiredSize : 0;
    // The same sizing pattern applies: requiredSize receives the length needed even when the
    // buffer is too small.
    long rc = Result(SetupDiGetDeviceInstanceIdA(H(list), &w, buffer, bufferSize, &required));
    if (requiredSize)
      *requiredSize = required;
    return rc;
  }

  long GetClassDescription(const Guid& classGuid, char* buffer, uint32_t bufferSize, uint32_t* requiredSize) override
  {
    DWORD required = requiredSize ? *requiredSize : 0;
    // The empty machine name means the local computer.
    long rc = Result(SetupDiGetClassDescriptionExA(reinterpret_cast<const GUID*>(&classGuid), buffer, bufferSize,
                                                   &required, "", nullptr));
    if (requiredSize)
      *requiredSize = required;
    return rc;
  }

  long LoadClassIcon(const Guid& classGuid, IconHandle* largeIcon, int32_t* miniIconIndex) override
  {
    HICON icon = nullptr;
    INT mini = 0;
    // On success the caller owns the large icon and releases it with DestroyIcon; the mini icon is
    // only an index.
    if (!SetupDiLoadClassIcon(reinterpret_cast<const GUID*>(&classGuid), &icon, &mini))
      return LastError();
    *largeIcon = reinterpret_cast<IconHandle>(icon);
    *miniIconIndex = mini;
    return kErrorSuccess;
  }

  void DestroyIcon(IconHandle icon) override { ::DestroyIcon(reinterpret_cast<HICON>(icon)); }

  long BuildDriverInfoList(DevInfoList list, const DevInfoData& device, uint32_t driverType) override
  {
    SP_DEVINFO_DATA w = ToWin(device);
    // The driver list lives inside the device list; EnumDriverInfo and GetDriverInfoDetail need it
    // built first for the same device and driverType.
    return Result(SetupDiBuildDriverInfoList(H(list), &w, driverType));
  }

  long EnumDriverInfo(DevInfoList list, const DevInfoData& device, uint32_t driverType, uint32_t memberIndex,
                      DriverInfo* driver) override
  {
    SP_DEVINFO_DATA w = ToWin(device);
    SP_DRVINFO_DATA_V2_A d{};
    // The V2 size lets SetupAPI fill the later fields, DriverDate and DriverVersion among them.
    d.cbSize = sizeof d;
    if (!SetupDiEnumDriverInfoA(H(list), &w, driverType, memberIndex, &d))
      return LastError();
    driver->DriverType = d.DriverType;
    driver->Reserved = d.Reserved;
    // CopyText keeps each text terminated even when SetupAPI filled the field to its end.
    CopyText(driver->Description, d.Description);
    CopyText(driver->MfgName, d.MfgName);
    CopyText(driver->ProviderName, d.ProviderName);
    driver->DriverDate = FromFileTime(d.DriverDate);
    driver->DriverVersion = d.DriverVersion;
    return kErrorSuccess;
  }

  long GetDriverInfoDetail(DevInfoList list, const DevInfoData& device, const DriverInfo& driver, uint8_t* buffer,
                           uint32_t bufferSize, uint32_t* requiredSize, DriverInfoDetail* detail) override
  {
    // cbSize is written into the buffer before the call, so the buffer must hold the fixed
    // structure. A smaller buffer reports kErrorInsufficientBuffer without calling SetupAPI and
    // leaves requiredSize unset.
    if (bufferSize < sizeof(SP_DRVINFO_DETAIL_DATA_A))
      return kErrorInsufficientBuffer;
    SP_DEVINFO_DATA w = ToWin(device);
    SP_DRVINFO_DATA_V2_A d = ToWin(driver);
    auto* raw = reinterpret_cast<SP_DRVINFO_DETAIL_DATA_A*>(buffer);
    // cbSize is the fixed structure's size, not bufferSize; the rest of the buffer takes the
    // variable-length part.
    raw->cbSize = sizeof(SP_DRVINFO_DETAIL_DATA_A);
    DWORD required = 0;
    // The V2 record goes where SP_DRVINFO_DATA_A is declared; its cbSize tells the system which
    // version it is.
    BOOL ok = SetupDiGetDriverInfoDetailA(H(list), &w, reinterpret_cast<SP_DRVINFO_DATA_A*>(&d), raw, bufferSize,
                                          &required);
    long rc = Result(ok);
    // required is reported even on failure, so a caller can retry with a larger buffer.
    if (requiredSize)
      *requiredSize = required;
    if (!ok)
      return rc;
    // Only the fixed fields are copied out into detail; the rest stays in buffer.
    detail->InfDate = FromFileTime(raw->InfDate);
    CopyText(detail->SectionName, raw->SectionName);
    CopyText(detail->InfFileName, raw->InfFileName);
    CopyText(detail->DrvDescription, raw->DrvDescription);
    return kErrorSuccess;
  }

  long GetInfDriverStoreLocation(void* function, const char* infName, char* buffer, uint32_t bufferSize,
                                 uint32_t* requiredSize) override
  {
    auto fn = reinterpret_cast<SetupGetInfDriverStoreLocationAFn>(function);
    // A null pointer means the lookup found nothing; it reports kErrorProcNotFound without any
    // call.
    if (!fn)
      return kErrorProcNotFound;
    DWORD required = requiredSize ? *requiredSize : 0;
    // Null platform information and a null locale name ask about the current platform and locale.
    long rc = Result(fn(infName, nullptr, nullptr, buffer, bufferSize, &required));
    if (requiredSize)
      *requiredSize = required;
    return rc;
  }

  int32_t FormatShortDate(uint64_t fileTime, char* buffer, int32_t bufferSize) override
  {
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(fileTime);
    ft.dwHighDateTime = static_cast<DWORD>(fileTime >> 32);
    SYSTEMTIME st;
    // fileTime is in FILETIME units of 100 ns, as FromFileTime gives it. It becomes calendar
    // fields without any local-time adjustment and is then formatted as the user's short date. The
    // result counts characters, and a failed conversion gives 0.
    if (!FileTimeToSystemTime(&ft, &st))
      return 0;
    return GetDateFormatA(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &st, nullptr, buffer, bufferSize);
  }

  long CallClassInstaller(uint32_t installFunction, DevInfoList list, const DevInfoData& device) override
  {
    SP_DEVINFO_DATA w = ToWin(device);
    // installFunction is passed through as given; the device record is rebuilt as in the other
    // calls.
    return Result(SetupDiCallClassInstaller(installFunction, H(list), &w));
  }

  long UpdateDriverForPlugAndPlayDevices(const char* hardwareId, const char* fullInfPath, uint32_t flags,
                                         bool* rebootRequired) override
  {
    UpdateDriverForPlugAndPlayDevicesAFn fn = UpdateDriver();
    if (!fn)
      return kErrorProcNotFound;
    BOOL reboot = FALSE;
    // No parent window is given, and flags pass through unchanged; rebootRequired may be null.
    long rc = Result(fn(nullptr, hardwareId, fullInfPath, flags, &reboot));
    if (rebootRequired)
      *rebootRequired = reboot != FALSE;
    return rc;
  }

 private:
  static UpdateDriverForPlugAndPlayDevicesAFn UpdateDriver()
  {
    // The function-local static means newdev.dll is loaded and searched only once, even when
    // several threads race. A failed lookup is cached as null too, and the module is never freed,
    // so the pointer stays valid.
    static UpdateDriverForPlugAndPlayDevicesAFn fn = [] {
      HMODULE module = LoadLibraryA("newdev.dll");
      return module ? reinterpret_cast<UpdateDriverForPlugAndPlayDevicesAFn>(
                          reinterpret_cast<void*>(GetProcAddress(module, "UpdateDriverForPlugAndPlayDevicesA")))
                    : nullptr;
    }();
    return fn;
  }
};

}  // namespace

// One Win32Devices serves the whole program; its only state is the cached newdev.dll pointer.
Devices& SystemDevices()
{
  static Win32Devices devices;
  return devices;
}

}  // namespace qv::platform
