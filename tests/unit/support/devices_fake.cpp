/*
 * In-memory imitation of the platform's device-setup and driver-query calls, plus helpers that
 * build property bytes, file times and packed versions for test fixtures. Most calls first go
 * through Count, which tallies the call in CallCount and returns the FailWith entry for it, so a
 * test can force any of them to fail. GetClassDevs hands out list handles kept in OpenLists, and
 * every device lookup goes through Find, which needs that list still open and matches by the
 * DevInst that Add assigned. Buffer-filling calls report the required size before checking the
 * buffer, so a caller can retry with a bigger one.
 */
#include "devices_fake.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace qv::test {

using platform::kErrorSuccess;

// Needs the braced, dashed form with all 11 hex fields; if sscanf matches fewer,
// std::invalid_argument names the text.
platform::Guid ParseGuid(const std::string& text)
{
  unsigned a = 0, b = 0, c = 0, d[8] = {};
  if (std::sscanf(text.c_str(), "{%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x}", &a, &b, &c, &d[0], &d[1], &d[2], &d[3],
                  &d[4], &d[5], &d[6], &d[7]) != 11)
    throw std::invalid_argument("not a GUID: " + text);
  platform::Guid g{};
  g.Data1 = a;
  g.Data2 = static_cast<uint16_t>(b);
  g.Data3 = static_cast<uint16_t>(c);
  for (int i = 0; i < 8; ++i)
    g.Data4[i] = static_cast<uint8_t>(d[i]);
  return g;
}

