/*
 * Tests that an HTTP reply's body comes out the same three ways: GetReplyBody on the whole reply
 * in one buffer, an HttpReplyReader fed the same bytes in many splits, and SendHttpRequest reading
 * them from scripted fake sockets. ExpectReadAlike runs a ReadCase through all three, taking
 * pieces from Splits, feeding the reader through ReadInPieces and the socket loop through Receive.
 * It also checks that a self-framed reply stops receiving at its last byte. The tables cover line
 * ends, chunk size lines and trailers, folded fields, status lines, declared lengths, interim
 * heads and Transfer-Encoding lists, with fill bytes checking that output stays inside its
 * capacity.
 */
#include "core/httpreply.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/http.h"
#include "support/http_fake_sockets.h"

namespace qv {
namespace {

using test::HttpInstallSockets;
using test::HttpScriptedSockets;

// A head with no framing fields, so a body after it runs to the end of the bytes.
const std::string kOkHead = "HTTP/1.1 200 OK\r\n\r\n";
// Interim heads: each, with its blank line, is passed over before the reply's own head.
const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
const std::string kEarlyHints = "HTTP/1.1 103 Early Hints\r\nLink: </style.css>; rel=preload\r\n\r\n";

// A reply read as HTTP/1.1 reads it, whole and as the receive loop gets it.
struct ReadCase {
  const char* name;
  std::string raw;
  std::string body;  // "" when the reply fails
  bool framed;       // ends by its own framing: no receive after its last byte
};

// The chunked head in CR LF and in bare-LF form; cases append the chunks directly after it.
const std::string kChunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
const std::string kLfChunked = "HTTP/1.1 200 OK\nTransfer-Encoding: chunked\n\n";
// A Windows text file: CR LF lines, blank lines between its sections.
const std::string kWindowsText =
    "[Version]\r\nSignature=\"$Windows NT$\"\r\n\r\n[Manufacturer]\r\n%Mfg%=Models\r\n\r\n"
    "[Strings]\r\nMfg=\"Quorvalinde\"\r\n";
// A status line and two fields with no blank line yet, so cases add their own fields and the end
// of the head.
const std::string kCgiHead =
    "HTTP/1.0 200 Script output follows\r\nServer: SimpleHTTP/0.6 Python/3.11.2\r\n"
    "Date: Tue, 15 Dec 2026 10:00:00 GMT\r\n";

// What a reader made of a reply: how it ended, where, and the body.
struct Reading {
  HttpReplyReader::Result result;
  // The offset just past the reply's last byte when result is kWhole, and -1 otherwise, so two
  // failures compare equal wherever they were found.
  int32_t end;
  std::string body;

