// Any bytes, any capacity: UrlEncodeBuf never writes past the capacity, zeroes
// everything behind its output, writes only letters, digits and whole escapes,
// and its output decodes to a leading part of the source (all of it when the
// capacity is ample) that ends only where the next character does not fit and
// never inside a UTF-8 sequence it started.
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
    if (s == srcLen || static_cast<uint8_t>(src[s]) != value)
      __builtin_trap();
    ++s;
  }
  if (s < srcLen) {
    // Where the cut fell: the start of the character holding src[s], which
    // must be s itself, and that character must not fit behind the output.
    auto need = [](uint8_t lead) {
      return (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 1;
    };
    int32_t start = s;
    for (int32_t back = 1; back <= 3 && s - back >= 0; ++back) {
      const auto lead = static_cast<uint8_t>(src[s - back]);
      bool run = need(lead) > back;
      for (int32_t k = s - back + 1; run && k <= s; ++k)
        run = (static_cast<uint8_t>(src[k]) & 0xC0) == 0x80;
      if (run) {
        start = s - back;
        break;
      }
      if ((lead & 0xC0) != 0x80)
        break;
    }
    if (start != s)
      __builtin_trap();
    // Some byte of that character would not have fitted.
    const int32_t length = need(static_cast<uint8_t>(src[s]));
    int32_t at = n;
    bool fits = true;
    for (int32_t k = s; fits && k < s + length && k < srcLen; ++k) {
      if (k > s && (static_cast<uint8_t>(src[k]) & 0xC0) != 0x80)
        break;
      const bool alnum = IsAlnum(static_cast<uint8_t>(src[k]));
      fits = alnum ? at < capacity : at + 3 < capacity;
      at += alnum ? 1 : 3;
    }
    if (fits)
      __builtin_trap();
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
