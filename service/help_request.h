// The service's reading of help uploads: the multipart body of one piece,
// the piece body (MD5, "number,FS,", one record), the record stream rebuilt
// from pieces by offset, its expansion, and the help request file (a 4,096-byte
// header with the index, then the items). Everything here reads what a client
// sent, so nothing trusts a length or an offset it was given.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace qvs {

// The one part of a multipart/form-data body: its file name and data.
// False when the body is not framed by the boundary as the client frames it.
bool ParseMultipartFile(const std::string& body, const std::string& contentType, std::string& fileName,
                        std::string& data);

// One piece body: 32 hex digits (the MD5 of the rest), "number,FS,", then one
// record (4-byte little-endian N, a 0 byte, N bytes).
struct HelpPiece {
  std::string md5;        // as sent
  std::string actualMd5;  // of the bytes after the first 32
  uint32_t number = 0;
  std::string fs;
  std::string record;  // the record: its length is N + 5
};
// False when the body is too short, or the text or the record is malformed.
// actualMd5 is set whenever the body has more than 32 bytes.
bool ParseHelpPiece(const std::string& body, HelpPiece& piece);

// The records of one upload pass, by offset in the record stream.
class HelpAssembly {
 public:
  // Most record bytes one upload may hold.
  static constexpr uint64_t kLimit = 64u << 20;
  // False when the offset and record would pass the limit.
  bool Add(uint64_t offset, const std::string& record);
  void Clear()
  {
    records_.clear();
    bytes_ = 0;
  }
  // The stream: the records from offset 0 with no gap and no overlap.
  bool Rebuild(std::string& stream) const;

 private:
  std::map<uint64_t, std::string> records_;
  uint64_t bytes_ = 0;
};

// Expands every record of a record stream (each one gzip stream) in order.
// False when a record runs past the end, is empty or does not expand, or the
// output would pass `limit`.
bool ExpandRecordStream(const std::string& stream, std::string& out, size_t limit);

struct HelpItem {
  int type = 0;
  uint64_t offset = 0;
  uint64_t size = 0;
  std::string name;  // as written (percent-encoded for attached files)
  std::string data;
};
struct HelpRequestFile {
  std::string index;  // the header's text up to its NUL
  std::string userTicket;
  std::string osBits;
  std::vector<HelpItem> items;
};
// The index's items, each read out of the file. False when the header or an
// item is malformed, an item lies outside the items behind the header, or
// two items share a byte.
bool ParseHelpRequestFile(const std::string& file, HelpRequestFile& parsed);

}  // namespace qvs
