/*
 * Tests qv::UnpackChunkedGzipFile on files made of records, each a 4-byte little-endian length,
 * one separator byte, then a gzip stream. The helpers build such files in memory, write them into
 * a temporary folder per test, run the unpacker with fixed pack and output buffers, and read the
 * destination back. The cases pin down record order, stray trailing bytes, lengths past the end or
 * outside the accepted range, damaged streams, the output buffer limit, failing writes and an
 * existing destination.
 */
#include "core/packfile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "lumpress.h"
#include "platform/file.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Gzip(const std::string& text)
{
  // 1024 spare bytes leave room for the gzip header and trailer, which can make short or
  // incompressible text larger than its input; len goes in as the capacity and comes back as the
  // compressed size.
  Bytes out(text.size() + 1024);
  uint32_t len = static_cast<uint32_t>(out.size());
  EXPECT_EQ(1u, gzipCompress(text.data(), static_cast<uint32_t>(text.size()), out.data(), &len));
  out.resize(len);
  return out;
}

void AppendRecord(Bytes& file, const Bytes& gz, uint8_t separator = 0)
{
  const uint32_t n = static_cast<uint32_t>(gz.size());
  // The length is stored low byte first: n = 0x01020304 gives 04 03 02 01, then the separator.
  file.insert(file.end(), {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24), separator});
  file.insert(file.end(), gz.begin(), gz.end());
}

class UnpackChunked : public ::testing::Test {
 protected:
  void SetUp() override
  {
    char tmpl[] = "/tmp/qvpackXXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl));
    dir_ = tmpl;
    src_ = dir_ + "/packed";
    dst_ = dir_ + "/expanded";
    pack_.resize(kPack);
    // Sixteen guard bytes of 0xEE follow the kOut bytes handed to the unpacker, so a write beyond
    // the stated size shows up as a changed guard byte.
    out_.resize(kOut + 16, 0xEE);
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  void WriteFile(const std::string& path, const Bytes& b)
  {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(nullptr, f);
    std::fwrite(b.data(), 1, b.size(), f);
    std::fclose(f);
  }
  std::string ReadFile(const std::string& path)
  {
    std::string s;
    FILE* f = std::fopen(path.c_str(), "rb");
    // A distinct text for an absent file, so a destination that was never created differs from an
    // empty one.
    if (!f)
      return "<missing>";
    int c;
    while ((c = std::fgetc(f)) != EOF)
      s.push_back(static_cast<char>(c));
    std::fclose(f);
    return s;
  }
  bool Unpack(uint32_t& total)
  {
    return qv::UnpackChunkedGzipFile(src_, dst_, pack_.data(), kPack, out_.data(), kOut, total);
  }

  static constexpr uint32_t kPack = 64 * 1024;
  static constexpr uint32_t kOut = 256 * 1024;
  std::string dir_, src_, dst_;
  Bytes pack_, out_;
};

TEST_F(UnpackChunked, RecordsExpandInOrder)
{
  Bytes file;
  AppendRecord(file, Gzip("first record, "));
  AppendRecord(file, Gzip("second record"), 0x7F);  // the separator is never read
  WriteFile(src_, file);
  uint32_t total = 99;
  EXPECT_TRUE(Unpack(total));
  EXPECT_EQ("first record, second record", ReadFile(dst_));
  // total is replaced, not added to: it starts at 99 and ends at 14 + 13 = 27.
  EXPECT_EQ(27u, total);
}

TEST_F(UnpackChunked, TailsAfterTheLastRecord)
{
  struct {
    size_t tail;
    bool result;
  } cases[] = {{1, true}, {2, true}, {3, true}, {4, false}, {5, false}};
  for (auto c : cases) {
    Bytes file;
    AppendRecord(file, Gzip("payload"));
    file.insert(file.end(), c.tail, 0x01);
    WriteFile(src_, file);
    uint32_t total = 0;
    EXPECT_EQ(c.result, Unpack(total)) << "tail of " << c.tail;
    EXPECT_EQ("payload", ReadFile(dst_)) << "tail of " << c.tail;
  }
}

TEST_F(UnpackChunked, RecordPastTheEndKeepsEarlierRecords)
{
  Bytes file;
  AppendRecord(file, Gzip("kept"));
  Bytes cut;
  AppendRecord(cut, Gzip("lost"));
  // Dropping the last 3 bytes makes the stored length reach past the end of the file.
  file.insert(file.end(), cut.begin(), cut.end() - 3);
  WriteFile(src_, file);
  uint32_t total = 0;
  EXPECT_FALSE(Unpack(total));
  EXPECT_EQ("kept", ReadFile(dst_));
  EXPECT_EQ(4u, total);
}

TEST_F(UnpackChunked, RecordsOutsideTheFormatStopTheWalkAndWriteNothing)
{
  // A zero length and one longer than the pack buffer are both refused, and nothing after them is
  // read.
  for (uint32_t n : {0u, kPack + 1}) {
    Bytes file;
    AppendRecord(file, Gzip("before"));
    file.insert(file.end(), {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24), 0});
    file.resize(file.size() + n, 0x1F);
    AppendRecord(file, Gzip("after"));
    WriteFile(src_, file);
    uint32_t total = 0;
    EXPECT_FALSE(Unpack(total)) << n;
    EXPECT_EQ("before", ReadFile(dst_)) << n;
  }
}

