#include "core/systools.h"

#include <cstring>
#include <vector>

#include "core/strtools.h"
#include "platform/codepage.h"
#include "platform/file.h"

namespace qv {

namespace {
constexpr int32_t kWideUnits = 2048;
constexpr int32_t kDecodeSize = 10240;
constexpr size_t kSubKeySize = 1024;
constexpr uint32_t kValueNameSize = 4096;
constexpr uint32_t kKeyReadEnumQuery = 0x20009;  // READ_CONTROL | KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE
}  // namespace

int32_t AnsiToUtf8Buf(const char* src, int32_t srcLen, char* dst, int32_t capacity)
{
  // A zero capacity would turn the conversion into a size query, and a
  // negative length into a search for a NUL.
  if (src == nullptr || srcLen <= 0 || dst == nullptr || capacity <= 0)
    return 0;
  platform::CodePage& cp = platform::TheCodePage();
  char16_t wide[kWideUnits];
  const int32_t units = cp.MultiByteToWide(platform::kCpAcp, 0, src, srcLen, wide, kWideUnits);
  if (units <= 0 || units > kWideUnits)
    return 0;
  // The system conversion may fill part of a destination that is too small;
  // asking for the size first keeps such a destination untouched.
  const int32_t need = cp.WideToMultiByte(platform::kCpUtf8, 0, wide, units, nullptr, 0);
  if (need <= 0 || need > capacity)
    return 0;
  const int32_t written = cp.WideToMultiByte(platform::kCpUtf8, 0, wide, units, dst, capacity);
  return written > 0 && written <= capacity ? written : 0;
}

std::string UrlDecodeStr(const std::string& src)
{
  char buf[kDecodeSize];
  std::memset(buf, 0, sizeof buf);
  const int32_t n = UrlDecodeBuf(src, buf, kDecodeSize);
  if (n <= 0)
    return std::string();
  const void* nul = std::memchr(buf, 0, sizeof buf);
  return std::string(buf, nul ? static_cast<const char*>(nul) - buf : sizeof buf);
}

void SplitToStrings(const std::string& s, char delimiter, TStringList& list)
{
  size_t begin = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == delimiter) {
      list.emplace_back(s, begin, i - begin);
      begin = i + 1;
    }
  }
  if (begin < s.size())
    list.emplace_back(s, begin, s.size() - begin);
}

bool StringsContain(const std::string& s, const TStringList& list)
{
  for (const std::string& entry : list)
    if (entry == s)
      return true;
  return false;
}

void CreateFolderPath(const std::string& path)
{
  int separators = 0;
  for (size_t i = 0; i < path.size(); ++i) {
    if (path[i] != '\\' && path[i] != '/')
      continue;
    // The part before the first separator is the drive.
    if (++separators < 2)
      continue;
    const std::string folder = path.substr(0, i);
    if (!platform::DirectoryExists(folder))
      platform::MakeDirectory(folder);  // a failure shows up when the folder is used
  }
}

bool OpenRegKeyRead(platform::RegKey root, const std::string& subKey, platform::RegKey& opened)
{
  if (subKey.size() >= kSubKeySize)
    return false;
  char path[kSubKeySize];
  std::memset(path, 0, sizeof path);
  std::memcpy(path, subKey.data(), subKey.size());
  platform::Registry& reg = platform::TheRegistry();
  // Keys that refuse full read access may still allow listing or reading values.
  for (uint32_t access : {platform::kKeyRead, kKeyReadEnumQuery, platform::kKeyQueryValue}) {
    platform::RegKey key = 0;
    if (reg.OpenKey(root, path, access, &key) == platform::kErrorSuccess) {
      opened = key;
      return true;
    }
  }
  return false;
}

void ListRegValueNames(TStringList& list, platform::RegKey key)
{
  platform::Registry& reg = platform::TheRegistry();
  uint32_t count = 0;
  if (reg.QueryValueCount(key, &count) != platform::kErrorSuccess)
    return;
  char name[kValueNameSize];
  for (uint32_t index = 0; index < count; ++index) {
    std::memset(name, 0, sizeof name);
    uint32_t size = kValueNameSize;
    if (reg.EnumValueName(key, index, name, &size) != platform::kErrorSuccess)
      continue;
    if (size >= kValueNameSize)
      continue;  // no room for the name and its NUL
    list.emplace_back(name, std::strlen(name));
  }
}

void BytesToDecimalText(const uint8_t* bytes, int32_t count, std::string& result, char separator)
{
  result.clear();
  if (bytes == nullptr)
    return;
  for (int32_t i = 0; i < count; ++i) {
    if (i > 0)
      result += separator;
    result += std::to_string(bytes[i]);
  }
}

}  // namespace qv
