/*
 * Unit tests for the systools helpers: converting ANSI text into a caller's UTF-8 buffer, URL
 * decoding, splitting text into string lists and finding exact entries in them, joining bytes as
 * decimal text, creating folder paths, and opening registry keys and listing their value names.
 * The conversion tests install a code page double through ThePlatform().CodePage for the lifetime
 * of a local object. The registry tests mostly run against test::FakeRegistry, which records each
 * open call so a test can check which access masks were tried and how many handles remain open.
 * The folder tests work under a temporary directory.
 */
#include "core/systools.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "core/types.h"
#include "platform/codepage.h"
#include "platform/platform.h"
#include "platform/file.h"
#include "support/fake_registry.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

using platform::kHKeyCurrentUser;
using platform::kHKeyLocalMachine;

// --- AnsiToUtf8Buf (native: the ANSI code page is Windows-1252) -------------

TEST(AnsiToUtf8Buf, ConvertsWindows1252ToUtf8)
{
  // Each pair is ANSI input and the UTF-8 bytes expected; e.g. 0xE9 becomes the two bytes C3 A9,
  // 0x80 becomes three bytes, and an embedded NUL is converted like any other byte instead of
  // ending the source.
  const std::pair<std::string, std::string> cases[] = {
      {"abc", "abc"},
      {"caf\xE9", "caf\xC3\xA9"},
      {"\x80", "\xE2\x82\xAC"},      // euro sign
      {"\x99", "\xE2\x84\xA2"},      // trade mark sign
      {"\x81", "\xC2\x81"},          // undefined in 1252: the C1 control
      {"\xFF", "\xC3\xBF"},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& [ansi, utf8] : cases) {
    char out[16];
    // Presetting every byte to 0x7F marks what the conversion left untouched, so out[n] shows
    // whether a terminator was appended.
    std::memset(out, 0x7F, sizeof out);
    // Passing 15 for the 16-byte buffer keeps at least its last byte as a sentinel.
    const int32_t n = AnsiToUtf8Buf(ansi.data(), static_cast<int32_t>(ansi.size()), out, 15);
    // ASSERT ends the case before std::string(out, n) can be built from a wrong length.
    ASSERT_EQ(n, static_cast<int32_t>(utf8.size())) << ansi;
    EXPECT_EQ(std::string(out, n), utf8);
    EXPECT_EQ(out[n], '\x7F');  // no NUL written
  }
}

// The result is all or nothing: either the whole source converts and its byte count comes back, or
// 0 comes back and the destination is untouched.
TEST(AnsiToUtf8Buf, GivesZeroAndWritesNothingWhenItCannotConvertWhole)
{
  char out[8];
  std::memset(out, 0x7F, sizeof out);
  // Three two-byte sequences need 6 bytes.
  EXPECT_EQ(AnsiToUtf8Buf("\xE9\xE9\xE9", 3, out, 5), 0);
  EXPECT_EQ(std::string(out, 8), std::string(8, '\x7F'));
  EXPECT_EQ(AnsiToUtf8Buf("\xE9\xE9\xE9", 3, out, 6), 6);
  // Empty source, no capacity.
  std::memset(out, 0x7F, sizeof out);
  // Zero length, zero capacity and negative length each give 0, and the sentinel check below shows
  // none of them wrote.
  EXPECT_EQ(AnsiToUtf8Buf("abc", 0, out, 8), 0);
  EXPECT_EQ(AnsiToUtf8Buf("abc", 3, out, 0), 0);
  EXPECT_EQ(AnsiToUtf8Buf("abc", -1, out, 8), 0);
  EXPECT_EQ(std::string(out, 8), std::string(8, '\x7F'));
}

// The limit is counted in source units: 2048 converts, while 2049 gives 0 even with 8192 bytes of
// room.
TEST(AnsiToUtf8Buf, SourceOfMoreThan2048UnitsGivesZero)
{
  std::vector<char> out(8192);
  const std::string fits(2048, 'x');
  EXPECT_EQ(AnsiToUtf8Buf(fits.data(), 2048, out.data(), 8192), 2048);
  const std::string tooLong(2049, 'x');
  EXPECT_EQ(AnsiToUtf8Buf(tooLong.data(), 2049, out.data(), 8192), 0);
}

