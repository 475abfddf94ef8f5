// System facts and the firmware table against the real Windows calls (wine
// in these runs: a Windows 10 prefix, a table of types 0, 1 and 2).
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/smbios.h"
#include "core/sysinfo.h"
#include "platform/firmware.h"
#include "platform/shellfolders.h"
#include "platform/versioninfo.h"

namespace qv {
namespace {

// "a.b.c.d", four decimal numbers.
bool IsFourPartVersion(const std::string& v)
{
  int parts = 1;
  bool digit = false;
  for (char c : v) {
    if (c == '.') {
      if (!digit)
        return false;
      ++parts;
      digit = false;
    } else if (std::isdigit(static_cast<unsigned char>(c))) {
      digit = true;
    } else {
      return false;
    }
  }
  return digit && parts == 4;
}

// Takes the text by value and folds each byte through unsigned char, so the comparisons with
// "c:\\windows" hold whatever case the shell or system gives the drive and folder.
std::string Lower(std::string s)
{
  for (char& c : s)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

TEST(SysFactsWin, WindowsFolderFromTheShell)
{
  char path[platform::kMaxPath + 1] = {};
  ASSERT_TRUE(platform::TheShellFolders().GetSpecialFolderPath(platform::kCsidlWindows, path));
  EXPECT_EQ(Lower(path), "c:\\windows");
}

TEST(SysFactsWin, CollectSystemInfo)
{
  // CollectSystemInfo fills the g-prefixed globals that are read below, so it must run before any
  // of them is looked at.
  CollectSystemInfo();
  std::printf("  gWinDir=%s gOSBits=%d\n  user32=%s kernel32=%s user64=%s kernel64=%s\n  product=%s sp=%s\n",
              gWinDir.c_str(), gOSBits, gUser32Ver.c_str(), gKernel32Ver.c_str(), gUser64Ver.c_str(),
              gKernel64Ver.c_str(), gOSProductName, gOSServicePack);
  EXPECT_EQ(Lower(gWinDir), "c:\\windows");
  EXPECT_EQ(gOSBits, 64);
  EXPECT_TRUE(IsFourPartVersion(gKernel32Ver)) << gKernel32Ver;
  EXPECT_TRUE(IsFourPartVersion(gUser32Ver)) << gUser32Ver;
  EXPECT_NE(std::string(gOSProductName).find("Windows 10"), std::string::npos) << gOSProductName;
  EXPECT_STREQ(gOSServicePack, "") << "a Windows 10 prefix has no CSDVersion";
}

TEST(SysFactsWin, PeBitsAndVersionsOfRealFiles)
{
  CollectSystemInfo();
  // Each path is built on gWinDir, which is why CollectSystemInfo runs first in this test too; all
  // three files are expected to be 64-bit images on this 64-bit system.
  for (const char* file : {"\\explorer.exe", "\\notepad.exe", "\\system32\\kernel32.dll"}) {
    int32_t bits = 0;
    EXPECT_TRUE(GetPeFileBits((gWinDir + file).c_str(), bits)) << file;
    EXPECT_EQ(bits, 64) << file;
  }
  for (const char* file : {"\\system32\\kernel32.dll", "\\system32\\user32.dll"}) {
    SCOPED_TRACE(file);
    const std::string path = gWinDir + file;
    std::string values[kVerKeyCount];
    ASSERT_TRUE(GetFileVersionStrings(path.c_str(), values));
    EXPECT_TRUE(IsFourPartVersion(values[kVerFileVersion])) << values[kVerFileVersion];
    EXPECT_FALSE(values[kVerProductVersion].empty());
  }
  // bits starts at 7 and the version slot starts at "kept", so the checks below show two things: a
  // failed PE read sets bits to 0, and a failed version read leaves the strings it could not fill
  // as they were.
  int32_t bits = 7;
  EXPECT_FALSE(GetPeFileBits((gWinDir + "\\win.ini").c_str(), bits)) << "not an executable";
  EXPECT_EQ(bits, 0);
  std::string values[kVerKeyCount];
  values[kVerFileVersion] = "kept";
  EXPECT_FALSE(GetFileVersionStrings((gWinDir + "\\no-such-file.dll").c_str(), values));
  EXPECT_EQ(values[kVerFileVersion], "kept");
}

TEST(SysFactsWin, FirmwareTable)
{
  ASSERT_TRUE(platform::LookUpFirmwareTableFunction()) << "Kernel32.dll loads";
  ASSERT_TRUE(platform::TheFirmwareTable().HasFunction());

  auto info = std::make_unique<TSmbiosInfo>();
  // Both records are zeroed whole before decoding, so the memcmp below compares padding and unused
  // fields as zeros rather than leftover heap bytes.
  std::memset(info.get(), 0, sizeof *info);
  EXPECT_TRUE(ReadSmbiosTables(*info));

  // The same table read directly decodes to the same record.
  std::vector<uint8_t> raw(1048576);
  // The table is read again into a 1048576-byte buffer, and the byte count returned is what is
  // decoded. The same count must come back below when the buffer is too small.
  const uint32_t n =
      platform::TheFirmwareTable().GetTable(platform::kFirmwareRsmb, 0, raw.data(), static_cast<uint32_t>(raw.size()));
  ASSERT_GT(n, 8u);
  std::printf("  firmware table: %u bytes, SMBIOS %u.%u\n", n, raw[1], raw[2]);
  auto again = std::make_unique<TSmbiosInfo>();
  std::memset(again.get(), 0, sizeof *again);
  EXPECT_TRUE(DecodeSmbiosTable(raw.data(), n, *again));
  EXPECT_EQ(std::memcmp(info.get(), again.get(), sizeof *info), 0);

  // Too small a buffer: the call reports the size it needs.
  uint8_t small[8] = {};
  EXPECT_EQ(platform::TheFirmwareTable().GetTable(platform::kFirmwareRsmb, 0, small, sizeof small), n);

  const TStringList lines = SmbiosFirmwareText(*info);
  // Only the number of lines is checked; the lines themselves are printed so the log shows what
  // the firmware text holds.
  EXPECT_GE(lines.size(), 34u);
  for (const std::string& line : lines)
    std::printf("  | %s\n", line.c_str());
}

}  // namespace
}  // namespace qv
