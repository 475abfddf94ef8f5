#include "core/packfile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "lumpress.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Gzip(const std::string& text)
{
  Bytes out(text.size() + 1024);
  uint32_t len = static_cast<uint32_t>(out.size());
  EXPECT_EQ(1u, gzipCompress(text.data(), static_cast<uint32_t>(text.size()), out.data(), &len));
  out.resize(len);
  return out;
}

void AppendRecord(Bytes& file, const Bytes& gz, uint8_t separator = 0)
{
  const uint32_t n = static_cast<uint32_t>(gz.size());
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
  file.insert(file.end(), cut.begin(), cut.end() - 3);
  WriteFile(src_, file);
  uint32_t total = 0;
  EXPECT_FALSE(Unpack(total));
  EXPECT_EQ("kept", ReadFile(dst_));
  EXPECT_EQ(4u, total);
}

TEST_F(UnpackChunked, RecordsOutsideTheFormatStopTheWalkAndWriteNothing)
{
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

TEST_F(UnpackChunked, CorruptRecordWritesWhatExpandedAndGoesOn)
{
  Bytes file;
  Bytes bad = Gzip(std::string(3000, 'a') + std::string(3000, 'b'));
  bad[bad.size() / 2] ^= 0x55;
  AppendRecord(file, bad);
  AppendRecord(file, Gzip("tail"));
  WriteFile(src_, file);
  uint32_t total = 0;
  EXPECT_TRUE(Unpack(total));
  std::string got = ReadFile(dst_);
  ASSERT_GE(got.size(), 4u);
  EXPECT_EQ("tail", got.substr(got.size() - 4));
  EXPECT_EQ(got.size(), total);
}

TEST_F(UnpackChunked, RecordLargerThanTheOutputIsCutAtTheCapacity)
{
  Bytes file;
  AppendRecord(file, Gzip(std::string(kOut + 5000, 'z')));
  AppendRecord(file, Gzip("!"));
  WriteFile(src_, file);
  uint32_t total = 0;
  EXPECT_TRUE(Unpack(total));
  EXPECT_EQ(kOut + 1, total);
  EXPECT_EQ(std::string(kOut, 'z') + "!", ReadFile(dst_));
  for (uint32_t i = kOut; i < out_.size(); ++i)
    ASSERT_EQ(0xEE, out_[i]);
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
  EXPECT_FALSE(Unpack(total));
  EXPECT_EQ(0u, total);
  EXPECT_EQ("<missing>", ReadFile(dst_));  // destination not touched

  WriteFile(src_, {});
  EXPECT_FALSE(Unpack(total));
  EXPECT_EQ("", ReadFile(dst_));
}

}  // namespace
