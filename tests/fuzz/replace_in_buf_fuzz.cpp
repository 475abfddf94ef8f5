// Any source, pattern, replacement, capacity and mode: ReplaceInBuf never
// writes past the capacity, and writes what a plain model writes.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/strtools.h"

namespace {

// Folds only ASCII capitals.
char Fold(char c)
{
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

// Callers guarantee at + pat.size() <= src.size(); Model checks the remaining length first.
bool Match(const std::string& src, size_t at, const std::string& pat, bool noCase)
{
  for (size_t k = 0; k < pat.size(); ++k)
    if (noCase ? Fold(src[at + k]) != Fold(pat[k]) : src[at + k] != pat[k])
      return false;
  return true;
}

// Scans left to right; a match whose replacement no longer fits writes nothing and advances one
// byte. A tail shorter than the pattern is added only if it leaves room to spare. Example: src
// "aXa", pat "a", rep "bb", room 3 gives "bb", then "bbX", then the last match is skipped because
// 3 + 2 > 3.
std::string Model(const std::string& src, const std::string& pat, const std::string& rep, size_t room, bool noCase)
{
  std::string out;
  if (pat.empty() || room == 0)
    return out;
  size_t pos = 0;
  while (pos < src.size()) {
    const size_t remaining = src.size() - pos;
    if (remaining < pat.size()) {
      if (out.size() + remaining < room)
        out.append(src, pos, remaining);
      break;
    }
    if (Match(src, pos, pat, noCase)) {
      if (out.size() + rep.size() <= room) {
        out += rep;
        pos += pat.size();
      } else {
        ++pos;
      }
      continue;
    }
    if (out.size() < room)
      out += src[pos];
    ++pos;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size < 4)
    return 0;
  // Twelve bits minus 2 give -2 to 4093.
  const int32_t capacity = static_cast<int32_t>(data[0] | (data[1] & 0x0F) << 8) - 2;
  const int32_t mode = data[1] >> 4;  // 1 folds case; others exact
  const size_t patLen = data[2] % 8;
  const size_t repLen = data[3] % 16;
  data += 4;
  size -= 4;
  // Pattern and replacement are texts: cut at any NUL.
  std::string pat(reinterpret_cast<const char*>(data), std::min(patLen, size));
  data += pat.size();
  size -= pat.size();
  std::string rep(reinterpret_cast<const char*>(data), std::min(repLen, size));
  data += rep.size();
  size -= rep.size();
  // Assigning c_str() cuts each text at its first NUL.
  pat = pat.c_str();
  rep = rep.c_str();
  const std::string src(reinterpret_cast<const char*>(data), size);

  const size_t room = capacity > 0 ? static_cast<size_t>(capacity) : 0;
  std::vector<char> out(room + 64, '\xA5');
  const int32_t n = qv::ReplaceInBuf(src.data(), static_cast<int32_t>(src.size()), pat.c_str(), rep.c_str(),
                                     out.data(), capacity, mode);
  for (size_t i = room; i < out.size(); ++i)
    if (out[i] != '\xA5')
      __builtin_trap();
  // Only mode 1 folds case in the model.
  const std::string expected = Model(src, pat, rep, room, mode == 1);
  if (n < 0 || static_cast<size_t>(n) != expected.size() || std::memcmp(out.data(), expected.data(), n) != 0)
    __builtin_trap();
  return 0;
}
