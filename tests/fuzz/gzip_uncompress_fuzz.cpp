// Any input, any capacity: gzipUnCompress never writes past the capacity and
// never reports more bytes than it had room for.
#include <cstdint>
#include <cstring>
#include <vector>

#include "lumpress.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size < 2)
    return 0;
  const uint32_t capacity = (static_cast<uint32_t>(data[0]) << 8 | data[1]) % 20000;
  data += 2;
  size -= 2;
  // The guard bytes behind the capacity show any write past it.
  std::vector<uint8_t> out(capacity + 64, 0xA5);
  uint32_t len = capacity;
  gzipUnCompress(data, static_cast<uint32_t>(size), out.data(), &len);
  if (len > capacity)
    __builtin_trap();
  for (size_t i = capacity; i < out.size(); ++i)
    if (out[i] != 0xA5)
      __builtin_trap();
  return 0;
}
