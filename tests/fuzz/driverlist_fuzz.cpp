// Any reply bytes: the driver list reader ends without throwing, reads
// nothing outside the reply, and keeps every value below the value capacity.
#include <cstdint>
#include <vector>

#include "core/driverlist.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  // An exact-size copy, so ASan sees any read past the reply.
  std::vector<char> reply(data, data + size);
  std::vector<qv::TDriverItem> items;
  // Nothing is thrown: an item with a malformed escape is left out.
  int32_t r = qv::ReadDriverListReply(reply.data(), static_cast<int32_t>(reply.size()), items);
  if (r < 0 || r > 2 || (r == 2) != !items.empty())
    __builtin_trap();
  for (const auto& d : items)
    if (d.DPRid.size() >= qv::kDriverItemValueSize || d.ClientSign.size() >= qv::kDriverItemValueSize)
      __builtin_trap();
  return 0;
}
