/*
 * Implements the system-facts fakes. Each override records its arguments in the public vectors or
 * counters before deciding its answer, so tests can check calls that failed too. The version-info
 * fake links a filled block back to its file through the block's address, which means QueryValue
 * only answers for blocks that ReadBlock filled. The firmware fake needs LookUp before HasFunction
 * can be true. The registry fake hands out handles that are 1-based indexes into its list of
 * opened sub-keys.
 */
#include "support/sys_fakes.h"

#include <cstring>

namespace qv::test {

bool SysFakeShellFolders::GetSpecialFolderPath(int32_t csidl, char* path)
{
  asked.push_back(csidl);
  // The folder is refused when it and its NUL would not fit in kMaxPath bytes.
  if (!found || csidl != platform::kCsidlWindows || windowsFolder.size() >= platform::kMaxPath)
    return false;
  std::memcpy(path, windowsFolder.c_str(), windowsFolder.size() + 1);
  return true;
}

bool SysFakeVersionInfo::ReadBlock(const char* path, uint32_t size, uint8_t* block)
{
  sizes.push_back(size);
  auto it = files.find(path);
  if (it == files.end())
    return false;
  std::memset(block, 0xEE, size);  // what the block holds is none of the caller's business
  filled_[block] = path;
  return true;
}

bool SysFakeVersionInfo::QueryValue(uint8_t* block, const char* subBlock, const uint8_t** value, uint32_t* length)
{
  queries.push_back(subBlock);
  auto owner = filled_.find(block);
  if (owner == filled_.end()) {
    ++foreignBlocks;
    return false;
  }
  // Values come from the file whose path filled this block. A sub-block named in nullValues must
  // still exist for the query to succeed.
  const Values& values = files[owner->second];
  auto it = values.find(subBlock);
  if (it == values.end())
    return false;
  for (const std::string& n : nullValues)
    if (n == subBlock) {
      *value = nullptr;
      *length = static_cast<uint32_t>(it->second.size());
      return true;
    }
  *value = reinterpret_cast<const uint8_t*>(it->second.data());
  *length = static_cast<uint32_t>(it->second.size());
  return true;
}

std::string SysFakeVersionInfo::Translations(std::initializer_list<std::pair<uint16_t, uint16_t>> entries)
{
  std::string list;
  // Each value goes out low byte first, language before code page: {0x0409, 0x04B0} gives the
  // bytes 09 04 B0 04.
  for (const auto& [language, codePage] : entries)
    for (uint16_t v : {language, codePage}) {
      list.push_back(static_cast<char>(v & 0xFF));
      list.push_back(static_cast<char>(v >> 8));
    }
  return list;
}

bool SysFakeFirmwareTable::LookUp()
{
  looked_ = module;
  return module;
}

uint32_t SysFakeFirmwareTable::GetTable(uint32_t provider_, uint32_t tableId_, uint8_t* buffer, uint32_t size_)
{
  ++calls;
  provider = provider_;
  tableId = tableId_;
  size = size_;
  if (!HasFunction())
    return 0;
  // A table larger than the buffer is not copied, but its size is still returned, so the caller
  // learns how much room it needs.
  if (table.size() <= size_)
    std::memcpy(buffer, table.data(), table.size());
  return overrideResult ? result : static_cast<uint32_t>(table.size());
}

long SysFakeRegistry::OpenKey(platform::RegKey root, const char* subKey, uint32_t, platform::RegKey* opened)
{
  if (root != platform::kHKeyLocalMachine || !keys.count(subKey))
    return platform::kErrorFileNotFound;
  handles_.push_back(subKey);
  *opened = handles_.size();  // handles are 1-based indexes
  ++openKeys;
  return platform::kErrorSuccess;
}

long SysFakeRegistry::QueryValue(platform::RegKey key, const char* name, uint32_t* type, uint8_t* data, uint32_t* size)
{
  if (key == 0 || key > handles_.size())
    return 6;  // ERROR_INVALID_HANDLE
  querySizes.push_back(size ? *size : 0);
  const auto& values = keys[handles_[key - 1]];
  auto it = values.find(name);
  if (it == values.end())
    return platform::kErrorFileNotFound;
  const Value& v = it->second;
  if (type)
    *type = v.type;
  const uint32_t needed = static_cast<uint32_t>(v.data.size());
  // Only a read into a buffer that is too small fails. For a 2,048-byte value and a size of 2,047,
  // size becomes 2,048 and ERROR_MORE_DATA is returned with nothing copied. A null data pointer
  // asks for the size only.
  if (data && size && *size < needed) {
    *size = needed;
    return platform::kErrorMoreData;
  }
  if (data)
    std::memcpy(data, v.data.data(), needed);
  if (size)
    *size = needed;
  return platform::kErrorSuccess;
}

long SysFakeRegistry::QueryValueCount(platform::RegKey key, uint32_t* count)
{
  if (key == 0 || key > handles_.size())
    return 6;
  *count = static_cast<uint32_t>(keys[handles_[key - 1]].size());
  return platform::kErrorSuccess;
}

long SysFakeRegistry::EnumValueName(platform::RegKey, uint32_t, char*, uint32_t*)
{
  return 259;  // ERROR_NO_MORE_ITEMS: not needed by these tests
}

long SysFakeRegistry::CloseKey(platform::RegKey key)
{
  if (key == 0 || key > handles_.size())
    return 6;
  // Only the count drops; the handle's sub-key stays listed, so the handle still answers queries.
  --openKeys;
  return platform::kErrorSuccess;
}

}  // namespace qv::test
