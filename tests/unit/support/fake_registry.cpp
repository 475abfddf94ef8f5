/*
 * Backs the in-memory registry. Keys live in a map by root and lower-cased path. Each successful
 * open hands out a new numeric handle that maps back to that path, and every query resolves its
 * handle through Find before reading the key. The constructor installs the object as the platform
 * registry and the destructor clears it.
 */
#include "support/fake_registry.h"

#include "platform/platform.h"

#include <cstring>

namespace qv::test {

namespace {
constexpr long kErrorAccessDenied = 5;
constexpr long kErrorInvalidHandle = 6;
constexpr long kErrorNoMoreItems = 259;
}  // namespace

FakeRegistry::FakeRegistry()
{
  platform::ThePlatform().Registry = this;
}

FakeRegistry::~FakeRegistry()
{
  platform::ThePlatform().Registry = nullptr;
}

// Lowers only ASCII A-Z, so "Software\\Foo" becomes "software\\foo" and other bytes stay as they
// are. With root 0 it also serves to compare value names case-insensitively.
FakeRegistry::Path FakeRegistry::MakePath(platform::RegKey root, const std::string& subKey)
{
  std::string lower = subKey;
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c + 0x20);
  return {root, lower};
}

FakeRegistry::Key& FakeRegistry::AddKey(platform::RegKey root, const std::string& subKey)
{
  // operator[] creates an empty Key when the path is missing.
  return keys_[MakePath(root, subKey)];
}

void FakeRegistry::SetValue(platform::RegKey root, const std::string& subKey, const std::string& name, uint32_t type,
                            const std::string& data)
{
  Key& key = AddKey(root, subKey);
  // Names are compared case-insensitively. A match keeps its first spelling and position, so
  // enumeration order is the order in which each name was first set.
  for (Value& v : key.values)
    if (MakePath(0, v.name) == MakePath(0, name)) {
      v.type = type;
      v.data = data;
      return;
    }
  key.values.push_back({name, type, data});
}

FakeRegistry::Key* FakeRegistry::Find(platform::RegKey handle)
{
  auto h = handles_.find(handle);
  if (h == handles_.end())
    return nullptr;
  auto k = keys_.find(h->second);
  return k == keys_.end() ? nullptr : &k->second;
}

long FakeRegistry::OpenKey(platform::RegKey root, const char* subKey, uint32_t access, platform::RegKey* opened)
{
  // Every attempt is logged before the lookup, including failures. A null subKey is treated as "".
  openCalls_.push_back({root, subKey ? subKey : "", access});
  auto k = keys_.find(MakePath(root, subKey ? subKey : ""));
  if (k == keys_.end())
    return platform::kErrorFileNotFound;
  // Only an exact mask value in refusedAccess is refused, not a mask that merely contains its
  // bits.
  if (k->second.refusedAccess.count(access))
    return kErrorAccessDenied;
  // Handles count up and are never reused, so opening one key twice gives two handles, and each
  // must be closed.
  const platform::RegKey handle = nextHandle_++;
  handles_[handle] = k->first;
  *opened = handle;
  return platform::kErrorSuccess;
}

long FakeRegistry::QueryValue(platform::RegKey key, const char* name, uint32_t* type, uint8_t* data, uint32_t* size)
{
  Key* k = Find(key);
  if (!k)
    return kErrorInvalidHandle;
  const std::string wanted = name ? name : "";
  for (const Value& v : k->values) {
    if (MakePath(0, v.name) != MakePath(0, wanted))
      continue;
    if (type)
      *type = v.type;
    if (!size)
      return platform::kErrorSuccess;
    const auto needed = static_cast<uint32_t>(v.data.size());
    // If data is null, this is a size query that reports the needed size and succeeds. For
    // example, a 6-byte value with *size 4 sets *size to 6 and copies nothing.
    if (data && *size < needed) {
      *size = needed;
      return platform::kErrorMoreData;
    }
    if (data)
      std::memcpy(data, v.data.data(), needed);
    *size = needed;
    return platform::kErrorSuccess;
  }
  return platform::kErrorFileNotFound;
}

long FakeRegistry::QueryValueCount(platform::RegKey key, uint32_t* count)
{
  Key* k = Find(key);
  if (!k)
    return kErrorInvalidHandle;
  if (k->countFails)
    return kErrorAccessDenied;
  *count = static_cast<uint32_t>(k->values.size());
  return platform::kErrorSuccess;
}

long FakeRegistry::EnumValueName(platform::RegKey key, uint32_t index, char* name, uint32_t* size)
{
  Key* k = Find(key);
  if (!k)
    return kErrorInvalidHandle;
  // This end check runs before failingIndexes, so a failing index past the last value reports no
  // more items.
  if (index >= k->values.size())
    return kErrorNoMoreItems;
  if (k->failingIndexes.count(index))
    return kErrorAccessDenied;
  const std::string& n = k->values[index].name;
  // As RegEnumValueA: the name and its NUL must fit, else nothing is copied.
  if (n.size() + 1 > *size)
    return platform::kErrorMoreData;
  std::memcpy(name, n.c_str(), n.size() + 1);
  *size = static_cast<uint32_t>(n.size());
  return platform::kErrorSuccess;
}

long FakeRegistry::CloseKey(platform::RegKey key)
{
  // A second close of the same handle finds nothing to erase and fails.
  return handles_.erase(key) ? platform::kErrorSuccess : kErrorInvalidHandle;
}

}  // namespace qv::test