// A record that does not come out whole fails the file: the records before
// it stay, nothing of it and nothing after it is written.
TEST_F(UnpackChunked, DamagedRecordsFailTheFile)
{
  const std::string text = std::string(3000, 'a') + std::string(3000, 'b');
  const Bytes good = Gzip(text);
  struct Case {
    const char* what;
    std::function<Bytes()> record;
  } cases[] = {
      {"a flipped byte inside the stream",
       [&] {
         Bytes b = good;
         b[b.size() / 2] ^= 0x55;
         return b;
       }},
      {"a CRC-32 that does not match the bytes",
       [&] {
         Bytes b = good;
         // A gzip stream ends with an 8-byte trailer, the CRC-32 and then the input size; this
         // flips a CRC byte and the next case flips a size byte.
         b[b.size() - 8] ^= 0x01;
         return b;
       }},
      {"a length that does not match the bytes",
       [&] {
         Bytes b = good;
         b[b.size() - 4] ^= 0x01;
         return b;
       }},
      {"a stream cut before its end", [&] { return Bytes(good.begin(), good.end() - 9); }},
      {"a stream without its trailer", [&] { return Bytes(good.begin(), good.end() - 8); }},
      {"no gzip stream at all", [&] { return Bytes(64, 0x42); }},
  };
  for (const Case& c : cases) {
    Bytes file;
    AppendRecord(file, Gzip("kept"));
    AppendRecord(file, c.record());
    AppendRecord(file, Gzip("after"));
    WriteFile(src_, file);
    uint32_t total = 0;
    EXPECT_FALSE(Unpack(total)) << c.what;
    EXPECT_EQ("kept", ReadFile(dst_)) << c.what;
    EXPECT_EQ(4u, total) << c.what;
  }
}

TEST_F(UnpackChunked, RecordMustFitTheOutputBuffer)
{
  struct Case {
    uint32_t size;
    bool whole;
  } cases[] = {{kOut - 1, true}, {kOut, true}, {kOut + 1, false}, {kOut + 5000, false}};
  for (const Case& c : cases) {
    Bytes file;
    AppendRecord(file, Gzip(std::string(c.size, 'z')));
    AppendRecord(file, Gzip("!"));
    WriteFile(src_, file);
    // The guard bytes are reset so that each case checks only its own run.
    std::fill(out_.begin() + kOut, out_.end(), 0xEE);
    uint32_t total = 0;
    EXPECT_EQ(c.whole, Unpack(total)) << c.size;
    // A record cut at the buffer's end is not written at all.
    const std::string expected = c.whole ? std::string(c.size, 'z') + "!" : "";
    EXPECT_EQ(expected.size(), total) << c.size;
    EXPECT_TRUE(ReadFile(dst_) == expected) << c.size << ": " << ReadFile(dst_).size() << " bytes written";
    for (uint32_t i = kOut; i < out_.size(); ++i)
      ASSERT_EQ(0xEE, out_[i]) << "past the output buffer, " << c.size;
  }
}

// A full disk: writes fail once the budget is spent.
TEST_F(UnpackChunked, FailedWriteFailsTheFile)
{
  const std::string first(5000, 'f'), second(3000, 's');
  Bytes file;
  AppendRecord(file, Gzip(first));
  AppendRecord(file, Gzip(second));
  WriteFile(src_, file);
  struct Case {
    int64_t budget;
    bool result;
    uint32_t total;
  } cases[] = {
      {0, false, 0}, {1000, false, 0}, {4999, false, 0}, {5000, false, 5000}, {7999, false, 5000}, {8000, true, 8000},
  };
  for (const Case& c : cases) {
    uint32_t total = 0;
    bool result;
    {
      // The scope closes before the checks, so writes made afterwards are not limited.
      qv::platform::WriteFaultScope full(c.budget);
      result = Unpack(total);
    }
    EXPECT_EQ(c.result, result) << "budget " << c.budget;
    EXPECT_EQ(c.total, total) << "budget " << c.budget;
  }
}

TEST_F(UnpackChunked, ExistingDestinationIsReplaced)
{
  WriteFile(dst_, Bytes(100, 'q'));
  Bytes file;
  AppendRecord(file, Gzip("new"));
  WriteFile(src_, file);
  uint32_t total = 0;
  EXPECT_TRUE(Unpack(total));
  EXPECT_EQ("new", ReadFile(dst_));
}

TEST_F(UnpackChunked, MissingOrEmptySource)
{
  uint32_t total = 5;
  // A missing source fails, resets total from 5 to 0 and creates no destination.
  EXPECT_FALSE(Unpack(total));
  EXPECT_EQ(0u, total);
  EXPECT_EQ("<missing>", ReadFile(dst_));  // destination not touched

  // An empty source fails as well, but leaves an empty destination file.
  WriteFile(src_, {});
  EXPECT_FALSE(Unpack(total));
  EXPECT_EQ("", ReadFile(dst_));
}

}  // namespace
