/*
 * Reads a help upload in the order the service meets it. First it takes the single file part of a
 * multipart body, then checks a piece body against its leading MD5 and pulls out one record.
 * Records are collected by offset into a capped stream, which is gzip-expanded record by record.
 * The expanded file is then split into its XML index and items. HelpAssembly holds the only state:
 * a map from offset to record plus a running byte total that Add keeps and Rebuild reads back in
 * offset order.
 */
#include "help_request.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "core/md5.h"

namespace qvs {

namespace {

constexpr size_t kDigest = 32;
// Items may only start at or behind this header.
constexpr size_t kHeader = 4096;

bool IsHex(const std::string& s)
{
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
      return false;
  return true;
}

// Plain decimal of at most 19 digits.
bool ToNumber(const std::string& s, uint64_t& value)
{
  // Nineteen digits stay below 2^64, so value cannot wrap.
  if (s.empty() || s.size() > 19)
    return false;
  value = 0;
  for (char c : s) {
    if (c < '0' || c > '9')
      return false;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return true;
}

// The top byte is widened before its shift so values of 0x80 or more do not overflow int; bytes 05
// 01 00 00 give 261.
uint32_t LittleEndian32(const char* p)
{
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  return b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24;
}

// The text between <tag> and </tag> inside [from, to); false when absent.
bool Element(const std::string& text, size_t from, size_t to, const std::string& tag, std::string& value)
{
  // On false, value is left untouched, so callers that ignore the result keep whatever the field
  // held before.
  const std::string open = "<" + tag + ">";
  const std::string close = "</" + tag + ">";
  const size_t a = text.find(open, from);
  if (a == std::string::npos || a >= to)
    return false;
  const size_t start = a + open.size();
  const size_t b = text.find(close, start);
  if (b == std::string::npos || b + close.size() > to)
    return false;
  value = text.substr(start, b - start);
  return true;
}

}  // namespace

bool ParseMultipartFile(const std::string& body, const std::string& contentType, std::string& fileName,
                        std::string& data)
{
  const size_t at = contentType.find("boundary=");
  if (at == std::string::npos)
    return false;
  const std::string boundary = contentType.substr(at + 9);
  if (boundary.empty())
    return false;
  const std::string opening = "--" + boundary + "\r\n";
  const std::string closing = "\r\n--" + boundary + "--\r\n";
  // Exactly one part: with boundary B, a body of --B CRLF, headers, a blank line, XYZ, then CRLF
  // --B-- CRLF yields data XYZ.
  if (body.size() < opening.size() + closing.size() || body.compare(0, opening.size(), opening) != 0 ||
      body.compare(body.size() - closing.size(), closing.size(), closing) != 0)
    return false;
  const size_t headEnd = body.find("\r\n\r\n", opening.size());
  // Keeps the blank line ahead of the closing line, so the data length computed below cannot go
  // negative.
  if (headEnd == std::string::npos || headEnd + 4 > body.size() - closing.size())
    return false;
  const std::string head = body.substr(opening.size(), headEnd - opening.size());
  static const std::string kName = "filename=\"";
  const size_t n = head.find(kName);
  if (n == std::string::npos)
    return false;
  const size_t q = head.find('"', n + kName.size());
  if (q == std::string::npos)
    return false;
  fileName = head.substr(n + kName.size(), q - n - kName.size());
  data = body.substr(headEnd + 4, body.size() - closing.size() - headEnd - 4);
  return true;
}

bool ParseHelpPiece(const std::string& body, HelpPiece& piece)
{
  if (body.size() <= kDigest)
    return false;
  char digest[33] = {};
  // The digest is taken before any field is checked, so a malformed piece still gets actualMd5.
  qv::MD5Buffer(body.data() + kDigest, static_cast<uint32_t>(body.size() - kDigest), digest);
  piece.actualMd5.assign(digest, kDigest);
  piece.md5 = body.substr(0, kDigest);
  // "number,FS,"
  const size_t comma1 = body.find(',', kDigest);
  // The number must be one to ten digits, nonzero and within 32 bits.
  if (comma1 == std::string::npos || comma1 == kDigest || comma1 - kDigest > 10)
    return false;
  uint64_t number = 0;
  if (!ToNumber(body.substr(kDigest, comma1 - kDigest), number) || number == 0 || number > 0xFFFFFFFFu)
    return false;
  piece.number = static_cast<uint32_t>(number);
  if (body.size() < comma1 + 1 + kDigest + 1 || body[comma1 + 1 + kDigest] != ',')
    return false;
  piece.fs = body.substr(comma1 + 1, kDigest);
  if (!IsHex(piece.fs))
    return false;
  const size_t recordAt = comma1 + kDigest + 2;
  if (body.size() - recordAt < 5)
    return false;
  const uint32_t n = LittleEndian32(body.data() + recordAt);
  // N must cover every byte left, so a piece holds exactly one record; for N = 100 the body ends
  // 105 bytes after recordAt.
  if (n == 0 || body.size() - recordAt - 5 != n)
    return false;
  piece.record = body.substr(recordAt);
  return true;
}

bool HelpAssembly::Add(uint64_t offset, const std::string& record)
{
  if (offset > kLimit || record.size() > kLimit - offset)
    return false;
  auto it = records_.find(offset);
  // Resending an offset replaces its record, so only the size difference counts: sending 100 bytes
  // at offset 0 twice leaves bytes_ at 100.
  const uint64_t old = it == records_.end() ? 0 : it->second.size();
  if (bytes_ - old + record.size() > kLimit)
    return false;
  bytes_ = bytes_ - old + record.size();
  records_[offset] = record;
  return true;
}

bool HelpAssembly::Rebuild(std::string& stream) const
{
  stream.clear();
  // Records at 0 (10 bytes) and 10 (5 bytes) give 15 bytes; one at 12 instead leaves a gap and
  // fails. No records give an empty stream and true.
  for (const auto& [offset, record] : records_) {
    if (offset != stream.size())
      return false;
    stream += record;
  }
  return true;
}

bool ExpandRecordStream(const std::string& stream, std::string& out, size_t limit)
{
  out.clear();
  size_t pos = 0;
  while (pos < stream.size()) {
    if (stream.size() - pos < 5)
      return false;
    const uint32_t n = LittleEndian32(stream.data() + pos);
    pos += 5;
    if (n == 0 || n > stream.size() - pos)
      return false;
    z_stream z{};
    // 31 asks zlib for gzip decoding only.
    if (inflateInit2(&z, 31) != Z_OK)
      return false;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data() + pos));
    z.avail_in = n;
    int rc = Z_OK;
    char buffer[16384];
    while (rc == Z_OK) {
      z.next_out = reinterpret_cast<Bytef*>(buffer);
      z.avail_out = sizeof buffer;
      rc = inflate(&z, Z_NO_FLUSH);
      const size_t produced = sizeof buffer - z.avail_out;
      // Checked before appending, so out never passes limit; Z_MEM_ERROR only ends the loop and
      // makes the record fail.
      if (out.size() + produced > limit) {
        rc = Z_MEM_ERROR;
        break;
      }
      out.append(buffer, produced);
      // No progress: the record ended before its stream did.
      if (rc == Z_BUF_ERROR && produced == 0)
        break;
      // Z_BUF_ERROR with output only means the buffer filled, so inflation goes on.
      if (rc == Z_BUF_ERROR)
        rc = Z_OK;
    }
    // The whole record must be one complete gzip stream.
    const bool whole = rc == Z_STREAM_END && z.avail_in == 0;
    inflateEnd(&z);
    if (!whole)
      return false;
    pos += n;
  }
  return true;
}

