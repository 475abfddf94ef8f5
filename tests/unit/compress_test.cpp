// The compression library against zlib directly and against the byte-at-a-time
// expansion it replaced.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "lumpress.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Sizes the output to the given capacity, or to the input plus 1,024 bytes when it is 0 (a 3-byte
// input gets 1,027). The call must report success as 1, and the buffer is then trimmed to the
// length it wrote back.
Bytes Compress(const Bytes& plain, uint32_t capacity = 0)
{
  Bytes out(capacity ? capacity : plain.size() + 1024);
  uint32_t len = static_cast<uint32_t>(out.size());
  EXPECT_EQ(1u, gzipCompress(plain.data(), static_cast<uint32_t>(plain.size()), out.data(), &len));
  out.resize(len);
  return out;
}

// Pairs the return code of gzipUnCompress with the bytes it produced.
struct Expansion {
  uint32_t result;
  Bytes bytes;
};

// Allocates 16 guard bytes of 0xEE beyond the capacity, so a write past the capacity shows up as a
// changed guard byte. srcLen may be shorter than packed, which lets tests hand over only a prefix
// of a stream.
Expansion Expand(const Bytes& packed, uint32_t capacity, uint32_t srcLen)
{
  Bytes out(capacity + 16, 0xEE);
  uint32_t len = capacity;
  uint32_t rc = gzipUnCompress(packed.data(), srcLen, out.data(), &len);
  EXPECT_LE(len, capacity);
  for (size_t i = capacity; i < out.size(); ++i)
    EXPECT_EQ(0xEE, out[i]) << "write past the capacity at " << i;
  out.resize(len);
  return {rc, out};
}

Expansion Expand(const Bytes& packed, uint32_t capacity)
{
  // Offers the whole stream as input.
  return Expand(packed, capacity, static_cast<uint32_t>(packed.size()));
}

// The expansion as first written: one input and one output byte per inflate
// call, with the extra two-byte call after a data error. Kept as the reference
// the library must agree with.
Expansion ReferenceExpand(const Bytes& src, uint32_t capacity, uint32_t srcLen)
{
  Bytes out(capacity);
  z_stream zs{};
  zs.next_in = const_cast<Bytef*>(src.data());
  zs.next_out = out.data();
  // Window bits of 31 (15 plus 16) make zlib accept only a gzip wrapper, as the library is
  // expected to.
  EXPECT_EQ(Z_OK, inflateInit2(&zs, 31));
  uint32_t result = 1;
  // Feeding one input byte and allowing one output byte per call stops exactly at the capacity or
  // at srcLen.
  while (zs.total_out < capacity && zs.total_in < srcLen) {
    zs.avail_in = 1;
    zs.avail_out = 1;
    int rc = inflate(&zs, Z_NO_FLUSH);
    // Reaching the stream's end yields 0, the value the complete-stream test expects from the
    // library too.
    if (rc == Z_STREAM_END) {
      result = 0;
      break;
    }
    if (rc == Z_OK)
      continue;
    // After a data error, one more call is made with two fixed bytes and the whole remaining
    // capacity. The result is 1 only if that call returns Z_OK.
    if (rc == Z_DATA_ERROR) {
      static const Bytef extra[2] = {0x78, 0x01};
      zs.next_in = const_cast<Bytef*>(extra);
      zs.avail_in = 2;
      zs.avail_out = static_cast<uInt>(capacity - zs.total_out);
      result = inflate(&zs, Z_NO_FLUSH) == Z_OK ? 1 : 0;
      break;
    }
    // Any other zlib code, such as a buffer error, ends the loop with result 1.
    result = 1;
    break;
  }
  inflateEnd(&zs);
  out.resize(zs.total_out);
  return {result, out};
}

// Same seed, same bytes. The 16-character alphabet keeps the text compressible but not trivially
// so.
Bytes Sample(size_t size, unsigned seed)
{
  std::mt19937 rng(seed);
  Bytes b(size);
  for (auto& c : b)
    c = static_cast<uint8_t>("abcdefgh \r\n0123"[rng() % 16]);
  return b;
}