  // Lets ASSERT_EQ compare a split reading with the whole one; operator<< below prints both on a
  // mismatch.
  bool operator==(const Reading& o) const { return result == o.result && end == o.end && body == o.body; }
};

std::ostream& operator<<(std::ostream& os, const Reading& r)
{
  return os << "result " << r.result << ", end " << r.end << ", body \"" << r.body << "\"";
}

// Feeds the reply in the given pieces into one buffer, as the receive loop
// stores them, the body going to the buffer's start; the bytes end with the
// last piece.
Reading ReadInPieces(const std::vector<std::string>& pieces, int32_t capacity)
{
  size_t total = 0;
  for (const std::string& piece : pieces)
    total += piece.size();
  // Room for every piece together or the capacity, whichever is more, plus a byte; the reader
  // itself is told only the capacity.
  std::vector<char> buf(std::max(total, static_cast<size_t>(capacity)) + 1);
  HttpReplyReader reader(buf.data(), capacity);
  HttpReplyReader::Result result = HttpReplyReader::kMore;
  int32_t stored = 0;
  // Feeding stops at the first result other than kMore, so pieces after a found end or a failure
  // are never read.
  for (size_t i = 0; i < pieces.size() && result == HttpReplyReader::kMore; ++i) {
    // Each piece lands right after the bytes stored so far, and Read sees the buffer with the
    // running total, not just the new piece.
    std::memcpy(buf.data() + stored, pieces[i].data(), pieces[i].size());
    const int32_t before = stored;
    stored += static_cast<int32_t>(pieces[i].size());
    result = reader.Read(buf.data(), stored);
    // The end is found with the piece that brings it, not later.
    if (result == HttpReplyReader::kWhole) {
      // For a reply split into 10 and 20 bytes, an end found by the second Read must lie in
      // 11..30; it may not be reported a piece late.
      EXPECT_TRUE(reader.End() > before && reader.End() <= stored)
          << reader.End() << " in " << before << ".." << stored;
    }
  }
  // When the bytes ran out still wanting more, AtEnd gives the body that the close of the
  // connection leaves. On kWhole the reader gives the body length, and any other result leaves n
  // at 0, an empty body.
  int32_t n = 0;
  if (result == HttpReplyReader::kMore)
    n = reader.AtEnd(buf.data(), stored);
  else if (result == HttpReplyReader::kWhole)
    n = reader.BodyLength();
  return {result, result == HttpReplyReader::kWhole ? reader.End() : -1,
          std::string(buf.data(), static_cast<size_t>(n))};
}

// The reply split at every byte (when it is short enough), in single bytes
// and at random: each reads as the whole does.
std::vector<std::vector<std::string>> Splits(const std::string& raw)
{
  std::vector<std::vector<std::string>> splits;
  // Replies up to 4096 bytes get every two-piece split and one split into single bytes; a 30-byte
  // reply gives 29 plus 1 such splits. Longer replies get only the random rounds.
  if (raw.size() <= 4096) {
    for (size_t at = 1; at < raw.size(); ++at)
      splits.push_back({raw.substr(0, at), raw.substr(at)});
    std::vector<std::string> bytes;
    for (const char b : raw)
      bytes.emplace_back(1, b);
    splits.push_back(bytes);
  }
  // Seeded with the reply's size, so a failing split repeats on every run.
  std::mt19937 rng(static_cast<uint32_t>(raw.size()));
  for (int round = 0; round < 8; ++round) {
    std::vector<std::string> pieces;
    for (size_t at = 0; at < raw.size();) {
      // Pieces run 1 to 9 bytes, or 1 to 5000 when the reply is over 4096 bytes; the last piece is
      // whatever remains.
      const size_t n = 1 + rng() % (raw.size() > 4096 ? 5000 : 9);
      pieces.push_back(raw.substr(at, n));
      at += n;
    }
    splits.push_back(pieces);
  }
  return splits;
}

void ExpectSameInPieces(const std::string& raw, int32_t capacity)
{
  // The reply read as one piece is the reference. Every split must match its result, end and body,
  // and the first mismatch stops the loop, reporting the piece count.
  const Reading whole = ReadInPieces({raw}, capacity);
  for (const auto& pieces : Splits(raw))
    ASSERT_EQ(ReadInPieces(pieces, capacity), whole)
        << "in " << pieces.size() << " pieces, the first of " << pieces[0].size();
}

std::string Whole(const std::string& raw, int32_t capacity = 4096)
{
  // The larger of the raw size and the capacity, plus 16 fill bytes. GetReplyBody writes the body
  // over the reply from the buffer's start.
  std::vector<char> buf(std::max(raw.size(), static_cast<size_t>(capacity)) + 16, '\x5A');
  std::memcpy(buf.data(), raw.data(), raw.size());
  const int32_t n = GetReplyBody(buf.data(), static_cast<int32_t>(raw.size()), buf.data(), capacity);
  return std::string(buf.data(), static_cast<size_t>(n));
}

// The reply through the receive loop in the given pieces; its body, and
// whether the loop asked for more after the last piece.
struct Received {
  std::string body;
  bool askedPastTheEnd;
};

Received Receive(const std::vector<std::string>& pieces)
{
  // The scripted sockets hand out the pieces in order and count receive calls; HttpInstallSockets
  // puts them in place for this function's scope.
  HttpScriptedSockets sockets;
  sockets.pieces = pieces;
  HttpInstallSockets installed(&sockets);
  std::vector<char> reply(4096);
  // A GET of a ten-character URL with no request body into a 4096-byte reply buffer; the return
  // value is the body's length.
  const int32_t n = SendHttpRequest("http://h/x", 10, nullptr, 0, reply.data(), 4096, 60, kHttpGet);
  // recvCount above the number of pieces means a receive was tried after the last piece was handed
  // out.
  return {std::string(reply.data(), static_cast<size_t>(n)), sockets.recvCount > static_cast<int>(pieces.size())};
}

// Whole, fed to the reader in pieces, and through the receive loop in
// pieces: the same body, and an end found where the framing puts it.
void ExpectReadAlike(const ReadCase& c)
{
  SCOPED_TRACE(c.name);
  EXPECT_EQ(Whole(c.raw), c.body);
  ExpectSameInPieces(c.raw, 4096);
  for (const auto& pieces : Splits(c.raw)) {
    const Received r = Receive(pieces);
    ASSERT_EQ(r.body, c.body) << "in " << pieces.size() << " pieces, the first of " << pieces[0].size();
    // A reply without its own framing ends only when the bytes stop, so another receive is
    // expected there. Only framed replies are held to stopping.
    if (c.framed) {
      ASSERT_FALSE(r.askedPastTheEnd) << "in " << pieces.size() << " pieces, the first of " << pieces[0].size();
    }
  }
}

// A head line ends at its LF; a CR before it is dropped. The head ends at
// its first empty line, in the receive loop, for interim heads and in the
// body alike, and so do the lines of a chunked body.
TEST(HttpReplyReader, ABareLineFeedEndsALine)
{
  // In "a blank line of LF CR LF" the length line ends at its LF, and the CR LF after it is the
  // blank line that ends the head. CR LF pairs inside a body stay as they came, and a
  // Content-Length of 4 cuts the nine letters after the head to four.
  const ReadCase cases[] = {
      {"all-LF head, no length", "HTTP/1.1 200 OK\nContent-Type: text/plain\n\n" + kWindowsText, kWindowsText, false},
      {"all-LF head with a length", "HTTP/1.1 200 OK\nContent-Length: 4\n\nWikipedia", "Wiki", true},
      {"CGI shape, no length", kCgiHead + "Content-Type: text/plain\n\n" + kWindowsText, kWindowsText, false},
      {"CGI shape with a length",
       kCgiHead + "Content-Type: text/plain\nContent-Length: " + std::to_string(kWindowsText.size()) + "\n\n" +
           kWindowsText,
       kWindowsText, true},
      {"CR LF lines, a bare-LF blank line", "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n\n<a>\r\n\r\n</a>",
       "<a>\r\n\r\n</a>", false},
      {"a blank line of LF CR LF", "HTTP/1.1 200 OK\r\nContent-Length: 3\n\r\nabc", "abc", true},
      {"LF head, CR LF CR LF in the body", "HTTP/1.1 200 OK\nX: y\n\nfirst\r\n\r\nsecond", "first\r\n\r\nsecond",
       false},
      {"LF interim head", "HTTP/1.1 100 Continue\n\nHTTP/1.1 200 OK\nContent-Length: 4\n\nWiki", "Wiki", true},
      {"LF head, 204", "HTTP/1.1 204 No Content\n\n", "", true},
      {"LF chunked", kLfChunked + "4\nWiki\n5\npedia\n0\n\n", "Wikipedia", true},
      {"LF trailers", kChunked + "4\r\nWiki\r\n0\nX-Sum: 1\nX-Other: 2\n\n", "Wiki", true},
      {"mixed chunk line ends", kChunked + "4\nWiki\r\n5\r\npedia\n0\r\n\n", "Wikipedia", true},
  };
  for (const ReadCase& c : cases)
    ExpectReadAlike(c);
}

// A size line is hexadecimal digits, optional blanks and extensions, and its
// line end; a chunk's data is followed by its line end. Anything else is a
// body broken or cut, and the reply fails rather than hand back a part.
TEST(HttpReplyReader, AChunkIsWhatItsSizeLineSays)
{
  // 512 bytes, the size that the hexadecimal 200 lines in the row below announce.
  const std::string half(512, 'h');
  // "4;" and 1019 letters with CR LF make a size line of 1,023 bytes, which reads, and one more
  // letter fails; the trailer rows count the same way with "X: ". Every row here, failed ones
  // included, must not ask for bytes after its last piece.
  const ReadCase cases[] = {
      {"plain", kChunked + "4\r\nWiki\r\n0\r\n\r\n", "Wiki", true},
      {"extension", kChunked + "4;x=y\r\nWiki\r\n0\r\n\r\n", "Wiki", true},
      {"blank before the line end", kChunked + "4 \r\nWiki\r\n0\t\r\n\r\n", "Wiki", true},
      {"blanks before an extension", kChunked + "4 \t;x=\"a b\"\r\nWiki\r\n0;last\r\n\r\n", "Wiki", true},
      {"extension without a value", kChunked + "4;\r\nWiki\r\n0\r\n\r\n", "Wiki", true},
      {"size line of 1,023 bytes", kChunked + "4;" + std::string(1019, 'x') + "\r\nWiki\r\n0\r\n\r\n", "Wiki", true},
      {"size line over 1,023 bytes", kChunked + "4;" + std::string(1020, 'x') + "\r\nWiki\r\n0\r\n\r\n", "", true},
      {"a last chunk with words after its size", kChunked + "200\r\n" + half + "\r\n0 200\r\n" + half + "\r\n0\r\n\r\n",
       "", true},
      {"a size with a second number", kChunked + "4 4\r\nWiki\r\n0\r\n\r\n", "", true},
      {"a size run into letters", kChunked + "4x\r\nWiki\r\n0\r\n\r\n", "", true},
      {"a blank before the size", kChunked + " 4\r\nWiki\r\n0\r\n\r\n", "", true},
      {"an empty size line", kChunked + "4\r\nWiki\r\n\r\n0\r\n\r\n", "", true},
      {"a CR inside the size line", kChunked + "4\rx\r\nWiki\r\n0\r\n\r\n", "", true},
      {"a control character in an extension", kChunked + std::string("4;x=\x01y\r\nWiki\r\n0\r\n\r\n"), "", true},
      {"data run into the last chunk", kChunked + "3\r\nabc0\r\n\r\n", "", true},
      {"data followed by other bytes", kChunked + "4\r\nWikiXY5\r\npedia\r\n0\r\n\r\n", "", true},
      {"data followed by a byte and LF", kChunked + "4\r\nWikiX\n0\r\n\r\n", "", true},
      {"data followed by a CR alone", kChunked + "4\r\nWiki\rX0\r\n\r\n", "", true},
      {"trailer line of 1,023 bytes", kChunked + "4\r\nWiki\r\n0\r\nX: " + std::string(1018, 't') + "\r\n\r\n", "Wiki",
       true},
      {"trailer line over 1,023 bytes", kChunked + "4\r\nWiki\r\n0\r\nX: " + std::string(1019, 't') + "\r\n\r\n", "",
       true},
  };
  for (const ReadCase& c : cases)
    ExpectReadAlike(c);
}

// A head line that begins with a blank continues the field above it; the
// framing fields are read from the joined value.
TEST(HttpReplyReader, AFoldedLineJoinsItsField)
{
  // A fold joins the line to the field above, so a second number folded under a length fails while
  // a folded list "4, 4" reads. A continuation straight after the status line has no field to join
  // and fails the reply. A fold in an unrelated field leaves the length alone.
  const ReadCase cases[] = {
      {"folded Transfer-Encoding", "HTTP/1.1 200 OK\r\nTransfer-Encoding:\r\n chunked\r\n\r\n4\r\nWiki\r\n0\r\n\r\n",
       "Wiki", true},
      {"folded coding list",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: identity,\r\n\tchunked\r\n\r\n4\r\nWiki\r\n0\r\n\r\n", "Wiki", true},
      {"folded coding list ending in gzip",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked,\r\n gzip\r\n\r\n4\r\nWiki\r\n0\r\n\r\n", "", true},
      {"folded Content-Length", "HTTP/1.1 200 OK\r\nContent-Length:\r\n 4\r\n\r\nWikipedia", "Wiki", true},
      {"folded Content-Length list", "HTTP/1.1 200 OK\r\nContent-Length: 4,\r\n 4\r\n\r\nWikipedia", "Wiki", true},
      {"a second number folded onto a length", "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n 9\r\n\r\nWikipedia", "", true},
      {"a fold in the field above", "HTTP/1.1 200 OK\r\nX-A: b\r\n c\r\nContent-Length: 4\r\n\r\nWikipedia", "Wiki",
       true},
      {"folded over bare LFs", "HTTP/1.1 200 OK\nTransfer-Encoding:\n chunked\n\n4\nWiki\n0\n\n", "Wiki", true},
      {"a blank line before the first field",
       "HTTP/1.1 200 OK\r\n Transfer-Encoding: chunked\r\n\r\n4\r\nWiki\r\n0\r\n\r\n", "", true},
  };
  for (const ReadCase& c : cases)
    ExpectReadAlike(c);
}

// A reply is a status line, HTTP/ digit . digit, a blank and three digits,
// before anything else; without one, what follows is nobody's head.
TEST(HttpReplyReader, AReplyWithoutAStatusLineFails)
{
  // The status line needs HTTP/ in capitals, one digit, a dot, one digit, one blank and exactly
  // three digits. A missing reason is allowed, so "HTTP/1.1 200" still gives its body. After an
  // interim head the bytes must begin another status line.
  const ReadCase cases[] = {
      {"no status line", "Content-Type: text/plain\r\n\r\nbody", "", false},
      {"lower case", "http/1.1 200 OK\r\n\r\nbody", "", false},
      {"no head, a blank line in the body", "line one\r\n\r\nline two", "", false},
      {"no reason", "HTTP/1.1 200\r\n\r\nbody", "body", false},
      {"no reason, LF", "HTTP/1.1 200\n\nbody", "body", false},
      {"HTTP/1.0", "HTTP/1.0 404 Not Found\r\n\r\nbody", "body", false},
      {"a four-digit status", "HTTP/1.1 1000 X\r\n\r\nbody", "", false},
      {"a status run into its reason", "HTTP/1.1 200OK\r\n\r\nbody", "", false},
      {"a version of one digit", "HTTP/1 200 OK\r\n\r\nbody", "", false},
      {"two blanks before the status", "HTTP/1.1  200 OK\r\n\r\nbody", "", false},
      {"an interim head, then none", "HTTP/1.1 100 Continue\r\n\r\nbody\r\n\r\nmore", "", false},
  };
  for (const ReadCase& c : cases)
    ExpectReadAlike(c);
}

// capacity is the size of the destination given to GetReplyBody; body is "" for a reply that
// fails.
struct BodyCase {
  const char* name;
  std::string raw;
  int32_t capacity;
  std::string body;
};

TEST(HttpReplyBody, PlainAndChunkedBodies)
{
  const std::string te = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  const std::string az = "abcdefghijklmnopqrstuvwxyz";
  // A body read to the end of the bytes, or cut at its declared length, must be shorter than the
  // capacity: "abc" needs 4, and a length of 4 needs 5. Decoded chunks may fill it exactly, nine
  // letters into 9. A 17-digit size is refused rather than wrapping to 4. "Set-Cookie: " with
  // 2033, 2034 or 69986 letters and CR LF makes head lines of 2,047, 2,048 and 70,000 bytes. A 101
  // head fails, and 204 and 304 give no body even with bytes after them.
  const BodyCase cases[] = {
      {"plain", "HTTP/1.1 200 OK\r\n\r\nabc", 100, "abc"},
      {"plain, one below capacity", "HTTP/1.1 200 OK\r\n\r\nabc", 4, "abc"},
      {"plain, at capacity", "HTTP/1.1 200 OK\r\n\r\nabc", 3, ""},
      {"no head end", "HTTP/1.1 200 OK\r\n\r", 100, ""},
      {"head end only", "HTTP/1.1 200 OK\r\n\r\n", 100, ""},
      {"two chunks", te + "4\r\nWiki\r\n5\r\npedia\r\n0\r\n\r\n", 100, "Wikipedia"},
      {"chunk extension", te + "1A;x=y\r\n" + az + "\r\n0\r\n\r\n", 100, az},
      {"upper-case hex size", te + "A\r\n0123456789\r\n0\r\n\r\n", 100, "0123456789"},
      {"leading zeros", te + "0004\r\nWiki\r\n0\r\n\r\n", 100, "Wiki"},
      {"cut inside a chunk", te + "4\r\nWiki\r\n5\r\npe", 100, ""},
      {"cut inside a size line", te + "4\r\nWiki\r\n5", 100, ""},
      {"no final chunk", te + "4\r\nWiki\r\n", 100, ""},
      {"last size line without its line feed", te + "4\r\nWiki\r\n0", 100, ""},
      {"first size line cut to a 0", te + "0", 100, ""},
      {"last chunk without the closing blank line", te + "4\r\nWiki\r\n0\r\n", 100, "Wiki"},
      {"unreadable size line after a chunk", te + "4\r\nWiki\r\nzz\r\n0\r\n\r\n", 100, ""},
      {"first size line zero", te + "0\r\n\r\n", 100, ""},
      {"first size line unreadable", te + "zz\r\nWiki\r\n", 100, ""},
      {"no CR LF after a chunk", te + "4\r\nWiki5\r\npedia\r\n0\r\n\r\n", 100, ""},
      {"output fills capacity exactly", te + "4\r\nWiki\r\n5\r\npedia\r\n0\r\n\r\n", 9, "Wikipedia"},
      {"chunk past capacity", te + "4\r\nWiki\r\n5\r\npedia\r\n0\r\n\r\n", 8, ""},
      {"size line over 1,023 bytes", te + "4;" + std::string(1100, 'x') + "\r\nWiki\r\n0\r\n\r\n", 100, ""},
      {"size line of 1,023 bytes", te + "4;" + std::string(1019, 'x') + "\r\nWiki\r\n0\r\n\r\n", 100, "Wiki"},
      {"17-digit size does not wrap", te + "10000000000000004\r\nWiki\r\n0\r\n\r\n", 100, ""},
      {"16-digit size", te + "FFFFFFFFFFFFFFFF\r\nWiki\r\n0\r\n\r\n", 100, ""},
      {"header letter case", "HTTP/1.1 200 OK\r\ntransfer-encoding: CHUNKED\r\n\r\n3\r\nabc\r\n0\r\n\r\n", 100, "abc"},
      {"header without blank", "HTTP/1.1 200 OK\r\nTransfer-Encoding:chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", 100, "abc"},
      {"header as last head line", "HTTP/1.1 200 OK\r\nA: b\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
       100, "abc"},
      {"two blanks, no last chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding:  chunked\r\n\r\n3\r\nabc\r\n", 100, ""},
      {"chunked in the body only", "HTTP/1.1 200 OK\r\n\r\nTransfer-Encoding: chunked\r\n\r\n", 100,
       "Transfer-Encoding: chunked\r\n\r\n"},
      {"chunked after a head line of 2,047 bytes",
       "HTTP/1.1 200 OK\r\nSet-Cookie: " + std::string(2033, 'c') + "\r\n" + te.substr(17) + "3\r\nabc\r\n0\r\n\r\n",
       100, "abc"},
      {"chunked after a head line of 2,048 bytes",
       "HTTP/1.1 200 OK\r\nSet-Cookie: " + std::string(2034, 'c') + "\r\n" + te.substr(17) + "3\r\nabc\r\n0\r\n\r\n",
       100, "abc"},
      {"chunked after a head line of 70,000 bytes",
       "HTTP/1.1 200 OK\r\nSet-Cookie: " + std::string(69986, 'c') + "\r\n" + te.substr(17) + "3\r\nabc\r\n0\r\n\r\n",
       100, "abc"},
      // A declared length: a shorter body is cut short; none leaves the body
      // as it came; one that cannot be trusted fails the reply.
      {"length as declared", "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nWikipedia", 100, "Wikipedia"},
      {"shorter than declared", "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nWiki", 100, ""},
      {"one byte short", "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nWikipedi", 100, ""},
      {"declared, other letter case, no blank", "HTTP/1.1 200 OK\r\ncontent-length:9\r\n\r\nWiki", 100, ""},
      {"declared with blanks around", "HTTP/1.1 200 OK\r\nContent-Length: \t9 \r\n\r\nWiki", 100, ""},
      {"declared as the last head line", "HTTP/1.1 200 OK\r\nA: b\r\nContent-Length: 9\r\n\r\nWiki", 100, ""},
      {"declared beyond any count", "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999999\r\n\r\nWiki", 100, ""},
      {"two lengths, the larger one missed", "HTTP/1.1 200 OK\r\nContent-Length: 4\r\nContent-Length: 9\r\n\r\nWiki",
       100, ""},
      {"longer than declared", "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nWikipedia", 100, "Wiki"},
      {"longer than declared, past the capacity", "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nWikipedia", 5, "Wiki"},
      {"declared at the capacity", "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nWikipedia", 4, ""},
      {"blank before the colon", "HTTP/1.1 200 OK\r\nContent-Length : 4\r\n\r\nWiki", 100, ""},
      {"tab before the colon", "HTTP/1.1 200 OK\r\ncontent-length\t:4\r\n\r\nWiki", 100, ""},
      {"chunked with a blank before the colon",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding : chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", 100, ""},
      {"a longer name that begins like the length", "HTTP/1.1 200 OK\r\nContent-Lengths : 9\r\n\r\nWiki", 100, "Wiki"},
      {"length that is no number", "HTTP/1.1 200 OK\r\nContent-Length: nine\r\n\r\nWiki", 100, ""},
      {"length with a sign", "HTTP/1.1 200 OK\r\nContent-Length: +4\r\n\r\nWiki", 100, ""},
      {"length with a sign, body cut", "HTTP/1.1 200 OK\r\nContent-Length: +100\r\n\r\nWiki", 100, ""},
      {"empty length", "HTTP/1.1 200 OK\r\nContent-Length:\r\n\r\nWiki", 100, ""},
      {"length with a fraction", "HTTP/1.1 200 OK\r\nContent-Length: 4.0\r\n\r\nWiki", 100, ""},
      {"list of equal lengths", "HTTP/1.1 200 OK\r\nContent-Length: 4, 4\r\n\r\nWiki", 100, "Wiki"},
      {"list of equal lengths, body cut", "HTTP/1.1 200 OK\r\nContent-Length: 100, 100\r\n\r\n" + az, 100, ""},
      {"list of other lengths", "HTTP/1.1 200 OK\r\nContent-Length: 4, 9\r\n\r\nWiki", 100, ""},
      {"list with an empty item", "HTTP/1.1 200 OK\r\nContent-Length: 4,\r\n\r\nWiki", 100, ""},
      {"two equal length lines", "HTTP/1.1 200 OK\r\nContent-Length: 4\r\ncontent-length:4\r\n\r\nWiki", 100, "Wiki"},
      {"two length lines that differ, body as the larger",
       "HTTP/1.1 200 OK\r\nContent-Length: 4\r\nContent-Length: 9\r\n\r\nWikipedia", 100, ""},
      {"length behind another name", "HTTP/1.1 200 OK\r\nX-Content-Length: 9\r\n\r\nWiki", 100, "Wiki"},
      {"length in the body only", "HTTP/1.1 200 OK\r\n\r\nContent-Length: 99\r\n", 100, "Content-Length: 99\r\n"},
      // Interim heads come before the reply's own and frame nothing.
      {"100 Continue before a declared length", kContinue + "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nWiki", 100,
       "Wiki"},
      {"100 and 103 before a chunked body", kContinue + kEarlyHints + te + "4\r\nWiki\r\n0\r\n\r\n", 100, "Wiki"},
      {"102 before no length", "HTTP/1.1 102 Processing\r\n\r\n" + kOkHead + "Wiki", 100, "Wiki"},
      {"an interim head alone", kContinue, 100, ""},
      {"an interim head, the reply's head cut", kContinue + "HTTP/1.1 200 OK\r\n", 100, ""},
      {"a switch of protocols", "HTTP/1.1 101 Switching Protocols\r\n\r\nWiki", 100, ""},
      {"a switch of protocols after 100", kContinue + "HTTP/1.1 101 Switching Protocols\r\n\r\nWiki", 100, ""},
      {"199 is interim", "HTTP/1.1 199 Misc\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nWiki", 100, "Wiki"},
      {"1000 is no status", "HTTP/1.1 1000 X\r\n\r\nWiki", 100, ""},
      {"200 is the reply's own", "HTTP/1.1 200 OK\r\n\r\nHTTP/1.1 200 OK\r\n\r\nWiki", 100,
       "HTTP/1.1 200 OK\r\n\r\nWiki"},
      // Nothing follows these heads.
      {"no content", "HTTP/1.1 204 No Content\r\n\r\nWiki", 100, ""},
      {"not modified", "HTTP/1.0 304 Not Modified\r\nContent-Length: 4\r\n\r\nWiki", 100, ""},
      {"chunked wins over a length",
       te.substr(0, 17) + "Content-Length: 99\r\n" + te.substr(17) + "3\r\nabc\r\n0\r\n\r\n", 100, "abc"},
  };
  for (const BodyCase& c : cases) {
    SCOPED_TRACE(c.name);
    // In place, as the client does it, with guard bytes behind the capacity
    // and behind the raw reply.
    const size_t area = std::max(c.raw.size(), static_cast<size_t>(c.capacity)) + 32;
    std::vector<char> buf(area, '\x5A');
    std::memcpy(buf.data(), c.raw.data(), c.raw.size());
    // Source and destination are the same buffer; the body is written over the reply from its
    // start.
    const int32_t n = GetReplyBody(buf.data(), static_cast<int32_t>(c.raw.size()), buf.data(), c.capacity);
    EXPECT_EQ(std::string(buf.data(), static_cast<size_t>(n)), c.body);
    for (size_t i = std::max(c.raw.size(), static_cast<size_t>(c.capacity)); i < area; ++i)
      ASSERT_EQ(buf[i], '\x5A');
    // Into a separate destination of exactly the capacity.
    std::vector<char> dst(static_cast<size_t>(c.capacity) + 16, '\x5A');
    // The same reply into a destination of exactly the capacity plus 16 fill bytes must give the
    // same count and leave the fill alone.
    const int32_t m = GetReplyBody(c.raw.data(), static_cast<int32_t>(c.raw.size()), dst.data(), c.capacity);
    EXPECT_EQ(m, n);
    for (size_t i = static_cast<size_t>(c.capacity); i < dst.size(); ++i)
      ASSERT_EQ(dst[i], '\x5A');
    ExpectSameInPieces(c.raw, c.capacity);
  }
}

TEST(HttpReplyBody, RefusesMissingBuffersAndBadLengths)
{
  // Seven bytes: a one-letter line, an empty line and a two-byte body.
  char buf[16] = "H\r\n\r\nab";
  // A null source or destination, a zero length or a zero capacity each give 0, for GetReplyBody
  // and DecodeChunkedBody alike.
  EXPECT_EQ(GetReplyBody(nullptr, 7, buf, 16), 0);
  EXPECT_EQ(GetReplyBody(buf, 7, nullptr, 16), 0);
  EXPECT_EQ(GetReplyBody(buf, 0, buf, 16), 0);
  EXPECT_EQ(GetReplyBody(buf, 7, buf, 0), 0);
  EXPECT_EQ(DecodeChunkedBody(nullptr, 3, buf, 16), 0);
  EXPECT_EQ(DecodeChunkedBody("1\r\na", 4, nullptr, 16), 0);
  EXPECT_EQ(DecodeChunkedBody("1\r\na", 0, buf, 16), 0);
  EXPECT_EQ(DecodeChunkedBody("1\r\na", 4, buf, 0), 0);
  // IsChunkedReply gives false on a null head or a zero length.
  EXPECT_FALSE(IsChunkedReply(nullptr, 5));
  EXPECT_FALSE(IsChunkedReply("Transfer-Encoding: chunked\r\n", 0));
}

// A Set-Cookie line of a few kilobytes once hid the announcement behind it,
// leaving the chunk sizes in the body.
TEST(HttpReplyBody, LongHeadLinesArePassedOverNotTheEndOfTheSearch)
{
  const std::string te = "Transfer-Encoding: chunked\r\n";
  // Line lengths around 2,048 bytes and one of 70,000, each counting its CR LF.
  for (const size_t longLine : {size_t{2046}, size_t{2047}, size_t{2048}, size_t{2100}, size_t{70000}}) {
    SCOPED_TRACE(longLine);
    // The 12 bytes of "Set-Cookie: ", longLine-14 letters and CR LF add up to longLine, which the
    // assert confirms.
    const std::string line = "Set-Cookie: " + std::string(longLine - 14, 'x') + "\r\n";
    ASSERT_EQ(line.size(), longLine);
    // The announcement is found before, after or between long lines, and without it the answer is
    // false. Run onto the end of a long line whose CR LF is removed, it is part of that line and
    // not a field.
    for (const auto& [head, chunked] : {std::pair{"HTTP/1.1 200 OK\r\n" + line + te, true},
                                        {"HTTP/1.1 200 OK\r\n" + te + line, true},
                                        {"HTTP/1.1 200 OK\r\n" + line + line + te, true},
                                        {"HTTP/1.1 200 OK\r\n" + line, false},
                                        // The long line itself never counts, whatever it ends with.
                                        {"HTTP/1.1 200 OK\r\n" + line.substr(0, line.size() - 2) + te, false}}) {
      EXPECT_EQ(IsChunkedReply(head.data(), static_cast<int32_t>(head.size())), chunked);
    }
  }
}

// The Transfer-Encoding field is a list of codings. Only chunked can be
// undone: a body still coded otherwise is no answer, and one whose framing
// we cannot read fails rather than come back with its chunk sizes in it.
TEST(HttpReplyBody, TransferEncodingIsAListOfCodings)
{
  const std::string chunks = "3\r\nabc\r\n0\r\n\r\n";
  // kChunked means the body decodes to "abc", kAsItCame means the chunk text comes back untouched,
  // and kFails means an empty body.
  enum Reads { kChunked, kAsItCame, kFails };
  // Two Transfer-Encoding lines join into one list, so identity then chunked reads as chunked,
  // while chunked twice, on one line or two, fails. A parameter on chunked, a misspelling or a
  // trailing word also fail.
  const struct {
    std::string lines;  // the Transfer-Encoding lines of the head
    Reads reads;
  } cases[] = {
      {"Transfer-Encoding: chunked\r\n", kChunked},
      {"Transfer-Encoding: Chunked\r\n", kChunked},
      {"transfer-encoding:CHUNKED\r\n", kChunked},
      {"Transfer-Encoding: chunked \r\n", kChunked},
      {"Transfer-Encoding:\t chunked\t\r\n", kChunked},
      {"Transfer-Encoding: identity, chunked\r\n", kChunked},
      {"Transfer-Encoding: identity,chunked\r\n", kChunked},
      {"Transfer-Encoding: , chunked,\r\n", kChunked},
      {"Transfer-Encoding: identity\r\nTransfer-Encoding: chunked\r\n", kChunked},
      {"Transfer-Encoding: chunked\r\nContent-Length: 2\r\n", kChunked},
      {"Transfer-Encoding: identity\r\n", kAsItCame},
      {"Transfer-Encoding:\r\n", kAsItCame},
      {"X-Transfer-Encoding: chunked\r\n", kAsItCame},
      {"Transfer-Encoding: gzip\r\n", kFails},
      {"Transfer-Encoding: gzip, chunked\r\n", kFails},
      {"Transfer-Encoding: chunked, gzip\r\n", kFails},
      {"Transfer-Encoding: chunked, chunked\r\n", kFails},
      {"Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n", kFails},
      {"Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n", kFails},
      {"Transfer-Encoding: chunked;x=1\r\n", kFails},
      {"Transfer-Encoding: chunk\r\n", kFails},
      {"Transfer-Encoding: chunked x\r\n", kFails},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lines);
    // The head ends with its blank line, and the chunks follow directly.
    const std::string head = "HTTP/1.1 200 OK\r\n" + c.lines + "\r\n";
    const std::string raw = head + chunks;
    char buf[128];
    const int32_t n = GetReplyBody(raw.data(), static_cast<int32_t>(raw.size()), buf, 128);
    EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), c.reads == kChunked    ? "abc"
                                                        : c.reads == kAsItCame ? chunks
                                                                               : "");
    // IsChunkedReply gets the head without its final LF and must give the same answer as the body
    // reading.
    EXPECT_EQ(IsChunkedReply(head.data(), static_cast<int32_t>(head.size()) - 1), c.reads == kChunked);
    // The same reply through the reader in pieces, with the 128-byte capacity used above.
    ExpectSameInPieces(raw, 128);
  }
}

}  // namespace
}  // namespace qv