bool ParseHelpRequestFile(const std::string& file, HelpRequestFile& parsed)
{
  // The NUL that ends the index must fall inside the header.
  if (file.size() < kHeader)
    return false;
  const void* nul = std::memchr(file.data(), 0, kHeader);
  if (nul == nullptr)
    return false;
  parsed.index.assign(file.data(), static_cast<const char*>(nul) - file.data());
  const std::string& index = parsed.index;
  if (index.compare(0, 93,
                    std::string("<?xml version=\"1.0\" encoding=\"UTF-8\" ?> <!DOCTYPE root "
                                "[<!ENTITY nbsp \"&#160;\">]>\r\n<Document>")) != 0)
    return false;
  if (index.size() < 11 || index.compare(index.size() - 11, 11, "</Document>") != 0)
    return false;
  Element(index, 0, index.size(), "userticket", parsed.userTicket);
  Element(index, 0, index.size(), "LocalSysOSBit", parsed.osBits);
  parsed.items.clear();
  size_t pos = 0;
  for (;;) {
    const size_t open = index.find("<items>", pos);
    if (open == std::string::npos)
      break;
    const size_t close = index.find("</items>", open);
    if (close == std::string::npos)
      return false;
    HelpItem item;
    std::string type, offset, size;
    if (!Element(index, open, close, "type", type) || !Element(index, open, close, "fpointe", offset) ||
        !Element(index, open, close, "dsize", size) || !Element(index, open, close, "strfilename", item.name))
      return false;
    uint64_t t = 0;
    if (!ToNumber(type, t) || t < 1 || t > 3 || !ToNumber(offset, item.offset) || !ToNumber(size, item.size))
      return false;
    item.type = static_cast<int>(t);
    // The size test subtracts only after offset is known to lie within the file, so nothing wraps.
    if (item.offset < kHeader || item.offset > file.size() || item.size > file.size() - item.offset)
      return false;
    parsed.items.push_back(std::move(item));
    // Skips the eight bytes of </items> so the next search starts behind this item.
    pos = close + 8;
  }
  // Items that share bytes are refused before any is copied: many items
  // naming one large body would each hold a copy of it.
  std::vector<const HelpItem*> byOffset;
  for (const HelpItem& item : parsed.items)
    byOffset.push_back(&item);
  std::sort(byOffset.begin(), byOffset.end(),
            [](const HelpItem* a, const HelpItem* b) { return a->offset < b->offset; });
  uint64_t end = 0;  // of the items with bytes met so far
  // Sorted by offset, each sized item must start at or behind the previous end: (4096, 100) then
  // (4150, 10) fails, as 4150 < 4196.
  for (const HelpItem* item : byOffset) {
    if (item->size == 0)
      continue;
    if (item->offset < end)
      return false;
    end = item->offset + item->size;
  }
  // Copies are made only once every item has passed.
  for (HelpItem& item : parsed.items)
    item.data = file.substr(static_cast<size_t>(item.offset), static_cast<size_t>(item.size));
  return true;
}

}  // namespace qvs