// One-shot deflate at the default level, as zlib defines windowBits: 31 gives a gzip wrapper, 15 a
// zlib wrapper, -15 raw deflate. The output buffer is the input size plus 1,024.
Bytes ZlibWrapped(const Bytes& plain, int windowBits)
{
  Bytes out(plain.size() + 1024);
  z_stream zs{};
  deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
  zs.next_in = const_cast<Bytef*>(plain.data());
  zs.avail_in = static_cast<uInt>(plain.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

TEST(GzipCompress, SmallTextGivesAGzipStreamThatExpandsBack)
{
  Bytes packed = Compress(Text("abc"));
  // A gzip stream needs at least its 10-byte header and 8-byte trailer. The first three bytes are
  // the gzip magic and the deflate method.
  ASSERT_GE(packed.size(), 18u);
  EXPECT_EQ(0x1F, packed[0]);
  EXPECT_EQ(0x8B, packed[1]);
  EXPECT_EQ(0x08, packed[2]);
  EXPECT_EQ(Text("abc"), Expand(packed, 100).bytes);
}

TEST(GzipCompress, BadArgumentsLeaveTheLengthAlone)
{
  uint8_t src[4] = {1, 2, 3, 4}, dst[64];
  uint32_t len = 64;
  // A zero length or any null pointer makes the call return 0 without touching *len.
  EXPECT_EQ(0u, gzipCompress(src, 0, dst, &len));
  EXPECT_EQ(64u, len);
  EXPECT_EQ(0u, gzipCompress(nullptr, 4, dst, &len));
  EXPECT_EQ(0u, gzipCompress(src, 4, nullptr, &len));
  EXPECT_EQ(0u, gzipCompress(src, 4, dst, nullptr));
  EXPECT_EQ(64u, len);
}

TEST(GzipCompress, TooSmallDestinationFailsWithTheLengthAtTheCapacity)
{
  const Bytes plain = Sample(5000, 1);
  // All four capacities are too small for 5,000 sampled bytes. Each failure must set len to the
  // capacity and leave the 0xEE guard bytes intact.
  for (uint32_t capacity : {1u, 10u, 17u, 30u}) {
    Bytes out(capacity + 8, 0xEE);
    uint32_t len = capacity;
    EXPECT_EQ(0u, gzipCompress(plain.data(), static_cast<uint32_t>(plain.size()), out.data(), &len)) << capacity;
    EXPECT_EQ(capacity, len);
    for (uint32_t i = capacity; i < out.size(); ++i)
      EXPECT_EQ(0xEE, out[i]);
  }
}

TEST(GzipCompress, MatchesZlibDeflateAtTheDefaultLevel)
{
  for (size_t size : {1u, 4096u, 100000u}) {
    const Bytes plain = Sample(size, static_cast<unsigned>(size));
    // Equal bytes mean the library's output matches zlib's own gzip deflate at the default level
    // for these inputs.
    EXPECT_EQ(ZlibWrapped(plain, 31), Compress(plain)) << size;
  }
}

TEST(GzipUnCompress, BadArgumentsLeaveTheLengthAlone)
{
  const Bytes packed = Compress(Text("abc"));
  uint8_t dst[16];
  uint32_t len = 16;
  EXPECT_EQ(0u, gzipUnCompress(packed.data(), 0, dst, &len));
  EXPECT_EQ(0u, gzipUnCompress(nullptr, 5, dst, &len));
  EXPECT_EQ(0u, gzipUnCompress(packed.data(), 5, nullptr, &len));
  EXPECT_EQ(0u, gzipUnCompress(packed.data(), 5, dst, nullptr));
  EXPECT_EQ(16u, len);
}

TEST(GzipUnCompress, OnlyTheGzipWrapperIsAccepted)
{
  const Bytes plain = Sample(3000, 9);
  // A stream without the gzip wrapper expands to nothing.
  EXPECT_TRUE(Expand(ZlibWrapped(plain, 15), 10000).bytes.empty());   // zlib wrapper
  EXPECT_TRUE(Expand(ZlibWrapped(plain, -15), 10000).bytes.empty());  // raw deflate
}

// Streams whose expansion the byte-at-a-time reference gives completely:
// the library must give the same bytes and the same length.
TEST(GzipUnCompress, AgreesWithTheByteAtATimeReferenceOnCompleteStreams)
{
  const Bytes plain = Sample(70000, 3);
  const Bytes packed = Compress(plain);
  // Two gzip members back to back, and a stream with four extra bytes after its trailer.
  Bytes twoMembers = packed;
  const Bytes second = Compress(Text("second member"));
  twoMembers.insert(twoMembers.end(), second.begin(), second.end());
  Bytes trailing = packed;
  trailing.insert(trailing.end(), {0x00, 0xFF, 0x1F, 0x8B});

  struct Case {
    const char* name;
    const Bytes& stream;
    uint32_t capacity;
  } cases[] = {
      {"exact capacity", packed, 70000},
      {"large capacity", packed, 200000},
      {"capacity cuts the output", packed, 1234},
      {"capacity of one byte", packed, 1},
      {"second member is not read", twoMembers, 200000},
      {"trailing bytes are not read", trailing, 200000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Expansion ours = Expand(c.stream, c.capacity);
    Expansion ref = ReferenceExpand(c.stream, c.capacity, static_cast<uint32_t>(c.stream.size()));
    EXPECT_EQ(ref.bytes, ours.bytes);
    // The expected length is the smaller of capacity and plain size. For example, 1234 gives 1,234
    // and 200000 gives 70,000, so the second member and the trailing bytes add nothing.
    EXPECT_EQ(std::min<size_t>(c.capacity, plain.size()), ours.bytes.size());
  }
  EXPECT_EQ(plain, Expand(packed, 70000).bytes);
  // Only the large capacity lets the whole stream expand, so only it reports 0.
  EXPECT_EQ(0u, Expand(packed, 200000).result);  // the stream's end was reached
}

// Truncated or damaged streams: the reference loses what zlib still holds when
// the last input byte is taken; the library gives everything zlib expands, of
// which the reference's output is a prefix, and never anything that is not in
// the original data.
TEST(GzipUnCompress, GivesAtLeastTheReferenceOnTruncatedAndDamagedStreams)
{
  const Bytes plain = Sample(50000, 5);
  const Bytes packed = Compress(plain);
  std::mt19937 rng(11);
  for (int i = 0; i < 200; ++i) {
    Bytes damaged = packed;
    uint32_t srcLen = static_cast<uint32_t>(packed.size());
    if (i % 2 == 0) {
      // Even cases keep between 1 and size-1 input bytes.
      srcLen = 1 + rng() % (packed.size() - 1);  // truncated
    } else {
      // Odd cases change one byte at offset 10 or later, past the 10-byte gzip header. The XOR
      // mask lies in 1..255, so the byte always differs.
      size_t at = 10 + rng() % (packed.size() - 10);  // corrupt, header kept
      damaged[at] ^= static_cast<uint8_t>(1 + rng() % 255);
    }
    Expansion ours = Expand(damaged, 60000, srcLen);
    Expansion ref = ReferenceExpand(damaged, 60000, srcLen);
    // The reference output must be a prefix of the library's output.
    ASSERT_GE(ours.bytes.size(), ref.bytes.size()) << "case " << i;
    ASSERT_TRUE(std::equal(ref.bytes.begin(), ref.bytes.end(), ours.bytes.begin())) << "case " << i;
    if (i % 2 == 0) {
      // A truncated stream only ever yields a prefix of the original.
      ASSERT_LE(ours.bytes.size(), plain.size());
      ASSERT_TRUE(std::equal(ours.bytes.begin(), ours.bytes.end(), plain.begin())) << "case " << i;
    }
  }
}

TEST(GzipUnCompress, OversizedExpansionFillsTheDestinationExactly)
{
  // 5 MiB of one repeated byte packs small, but expands beyond a 4 MiB destination. The
  // destination must be filled to exactly 4,194,304 bytes, with result 1 because the end was not
  // reached.
  const Bytes plain(5u << 20, 'x');
  const Bytes packed = Compress(plain);
  Expansion e = Expand(packed, 4u << 20);
  EXPECT_EQ(4u << 20, e.bytes.size());
  EXPECT_EQ(1u, e.result);
}

// Interoperation with the system's gzip tool, both ways.
class GzipTool : public ::testing::Test {
 protected:
  void SetUp() override
  {
    // Skips when no gzip command is found on the path. mkdtemp then creates a fresh directory for
    // this test's files.
    if (std::system("command -v gzip >/dev/null 2>&1") != 0)
      GTEST_SKIP() << "no gzip on this machine";
    char tmpl[] = "/tmp/qvgzXXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl));
    dir_ = tmpl;
  }
  void TearDown() override
  {
    // dir_ stays empty for a skipped test, so there is nothing to remove.
    if (!dir_.empty())
      std::system(("rm -rf '" + dir_ + "'").c_str());
  }
  // An ASSERT here returns from Write only, not from the test.
  static void Write(const std::string& path, const Bytes& b)
  {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(nullptr, f);
    std::fwrite(b.data(), 1, b.size(), f);
    std::fclose(f);
  }
  // A missing file reads as empty, so the comparison that follows fails instead of crashing.
  static Bytes Read(const std::string& path)
  {
    Bytes b;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
      return b;
    int c;
    while ((c = std::fgetc(f)) != EOF)
      b.push_back(static_cast<uint8_t>(c));
    std::fclose(f);
    return b;
  }
  std::string dir_;
};

TEST_F(GzipTool, OurStreamsExpandWithGzip)
{
  const Bytes plain = Sample(123457, 21);
  Write(dir_ + "/a.gz", Compress(plain));
  // gzip -d replaces a.gz with the expanded file a.
  ASSERT_EQ(0, std::system(("gzip -d '" + dir_ + "/a.gz'").c_str()));
  EXPECT_EQ(plain, Read(dir_ + "/a"));
}

TEST_F(GzipTool, GzipStreamsExpandWithTheLibrary)
{
  const Bytes plain = Sample(98765, 22);
  Write(dir_ + "/b", plain);
  // gzip -9 replaces b with b.gz at maximum compression, which exercises the library on another
  // encoder's output.
  ASSERT_EQ(0, std::system(("gzip -9 '" + dir_ + "/b'").c_str()));
  EXPECT_EQ(plain, Expand(Read(dir_ + "/b.gz"), 200000).bytes);
}

}  // namespace
