/*
 * Tests the system-facts code. GetPeFileBits is run against files built byte by byte in a scratch
 * folder, GetFileVersionStrings against a fake version-info interface, and CollectSystemInfo with
 * fake shell-folder, version-info and registry interfaces installed by a fixture. PeImage writes
 * just the fields the bitness check reads, so each case changes one of them. The fakes record the
 * sub-blocks and buffer sizes they are asked for, so the tests check how the program asks as well
 * as what it returns.
 */
#include "core/sysinfo.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/sys_fakes.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using test::SysFakeRegistry;
using test::SysFakeShellFolders;
using test::SysFakeVersionInfo;

// NT headers of this build's width, as the program reads them.
constexpr uint32_t kNtSize = sizeof(void*) == 8 ? 264 : 248;

// Each call removes the folder first, so files left by an earlier run cannot change a result.
fs::path TempFolder(const std::string& name)
{
  const char* base = std::getenv("QV_TMP");
  fs::path dir = fs::path(base ? base : ::testing::TempDir()) / ("sysinfo_" + name);
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

void Put16(std::vector<uint8_t>& b, size_t at, uint16_t v)
{
  // Stored little-endian, as the file format does: 0x8664 becomes the bytes 64 86.
  b[at] = v & 0xFF;
  b[at + 1] = v >> 8;
}

void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
  for (int i = 0; i < 4; ++i)
    b[at + i] = (v >> (8 * i)) & 0xFF;
}

// A file with DOS and NT headers; size counts the whole file.
std::vector<uint8_t> PeImage(uint32_t size, uint32_t lfanew, uint16_t optionalHeaderSize, uint16_t machine = 0x8664,
                             bool mz = true, bool pe = true)
{
  std::vector<uint8_t> b(size, 0);
  // The size checks let the same builder make files too short for the fields, such as the empty
  // and 64-byte cases.
  if (mz && size >= 2)
    b[0] = 'M', b[1] = 'Z';
  // e_lfanew sits at 0x3C inside the 64-byte DOS header.
  if (size >= 64)
    Put32(b, 0x3C, lfanew);
  // The sum is taken in 64 bits so a huge e_lfanew cannot wrap round into range. The signature,
  // the machine field at +4 and the optional-header size at +20 are written only when those 24
  // bytes fit.
  if (static_cast<uint64_t>(lfanew) + 24 <= size) {
    if (pe)
      b[lfanew] = 'P', b[lfanew + 1] = 'E';
    Put16(b, lfanew + 4, machine);
    Put16(b, lfanew + 20, optionalHeaderSize);
  }
  return b;
}

