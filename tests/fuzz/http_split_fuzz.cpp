// Any reply, cut into pieces of the input's choosing: the reader fed piece
// by piece in one buffer, as the receive loop stores a reply and moves its
// body to the buffer's start, ends where and as it ends when fed the whole
// reply at once, finds the end with the piece that brings it, and hands
// back the same body. It never writes past the capacity or the bytes.
//
// Input: two bytes of capacity, a count n (up to 16), n piece lengths
// (used in turn), then the reply.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/httpreply.h"

namespace {

constexpr uint8_t kGuard = 0xA5;
constexpr size_t kGuardBytes = 64;

void Check(bool ok)
{
  if (!ok)
    __builtin_trap();
}

struct Reading {
  qv::HttpReplyReader::Result result;
  int32_t end;
  int32_t body;
};

Reading Finish(qv::HttpReplyReader& reader, qv::HttpReplyReader::Result result, const char* raw, int32_t len)
{
  if (result == qv::HttpReplyReader::kMore)
    return {result, -1, reader.AtEnd(raw, len)};
  if (result == qv::HttpReplyReader::kWhole)
    return {result, reader.End(), reader.BodyLength()};
  return {result, -1, 0};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size < 3)
    return 0;
  const int32_t capacity = 1 + static_cast<int32_t>((static_cast<uint32_t>(data[0]) << 8 | data[1]) % 12000);
  const size_t count = std::min<size_t>(data[2] % 17, size - 3);
  const uint8_t* lengths = data + 3;
  data += 3 + count;
  size -= 3 + count;
  if (size == 0)
    return 0;
  const auto len = static_cast<int32_t>(size);
  const auto* reply = reinterpret_cast<const char*>(data);

  // Whole, into a separate destination of exactly the capacity.
  std::vector<uint8_t> dst(static_cast<size_t>(capacity) + kGuardBytes, kGuard);
  qv::HttpReplyReader whole(reinterpret_cast<char*>(dst.data()), capacity);
  const Reading w = Finish(whole, whole.Read(reply, len), reply, len);
  Check(w.body >= 0 && w.body <= capacity);
  for (size_t i = static_cast<size_t>(capacity); i < dst.size(); ++i)
    Check(dst[i] == kGuard);
  Check(qv::GetReplyBody(reply, len, reinterpret_cast<char*>(dst.data()), capacity) == w.body);

  // In pieces, in place.
  const size_t area = std::max(size, static_cast<size_t>(capacity));
  std::vector<uint8_t> buf(area + kGuardBytes, kGuard);
  char* b = reinterpret_cast<char*>(buf.data());
  qv::HttpReplyReader pieces(b, capacity);
  qv::HttpReplyReader::Result result = qv::HttpReplyReader::kMore;
  int32_t stored = 0;
  for (size_t k = 0; stored < len && result == qv::HttpReplyReader::kMore; ++k) {
    const int32_t want = count == 0 ? len : 1 + lengths[k % count];
    const int32_t n = std::min(want, len - stored);
    std::memcpy(b + stored, reply + stored, static_cast<size_t>(n));
    const int32_t before = stored;
    stored += n;
    result = pieces.Read(b, stored);
    if (result == qv::HttpReplyReader::kWhole)
      Check(pieces.End() > before && pieces.End() <= stored);
  }
  const Reading p = Finish(pieces, result, b, stored);
  Check(p.result == w.result && p.end == w.end && p.body == w.body);
  Check(std::memcmp(buf.data(), dst.data(), static_cast<size_t>(p.body)) == 0);
  for (size_t i = area; i < buf.size(); ++i)
    Check(buf[i] == kGuard);
  return 0;
}
