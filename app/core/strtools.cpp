/*
 * Text helpers over byte buffers: percent-encoding and decoding, ASCII case-insensitive comparison
 * and search, pattern replacement, line copying, lookup of an element by its tag, and hexadecimal
 * and decimal parsing. FindInBuf takes the pattern's length in its position argument and hands
 * back the match offset in the same variable; FindTag, and through it both XML lookups, are built
 * on it. Only A to Z fold case. The parsers report bad input by throwing EConvertError.
 */
#include "core/strtools.h"

#include <cstring>

#include "core/types.h"

namespace qv {

namespace {

// Bytes from 80h up are compared as they are.
inline uint8_t FoldCase(uint8_t c)
{
  return (c >= 'A' && c <= 'Z') ? static_cast<uint8_t>(c + 0x20) : c;
}

inline bool IsAlnum(uint8_t c)
{
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Value of a hexadecimal digit, -1 for any other byte.
inline int HexValue(uint8_t c)
{
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  return -1;
}

// Any mode other than kMatchNoCase compares bytes exactly; a count of 0 or less always matches.
inline bool MatchAt(const char* at, const char* pattern, int32_t count, int32_t mode)
{
  if (mode == kMatchNoCase)
    return SameTextBuf(at, pattern, count);
  return count <= 0 || std::memcmp(at, pattern, static_cast<size_t>(count)) == 0;
}

int32_t TextLength(const char* s)
{
  return static_cast<int32_t>(std::strlen(s));
}

}  // namespace

int32_t UrlEncodeBuf(const char* src, int32_t srcLen, char* dst, int32_t capacity)
{
  if (dst == nullptr || capacity <= 0)
    return 0;
  std::memset(dst, 0, static_cast<size_t>(capacity));
  if (src == nullptr)
    return 0;
  static constexpr char kHex[] = "0123456789ABCDEF";
  int32_t written = 0;
  // Where the output of the current UTF-8 sequence began, and how many of its
  // continuation bytes are still to come.
  int32_t charStart = 0;
  int32_t pending = 0;
  for (int32_t i = 0; i < srcLen; ++i) {
    const auto c = static_cast<uint8_t>(src[i]);
    // A byte counts as a continuation only while its lead byte still expects one; a stray byte
    // from 80h to BFh starts a character of its own.
    const bool continues = pending > 0 && (c & 0xC0) == 0x80;
    if (continues) {
      --pending;
    } else {
      charStart = written;
      // Lead bytes 110xxxxx, 1110xxxx and 11110xxx announce 1, 2 and 3 continuation bytes.
      pending = (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 0;
    }
    // An escape is stored only with room for a zero byte behind it.
    const bool fits = IsAlnum(c) ? written < capacity : written + 3 < capacity;
    // Example with capacity 8 and input "ab" followed by C3 A9: "ab" takes 2 bytes and "%C3"
    // brings written to 5. "%A9" needs 5 + 3 < 8 and fails, so the bytes of "%C3" are zeroed and 2
    // is returned.
    if (!fits) {
      // Out of room: the text ends after its last whole character, never in
      // the middle of one and never with later bytes after a gap.
      if (continues) {
        std::memset(dst + charStart, 0, static_cast<size_t>(written - charStart));
        written = charStart;
      }
      break;
    }
    // Letters and digits pass through; every other byte becomes % and two upper-case hex digits,
    // so a space gives "%20".
    if (IsAlnum(c)) {
      dst[written++] = static_cast<char>(c);
    } else {
      dst[written++] = '%';
      dst[written++] = kHex[c >> 4];
      dst[written++] = kHex[c & 0x0F];
    }
  }
  return written;
}

int32_t UrlDecodeBuf(const std::string& src, char* dst, int32_t capacity)
{
  if (dst == nullptr || capacity <= 0)
    return 0;
  const size_t len = src.size();
  int32_t written = 0;
  size_t i = 0;
  // Nothing is zeroed and no terminator is written, so the count returned is the only length. A
  // decoded zero byte is counted like any other, and '+' is copied as it is.
  while (i < len && written < capacity) {
    const char c = src[i];
    if (c != '%') {
      dst[written++] = c;
      ++i;
      continue;
    }
    // Example: "ab%4" gives "ab" and 2.
    if (len - i < 3)
      break;  // a cut escape ends the text
    const int hi = HexValue(static_cast<uint8_t>(src[i + 1]));
    const int lo = HexValue(static_cast<uint8_t>(src[i + 2]));
    // The exception text is "$" and the two bytes after the percent sign, e.g. "$ZZ" for "%ZZ".
    if (hi < 0 || lo < 0)
      throw EConvertError("$" + src.substr(i + 1, 2));
    dst[written++] = static_cast<char>(hi << 4 | lo);
    i += 3;
  }
  return written;
}

bool SameTextBuf(const char* a, const char* b, int32_t count)
{
  // A count of 0 or less matches even null buffers; otherwise both buffers are read for the full
  // count, zero bytes included.
  if (count <= 0)
    return true;
  if (a == nullptr || b == nullptr)
    return false;
  for (int32_t i = 0; i < count; ++i)
    if (FoldCase(static_cast<uint8_t>(a[i])) != FoldCase(static_cast<uint8_t>(b[i])))
      return false;
  return true;
}

bool FindInBuf(const char* buf, int32_t len, const char* pattern, int32_t& pos, int32_t mode)
{
  if (buf == nullptr || pattern == nullptr)
    return false;
  // pos is left as it was when nothing matches. Example: "AB%5CX" with pos 3 and pattern "%5C"
  // sets pos to 2.
  const int32_t patLen = pos;
  for (int32_t start = 0; start < len; ++start) {
    // A pattern longer than what remains cannot match at any later start either, so the search
    // ends here.
    if (static_cast<int64_t>(start) + patLen > len)
      return false;
    if (MatchAt(buf + start, pattern, patLen, mode)) {
      pos = start;
      return true;
    }
  }
  return false;
}

int32_t ReplaceInBuf(const char* src, int32_t srcLen, const char* pattern, const char* replacement, char* dst,
                     int32_t capacity, int32_t mode)
{
  if (src == nullptr || pattern == nullptr || dst == nullptr || capacity <= 0)
    return 0;
  const int32_t patLen = TextLength(pattern);
  // An empty pattern would match everywhere without moving on.
  if (patLen == 0)
    return 0;
  const char* repl = replacement ? replacement : "";
  const int32_t replLen = TextLength(repl);
  int32_t written = 0;
  int32_t pos = 0;
  // dst is neither cleared nor terminated; the return value is the output length.
  while (pos < srcLen) {
    const int32_t remaining = srcLen - pos;
    // A tail shorter than the pattern is copied only when it fits whole with a byte to spare;
    // otherwise it is dropped.
    if (remaining < patLen) {
      if (static_cast<int64_t>(written) + remaining < capacity) {
        std::memcpy(dst + written, src + pos, static_cast<size_t>(remaining));
        written += remaining;
      }
      break;
    }
    if (MatchAt(src + pos, pattern, patLen, mode)) {
      // Example: "a.b" with "." replaced by "--" into 3 bytes gives "a--"; the "b" no longer fits
      // and is dropped.
      if (static_cast<int64_t>(written) + replLen <= capacity) {
        std::memcpy(dst + written, repl, static_cast<size_t>(replLen));
        written += replLen;
        pos += patLen;
        continue;
      }
      ++pos;  // the replacement does not fit: drop this byte and go on
      continue;
    }
    // Bytes past capacity are dropped, but the scan still runs to the end of the source.
    if (written < capacity)
      dst[written++] = src[pos];
    ++pos;
  }
  return written;
}

int32_t CopyLineBuf(const char* src, int32_t srcLen, char* dst, int32_t capacity)
{
  if (src == nullptr || dst == nullptr || capacity < 0 || srcLen <= 0)
    return 0;
  // The line runs through its first LF, which is copied with it, and any CR is kept. Example:
  // "ab\ncd" copies "ab\n" and returns 3.
  const void* lf = std::memchr(src, '\n', static_cast<size_t>(srcLen));
  const int32_t lineLen = lf ? static_cast<int32_t>(static_cast<const char*>(lf) - src) + 1 : srcLen;
  // All or nothing: a line longer than capacity copies nothing. No terminator is written.
  if (lineLen > capacity)
    return 0;
  std::memcpy(dst, src, static_cast<size_t>(lineLen));
  return lineLen;
}

namespace {

// Position of "<tag>" (closing false) or "</tag>" (closing true), searched
// case-insensitively from the start of the buffer; -1 when absent.
int32_t FindTag(const char* buf, int32_t len, const char* tag, bool closing, int32_t& tagLen)
{
  // The tag is matched literally, so an opening tag with attributes or spaces, such as "<a x>", is
  // not found.
  const std::string text = std::string(closing ? "</" : "<") + tag + ">";
  tagLen = static_cast<int32_t>(text.size());
  int32_t pos = tagLen;
  return FindInBuf(buf, len, text.c_str(), pos, kMatchNoCase) ? pos : -1;
}

}  // namespace

bool FindXmlElement(const char* buf, int32_t len, const char* tag, int32_t& start, int32_t& length)
{
  if (buf == nullptr || tag == nullptr)
    return false;
  int32_t openLen = 0, closeLen = 0;
  // Both tags are the first found from the buffer's start, so the first closing tag ends the
  // element even when an inner element of the same name opened before it.
  const int32_t openPos = FindTag(buf, len, tag, false, openLen);
  if (openPos < 0)
    return false;
  const int32_t closePos = FindTag(buf, len, tag, true, closeLen);
  // A closing tag before the end of the opening one encloses no element.
  if (closePos < 0 || closePos < openPos + openLen)
    return false;
  // Example: "x<a>1</a>" gives start 1 and length 8, both tags included; start and length change
  // only on success.
  start = openPos;
  length = closePos + closeLen - openPos;
  return true;
}

bool GetXmlElementValue(const char* buf, int32_t len, const char* tag, int32_t& openPos, int32_t& endPos, char* dst,
                        int32_t capacity, int32_t& valueLen)
{
  if (buf == nullptr || tag == nullptr)
    return false;
  int32_t openLen = 0, closeLen = 0;
  const int32_t foundOpen = FindTag(buf, len, tag, false, openLen);
  if (foundOpen < 0)
    return false;
  // openPos is set as soon as the opening tag is found, and endPos as soon as the closing one is,
  // even when a later check fails.
  openPos = foundOpen;
  const int32_t closePos = FindTag(buf, len, tag, true, closeLen);
  if (closePos < 0)
    return false;
  endPos = closePos + closeLen;
  const int32_t valueStart = foundOpen + openLen;
  // A closing tag before the end of the opening one encloses no value.
  if (closePos < valueStart)
    return false;
  // Example: "<v>12</v>" gives openPos 0, endPos 9 and the value "12", which needs a capacity of
  // at least 3.
  const int32_t length = closePos - valueStart;
  // Room for the value and a terminating zero.
  if (dst == nullptr || length >= capacity)
    return false;
  std::memset(dst, 0, static_cast<size_t>(capacity));
  std::memcpy(dst, buf + valueStart, static_cast<size_t>(length));
  valueLen = length;
  return true;
}

int64_t HexToInt64(const char* digits, int32_t count)
{
  if (digits == nullptr || count <= 0)
    return 0;
  int32_t first = 0;
  // Leading zeros are skipped, so a run of zeros alone gives 0.
  while (first < count && digits[first] == '0')
    ++first;
  uint64_t sum = 0;
  uint64_t weight = 1;
  int32_t place = 0;
  // Digits are read from the last one up. Every digit is checked, but those from the 17th from the
  // right on add nothing. Example: "1F" gives 31, and sixteen "F"s give -1 once cast.
  for (int32_t i = count - 1; i >= first; --i, ++place) {
    const int v = HexValue(static_cast<uint8_t>(digits[i]));
    if (v < 0)
      throw EConvertError(std::string(1, digits[i]));
    // Only the last 16 digits carry weight.
    if (place < 16) {
      sum += weight * static_cast<uint64_t>(v);
      weight <<= 4;
    }
  }
  return static_cast<int64_t>(sum);
}

int32_t StrToInt32(const std::string& text)
{
  size_t i = 0;
  bool negative = false;
  // Accepts an optional sign, then at least one decimal digit and nothing else: no spaces and no
  // prefix.
  if (i < text.size() && (text[i] == '+' || text[i] == '-'))
    negative = text[i++] == '-';
  if (i >= text.size())
    throw EConvertError(text);
  int64_t value = 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c < '0' || c > '9')
      throw EConvertError(text);
    value = value * 10 + (c - '0');
    // The cap of 2147483648 lets "-2147483648" through and keeps every product well inside 64
    // bits; "2147483648" itself fails the range test below.
    if (value > 2147483648LL)
      throw EConvertError(text);
  }
  if (negative)
    value = -value;
  if (value > INT32_MAX || value < INT32_MIN)
    throw EConvertError(text);
  return static_cast<int32_t>(value);
}

bool IsHex32(const std::string& text)
{
  // Exactly 32 hexadecimal digits with letters of either case, the length of an MD5 digest text.
  if (text.size() != 32)
    return false;
  for (char c : text)
    if (HexValue(static_cast<uint8_t>(c)) < 0)
      return false;
  return true;
}

}  // namespace qv
