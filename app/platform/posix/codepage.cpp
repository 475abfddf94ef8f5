/*
 * Converts text on POSIX the way the program uses the Windows conversions: the ANSI code page read
 * as Windows-1252 into UTF-16, and UTF-16 out to UTF-8. Each direction accepts one code page and
 * returns 0 for any other, and for null input, a zero length or a length below -1. Both keep the
 * Win32 conventions: a length of -1 means the text ends at its NUL, which is converted too, and a
 * destination size of 0 asks only for the size needed.
 */
#include "platform/codepage.h"

namespace qv::platform {

namespace {

// Windows-1252 bytes 0x80..0x9F. The five bytes the code page leaves
// undefined map to the C1 control of the same value, as Windows maps them.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Counts the terminating NUL, as a -1 length does in Win32; an empty text gives 1.
int32_t TextLength(const char* s)
{
  int32_t n = 0;
  while (s[n] != 0)
    ++n;
  return n + 1;
}

int32_t TextLength(const char16_t* s)
{
  int32_t n = 0;
  while (s[n] != 0)
    ++n;
  return n + 1;
}

class Cp1252CodePage final : public CodePage {
 public:
  // The flags argument is ignored.
  int32_t MultiByteToWide(uint32_t codePage, uint32_t, const char* src, int32_t srcLen, char16_t* dst,
                          int32_t dstUnits) override
  {
    if (codePage != kCpAcp || src == nullptr || srcLen == 0 || srcLen < -1 || dstUnits < 0)
      return 0;
    if (srcLen == -1)
      srcLen = TextLength(src);
    // One unit per byte.
    if (dstUnits == 0)
      return srcLen;
    // A destination shorter than the byte count gets nothing written and 0 back.
    if (dst == nullptr || dstUnits < srcLen)
      return 0;
    for (int32_t i = 0; i < srcLen; ++i) {
      const auto b = static_cast<uint8_t>(src[i]);
      // Bytes below 0x80 and from 0xA0 up equal their code point; only 0x80..0x9F go through the
      // table.
      dst[i] = (b >= 0x80 && b < 0xA0) ? kCp1252High[b - 0x80] : static_cast<char16_t>(b);
    }
    return srcLen;
  }

  int32_t WideToMultiByte(uint32_t codePage, uint32_t, const char16_t* src, int32_t srcUnits, char* dst,
                          int32_t dstBytes) override
  {
    if (codePage != kCpUtf8 || src == nullptr || srcUnits == 0 || srcUnits < -1 || dstBytes < 0)
      return 0;
    if (srcUnits == -1)
      srcUnits = TextLength(src);
    // Size first, so that a destination that is too small stays untouched.
    int32_t need = 0;
    // Counts UTF-8 bytes per code point: one below 0x80, two below 0x800, three below 0x10000,
    // else four. A surrogate pair counts once, as four, because Next also takes its second unit
    // and the loop's ++i then steps past it.
    for (int32_t i = 0; i < srcUnits; ++i) {
      uint32_t cp = 0;
      i += Next(src, srcUnits, i, cp);
      need += cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
    }
    if (dstBytes == 0)
      return need;
    if (dst == nullptr || dstBytes < need)
      return 0;
    int32_t out = 0;
    for (int32_t i = 0; i < srcUnits; ++i) {
      uint32_t cp = 0;
      i += Next(src, srcUnits, i, cp);
      if (cp < 0x80) {
        dst[out++] = static_cast<char>(cp);
      } else if (cp < 0x800) {
        // For example, U+00E9 gives 0xC0|0x03 = 0xC3, then 0x80|0x29 = 0xA9.
        dst[out++] = static_cast<char>(0xC0 | (cp >> 6));
        dst[out++] = static_cast<char>(0x80 | (cp & 0x3F));
      } else if (cp < 0x10000) {
        dst[out++] = static_cast<char>(0xE0 | (cp >> 12));
        dst[out++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        dst[out++] = static_cast<char>(0x80 | (cp & 0x3F));
      } else {
        // The top code point 0x10FFFF shifted right by 18 is 4, so the lead byte stays in
        // 0xF0..0xF4.
        dst[out++] = static_cast<char>(0xF0 | (cp >> 18));
        dst[out++] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        dst[out++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        dst[out++] = static_cast<char>(0x80 | (cp & 0x3F));
      }
    }
    return out;
  }

 private:
  // The code point at i; returns how many extra units it took. A lone
  // surrogate becomes U+FFFD, as Windows writes it.
  static int32_t Next(const char16_t* s, int32_t n, int32_t i, uint32_t& cp)
  {
    const uint32_t u = s[i];
    // A high surrogate followed by a low one combines: D83D DE00 gives 0x10000 + (0x3D << 10) +
    // 0x200 = 0x1F600.
    if (u >= 0xD800 && u < 0xDC00 && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
      cp = 0x10000 + ((u - 0xD800) << 10) + (s[i + 1] - 0xDC00u);
      return 1;
    }
    // A high surrogate at the last unit also lands here; its U+FFFD then counts as three bytes.
    cp = (u >= 0xD800 && u < 0xE000) ? 0xFFFD : u;
    return 0;
  }
};

}  // namespace

// One static instance serves every caller; it holds no state.
CodePage& SystemCodePage()
{
  static Cp1252CodePage codePage;
  return codePage;
}

}  // namespace qv::platform