// A system conversion that, like Windows, fills part of a destination that is
// too small before it fails.
class PartialWriteCodePage final : public platform::CodePage {
 public:
  // The constructor makes this double the platform code page, and the destructor sets the pointer
  // to null rather than restoring an earlier value.
  PartialWriteCodePage() { platform::ThePlatform().CodePage = this; }
  ~PartialWriteCodePage() override { platform::ThePlatform().CodePage = nullptr; }
  // Maps each byte to one unit of the same value, and gives 0 when the destination has fewer units
  // than the source has bytes.
  int32_t MultiByteToWide(uint32_t, uint32_t, const char* src, int32_t srcLen, char16_t* dst, int32_t dstUnits) override
  {
    if (srcLen > dstUnits)
      return 0;
    for (int32_t i = 0; i < srcLen; ++i)
      dst[i] = static_cast<uint8_t>(src[i]);
    return srcLen;
  }
  // Capacity 0 is answered with the size needed, two bytes per unit; otherwise each unit is
  // written as 'U' followed by its low byte.
  int32_t WideToMultiByte(uint32_t, uint32_t, const char16_t* src, int32_t srcUnits, char* dst, int32_t dstBytes) override
  {
    // Every unit becomes two bytes here.
    if (dstBytes == 0)
      return srcUnits * 2;
    int32_t out = 0;
    for (int32_t i = 0; i < srcUnits; ++i) {
      // Returning 0 here leaves the pairs already written in dst, which is the partial write the
      // next test guards against.
      if (out + 2 > dstBytes)
        return 0;
      dst[out++] = 'U';
      dst[out++] = static_cast<char>(src[i]);
    }
    return out;
  }
};

// With "abc" the double reports 6 bytes and would write "UaUb" into 5 bytes before failing; the
// test requires that none of this reaches out.
TEST(AnsiToUtf8Buf, TooSmallDestinationStaysUntouchedWhateverTheSystemDoes)
{
  PartialWriteCodePage codePage;
  char out[8];
  std::memset(out, 0x7F, sizeof out);
  EXPECT_EQ(AnsiToUtf8Buf("abc", 3, out, 5), 0);
  EXPECT_EQ(std::string(out, 8), std::string(8, '\x7F'));
  EXPECT_EQ(AnsiToUtf8Buf("abc", 3, out, 6), 6);
  EXPECT_EQ(std::string(out, 6), "UaUbUc");
}

// --- UrlDecodeStr -----------------------------------------------------------

TEST(UrlDecodeStr, DecodesUpToTheFirstNul)
{
  // Decoding stops at an encoded NUL, drops a trailing incomplete escape ("a%2" gives "a"),
  // accepts hex digits of either case, and leaves '+' as '+'.
  const std::pair<std::string, std::string> cases[] = {
      {"a%20b", "a b"}, {"a%2", "a"},     {"a%", "a"}, {"%41%6a", "Aj"}, {"a+b", "a+b"},
      {"x%00y", "x"},   {"%00abc", ""},   {"", ""},
  };
  for (const auto& [src, text] : cases)
    EXPECT_EQ(UrlDecodeStr(src), text) << src;
}

TEST(UrlDecodeStr, StopsAt10240Bytes)
{
  std::string src;
  // 10300 escapes would decode to 10300 bytes; the result is cut at 10240.
  for (int i = 0; i < 10300; ++i)
    src += "%41";
  const std::string out = UrlDecodeStr(src);
  EXPECT_EQ(out, std::string(10240, 'A'));
}

TEST(UrlDecodeStr, BadEscapeRaisesConversionError)
{
  // Two non-hex characters after '%' throw EConvertError, unlike an escape cut short at the end,
  // which is dropped.
  EXPECT_THROW(UrlDecodeStr("%zz"), EConvertError);
}

