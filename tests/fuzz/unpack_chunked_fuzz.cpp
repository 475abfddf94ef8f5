// Arbitrary pack files: the walk never writes past its buffers and never
// reports more bytes than it wrote.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/packfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  // Built once per process, so every input reuses one folder; each run rewrites the input file
  // there.
  static const std::string dir = [] {
    char tmpl[] = "/tmp/qvfuzzpackXXXXXX";
    return std::string(mkdtemp(tmpl));
  }();
  const std::string src = dir + "/in", dst = dir + "/out";
  FILE* f = std::fopen(src.c_str(), "wb");
  if (!f)
    return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);

  constexpr uint32_t kPack = 8192, kOut = 16384;
  // Each buffer has 32 guard bytes of 0xA5 beyond the size the walk is told, so any write past
  // kPack or kOut changes a guard byte and trips the loops below.
  std::vector<uint8_t> pack(kPack + 32, 0xA5), out(kOut + 32, 0xA5);
  uint32_t total = 0;
  qv::UnpackChunkedGzipFile(src, dst, pack.data(), kPack, out.data(), kOut, total);
  for (size_t i = kPack; i < pack.size(); ++i)
    if (pack[i] != 0xA5)
      __builtin_trap();
  for (size_t i = kOut; i < out.size(); ++i)
    if (out[i] != 0xA5)
      __builtin_trap();
  FILE* g = std::fopen(dst.c_str(), "rb");
  // Stays 0 when no output file exists, so the reported total must then be 0 as well.
  long written = 0;
  if (g) {
    std::fseek(g, 0, SEEK_END);
    written = std::ftell(g);
    std::fclose(g);
  }
  if (static_cast<long>(total) != written)
    __builtin_trap();
  return 0;
}
