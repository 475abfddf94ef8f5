// The text, folder, registry and digest routines against the real Windows
// services: backslash paths, the registry, the system code-page conversion.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/md5.h"
#include "core/systools.h"
#include "core/types.h"
#include "platform/registry.h"

namespace qv {
namespace {

// A fresh folder under the Windows temporary folder, with a trailing "\".
class WinTempDir {
 public:
  // The folder is named by process ID and tick count, so runs made side by side or one after
  // another get folders of their own.
  WinTempDir()
  {
    char base[MAX_PATH + 1] = {};
    GetTempPathA(MAX_PATH, base);
    path_ = std::string(base) + "qvtext-" + std::to_string(GetCurrentProcessId()) + "-" +
            std::to_string(GetTickCount()) + "\\";
    CreateDirectoryA(path_.c_str(), nullptr);
  }
  // Strips the trailing backslash before removing, because RemoveTree adds its own "\\*" and "\\"
  // separators.
  ~WinTempDir() { RemoveTree(path_.substr(0, path_.size() - 1)); }
  const std::string& Path() const { return path_; }

 private:
  // Removes depth first: each subfolder is emptied and removed before its parent's
  // RemoveDirectoryA, which succeeds only on an empty folder. A file still held open stays, and so
  // does every folder above it.
  static void RemoveTree(const std::string& dir)
  {
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA((dir + "\\*").c_str(), &fd);
    if (h != INVALID_HANDLE_VALUE) {
      do {
        const std::string name = fd.cFileName;
        if (name == "." || name == "..")
          continue;
        const std::string full = dir + "\\" + name;
        if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
          RemoveTree(full);
        else
          DeleteFileA(full.c_str());
      } while (FindNextFileA(h, &fd));
      FindClose(h);
    }
    RemoveDirectoryA(dir.c_str());
  }
  std::string path_;
};

// INVALID_FILE_ATTRIBUTES is tested first because it has every bit set, FILE_ATTRIBUTE_DIRECTORY
// included, so a missing path would otherwise read as a folder.
bool IsFolder(const std::string& path)
{
  const DWORD a = GetFileAttributesA(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

void WriteWinFile(const std::string& path, const std::string& data)
{
  // CREATE_ALWAYS truncates an existing file. The ASSERTs return only from this helper, so a
  // caller goes on after a failed write.
  HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << path;
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(h, data.data(), static_cast<DWORD>(data.size()), &written, nullptr));
  ASSERT_EQ(written, data.size());
  CloseHandle(h);
}

// --- MD5File ----------------------------------------------------------------

TEST(WinMD5File, DigestsFilesOnWindowsPaths)
{
  WinTempDir tmp;
  // Each content is paired with its expected lowercase hex digest; the empty file checks that a
  // zero-length read still gives a full 32-character digest.
  const std::pair<std::string, std::string> files[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  int i = 0;
  for (const auto& [content, expected] : files) {
    const std::string path = tmp.Path() + "file " + std::to_string(i++) + ".bin";
    WriteWinFile(path, content);
    char digest[33] = {};
    MD5File(path.c_str(), digest);
    EXPECT_EQ(std::string(digest), expected) << path;
  }
  // The buffer is filled with 'x' first, so the check below proves that a missing file makes
  // MD5File write 32 NULs rather than leave the buffer as it was.
  char digest[33];
  std::memset(digest, 'x', 32);
  digest[32] = 0;
  MD5File((tmp.Path() + "missing.bin").c_str(), digest);
  EXPECT_EQ(std::string(digest, 32), std::string(32, '\0'));
}

TEST(WinMD5File, LargeFileMatchesBufferDigest)
{
  WinTempDir tmp;
  // The size is 3 × 131072 + 45 = 393261 bytes, not a multiple of 131072, so a file read in pieces
  // of that size ends on a short last piece.
  std::string data(3 * 131072 + 45, '\0');
  // A linear congruential step seeded with 12345 gives the same bytes on every run. The top byte
  // of each state is kept because the low bits of such a sequence repeat over short periods.
  uint32_t x = 12345;
  for (char& c : data) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  const std::string path = tmp.Path() + "big.bin";
  WriteWinFile(path, data);
  char fromFile[33] = {}, fromBuffer[33] = {};
  MD5File(path.c_str(), fromFile);
  // The in-memory digest is the reference; the file digest must equal it and be 32 characters
  // long.
  MD5Buffer(data.data(), static_cast<uint32_t>(data.size()), fromBuffer);
  EXPECT_EQ(std::string(fromFile), std::string(fromBuffer));
  EXPECT_EQ(std::strlen(fromFile), 32u);
}

TEST(WinMD5File, ReadersShareButAnExclusiveHolderGivesTheEmptyText)
{
  // Opened with FILE_SHARE_READ: another reader is fine, but a holder that
  // shares nothing leaves the digest empty.
  WinTempDir tmp;
  const std::string path = tmp.Path() + "locked.bin";
  WriteWinFile(path, "abc");
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  char digest[33] = {};
  MD5File(path.c_str(), digest);
  EXPECT_EQ(std::string(digest), "900150983cd24fb0d6963f7d28e17f72");
  CloseHandle(h);
  // GENERIC_WRITE with share mode 0 refuses every other opener, so MD5File's own open fails and
  // the digest comes back all NUL, just as for a missing file.
  h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  std::memset(digest, 'x', 32);
  MD5File(path.c_str(), digest);
  EXPECT_EQ(std::string(digest, 32), std::string(32, '\0'));
  CloseHandle(h);
}

// --- CreateFolderPath -------------------------------------------------------

TEST(WinCreateFolderPath, BackslashPathsUnderTheTempFolder)
{
  WinTempDir tmp;
  const std::string base = tmp.Path();  // "C:\...\qvtext-N\"
  // The last part, z, has no trailing separator and is treated as a file name, so only x and x\\y
  // are made.
  CreateFolderPath(base + "x\\y\\z");
  EXPECT_TRUE(IsFolder(base + "x"));
  EXPECT_TRUE(IsFolder(base + "x\\y"));
  EXPECT_FALSE(IsFolder(base + "x\\y\\z"));

  // A trailing backslash marks the last part as a folder, so case is created as well.
  CreateFolderPath(base + "tmp\\case\\");
  EXPECT_TRUE(IsFolder(base + "tmp\\case"));

  // Mixed separators, an existing level kept with its content.
  WriteWinFile(base + "tmp\\keep.txt", "k");
  CreateFolderPath(base + "tmp/a\\b/");
  EXPECT_TRUE(IsFolder(base + "tmp\\a\\b"));
  EXPECT_NE(GetFileAttributesA((base + "tmp\\keep.txt").c_str()), INVALID_FILE_ATTRIBUTES);
}

// --- Registry ---------------------------------------------------------------

class WinRegistry : public ::testing::Test {
 protected:
  void SetUp() override
  {
    // The process ID keeps test runs made side by side apart under the one parent key.
    subKey_ = "Software\\QuorvalindeTest\\k" + std::to_string(GetCurrentProcessId());
    // KEY_ALL_ACCESS lets SetString write values through key_, and it lets TearDown remove the
    // key.
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, subKey_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_,
                              nullptr),
              ERROR_SUCCESS);
  }
  void TearDown() override
  {
    if (key_)
      RegCloseKey(key_);
    // RegDeleteKeyA removes only keys without subkeys, so the child goes first. The parent delete
    // then fails quietly while another run's key is still under it.
    RegDeleteKeyA(HKEY_CURRENT_USER, subKey_.c_str());
    RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\QuorvalindeTest");  // only when empty
  }
  void SetString(const std::string& name, const std::string& value)
  {
    // An empty name maps to nullptr, the key's default value. The size counts the terminating NUL,
    // as REG_SZ data takes it, and the streamed name length shows which value failed to be set.
    ASSERT_EQ(RegSetValueExA(key_, name.empty() ? nullptr : name.c_str(), 0, REG_SZ,
                             reinterpret_cast<const BYTE*>(value.c_str()), static_cast<DWORD>(value.size() + 1)),
              ERROR_SUCCESS)
        << name.size();
  }
  std::string subKey_;
  HKEY key_ = nullptr;
};

TEST_F(WinRegistry, OpensAndListsValueNames)
{
  SetString("", "default");
  SetString("ImagePath", "x");
  SetString("Start", "3");
  platform::RegKey key = 0;
  ASSERT_TRUE(OpenRegKeyRead(platform::kHKeyCurrentUser, subKey_, key));
  TStringList names;
  ListRegValueNames(names, key);
  platform::TheRegistry().CloseKey(key);
  // Value enumeration order is not fixed, so the names are sorted before comparing; the empty
  // default name sorts first.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (TStringList{"", "ImagePath", "Start"}));
}

TEST_F(WinRegistry, NameThatDoesNotFit4096BytesIsSkipped)
{
  SetString("short", "1");
  // A 4095-character name plus its NUL fills 4096 bytes exactly, while the 4096-character name
  // would need 4097. The second must be left out of the list entirely, not cut short.
  SetString(std::string(4095, 'm'), "2");
  SetString(std::string(4096, 'n'), "3");
  platform::RegKey key = 0;
  ASSERT_TRUE(OpenRegKeyRead(platform::kHKeyCurrentUser, subKey_, key));
  TStringList names;
  ListRegValueNames(names, key);
  platform::TheRegistry().CloseKey(key);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (TStringList{std::string(4095, 'm'), "short"}));
}

TEST_F(WinRegistry, MissingKeyAndOverlongPathFail)
{
  platform::RegKey key = 0;
  EXPECT_FALSE(OpenRegKeyRead(platform::kHKeyCurrentUser, subKey_ + "\\none", key));
  // A path made 1100 characters longer must also report failure.
  EXPECT_FALSE(OpenRegKeyRead(platform::kHKeyCurrentUser, subKey_ + "\\" + std::string(1100, 'a'), key));
  // A key that exists opens, which shows the two failures above come from the paths; the handle is
  // closed right after.
  EXPECT_TRUE(OpenRegKeyRead(platform::kHKeyCurrentUser, "Software", key));
  platform::TheRegistry().CloseKey(key);
}

// --- AnsiToUtf8Buf ----------------------------------------------------------

TEST(WinAnsiToUtf8Buf, ConvertsWithTheSystemCodePage)
{
  char out[64];
  // The 0x7F fill shows which bytes the call wrote. Plain ASCII converts byte for byte, so 12
  // bytes in give 12 bytes out.
  std::memset(out, 0x7F, sizeof out);
  EXPECT_EQ(AnsiToUtf8Buf("Intel(R) PCI", 12, out, 63), 12);
  EXPECT_EQ(std::string(out, 12), "Intel(R) PCI");
  EXPECT_EQ(out[12], '\x7F');  // no NUL

  // The same bytes through the system calls directly.
  const std::string ansi = "caf\xE9 \x80 \xA9";
  // The expected UTF-8 comes from the same two steps, ANSI to UTF-16 under CP_ACP and then UTF-16
  // to UTF-8, so the test holds on any system code page. The exact bytes are checked only under
  // code page 1252.
  wchar_t wide[64];
  const int units = MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), wide, 64);
  ASSERT_GT(units, 0);
  char expected[64];
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide, units, expected, 64, nullptr, nullptr);
  ASSERT_GT(bytes, 0);
  const int32_t n = AnsiToUtf8Buf(ansi.data(), static_cast<int32_t>(ansi.size()), out, 63);
  ASSERT_EQ(n, bytes);
  EXPECT_EQ(std::string(out, n), std::string(expected, bytes));
  if (GetACP() == 1252) {
    EXPECT_EQ(std::string(out, n), "caf\xC3\xA9 \xE2\x82\xAC \xC2\xA9");
  }
}