// --- SplitToStrings / StringsContain ----------------------------------------

TEST(SplitToStrings, EmptyEntriesBetweenDelimitersButNoEmptyRemainder)
{
  const struct {
    std::string s;
    char delimiter;
    TStringList expected;
  } cases[] = {
      {"a\n\nb\n", '\n', {"a", "", "b"}},
      {"a\r\nb", '\n', {"a\r", "b"}},
      {"\n", '\n', {""}},
      {"", '\n', {}},
      {"abc", '|', {"abc"}},
      {std::string("x\0y", 3), '|', {std::string("x\0y", 3)}},
      {std::string("x\0y", 3), '\0', {"x", "y"}},
  };
  // A trailing delimiter adds no empty last entry, but an empty piece between delimiters is kept;
  // "\n" alone gives one empty entry, '\r' is not stripped, and NUL can be either delimiter or
  // content.
  for (const auto& c : cases) {
    TStringList list;
    SplitToStrings(c.s, c.delimiter, list);
    EXPECT_EQ(list, c.expected);
  }
}

TEST(SplitToStrings, AppendsToWhatTheListHolds)
{
  TStringList list{"keep"};
  // New pieces go after the entries already held, which are not cleared.
  SplitToStrings("a,b", ',', list);
  EXPECT_EQ(list, (TStringList{"keep", "a", "b"}));
}

TEST(StringsContain, ExactLengthAndBytes)
{
  // Matching compares length and bytes exactly, case included; "" matches only because the list
  // holds an empty entry.
  const TStringList list{"abc", "", std::string("x\0y", 3)};
  EXPECT_TRUE(StringsContain("abc", list));
  EXPECT_FALSE(StringsContain("ABC", list));
  EXPECT_FALSE(StringsContain("ab", list));
  EXPECT_FALSE(StringsContain("abcd", list));
  EXPECT_TRUE(StringsContain("", list));
  EXPECT_TRUE(StringsContain(std::string("x\0y", 3), list));
  EXPECT_FALSE(StringsContain("x", list));
  EXPECT_FALSE(StringsContain("", TStringList{}));
}

// --- BytesToDecimalText -----------------------------------------------------

TEST(BytesToDecimalText, JoinsDecimalBytes)
{
  const uint8_t bytes[] = {1, 0, 255, 10};
  std::string text = "old";
  // The text is replaced, not appended to, and no separator follows the last byte; a count of 0 or
  // less leaves it empty.
  BytesToDecimalText(bytes, 3, text, ' ');
  EXPECT_EQ(text, "1 0 255");
  BytesToDecimalText(bytes, 4, text, ',');
  EXPECT_EQ(text, "1,0,255,10");
  BytesToDecimalText(bytes, 1, text, ' ');
  EXPECT_EQ(text, "1");
  BytesToDecimalText(bytes, 0, text, ' ');
  EXPECT_EQ(text, "");
  text = "old";
  BytesToDecimalText(bytes, -2, text, ' ');
  EXPECT_EQ(text, "");
}

// --- CreateFolderPath -------------------------------------------------------

TEST(CreateFolderPath, CreatesEveryLevelBeforeTheLastSeparator)
{
  test::TempDir tmp;
  const std::string base = tmp.Path();
  // Only the part before the last '/' is taken as folders: x and x/y are made, and z becomes
  // neither folder nor file.
  CreateFolderPath(base + "/x/y/z");
  EXPECT_TRUE(platform::DirectoryExists(base + "/x"));
  EXPECT_TRUE(platform::DirectoryExists(base + "/x/y"));
  EXPECT_FALSE(platform::DirectoryExists(base + "/x/y/z"));
  EXPECT_FALSE(platform::FileExists(base + "/x/y/z"));

  // With a trailing '/' the last name is a folder as well.
  CreateFolderPath(base + "/p/q/");
  EXPECT_TRUE(platform::DirectoryExists(base + "/p/q"));
}

