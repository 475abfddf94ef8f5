// What a help-upload client sends, as the service reads it: multipart
// bodies and piece bodies, pieces reassembled by offset and expanded, and
// help request files. Nothing reads past its input, and what is accepted
// holds together.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "help_request.h"

namespace {

uint32_t Take(const uint8_t*& p, const uint8_t* end, int bytes)
{
  uint32_t v = 0;
  for (int i = 0; i < bytes && p < end; ++i)
    v |= static_cast<uint32_t>(*p++) << (8 * i);
  return v;
}

void Check(bool ok)
{
  if (!ok)
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size < 1)
    return 0;
  const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0: {
      std::string name, part;
      if (qvs::ParseMultipartFile(rest, "multipart/form-data; boundary=--B", name, part))
        Check(part.size() + name.size() < rest.size());
      qvs::HelpPiece piece;
      if (qvs::ParseHelpPiece(rest, piece)) {
        Check(piece.fs.size() == 32 && piece.md5.size() == 32 && piece.number > 0);
        const auto* r = reinterpret_cast<const uint8_t*>(piece.record.data());
        const uint32_t n = r[0] | r[1] << 8 | r[2] << 16 | static_cast<uint32_t>(r[3]) << 24;
        Check(piece.record.size() == static_cast<size_t>(n) + 5);
      }
      break;
    }
    case 1: {
      // Pieces: 4-byte offset, 2-byte length, the bytes; offsets are scaled
      // so that some land past the assembly's limit.
      qvs::HelpAssembly assembly;
      const uint8_t* p = data + 1;
      const uint8_t* end = data + size;
      while (p < end) {
        const uint64_t offset = static_cast<uint64_t>(Take(p, end, 4)) * ((p - data) % 2 ? 1 : 4096);
        const size_t length = Take(p, end, 2) % 2048;
        const size_t available = static_cast<size_t>(end - p);
        const std::string record(reinterpret_cast<const char*>(p), length < available ? length : available);
        p += record.size();
        assembly.Add(offset, record);
      }
      std::string stream, expanded;
      if (assembly.Rebuild(stream)) {
        Check(stream.size() <= qvs::HelpAssembly::kLimit);
        if (qvs::ExpandRecordStream(stream, expanded, 1 << 20))
          Check(expanded.size() <= (1u << 20));
      }
      break;
    }
    default: {
      // Every index starts with the same 93 bytes; given here, the fuzzer
      // spends its time on the rest. Short requests are padded to the header.
      std::string file = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\" ?> <!DOCTYPE root "
                                     "[<!ENTITY nbsp \"&#160;\">]>\r\n<Document>") +
                         rest;
      if (file.size() < 4096)
        file.resize(4096 + (data[0] >> 2), '\0');
      qvs::HelpRequestFile parsed;
      if (qvs::ParseHelpRequestFile(file, parsed)) {
        for (const qvs::HelpItem& item : parsed.items) {
          Check(item.type >= 1 && item.type <= 3);
          Check(item.offset >= 4096 && item.offset + item.size <= file.size());
          Check(item.data.size() == item.size);
        }
      }
      break;
    }
  }
  return 0;
}