TEST(WinAnsiToUtf8Buf, TooSmallDestinationStaysUntouched)
{
  char out[16];
  std::memset(out, 0x7F, sizeof out);
  // Needs 6 bytes in UTF-8 under any single-byte Western code page; with
  // capacity 4 the system call alone would write part of it.
  const std::string ansi = "ab\xE9\xE9";
  wchar_t wide[8];
  const int units = MultiByteToWideChar(CP_ACP, 0, ansi.data(), 4, wide, 8);
  const int need = WideCharToMultiByte(CP_UTF8, 0, wide, units, nullptr, 0, nullptr, nullptr);
  ASSERT_GT(need, 4);
  // A capacity of 4, below the 6 needed, gives 0 with no byte written. A capacity of exactly need
  // gives need, so the limit includes the last byte.
  EXPECT_EQ(AnsiToUtf8Buf(ansi.data(), 4, out, 4), 0);
  EXPECT_EQ(std::string(out, 16), std::string(16, '\x7F'));
  EXPECT_EQ(AnsiToUtf8Buf(ansi.data(), 4, out, need), need);
}

TEST(WinAnsiToUtf8Buf, SourceLimitOf2048Units)
{
  // 2048 source bytes convert to 2048 UTF-8 bytes, while 2049 give 0 even with an 8192-byte
  // destination, so the limit is on the source length.
  std::vector<char> out(8192);
  const std::string fits(2048, 'q');
  EXPECT_EQ(AnsiToUtf8Buf(fits.data(), 2048, out.data(), 8192), 2048);
  const std::string tooLong(2049, 'q');
  EXPECT_EQ(AnsiToUtf8Buf(tooLong.data(), 2049, out.data(), 8192), 0);
}

}  // namespace
}  // namespace qv