TEST(CreateFolderPath, LeavesExistingFoldersAndTheirContentAlone)
{
  test::TempDir tmp;
  const std::string base = tmp.Path();
  ASSERT_TRUE(platform::MakeDirectory(base + "/a"));
  {
    platform::File f = platform::File::CreateAlways(base + "/a/keep.txt");
    ASSERT_TRUE(f.Write("kept", 4));
  }
  // The existing "a" and its file are passed through, and b and c are made beneath it.
  CreateFolderPath(base + "/a/b/c/");
  EXPECT_TRUE(platform::DirectoryExists(base + "/a/b/c"));
  EXPECT_TRUE(platform::FileExists(base + "/a/keep.txt"));
}

TEST(CreateFolderPath, FileInTheWayIsIgnored)
{
  test::TempDir tmp;
  const std::string base = tmp.Path();
  {
    platform::File f = platform::File::CreateAlways(base + "/f");
    ASSERT_TRUE(f.IsOpen());
  }
  CreateFolderPath(base + "/f/g/");  // cannot be made; no error
  EXPECT_TRUE(platform::FileExists(base + "/f"));
  // Nothing can be made beneath a plain file; the call neither raises an error nor replaces the
  // file.
  EXPECT_FALSE(platform::DirectoryExists(base + "/f/g"));
}

TEST(CreateFolderPath, NeverCreatesThePartBeforeTheFirstSeparator)
{
  // Relative to the working folder: the first part plays the drive.
  const std::string drive = "qv-no-such-drive-" + std::to_string(::getpid());
  // The path is relative to the working folder, and the process id makes it unlikely that the
  // first part already exists.
  CreateFolderPath(drive + "/sub/");
  // The result is captured before the cleanup, so the folders are removed whether or not the
  // expectation then fails.
  const bool made = platform::DirectoryExists(drive);
  ::rmdir((drive + "/sub").c_str());
  ::rmdir(drive.c_str());
  EXPECT_FALSE(made);
}

// --- OpenRegKeyRead ---------------------------------------------------------

TEST(OpenRegKeyRead, TriesThreeAccessMasksInOrder)
{
  const uint32_t kRead = 0x20019, kEnumQuery = 0x20009, kQuery = 0x0001;
  const struct {
    std::set<uint32_t> refused;
    bool opens;
    std::vector<uint32_t> tried;
  } cases[] = {
      {{}, true, {kRead}},
      {{kRead}, true, {kRead, kEnumQuery}},
      {{kRead, kEnumQuery}, true, {kRead, kEnumQuery, kQuery}},
      {{kRead, kEnumQuery, kQuery}, false, {kRead, kEnumQuery, kQuery}},
  };
  for (const auto& c : cases) {
    test::FakeRegistry reg;
    // Each case lists the masks the fake refuses and the masks expected to be tried, in order;
    // refusing kRead and kEnumQuery leads to three tries ending with kQuery.
    reg.AddKey(kHKeyLocalMachine, "SYSTEM\\Svc").refusedAccess = c.refused;
    platform::RegKey key = 0;
    EXPECT_EQ(OpenRegKeyRead(kHKeyLocalMachine, "SYSTEM\\Svc", key), c.opens);
    std::vector<uint32_t> tried;
    for (const auto& call : reg.OpenCalls()) {
      EXPECT_EQ(call.root, kHKeyLocalMachine);
      EXPECT_EQ(call.subKey, "SYSTEM\\Svc");
      tried.push_back(call.access);
    }
    EXPECT_EQ(tried, c.tried);
    // On success exactly one handle stays open, the one returned in key, so a refused attempt
    // leaves no handle behind.
    EXPECT_EQ(reg.OpenHandleCount(), c.opens ? 1 : 0);
    if (c.opens) {
      EXPECT_NE(key, 0u);
      EXPECT_EQ(reg.CloseKey(key), platform::kErrorSuccess);
    }
  }
}

