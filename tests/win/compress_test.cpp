// The compression DLL through its import library, as the program binds it.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/packfile.h"
#include "lumpress.h"

namespace {

// Compresses 5000 short numbered lines, about 50 KB of highly repetitive text, so the packed
// result must come out smaller than the input. The output buffer gets 1024 spare bytes in case the
// stream grows.
TEST(CompressDll, RoundTripThroughTheImportLibrary)
{
  std::string plain;
  for (int i = 0; i < 5000; ++i)
    plain += "line " + std::to_string(i) + "\r\n";
  std::vector<uint8_t> packed(plain.size() + 1024);
  // len is in and out: it holds the buffer's capacity on entry and the count of packed bytes on
  // return.
  uint32_t len = static_cast<uint32_t>(packed.size());
  ASSERT_EQ(1u, gzipCompress(plain.data(), static_cast<uint32_t>(plain.size()), packed.data(), &len));
  ASSERT_LT(len, plain.size());
  // 0x1F 0x8B is the gzip magic number, so the DLL must write a full gzip stream and not raw
  // deflate data.
  EXPECT_EQ(0x1F, packed[0]);
  EXPECT_EQ(0x8B, packed[1]);

  std::vector<char> out(plain.size());
  uint32_t produced = static_cast<uint32_t>(out.size());
  // The return value is not checked here; a failed unpack shows up through the size and content
  // checks after it.
  gzipUnCompress(packed.data(), len, out.data(), &produced);
  ASSERT_EQ(plain.size(), produced);
  EXPECT_EQ(plain, std::string(out.data(), produced));
}

TEST(CompressDll, ExportsAreFoundByNameInTheLoadedModule)
{
  // GetModuleHandleA does not load anything. It only finds the DLL that the import library already
  // mapped at start-up, so a null result means the binding used some other module name.
  HMODULE module = GetModuleHandleA("lumpress64.dll");
  ASSERT_NE(nullptr, module);
  EXPECT_EQ(reinterpret_cast<void*>(&gzipCompress), reinterpret_cast<void*>(GetProcAddress(module, "gzipCompress")));
  EXPECT_EQ(reinterpret_cast<void*>(&gzipUnCompress), reinterpret_cast<void*>(GetProcAddress(module, "gzipUnCompress")));
  // The export table must give ordinal 1 to gzipCompress and ordinal 2 to gzipUnCompress.
  EXPECT_EQ(GetProcAddress(module, "gzipCompress"), GetProcAddress(module, MAKEINTRESOURCEA(1)));
  EXPECT_EQ(GetProcAddress(module, "gzipUnCompress"), GetProcAddress(module, MAKEINTRESOURCEA(2)));
}

// Writes a file of two chunks. Each chunk is a 5-byte header, the gzip length as 4 little-endian
// bytes and then a zero byte, followed by that many gzip bytes. The unpacked output must be the
// chunks' texts joined: 6 + 4 = 10 bytes, "alpha beta".
TEST(CompressDll, UnpackChunkedFileOnWindowsPaths)
{
  char tmp[MAX_PATH];
  ASSERT_GT(GetTempPathA(MAX_PATH, tmp), 0u);
  const std::string src = std::string(tmp) + "qv_packed.bin", dst = std::string(tmp) + "qv_expanded.bin";

  std::vector<uint8_t> file;
  for (const char* text : {"alpha ", "beta"}) {
    std::vector<uint8_t> gz(256);
    uint32_t n = static_cast<uint32_t>(gz.size());
    ASSERT_EQ(1u, gzipCompress(text, static_cast<uint32_t>(strlen(text)), gz.data(), &n));
    file.insert(file.end(), {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24), 0});
    file.insert(file.end(), gz.begin(), gz.begin() + n);
  }
  HANDLE h = CreateFileA(src.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, h);
  DWORD written = 0;
  WriteFile(h, file.data(), static_cast<DWORD>(file.size()), &written, nullptr);
  CloseHandle(h);

  std::vector<uint8_t> pack(qv::kPackBufferSize), out(qv::kPackBufferSize);
  uint32_t total = 0;
  EXPECT_TRUE(qv::UnpackChunkedGzipFile(src, dst, pack.data(), qv::kPackBufferSize, out.data(), qv::kPackBufferSize,
                                        total));
  EXPECT_EQ(10u, total);

  // 32 zeroed bytes, with at most 31 read, keep the text NUL-terminated for EXPECT_STREQ.
  char text[32] = {};
  h = CreateFileA(dst.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, h);
  DWORD read = 0;
  ReadFile(h, text, sizeof text - 1, &read, nullptr);
  CloseHandle(h);
  EXPECT_STREQ("alpha beta", text);
  DeleteFileA(src.c_str());
  DeleteFileA(dst.c_str());
}

}  // namespace
