// Any reply bytes, any capacity: GetReplyBody and DecodeChunkedBody never
// write past the capacity, in place or into a separate buffer, and never
// report more bytes than they had room for.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/httpreply.h"

namespace {

constexpr uint8_t kGuard = 0xA5;
constexpr size_t kGuardBytes = 64;

void CheckGuard(const std::vector<uint8_t>& buf, size_t from)
{
  for (size_t i = from; i < buf.size(); ++i)
    if (buf[i] != kGuard)
      __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size < 3)
    return 0;
  const int32_t capacity = static_cast<int32_t>((static_cast<uint32_t>(data[0]) << 8 | data[1]) % 12000);
  const bool chunkedOnly = data[2] & 1;
  data += 3;
  size -= 3;
  const auto len = static_cast<int32_t>(size);
  auto* reply = reinterpret_cast<const char*>(data);

  // Separate destination of exactly the capacity, guard bytes behind it.
  std::vector<uint8_t> dst(static_cast<size_t>(capacity) + kGuardBytes, kGuard);
  const int32_t n = chunkedOnly ? qv::DecodeChunkedBody(reply, len, reinterpret_cast<char*>(dst.data()), capacity)
                                : qv::GetReplyBody(reply, len, reinterpret_cast<char*>(dst.data()), capacity);
  if (n < 0 || n > capacity || (n > 0 && static_cast<size_t>(n) >= size))
    __builtin_trap();
  CheckGuard(dst, static_cast<size_t>(capacity));

  // In place, as the client does it: the reply at the start of one buffer.
  const size_t area = std::max(size, static_cast<size_t>(capacity));
  std::vector<uint8_t> buf(area + kGuardBytes, kGuard);
  std::memcpy(buf.data(), data, size);
  char* b = reinterpret_cast<char*>(buf.data());
  const int32_t m = chunkedOnly ? qv::DecodeChunkedBody(b, len, b, capacity) : qv::GetReplyBody(b, len, b, capacity);
  if (m != n || std::memcmp(buf.data(), dst.data(), static_cast<size_t>(n)) != 0)
    __builtin_trap();
  CheckGuard(buf, area);
  return 0;
}
