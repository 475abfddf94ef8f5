/*
 * Checks the MD5 routines three ways against known digests and against each other: in one call
 * over a buffer, over a file, and step by step through a context. Buffer and FileDigest wrap the
 * one-call routines. Pieces drives MD5Init and then MD5Update in chunks, and ends either with a
 * separate empty final call or by flagging the last data chunk as final. Random gives repeatable
 * bytes from a seeded generator, so long inputs and lengths near block edges can be compared
 * across the three ways. Further tests check the context's counters, the hex text made from the
 * raw words, and that only the final update writes the 32 digest characters.
 */
#include "core/md5.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/strtools.h"
#include "platform/file.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

// RFC 1321, appendix A.5.
const std::pair<std::string, std::string> kSuite[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

std::string Buffer(const std::string& data)
{
  // The zeroed 33rd byte must still be NUL afterwards, which shows the call wrote only the 32
  // characters.
  char digest[33] = {};
  MD5Buffer(data.data(), static_cast<uint32_t>(data.size()), digest);
  EXPECT_EQ(digest[32], '\0');
  return std::string(digest);
}

// Feeds data in pieces of `piece` bytes, then a last call with length 0.
std::string Pieces(const std::string& data, size_t piece, bool emptyLast = true)
{
  TMD5Context ctx;
  MD5Init(ctx);
  char digest[33] = {};
  size_t at = 0;
  while (at < data.size()) {
    const size_t n = std::min(piece, data.size() - at);
    // When emptyLast is false, the chunk that reaches the end of the data carries the final flag
    // itself.
    const bool last = !emptyLast && at + n == data.size();
    MD5Update(data.data() + at, static_cast<uint32_t>(n), ctx, digest, last ? 1 : 0);
    at += n;
  }
  // Empty input never enters the loop, so it still needs a final empty call even when emptyLast is
  // false.
  if (emptyLast || data.empty())
    MD5Update(nullptr, 0, ctx, digest, 1);
  return std::string(digest, 32);
}

std::string Random(size_t size, unsigned seed)
{
  // A fixed seed gives the same bytes on every run; each 32-bit draw is cut down to a char.
  std::mt19937 rng(seed);
  std::string s(size, '\0');
  for (char& c : s)
    c = static_cast<char>(rng());
  return s;
}

void WriteFile(const std::string& path, const std::string& data)
{
  platform::File f = platform::File::CreateAlways(path);
  // A failed ASSERT here returns only from this helper, and the calling test goes on.
  ASSERT_TRUE(f.IsOpen()) << path;
  ASSERT_TRUE(f.Write(data.data(), static_cast<uint32_t>(data.size())));
}

std::string FileDigest(const std::string& path)
{
  char digest[33];
  // Filling with 0x7F makes any unwritten byte show up. A missing or unreadable path leaves 32 NUL
  // characters instead, as EmptyFileAndMissingFile checks.
  std::memset(digest, 0x7F, sizeof digest);
  digest[32] = '\0';
  MD5File(path.c_str(), digest);
  return std::string(digest, 32);
}

TEST(MD5, Rfc1321SuiteFromBufferFileAndPieces)
{
  test::TempDir tmp;
  int i = 0;
  for (const auto& [message, expected] : kSuite) {
    SCOPED_TRACE("\"" + message + "\"");
    EXPECT_EQ(Buffer(message), expected);
    const std::string path = tmp.File("suite" + std::to_string(i++));
    WriteFile(path, message);
    EXPECT_EQ(FileDigest(path), expected);
    // Chunks of 1, 63, 64 and 65 bytes fall below, on and just past the 64-byte block edge.
    for (size_t piece : {1, 63, 64, 65}) {
      EXPECT_EQ(Pieces(message, piece), expected) << "pieces of " << piece;
      EXPECT_EQ(Pieces(message, piece, false), expected) << "pieces of " << piece << ", last with data";
    }
  }
}

// 55 and 56 sit at the point where the padding and the 8-byte length stop fitting into the same
// block; 63, 64 and 65 sit around one full block.
TEST(MD5, LengthsAroundTheBlockAndPaddingBoundaries)
{
  // Known digests of runs of 'a' (checked against an independent tool).
  const std::pair<size_t, std::string> known[] = {
      {55, "ef1772b6dff9a122358552954ad0df65"},
      {56, "3b0c8ac703f828b04c6c197006d17218"},
      {63, "b06521f39153d618550606be297466d5"},
      {64, "014842d480b571495a4a0363793f7367"},
      {65, "c743a45e0d2e6a95cb859adae0248435"},
  };
  for (const auto& [length, expected] : known) {
    const std::string msg(length, 'a');
    EXPECT_EQ(Buffer(msg), expected) << length;
    EXPECT_EQ(Pieces(msg, 7), expected) << length;
  }
  // Every length through three blocks: buffer and pieces agree.
  const std::string data = Random(200, 5);
  // Every length from 0 to 200 is compared, each with three chunk sizes, one of which flags its
  // last data chunk as final.
  for (size_t len = 0; len <= data.size(); ++len) {
    const std::string msg = data.substr(0, len);
    const std::string whole = Buffer(msg);
    ASSERT_EQ(Pieces(msg, 1), whole) << len;
    ASSERT_EQ(Pieces(msg, 13), whole) << len;
    ASSERT_EQ(Pieces(msg, 64, false), whole) << len;
  }
}

TEST(MD5, LargeFileNotAMultipleOf64)
{
  test::TempDir tmp;
  for (size_t size : {size_t{131072}, size_t{131072 + 64}, size_t{3 * 131072 + 17}, size_t{300001}}) {
    const std::string data = Random(size, static_cast<unsigned>(size));
    const std::string path = tmp.File("big" + std::to_string(size));
    WriteFile(path, data);
    const std::string whole = Buffer(data);
    // Each size is hashed from the file and in 4099-byte chunks, and both must match the one-call
    // buffer digest.
    EXPECT_EQ(FileDigest(path), whole) << size;
    EXPECT_EQ(Pieces(data, 4099), whole) << size;
  }
}

TEST(MD5, EmptyFileAndMissingFile)
{
  test::TempDir tmp;
  WriteFile(tmp.File("empty"), "");
  EXPECT_EQ(FileDigest(tmp.File("empty")), "d41d8cd98f00b204e9800998ecf8427e");
  // Both a missing file and a folder leave the digest as 32 NUL characters.
  EXPECT_EQ(FileDigest(tmp.File("missing")), std::string(32, '\0'));
  // A folder cannot be read as a file.
  EXPECT_EQ(FileDigest(tmp.Path()), std::string(32, '\0'));
}

// Final-flag values 0, 2 and -1 are all treated as not final, and all 40 bytes stay 0x7F. The
// final call then fills bytes 0 to 31 and leaves bytes 32 to 39 untouched.
TEST(MD5, UpdateWithoutLastNeverTouchesTheDigestArea)
{
  TMD5Context ctx;
  MD5Init(ctx);
  char digest[40];
  std::memset(digest, 0x7F, sizeof digest);
  const std::string data = Random(1000, 9);
  for (size_t piece : {1, 63, 64, 65, 807})
    for (int32_t last : {0, 2, -1})
      MD5Update(data.data(), static_cast<uint32_t>(std::min(piece, data.size())), ctx, digest, last);
  MD5Update(nullptr, 0, ctx, digest, 0);
  EXPECT_EQ(std::string(digest, 40), std::string(40, '\x7F'));
  // The final call writes exactly 32 bytes.
  MD5Update(nullptr, 0, ctx, digest, 1);
  EXPECT_EQ(std::string(digest + 32, 8), std::string(8, '\x7F'));
}

TEST(MD5, UpdateKeepsByteCountAndFill)
{
  TMD5Context ctx;
  MD5Init(ctx);
  char digest[33] = {};
  const std::string data = Random(150, 3);
  MD5Update(data.data(), 10, ctx, digest, 0);
  EXPECT_EQ(ctx.Fill, 10);
  MD5Update(data.data() + 10, 100, ctx, digest, 0);
  EXPECT_EQ(ctx.Fill, 46);  // 110 = 64 + 46
  // ByteCount keeps the total bytes fed so far, while Fill keeps only the bytes of the block not
  // yet processed.
  EXPECT_EQ(ctx.ByteCount, 110u);
  MD5Update(data.data() + 110, 40, ctx, digest, 1);
  EXPECT_EQ(std::string(digest), Buffer(data));
}

TEST(MD5, DigestToHexWritesWordBytesLowFirstInUpperCase)
{
  char text[33] = {};
  // Each word is written with its low byte first, in upper case: 0x01234567 becomes "67452301".
  MD5DigestToHex(0x01234567u, 0x89ABCDEFu, 0xFEDCBA98u, 0x76543210u, text);
  EXPECT_EQ(std::string(text), "67452301EFCDAB8998BADCFE10325476");
}

TEST(MD5, TransformOfOnePaddedBlockGivesTheEmptyDigest)
{
  // 0x80 followed by zeros is the padded block of an empty message, and a to d start at MD5's
  // initial values, so one transform gives the empty digest.
  uint8_t block[64] = {0x80};
  uint32_t a = 0x67452301u, b = 0xEFCDAB89u, c = 0x98BADCFEu, d = 0x10325476u;
  MD5Transform(block, a, b, c, d);
  char text[33] = {};
  MD5DigestToHex(a, b, c, d, text);
  EXPECT_EQ(std::string(text), "D41D8CD98F00B204E9800998ECF8427E");
}

TEST(MD5, UpperCasePeerDigestComparesEqual)
{
  const std::string ours = Buffer("abc");
  // SameTextBuf compares the 32 characters ignoring letter case, so our lower-case digest matches
  // a peer's upper-case one, and a single different digit does not.
  EXPECT_TRUE(SameTextBuf(ours.data(), "900150983CD24FB0D6963F7D28E17F72", 32));
  EXPECT_FALSE(SameTextBuf(ours.data(), "900150983CD24FB0D6963F7D28E17F73", 32));
}

TEST(MD5, UnalignedSourceGivesTheSameDigest)
{
  const std::string data = Random(1000, 11);
  std::vector<char> shifted(data.size() + 3);
  // Copying 3 bytes in makes the source start at an unaligned address.
  std::memcpy(shifted.data() + 3, data.data(), data.size());
  char digest[33] = {};
  MD5Buffer(shifted.data() + 3, static_cast<uint32_t>(data.size()), digest);
  EXPECT_EQ(std::string(digest), Buffer(data));
}

}  // namespace
}  // namespace qv