void WriteFile(const fs::path& path, const std::vector<uint8_t>& bytes)
{
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// ---------------------------------------------------------------- GetPeFileBits

struct PeCase {
  const char* name;
  std::vector<uint8_t> bytes;
  // The expected return value and the expected bits; every failing case expects bits to be 0.
  bool ok;
  int32_t bits;
};

// Only the optional-header size decides the result: 224 gives 32 and 240 gives 64 whatever the
// machine field says, and other sizes fail. Both signatures are required, and the file must be
// strictly longer than e_lfanew plus kNtSize.
TEST(GetPeFileBits, TellsBitnessFromOptionalHeaderSizeOnly)
{
  const fs::path dir = TempFolder("pe");
  const uint32_t lf = 0x80;
  // In the wrapping case with kNtSize 264, 0xFFFFFF80 + 264 is 0x100000088, which in 32 bits is
  // 136, inside the 1,024-byte file; only a wide sum rejects it.
  const std::vector<PeCase> cases = {
      {"224 with an x64 machine field", PeImage(1024, lf, 224, 0x8664), true, 32},
      {"224 with an i386 machine field", PeImage(1024, lf, 224, 0x014C), true, 32},
      {"240 with an i386 machine field", PeImage(1024, lf, 240, 0x014C), true, 64},
      {"240 with an ARM64 machine field", PeImage(1024, lf, 240, 0xAA64), true, 64},
      {"optional header 0", PeImage(1024, lf, 0), false, 0},
      {"optional header 248", PeImage(1024, lf, 248), false, 0},
      {"MZ without PE", PeImage(1024, lf, 240, 0x8664, true, false), false, 0},
      {"PE without MZ", PeImage(1024, lf, 240, 0x8664, false, true), false, 0},
      {"exactly 64 bytes", PeImage(64, 0, 240), false, 0},
      {"headers end exactly at the end", PeImage(lf + kNtSize, lf, 240), false, 0},
      {"one byte after the headers", PeImage(lf + kNtSize + 1, lf, 240), true, 64},
      // e_lfanew near 4 GiB: a 32-bit sum would wrap round below the size.
      {"e_lfanew wraps round", PeImage(1024, 0xFFFFFF80u, 240), false, 0},
      {"e_lfanew past the end", PeImage(1024, 4096, 240), false, 0},
      {"empty file", {}, false, 0},
  };
  for (const PeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases use one file name; WriteFile truncates, so no bytes carry over from the previous
    // case.
    const fs::path file = dir / "image.exe";
    WriteFile(file, c.bytes);
    // Starting from -1 shows that a failure writes 0 rather than leaving bits alone.
    int32_t bits = -1;
    EXPECT_EQ(GetPeFileBits(file.string().c_str(), bits), c.ok);
    EXPECT_EQ(bits, c.bits);
  }
}

TEST(GetPeFileBits, MissingFileIsFalse)
{
  // The same holds for a file that cannot be opened: 7 must become 0.
  int32_t bits = 7;
  EXPECT_FALSE(GetPeFileBits((TempFolder("pe_missing") / "none.exe").string().c_str(), bits));
  EXPECT_EQ(bits, 0);
}

// ---------------------------------------------------------------- GetFileVersionStrings

const char* const kFile = "C:\\app\\prog.exe";

// For example, Sub("040904B0", "FileVersion") gives \StringFileInfo\040904B0\FileVersion.
std::string Sub(const char* lang, const char* key)
{
  return std::string("\\StringFileInfo\\") + lang + "\\" + key;
}

std::string Z(const std::string& s)
{
  return s + std::string(1, '\0');  // version values carry their NUL in the length
}

// Only the first translation's sub-blocks are asked for, so FileVersion, present only under the
// second, leaves the caller's text in place. The resource is read once with a 40,960-byte block,
// and every query is made over that block.
TEST(GetFileVersionStrings, UsesFirstTranslationOnly)
{
  SysFakeVersionInfo vi;
  vi.files[kFile] = {
      {"\\VarFileInfo\\Translation", SysFakeVersionInfo::Translations({{0x0409, 0x04B0}, {0x0407, 0x04E4}})},
      {Sub("040904B0", "ProductVersion"), Z("1.0")},
      {Sub("040704E4", "ProductVersion"), Z("9.9")},
      {Sub("040704E4", "FileVersion"), Z("9.9.9.9")},  // only under the second translation
  };
  std::string values[kVerKeyCount];
  for (auto& v : values)
    v = "caller";
  ASSERT_TRUE(GetFileVersionStrings(kFile, values));
  EXPECT_EQ(values[kVerProductVersion], "1.0");
  EXPECT_EQ(values[kVerFileVersion], "caller");
  for (const std::string& q : vi.queries)
    EXPECT_EQ(q.find("040704E4"), std::string::npos) << q;
  EXPECT_EQ(vi.sizes, std::vector<uint32_t>{40960});
  EXPECT_EQ(vi.foreignBlocks, 0);
}

// Finding nothing under the first translation makes the call return false, even though the second
// translation holds a value.
TEST(GetFileVersionStrings, StringsOnlyUnderSecondTranslationFindNothing)
{
  SysFakeVersionInfo vi;
  vi.files[kFile] = {
      {"\\VarFileInfo\\Translation", SysFakeVersionInfo::Translations({{0x0409, 0x04B0}, {0x0407, 0x04E4}})},
      {Sub("040704E4", "FileVersion"), Z("9.9.9.9")},
  };
  std::string values[kVerKeyCount];
  values[kVerFileVersion] = "kept";
  EXPECT_FALSE(GetFileVersionStrings(kFile, values));
  EXPECT_EQ(values[kVerFileVersion], "kept");
}

// The program must format the translation 0x0C0A/0x04E4 as 0C0A04E4 in upper case. It asks for the
// translation list first and then for each key in index order, and out[k] must match keys[k].
TEST(GetFileVersionStrings, AsksEveryKeyInOrderWithUpperCaseHex)
{
  SysFakeVersionInfo vi;
  const std::vector<std::string> keys = {"Comments",       "InternalName",    "ProductName",     "CompanyName",
                                         "LegalCopyright", "ProductVersion",  "FileDescription", "LegalTrademarks",
                                         "PrivateBuild",   "FileVersion",     "OriginalFilename", "SpecialBuild"};
  SysFakeVersionInfo::Values values = {
      {"\\VarFileInfo\\Translation", SysFakeVersionInfo::Translations({{0x0c0a, 0x04e4}})}};
  for (const std::string& k : keys)
    values[Sub("0C0A04E4", k.c_str())] = Z("v-" + k);
  vi.files[kFile] = values;

  std::string out[kVerKeyCount];
  ASSERT_TRUE(GetFileVersionStrings(kFile, out));
  std::vector<std::string> expectQueries = {"\\VarFileInfo\\Translation"};
  for (size_t k = 0; k < keys.size(); ++k) {
    EXPECT_EQ(out[k], "v-" + keys[k]);
    expectQueries.push_back(Sub("0C0A04E4", keys[k].c_str()));
  }
  EXPECT_EQ(vi.queries, expectQueries);
}

// The stored length includes any NUL. Text is cut at the first NUL, 10,239 bytes are kept whole,
// and 10,240 bytes still count as found but give an empty text. A zero length or a missing pointer
// leaves the key not found, and with no other key present the call returns false.
TEST(GetFileVersionStrings, ValueLengthRules)
{
  struct Case {
    const char* name;
    std::string value;
    bool nullPointer;
    std::string expect;  // "untouched" when the key does not count as found
    bool result;
  };
  const std::string long10239(10239, 'a');
  const std::vector<Case> cases = {
      {"text up to its first NUL", std::string("1.2\0garbage", 11), false, "1.2", true},
      {"no NUL within the length", "1.2.3.4", false, "1.2.3.4", true},
      {"10,239 bytes fit", long10239, false, long10239, true},
      {"10,240 bytes count as found but give empty", std::string(10240, 'b'), false, "", true},
      {"length 0 is not found", "", false, "untouched", false},
      {"no pointer is not found", "1.0", true, "untouched", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SysFakeVersionInfo vi;
    const std::string sub = Sub("040904E4", "FileVersion");
    vi.files[kFile] = {{"\\VarFileInfo\\Translation", SysFakeVersionInfo::Translations({{0x0409, 0x04E4}})},
                       {sub, c.value}};
    if (c.nullPointer)
      vi.nullValues.push_back(sub);
    std::string out[kVerKeyCount];
    // The marker tells a key left untouched as not found apart from one found but empty.
    out[kVerFileVersion] = "untouched";
    EXPECT_EQ(GetFileVersionStrings(kFile, out), c.result);
    EXPECT_EQ(out[kVerFileVersion], c.expect);
  }
}

// A translation list shorter than one 4-byte entry counts as none, just like a missing list or a
// missing resource. All of these cases fail and leave the values untouched.
TEST(GetFileVersionStrings, NoResourceOrNoTranslationIsFalse)
{
  struct Case {
    const char* name;
    bool hasFile;
    bool hasTranslation;
    std::string translation;
  };
  const std::vector<Case> cases = {
      {"no version resource", false, false, ""},
      {"no translation list", true, false, ""},
      {"translation list of 3 bytes", true, true, std::string("\x09\x04\xE4", 3)},
      {"empty translation list", true, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SysFakeVersionInfo vi;
    if (c.hasFile) {
      vi.files[kFile] = {{Sub("040904E4", "FileVersion"), Z("1.0")}};
      if (c.hasTranslation)
        vi.files[kFile]["\\VarFileInfo\\Translation"] = c.translation;
    }
    std::string out[kVerKeyCount];
    out[kVerFileVersion] = "untouched";
    EXPECT_FALSE(GetFileVersionStrings(kFile, out));
    EXPECT_EQ(out[kVerFileVersion], "untouched");
  }
}

// ---------------------------------------------------------------- CollectSystemInfo

const char* const kCurrentVersion = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";

// Each test gets a scratch folder named after it, whose Windows subfolder the shell fake reports,
// and fresh fakes for shell folders, version info and the registry, installed for as long as the
// fixture lives.
class CollectSystemInfoTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    dir_ = TempFolder(::testing::UnitTest::GetInstance()->current_test_info()->name());
    win_ = (dir_ / "Windows").string();
    shell_.windowsFolder = win_;
    // Facts from an earlier run must not survive.
    gWinDir = "old";
    gOSBits = 99;
    gUser32Ver = gKernel32Ver = gUser64Ver = gKernel64Ver = "old";
    std::strcpy(gOSProductName, "old");
    std::strcpy(gOSServicePack, "old");
  }

  // Windows paths as the program builds them; on this system the backslash
  // is part of the file name.
  std::string WinPath(const std::string& rest) const { return win_ + rest; }

  void AddVersion(const std::string& file, const std::string& version)
  {
    // Keyed by the full path the program builds, with a single translation and only a FileVersion
    // value.
    vi_.files[WinPath(file)] = {
        {"\\VarFileInfo\\Translation", SysFakeVersionInfo::Translations({{0x0409, 0x04B0}})},
        {Sub("040904B0", "FileVersion"), Z(version)},
    };
  }

  fs::path dir_;
  std::string win_;
  SysFakeShellFolders shell_;
  SysFakeVersionInfo vi_;
  SysFakeRegistry reg_;
};

TEST_F(CollectSystemInfoTest, FillsEveryFact)
{
  // On this system the file lands in dir_ under the name "Windows\explorer.exe", the path the
  // program opens. Its optional header of 240 makes gOSBits 64.
  WriteFile(WinPath("\\explorer.exe"), PeImage(4096, 0xF8, 240));
  AddVersion("\\system32\\user32.dll", "10.0.19041.1");
  AddVersion("\\system32\\kernel32.dll", "10.0.19041.2");
  AddVersion("\\SysWOW64\\user32.dll", "10.0.19041.3");
  AddVersion("\\SysWOW64\\kernel32.dll", "10.0.19041.4");
  reg_.keys[kCurrentVersion] = {{"ProductName", {1, Z("Windows 10 Pro")}}, {"CSDVersion", {1, Z("Service Pack 1")}}};

  CollectSystemInfo();
  EXPECT_EQ(shell_.asked, std::vector<int32_t>{0x24});
  EXPECT_EQ(gWinDir, win_);
  EXPECT_EQ(gOSBits, 64);
  EXPECT_EQ(gUser32Ver, "10.0.19041.1");
  EXPECT_EQ(gKernel32Ver, "10.0.19041.2");
  EXPECT_EQ(gUser64Ver, "10.0.19041.3");
  EXPECT_EQ(gKernel64Ver, "10.0.19041.4");
  EXPECT_STREQ(gOSProductName, "Windows 10 Pro");
  EXPECT_STREQ(gOSServicePack, "Service Pack 1");
  // ProductName and CSDVersion are each read with a 2,047-byte buffer size, and the key is closed
  // afterwards.
  EXPECT_EQ(reg_.querySizes, (std::vector<uint32_t>{2047, 2047}));
  EXPECT_EQ(reg_.openKeys, 0) << "the key is closed";
}

TEST_F(CollectSystemInfoTest, ThirtyTwoBitWindowsHasNoSysWow64Versions)
{
  // An optional header of 224 makes the system 32-bit.
  WriteFile(WinPath("\\explorer.exe"), PeImage(4096, 0xE8, 224, 0x014C));
  AddVersion("\\system32\\user32.dll", "6.1.7601.1");
  AddVersion("\\system32\\kernel32.dll", "6.1.7601.2");
  // A resource without FileVersion counts, and gives an empty version.
  vi_.files[WinPath("\\SysWOW64\\kernel32.dll")] = {
      {"\\VarFileInfo\\Translation", SysFakeVersionInfo::Translations({{0x0409, 0x04B0}})},
      {Sub("040904B0", "CompanyName"), Z("Maker")}};

  CollectSystemInfo();
  EXPECT_EQ(gOSBits, 32);
  EXPECT_EQ(gUser32Ver, "6.1.7601.1");
  EXPECT_EQ(gKernel32Ver, "6.1.7601.2");
  EXPECT_EQ(gUser64Ver, "");
  EXPECT_EQ(gKernel64Ver, "");
  EXPECT_STREQ(gOSProductName, "") << "no CurrentVersion key";
  EXPECT_STREQ(gOSServicePack, "");
}

TEST_F(CollectSystemInfoTest, NoWindowsFolderLeavesPathsStartingWithTheSeparator)
{
  // Without a Windows folder the program's paths start at the separator, so the resource is
  // registered under "\system32\kernel32.dll".
  shell_.found = false;
  vi_.files["\\system32\\kernel32.dll"] = {
      {"\\VarFileInfo\\Translation", SysFakeVersionInfo::Translations({{0x0409, 0x04B0}})},
      {Sub("040904B0", "FileVersion"), Z("1.2.3.4")}};
  CollectSystemInfo();
  EXPECT_EQ(gWinDir, "");
  EXPECT_EQ(gOSBits, 0) << "no explorer.exe";
  EXPECT_EQ(gKernel32Ver, "1.2.3.4");
  EXPECT_EQ(gUser32Ver, "");
}

TEST_F(CollectSystemInfoTest, UnreadableExplorerGivesZeroBits)
{
  // 0x100 is neither 224 nor 240, so the bitness is unknown and stays 0.
  WriteFile(WinPath("\\explorer.exe"), PeImage(4096, 0xF8, 0x100));
  CollectSystemInfo();
  EXPECT_EQ(gOSBits, 0);
}

// CSDVersion is read as text with a 2,047 buffer size into gOSServicePack, which has room for a
// terminator at index 2047. Reading stops at the first NUL, and 2,047 bytes without a NUL still
// fit. A 2,048-byte value gets ERROR_MORE_DATA and leaves the text empty, and the registry type is
// not checked.
TEST_F(CollectSystemInfoTest, RegistryTextRules)
{
  struct Case {
    const char* name;
    SysFakeRegistry::Value value;
    std::string expect;
  };
  const std::string full2047(2047, 'p');
  const std::vector<Case> cases = {
      {"empty value, just the NUL", {1, std::string(1, '\0')}, ""},
      {"no bytes at all", {1, ""}, ""},
      {"2,047 bytes without NUL fit", {1, full2047}, full2047},
      {"2,048 bytes do not fit", {1, std::string(2048, 'q')}, ""},
      {"stops at the first NUL", {1, std::string("Win\0dows", 8)}, "Win"},
      {"type not examined", {4, std::string("\x41\x42\x00\x00", 4)}, "AB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Reassigned in each case, so only this case's value is present.
    reg_.keys[kCurrentVersion] = {{"ProductName", {1, Z("Windows 10 Home")}}, {"CSDVersion", c.value}};
    // Reset so that an empty expectation proves the text was cleared.
    std::strcpy(gOSServicePack, "old");
    CollectSystemInfo();
    EXPECT_EQ(std::string(gOSServicePack), c.expect);
    EXPECT_STREQ(gOSProductName, "Windows 10 Home");
    // The last byte stays a terminator even when 2,047 bytes were read.
    EXPECT_EQ(gOSServicePack[2047], '\0');
  }
}

}  // namespace
}  // namespace qv
