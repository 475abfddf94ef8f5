// Any bytes, any capacity: CopyLineBuf copies the whole first line or
// nothing, and never past the capacity.
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/strtools.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size < 1)
    return 0;
  // Gives -2 to 77; for example data[0] = 1 gives -1, so negative and zero capacities are tried
  // too.
  const int32_t capacity = static_cast<int32_t>(data[0] % 80) - 2;
  std::vector<char> src(reinterpret_cast<const char*>(data) + 1, reinterpret_cast<const char*>(data) + size);
  const size_t room = capacity > 0 ? static_cast<size_t>(capacity) : 0;
  // Negative capacities give no room; the 64 bytes behind the room must keep their fill.
  std::vector<char> out(room + 64, '\xA5');
  const int32_t n = qv::CopyLineBuf(src.data(), static_cast<int32_t>(src.size()), out.data(), capacity);
  for (size_t i = room; i < out.size(); ++i)
    if (out[i] != '\xA5')
      __builtin_trap();
  const void* lf = src.empty() ? nullptr : std::memchr(src.data(), '\n', src.size());
  // The line counts its newline: "ab\ncd" gives 3, and a source without a newline counts whole.
  const size_t line = lf ? static_cast<const char*>(lf) - src.data() + 1 : src.size();
  // A line of 3 with room 3 must be copied exactly; with room 2 the result is 0 and out stays
  // filled.
  if (capacity >= 0 && line <= room) {
    if (static_cast<size_t>(n) != line || (line > 0 && std::memcmp(out.data(), src.data(), line) != 0))
      __builtin_trap();
  } else {
    if (n != 0)
      __builtin_trap();
    for (size_t i = 0; i < room; ++i)
      if (out[i] != '\xA5')
        __builtin_trap();
  }
  return 0;
}
