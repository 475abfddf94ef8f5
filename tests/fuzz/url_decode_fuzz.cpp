// Any text, any capacity: UrlDecodeBuf never writes past the capacity, raises
// nothing but the conversion error, and writes what a plain model decoder
// writes; UrlDecodeStr gives at most 10,240 bytes and no NUL.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/strtools.h"
#include "core/systools.h"
#include "core/types.h"

namespace {

int Hex(char c)
{
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  return -1;
}

// Model: false when a bad escape is met before the output is full.
bool Model(const std::string& src, size_t room, std::string& out)
{
  for (size_t i = 0; i < src.size() && out.size() < room;) {
    if (src[i] != '%') {
      out += src[i++];
      continue;
    }
    if (src.size() - i < 3)
      break;
    if (Hex(src[i + 1]) < 0 || Hex(src[i + 2]) < 0)
      return false;
    out += static_cast<char>(Hex(src[i + 1]) * 16 + Hex(src[i + 2]));
    i += 3;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size < 2)
    return 0;
  const int32_t capacity = (static_cast<int32_t>(data[0]) << 8 | data[1]) % 12000 - 4;  // a few negatives too
  const std::string src(reinterpret_cast<const char*>(data + 2), size - 2);
  const size_t room = capacity > 0 ? static_cast<size_t>(capacity) : 0;
  std::vector<char> out(room + 64, '\xA5');
  bool raised = false;
  int32_t n = 0;
  try {
    n = qv::UrlDecodeBuf(src, out.data(), capacity);
  } catch (const qv::EConvertError&) {
    raised = true;
  }
  for (size_t i = room; i < out.size(); ++i)
    if (out[i] != '\xA5')
      __builtin_trap();
  std::string expected;
  const bool ok = Model(src, room, expected);
  if (raised == ok)
    __builtin_trap();
  if (ok && (n < 0 || static_cast<size_t>(n) != expected.size() || std::memcmp(out.data(), expected.data(), n) != 0))
    __builtin_trap();

  try {
    const std::string text = qv::UrlDecodeStr(src);
    if (text.size() > 10240 || std::memchr(text.data(), 0, text.size()) != nullptr)
      __builtin_trap();
  } catch (const qv::EConvertError&) {
  }
  return 0;
}
