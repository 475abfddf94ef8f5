#include "core/packfile.h"

#include "lumpress.h"
#include "platform/file.h"

namespace qv {

using platform::File;

bool UnpackChunkedGzipFile(const std::string& source, const std::string& destination, uint8_t* packBuffer,
                           uint32_t packCapacity, uint8_t* output, uint32_t outputCapacity, uint32_t& total)
{
  total = 0;
  File in = File::OpenRead(source);
  if (!in.IsOpen())
    return false;
  // Offsets and lengths are 32-bit in the format; a larger file is read up to
  // its low 32 bits, as the downloads never come near that.
  const uint64_t size = static_cast<uint32_t>(in.Size());
  File out = File::CreateAlways(destination);
  if (!out.IsOpen())
    return false;

  bool result = false;
  uint64_t pos = 0;
  while (pos < size) {
    if (size - pos < 4)
      break;  // a 1-3 byte tail is ignored
    uint8_t head[4];
    if (!in.Seek(pos) || in.Read(head, 4) != 4) {
      result = false;
      break;
    }
    const uint32_t n = head[0] | head[1] << 8 | head[2] << 16 | static_cast<uint32_t>(head[3]) << 24;
    pos += 5;  // the separator byte is never read
    if (n == 0 || n > packCapacity || pos > size || n > size - pos) {
      result = false;
      break;
    }
    if (!in.Seek(pos) || in.Read(packBuffer, n) != static_cast<int64_t>(n)) {
      result = false;
      break;
    }
    uint32_t produced = outputCapacity;
    gzipUnCompress(packBuffer, n, output, &produced);
    if (produced > outputCapacity)
      produced = outputCapacity;
    out.Write(output, produced);
    total += produced;
    pos += n;
    result = true;
  }
  return result;
}

}  // namespace qv
