// Any bytes, any capacity: UrlEncodeBuf never writes past the capacity, zeroes
// everything behind its output, writes only letters, digits and whole escapes,
// and its output decodes to the source bytes in order with some left out
// (all of them when the capacity is ample).
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/strtools.h"

namespace {
bool IsAlnum(uint8_t c)
{
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool IsUpperHex(char c)
{
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size < 2)
    return 0;
  const int32_t srcLen = static_cast<int32_t>(size - 2);
  // Mostly small capacities, sometimes enough for everything.
  int32_t capacity = (static_cast<int32_t>(data[0]) << 8 | data[1]) % 4000 - 2;
  if (data[0] & 0x80)
    capacity = srcLen * 3 + 1;
  const char* src = reinterpret_cast<const char*>(data + 2);
  const size_t room = capacity > 0 ? static_cast<size_t>(capacity) : 0;
  std::vector<char> out(room + 64, '\xA5');
  const int32_t n = qv::UrlEncodeBuf(src, srcLen, out.data(), capacity);
  for (size_t i = room; i < out.size(); ++i)
    if (out[i] != '\xA5')
      __builtin_trap();
  if (n < 0 || static_cast<size_t>(n) > room)
    __builtin_trap();
  for (size_t i = n; i < room; ++i)
    if (out[i] != 0)
      __builtin_trap();
  // Walk the output, matching each item against the next source bytes.
  int32_t s = 0;
  for (int32_t i = 0; i < n;) {
    uint8_t value;
    if (out[i] == '%') {
      if (i + 3 > n || !IsUpperHex(out[i + 1]) || !IsUpperHex(out[i + 2]))
        __builtin_trap();
      if (i + 3 >= static_cast<int32_t>(room))  // an escape always leaves a zero behind it
        __builtin_trap();
      auto hex = [](char c) { return c <= '9' ? c - '0' : c - 'A' + 10; };
      value = static_cast<uint8_t>(hex(out[i + 1]) * 16 + hex(out[i + 2]));
      if (IsAlnum(value))
        __builtin_trap();
      i += 3;
    } else {
      value = static_cast<uint8_t>(out[i]);
      if (!IsAlnum(value))
        __builtin_trap();
      ++i;
    }
    while (s < srcLen && static_cast<uint8_t>(src[s]) != value)
      ++s;
    if (s == srcLen)
      __builtin_trap();
    ++s;
  }
  if (capacity == srcLen * 3 + 1) {
    std::string full;
    for (int32_t i = 0; i < srcLen; ++i) {
      const auto c = static_cast<uint8_t>(src[i]);
      if (IsAlnum(c)) {
        full += static_cast<char>(c);
      } else {
        char esc[4];
        std::snprintf(esc, sizeof esc, "%%%02X", c);
        full += esc;
      }
    }
    if (full != std::string(out.data(), n))
      __builtin_trap();
  }
  return 0;
}
