// Any reply, tag and capacity: the element reader reports only spans inside
// the buffer, never writes past the capacity, and the value it gives is the
// bytes between the tags.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/strtools.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size < 3)
    return 0;
  const int32_t capacity = static_cast<int32_t>(data[0] % 64) - 2;
  const size_t tagLen = data[1] % 6;
  data += 2;
  size -= 2;
  std::string tag(reinterpret_cast<const char*>(data), std::min(tagLen, size));
  tag = tag.c_str();
  data += std::min(tagLen, size);
  size -= std::min(tagLen, size);
  // The reply in a buffer of its own size, so ASan sees any read beyond it.
  std::vector<char> buf(reinterpret_cast<const char*>(data), reinterpret_cast<const char*>(data) + size);
  const int32_t len = static_cast<int32_t>(size);
  const int32_t openLen = static_cast<int32_t>(tag.size()) + 2;
  const int32_t closeLen = static_cast<int32_t>(tag.size()) + 3;
  const std::string closeTag = "</" + tag + ">";

  int32_t start = -7, length = -7;
  const bool element = qv::FindXmlElement(buf.data(), len, tag.c_str(), start, length);
  if (element) {
    if (start < 0 || length < openLen + closeLen || static_cast<int64_t>(start) + length > len)
      __builtin_trap();
    if (buf[start] != '<' || buf[start + length - 1] != '>')
      __builtin_trap();
    if (!qv::SameTextBuf(buf.data() + start + length - closeLen, closeTag.c_str(), closeLen))
      __builtin_trap();
  } else if (start != -7 || length != -7) {
    __builtin_trap();
  }

  const size_t room = capacity > 0 ? static_cast<size_t>(capacity) : 0;
  std::vector<char> out(room + 64, '\xA5');
  int32_t openPos = -7, endPos = -7, valueLen = -7;
  const bool value = qv::GetXmlElementValue(buf.data(), len, tag.c_str(), openPos, endPos, out.data(), capacity,
                                            valueLen);
  for (size_t i = room; i < out.size(); ++i)
    if (out[i] != '\xA5')
      __builtin_trap();
  if (value) {
    if (!element || openPos != start || endPos != start + length)
      __builtin_trap();
    if (valueLen < 0 || valueLen >= capacity || valueLen != endPos - closeLen - (openPos + openLen))
      __builtin_trap();
    if (std::memcmp(out.data(), buf.data() + openPos + openLen, valueLen) != 0)
      __builtin_trap();
    for (size_t i = valueLen; i < room; ++i)
      if (out[i] != 0)
        __builtin_trap();
  } else {
    if (valueLen != -7)
      __builtin_trap();
    for (size_t i = 0; i < room; ++i)
      if (out[i] != '\xA5')
        __builtin_trap();
    // The value was refused only for want of room.
    if (element && endPos - closeLen - (openPos + openLen) < capacity)
      __builtin_trap();
  }
  return 0;
}