TEST(OpenRegKeyRead, MissingKeyFails)
{
  test::FakeRegistry reg;
  platform::RegKey key = 0;
  EXPECT_FALSE(OpenRegKeyRead(kHKeyCurrentUser, "Software\\Nothing", key));
  // A missing key still costs all three attempts.
  EXPECT_EQ(reg.OpenCalls().size(), 3u);
}

TEST(OpenRegKeyRead, PathLengthLimit)
{
  test::FakeRegistry reg;
  // 1023 characters is the longest path accepted; at 1024 the call returns false before any open
  // call, as the unchanged count shows.
  const std::string longest(1023, 'k');
  reg.AddKey(kHKeyCurrentUser, longest);
  platform::RegKey key = 0;
  EXPECT_TRUE(OpenRegKeyRead(kHKeyCurrentUser, longest, key));
  reg.CloseKey(key);
  const std::string tooLong(1024, 'k');
  reg.AddKey(kHKeyCurrentUser, tooLong);
  const size_t calls = reg.OpenCalls().size();
  EXPECT_FALSE(OpenRegKeyRead(kHKeyCurrentUser, tooLong, key));
  EXPECT_EQ(reg.OpenCalls().size(), calls);  // the registry is not asked
}

// --- ListRegValueNames ------------------------------------------------------

TEST(ListRegValueNames, ListsNamesSkippingFailuresAndOverlongNames)
{
  test::FakeRegistry reg;
  const std::string path = "SYSTEM\\CurrentControlSet\\Services\\qvtest";
  // Names come back in index order after the existing entries: the unnamed default value appears
  // as "", the 4095-character name is kept and the 4096-character one dropped.
  reg.SetValue(kHKeyLocalMachine, path, "", 1, "default");  // the unnamed default value
  reg.SetValue(kHKeyLocalMachine, path, "ImagePath", 2, "x");
  reg.SetValue(kHKeyLocalMachine, path, std::string(4096, 'n'), 4, "1234");
  reg.SetValue(kHKeyLocalMachine, path, std::string(4095, 'm'), 4, "1234");
  reg.SetValue(kHKeyLocalMachine, path, "Broken", 1, "");
  reg.SetValue(kHKeyLocalMachine, path, "Start", 4, "0003");
  // Index 4 is "Broken", the fifth value set; failing to read it skips only that entry, and
  // "Start" after it is still listed.
  reg.AddKey(kHKeyLocalMachine, path).failingIndexes = {4};
  platform::RegKey key = 0;
  ASSERT_TRUE(OpenRegKeyRead(kHKeyLocalMachine, path, key));
  TStringList list{"before"};
  ListRegValueNames(list, key);
  EXPECT_EQ(list, (TStringList{"before", "", "ImagePath", std::string(4095, 'm'), "Start"}));
}

TEST(ListRegValueNames, CountFailureAddsNothing)
{
  test::FakeRegistry reg;
  reg.SetValue(kHKeyCurrentUser, "k", "v", 1, "");
  // When counting the values fails, nothing is added.
  reg.AddKey(kHKeyCurrentUser, "k").countFails = true;
  platform::RegKey key = 0;
  ASSERT_TRUE(OpenRegKeyRead(kHKeyCurrentUser, "k", key));
  TStringList list;
  ListRegValueNames(list, key);
  EXPECT_TRUE(list.empty());
  // An invalid handle likewise.
  ListRegValueNames(list, 0xDEAD);
  EXPECT_TRUE(list.empty());
}

TEST(ListRegValueNames, WithoutFakeNativeRegistryHasNothing)
{
  platform::RegKey key = 0;
  // Without a FakeRegistry the open fails, and listing from the root handle adds nothing.
  EXPECT_FALSE(OpenRegKeyRead(kHKeyLocalMachine, "SOFTWARE", key));
  TStringList list;
  ListRegValueNames(list, kHKeyLocalMachine);
  EXPECT_TRUE(list.empty());
}

}  // namespace
}  // namespace qv