namespace {

// Days from 1970-01-01 of a civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d)
{
  // Counts years from March so the leap day falls last: for 1970-01-01, y becomes 1969, doy 306,
  // doe 135080, and 4 * 146097 + 135080 - 719468 gives 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Inverse of DaysFromCivil: 0 gives year 1970, month 1, day 1, with the same March-based year
// shifted back at the end.
void CivilFromDays(int64_t z, int& y, unsigned& m, unsigned& d)
{
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<int>(static_cast<int64_t>(yoe) + era * 400 + (m <= 2));
}

// Days between 1601-01-01 and 1970-01-01, and 100-nanosecond ticks in a day (86,400 seconds times
// 10,000,000), the units of a file time.
constexpr int64_t kDays1601To1970 = 134774;
constexpr uint64_t kTicksPerDay = 864000000000ull;

// Zero-fills all of dst and copies at most size - 1 bytes, so the field always ends in NUL and
// long text is cut; size must be at least 1.
void CopyField(char* dst, size_t size, const std::string& src)
{
  std::memset(dst, 0, size);
  std::memcpy(dst, src.data(), std::min(src.size(), size - 1));
}

}  // namespace

// Midnight of the given day as a file time: whole days since 1601 times ticks per day.
uint64_t FileTimeOf(int year, int month, int day)
{
  return static_cast<uint64_t>(DaysFromCivil(year, month, day) + kDays1601To1970) * kTicksPerDay;
}

// Packs four 16-bit parts, a highest: DriverVersion(1, 2, 3, 4) is 0x0001000200030004.
uint64_t DriverVersion(uint16_t a, uint16_t b, uint16_t c, uint16_t d)
{
  return (static_cast<uint64_t>(a) << 48) | (static_cast<uint64_t>(b) << 32) | (static_cast<uint64_t>(c) << 16) | d;
}

// The stored data includes the terminating NUL, so "ab" gives 3 bytes.
FakeProperty Sz(const std::string& text)
{
  return {platform::kRegSz, text + std::string(1, '\0')};
}

// Each string ends in NUL and a final NUL closes the list: {"a", "b"} gives "a\0b\0\0", 5 bytes;
// an empty list gives a single NUL.
FakeProperty MultiSz(std::initializer_list<std::string> texts)
{
  FakeProperty p{platform::kRegMultiSz, {}};
  for (const auto& t : texts) {
    p.Data += t;
    p.Data += '\0';
  }
  p.Data += '\0';
  return p;
}

// Little-endian: 0x01020304 is stored as bytes 04 03 02 01; type lets a fixture store these bytes
// under another registry type.
FakeProperty Dword(uint32_t value, uint32_t type)
{
  std::string bytes(4, '\0');
  for (int i = 0; i < 4; ++i)
    bytes[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  return {type, bytes};
}

// Same little-endian layout over eight bytes.
FakeProperty Qword(uint64_t value)
{
  std::string bytes(8, '\0');
  for (int i = 0; i < 8; ++i)
    bytes[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  return {platform::kRegQword, bytes};
}

FakeProperty Binary(const std::string& bytes)
{
  return {platform::kRegBinary, bytes};
}

FakeDevices::FakeDevices() = default;

// The copy's DevInst is overwritten from the running counter; the returned reference is into the
// vector and is invalidated when Devices grows or shrinks.
FakeDevice& FakeDevices::Add(const FakeDevice& device)
{
  Devices.push_back(device);
  Devices.back().DevInst = nextDevInst_++;
  return Devices.back();
}

// Replaces the text of a class already present, else appends it.
void FakeDevices::SetClassDescription(const platform::Guid& classGuid, const std::string& text)
{
  for (auto& [guid, description] : classDescriptions_) {
    if (guid == classGuid) {
      description = text;
      return;
    }
  }
  classDescriptions_.emplace_back(classGuid, text);
}

// The call is counted even when it is made to fail; a nonzero result is the forced error the
// caller returns.
long FakeDevices::Count(FakeCall call)
{
  ++CallCount[static_cast<int>(call)];
  return FailWith[static_cast<int>(call)];
}

FakeDevice* FakeDevices::Find(platform::DevInfoList list, const platform::DevInfoData& device)
{
  // A destroyed or never-issued list finds no device, whatever its DevInst.
  if (!OpenLists.count(list))
    return nullptr;
  // Devices keep their place unless one is removed: look there first.
  if (device.DevInst >= 1 && device.DevInst <= Devices.size() && Devices[device.DevInst - 1].DevInst == device.DevInst)
    return &Devices[device.DevInst - 1];
  // After a removal later devices shift down one slot, so the fast path misses and this scan finds
  // them.
  for (auto& d : Devices)
    if (d.DevInst == device.DevInst)
      return &d;
  return nullptr;
}

long FakeDevices::GetClassDevs(const platform::Guid*, const char*, uint32_t, platform::DevInfoList* list)
{
  // A forced failure also leaves the out handle invalid.
  if (long rc = Count(FakeCall::GetClassDevs)) {
    *list = platform::kInvalidDevInfoList;
    return rc;
  }
  *list = nextList_++;
  OpenLists.insert(*list);
  return kErrorSuccess;
}

long FakeDevices::EnumDeviceInfo(platform::DevInfoList list, uint32_t memberIndex, platform::DevInfoData* device)
{
  // A forced failure stops at the end of the table like the system's does,
  // so that an enumeration still ends.
  const long forced = Count(FakeCall::EnumDeviceInfo);
  if (!OpenLists.count(list))
    return platform::kErrorInvalidHandle;
  if (memberIndex >= Devices.size())
    return platform::kErrorNoMoreItems;
  if (forced)
    return forced;
  // memberIndex is a position in the table, so after a removal the same index names the next
  // device.
  const FakeDevice& d = Devices[memberIndex];
  if (d.EnumError)
    return d.EnumError;
  device->ClassGuid = d.ClassGuid;
  device->DevInst = d.DevInst;
  // Reserved is zeroed here but used by EnumDriverInfo to carry the driver index.
  device->Reserved = 0;
  return kErrorSuccess;
}

long FakeDevices::DestroyDeviceInfoList(platform::DevInfoList list)
{
  // erase returns how many were removed, so destroying a list twice gives invalid handle.
  return OpenLists.erase(list) ? kErrorSuccess : platform::kErrorInvalidHandle;
}

long FakeDevices::GetDeviceRegistryProperty(platform::DevInfoList list, const platform::DevInfoData& device,
                                            uint32_t property, uint32_t* type, uint8_t* buffer, uint32_t bufferSize,
                                            uint32_t* requiredSize)
{
  // The call count, size record, dirty-buffer check and OnPropertyRead hook all happen before a
  // forced failure returns, so tests see them on failing reads too.
  long rc = Count(FakeCall::GetProperty);
  PropertyBufferSizes.insert(bufferSize);
  // Counts reads where the caller passed a buffer not fully zeroed; buffer must be readable for
  // bufferSize bytes.
  if (CheckPropertyBufferZero && std::any_of(buffer, buffer + bufferSize, [](uint8_t b) { return b != 0; }))
    ++DirtyPropertyBuffers;
  if (OnPropertyRead)
    OnPropertyRead(property);
  if (rc)
    return rc;
  FakeDevice* d = Find(list, device);
  if (!d)
    return platform::kErrorNoSuchDevInst;
  auto it = d->Properties.find(property);
  if (it == d->Properties.end()) {
    // With MissingReportsBufferSize set, a missing property echoes the caller's own size as the
    // required size.
    if (MissingReportsBufferSize && requiredSize)
      *requiredSize = bufferSize;
    return platform::kErrorInvalidData;
  }
  const FakeProperty& p = it->second;
  if (type)
    *type = p.Type;
  if (requiredSize)
    *requiredSize = static_cast<uint32_t>(p.Data.size());
  // An exact fit succeeds; one byte short returns insufficient buffer with requiredSize already
  // set.
  if (p.Data.size() > bufferSize)
    return platform::kErrorInsufficientBuffer;
  std::memcpy(buffer, p.Data.data(), p.Data.size());
  return kErrorSuccess;
}

long FakeDevices::GetDeviceInstanceId(platform::DevInfoList list, const platform::DevInfoData& device, char* buffer,
                                      uint32_t bufferSize, uint32_t* requiredSize)
{
  if (long rc = Count(FakeCall::GetInstanceId))
    return rc;
  FakeDevice* d = Find(list, device);
  if (!d)
    return platform::kErrorNoSuchDevInst;
  // The size includes the terminating NUL, which is copied too.
  const uint32_t need = static_cast<uint32_t>(d->InstanceId.size() + 1);
  if (requiredSize)
    *requiredSize = need;
  if (need > bufferSize)
    return platform::kErrorInsufficientBuffer;
  std::memcpy(buffer, d->InstanceId.c_str(), need);
  return kErrorSuccess;
}

long FakeDevices::GetClassDescription(const platform::Guid& classGuid, char* buffer, uint32_t bufferSize,
                                      uint32_t* requiredSize)
{
  if (long rc = Count(FakeCall::GetClassDescription))
    return rc;
  for (const auto& [guid, text] : classDescriptions_) {
    if (guid != classGuid)
      continue;
    const uint32_t need = static_cast<uint32_t>(text.size() + 1);
    if (requiredSize)
      *requiredSize = need;
    if (need > bufferSize)
      return platform::kErrorInsufficientBuffer;
    std::memcpy(buffer, text.c_str(), need);
    return kErrorSuccess;
  }
  return platform::kErrorInvalidClass;
}

long FakeDevices::LoadClassIcon(const platform::Guid& classGuid, platform::IconHandle* largeIcon,
                                int32_t* miniIconIndex)
{
  if (long rc = Count(FakeCall::LoadClassIcon))
    return rc;
  // The class's icon: that of the first device of the class.
  for (const auto& d : Devices) {
    if (d.ClassGuid != classGuid)
      continue;
    if (d.IconError)
      return d.IconError;
    *largeIcon = nextIcon_++;
    *miniIconIndex = d.MiniIconIndex;
    // The handle is tracked so DestroyIcon can tell live handles from unknown or already destroyed
    // ones.
    LiveIcons.insert(*largeIcon);
    return kErrorSuccess;
  }
  return platform::kErrorInvalidClass;
}

void FakeDevices::DestroyIcon(platform::IconHandle icon)
{
  // Only a live handle counts, so destroying one twice counts once.
  if (LiveIcons.erase(icon))
    ++IconsDestroyed;
}

long FakeDevices::BuildDriverInfoList(platform::DevInfoList list, const platform::DevInfoData& device, uint32_t)
{
  if (long rc = Count(FakeCall::BuildDriverInfoList))
    return rc;
  FakeDevice* d = Find(list, device);
  if (!d)
    return platform::kErrorNoSuchDevInst;
  // Returns the device's configured error, so a test can fail the build for one device only.
  return d->BuildDriverListError;
}

long FakeDevices::EnumDriverInfo(platform::DevInfoList list, const platform::DevInfoData& device, uint32_t,
                                 uint32_t memberIndex, platform::DriverInfo* driver)
{
  // As in EnumDeviceInfo, a forced failure is returned only for indexes inside the table, so the
  // enumeration still ends.
  const long forced = Count(FakeCall::EnumDriverInfo);
  FakeDevice* d = Find(list, device);
  if (!d)
    return platform::kErrorNoSuchDevInst;
  if (memberIndex >= d->Drivers.size())
    return platform::kErrorNoMoreItems;
  if (forced)
    return forced;
  const FakeDriver& f = d->Drivers[memberIndex];
  if (f.EnumError)
    return f.EnumError;
  *driver = platform::DriverInfo{};
  driver->DriverType = platform::kSpditCompatDriver;
  // Stores index + 1 so GetDriverInfoDetail can find this driver again; 0 marks a record not
  // filled here.
  driver->Reserved = memberIndex + 1;
  CopyField(driver->Description, sizeof driver->Description, f.Description);
  CopyField(driver->MfgName, sizeof driver->MfgName, f.MfgName);
  CopyField(driver->ProviderName, sizeof driver->ProviderName, f.ProviderName);
  driver->DriverDate = f.DriverDate;
  driver->DriverVersion = f.Version;
  return kErrorSuccess;
}

long FakeDevices::GetDriverInfoDetail(platform::DevInfoList list, const platform::DevInfoData& device,
                                      const platform::DriverInfo& driver, uint8_t* buffer, uint32_t bufferSize,
                                      uint32_t* requiredSize, platform::DriverInfoDetail* detail)
{
  if (long rc = Count(FakeCall::GetDriverInfoDetail))
    return rc;
  FakeDevice* d = Find(list, device);
  // Rejects records whose Reserved is 0 or past the driver table of the device.
  if (!d || driver.Reserved == 0 || driver.Reserved > d->Drivers.size())
    return platform::kErrorInvalidData;
  const FakeDriver& f = d->Drivers[driver.Reserved - 1];
  if (f.DetailError)
    return f.DetailError;
  // The system writes its own structure into the buffer; a stand-in for it.
  const uint32_t need = 808;
  // The fixed size is reported before the check, so a caller learns it from a first short call.
  if (requiredSize)
    *requiredSize = need;
  if (bufferSize < need)
    return platform::kErrorInsufficientBuffer;
  // Fills the needed bytes with a fixed non-zero byte; the values come back only through detail.
  std::memset(buffer, 0x5A, need);
  *detail = platform::DriverInfoDetail{};
  detail->InfDate = f.InfDate;
  CopyField(detail->SectionName, sizeof detail->SectionName, f.SectionName);
  CopyField(detail->InfFileName, sizeof detail->InfFileName, f.InfFileName);
  CopyField(detail->DrvDescription, sizeof detail->DrvDescription, f.DrvDescription);
  return kErrorSuccess;
}

long FakeDevices::GetInfDriverStoreLocation(void* function, const char* infName, char* buffer, uint32_t bufferSize,
                                            uint32_t* requiredSize)
{
  if (long rc = Count(FakeCall::GetInfDriverStoreLocation))
    return rc;
  // A null function pointer returns proc-not-found before any lookup.
  if (!function)
    return platform::kErrorProcNotFound;
  // Checked before StorePaths, so these names report insufficient buffer with the given size
  // however large the buffer is.
  auto only = StoreSizeOnly.find(infName);
  if (only != StoreSizeOnly.end()) {
    if (requiredSize)
      *requiredSize = only->second;
    return platform::kErrorInsufficientBuffer;
  }
  auto it = StorePaths.find(infName);
  if (it == StorePaths.end())
    return platform::kErrorFileNotFound;
  const uint32_t need = static_cast<uint32_t>(it->second.size() + 1);
  if (requiredSize)
    *requiredSize = need;
  if (need > bufferSize)
    return platform::kErrorInsufficientBuffer;
  std::memcpy(buffer, it->second.c_str(), need);
  return kErrorSuccess;
}

int32_t FakeDevices::FormatShortDate(uint64_t fileTime, char* buffer, int32_t bufferSize)
{
  // A forced failure writes nothing and returns 0.
  if (Count(FakeCall::FormatShortDate))
    return 0;
  // The short date of the English (United States) locale: M/D/YYYY.
  int y = 0;
  unsigned m = 0, d = 0;
  // Whole days since 1601 minus the 1970 offset give the civil date; the time of day is dropped.
  CivilFromDays(static_cast<int64_t>(fileTime / kTicksPerDay) - kDays1601To1970, y, m, d);
  char text[32];
  const int n = std::snprintf(text, sizeof text, "%u/%u/%d", m, d, y);
  // Returns the length with its NUL, e.g. 9 for an 8-character date, or 0 when bufferSize cannot
  // hold the NUL too.
  if (n + 1 > bufferSize)
    return 0;
  std::memcpy(buffer, text, static_cast<size_t>(n) + 1);
  return n + 1;
}

long FakeDevices::CallClassInstaller(uint32_t installFunction, platform::DevInfoList list,
                                     const platform::DevInfoData& device)
{
  if (long rc = Count(FakeCall::CallClassInstaller))
    return rc;
  FakeDevice* d = Find(list, device);
  if (!d)
    return platform::kErrorNoSuchDevInst;
  // Only the remove function changes the table; any other function succeeds without effect.
  if (installFunction == platform::kDifRemove) {
    Removed.push_back(d->DevInst);
    // Erasing shifts later devices, so Find falls back to its scan and references from Add go
    // stale.
    Devices.erase(Devices.begin() + (d - Devices.data()));
  }
  return kErrorSuccess;
}

long FakeDevices::UpdateDriverForPlugAndPlayDevices(const char* hardwareId, const char* fullInfPath, uint32_t flags,
                                                    bool* rebootRequired)
{
  if (long rc = Count(FakeCall::UpdateDriver))
    return rc;
  // Null strings are recorded as empty so a test can compare every update.
  Updates.push_back({hardwareId ? hardwareId : "", fullInfPath ? fullInfPath : "", flags});
  // Only reached past a forced failure; it then returns UpdateResult.
  if (rebootRequired)
    *rebootRequired = false;
  return UpdateResult;
}

}  // namespace qv::test
