#include "core/packfile.h"

#include "lumpress.h"
#include "platform/file.h"

namespace qv {

using platform::File;

namespace {

// gzip's CRC-32 (reflected, polynomial 0xEDB88320).
uint32_t Crc32(const uint8_t* data, uint32_t size)
{
  static const struct Table {
    uint32_t v[256];
    Table()
    {
      for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k)
          c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        v[i] = c;
      }
    }
  } table;
  uint32_t crc = 0xFFFFFFFFu;
  for (uint32_t i = 0; i < size; ++i)
    crc = table.v[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

uint32_t Le32(const uint8_t* p)
{
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Whether a record expanded whole: the library reached the stream's end (0)
// and the bytes match the member's trailer (CRC-32 and length). The library
// also answers 0 after damage it could not get past, and 1 when the output
// filled up first, so neither its value nor the length alone tells.
bool ExpandedWhole(uint32_t libraryResult, const uint8_t* record, uint32_t n, const uint8_t* output, uint32_t produced)
{
  // A gzip member is at least its 10-byte header and 8-byte trailer.
  if (libraryResult != 0 || n < 18)
    return false;
  const uint8_t* trailer = record + n - 8;
  return Le32(trailer + 4) == produced && Le32(trailer) == Crc32(output, produced);
}

}  // namespace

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
    const uint32_t n = Le32(head);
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
    const uint32_t expanded = gzipUnCompress(packBuffer, n, output, &produced);
    // A record cut at the buffer's end or damaged on the way would give a
    // file that only looks whole: it fails the file, and none of it is
    // written. So does a write that did not take every byte (a full disk).
    if (produced > outputCapacity || !ExpandedWhole(expanded, packBuffer, n, output, produced) ||
        !out.Write(output, produced)) {
      result = false;
      break;
    }
    total += produced;
    pos += n;
    result = true;
  }
  // An error the system reports only when the file is closed fails it too.
  if (!out.Close())
    result = false;
  return result;
}

}  // namespace qv
