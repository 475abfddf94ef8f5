/*
 * Sorts a scan's pending device records into result groups. PassesDeviceTest reads a record's ID
 * and class GUID slots, decodes them and applies the class and enumerator filters.
 * BuildScanResultGroups runs that test once per record and first gathers the passing records
 * without a driver. It then groups the other passing records by a digest of the stored class name,
 * clearing Pending as it goes, so each record joins one group at most.
 */
#include "core/scangroups.h"

#include <cstring>
#include <unordered_map>

#include "core/md5.h"
#include "core/strtools.h"
#include "core/systools.h"

namespace qv {

namespace {

const char* const kExcludedClasses[] = {
    "{4d36e96e-e325-11ce-bfc1-08002be10318}",  // monitors
    "{50127dc3-0f36-415e-a6cc-4cb3be910b65}",  // processors
    "{72631e54-78a4-11d0-bcf7-00aa00b7b32a}",  // batteries
    "{5099944a-f6b9-4057-a056-8c550228544c}",  // firmware
};

const char kNoClassName[] = "No Class Guid Name";

// Reads a slot up to its first zero byte, or the whole kScanSlotSize bytes when it has none.
std::string SlotText(const TScanDeviceInfo& record, int32_t slot)
{
  return std::string(record.Text[slot], strnlen(record.Text[slot], kScanSlotSize));
}

// The length test comes first because SameTextBuf compares only n bytes, so "rootx" would
// otherwise match "root"; letters are compared without regard to case.
bool SameWord(const std::string& part, const char* word)
{
  const size_t n = std::strlen(word);
  return part.size() == n && SameTextBuf(part.data(), word, static_cast<int32_t>(n));
}

// Group key: the digest of the group name.
std::string ClassKey(const TScanDeviceInfo& record)
{
  // The stored, still-encoded name is hashed, so two records share a group only when their names
  // are byte-for-byte equal, letter case included.
  const std::string name = StoredClassGroupName(record);
  char digest[33] = {};
  MD5Buffer(name.data(), static_cast<uint32_t>(name.size()), digest);
  return std::string(digest, 32);
}

// A stored multi-string with no ID: empty, or only its encoded terminators.
bool HoldsNoId(const char* stored)
{
  const char* p = stored;
  const char* end = stored + strnlen(stored, kScanSlotSize);
  while (end - p >= 3 && std::memcmp(p, "%00", 3) == 0)
    p += 3;
  return p == end;
}

bool WithoutDriver(const TScanDeviceInfo& record)
{
  const char* state = record.Text[kSlotInstallState];
  // An empty state counts as not "0", so a record with no state and no driver is taken as
  // driverless.
  const bool stateNotZero = state[0] == 0 || std::strcmp(state, "0") != 0;
  return stateNotZero && record.Text[kSlotDriver][0] == 0;
}

}  // namespace

std::string StoredClassGroupName(const TScanDeviceInfo& record)
{
  std::string name = SlotText(record, kSlotClassGuidName);
  return name.empty() ? kNoClassName : name;
}

bool AllowDeviceClass(const std::string& classGuid)
{
  for (const char* excluded : kExcludedClasses)
    if (classGuid == excluded)
      return false;
  return true;
}

bool AllowDeviceEnumerator(const std::string& deviceId)
{
  const std::string part = deviceId.substr(0, deviceId.find('\\'));
  return !SameWord(part, "root") && !SameWord(part, "storage");
}

bool PassesDeviceTest(const TScanDeviceInfo& record)
{
  // The hardware IDs are used unless their slot is empty or holds only encoded terminators; then
  // the compatible IDs are tested instead.
  const int32_t idSlot = HoldsNoId(record.Text[kSlotHardwareId]) ? kSlotCompatibleIds : kSlotHardwareId;
  const std::string id = SlotText(record, idSlot);
  if (id.empty())
    return false;
  // FindInBuf takes the pattern's length in pos. "%5C" is an encoded backslash and is matched in
  // exact case, so a record holding "%5c" fails.
  int32_t pos = 3;
  if (!FindInBuf(id.data(), static_cast<int32_t>(id.size()), "%5C", pos, kMatchExact))
    return false;
  return AllowDeviceClass(UrlDecodeStr(SlotText(record, kSlotClassGuid))) && AllowDeviceEnumerator(UrlDecodeStr(id));
}

std::vector<TScanGroup> BuildScanResultGroups(TScanState& scan)
{
  std::vector<TScanGroup> groups;
  if (!scan.Devices)
    return groups;
  const int32_t n = scan.Capacity;
  // The test and the key depend on the record only; work them out once.
  std::vector<char> passes(static_cast<size_t>(n), 0);
  for (int32_t i = 0; i < n; ++i)
    if (scan.Devices[i].Pending)
      passes[i] = PassesDeviceTest(scan.Devices[i]);

  TScanGroup installed;
  installed.Title = kInstalledDriversTitle;
  for (int32_t i = 0; i < n; ++i) {
    TScanDeviceInfo& record = scan.Devices[i];
    if (record.Pending && passes[i] && WithoutDriver(record)) {
      record.Pending = 0;
      installed.Indexes.push_back(std::to_string(i));
    }
  }
  if (!installed.Indexes.empty())
    groups.push_back(std::move(installed));

  // A record leads a group when no earlier passing record has its key; the
  // later passing records with that key join it in index order.
  std::unordered_map<std::string, size_t> groupOfKey;
  for (int32_t i = 0; i < n; ++i) {
    TScanDeviceInfo& record = scan.Devices[i];
    if (!record.Pending)
      continue;
    // Every pending record is cleared here, including the ones that fail the test and so join no
    // group.
    record.Pending = 0;
    if (!passes[i])
      continue;
    // A new key gets the current group count as its index, which already counts the "Installed
    // Drivers" group when there is one. Example: passing records 0, 1 and 2 with class names X, Y
    // and X give the groups {0, 2} and {1}.
    auto [it, isNew] = groupOfKey.emplace(ClassKey(record), groups.size());
    if (isNew)
      groups.push_back(TScanGroup{});
    groups[it->second].Indexes.push_back(std::to_string(i));
  }
  return groups;
}

}  // namespace qv
