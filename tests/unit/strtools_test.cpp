#include "core/strtools.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/types.h"

namespace qv {
namespace {

constexpr char kGuard = '\x5A';

// A destination of `capacity` bytes followed by guard bytes that must survive.
struct Dest {
  explicit Dest(int32_t capacity, char fill = '\x7F') : capacity(capacity), bytes(capacity + 16, kGuard)
  {
    std::fill(bytes.begin(), bytes.begin() + capacity, fill);
  }
  char* data() { return bytes.data(); }
  std::string Text(int32_t n) const { return std::string(bytes.data(), n); }
  bool GuardIntact() const
  {
    for (size_t i = capacity; i < bytes.size(); ++i)
      if (bytes[i] != kGuard)
        return false;
    return true;
  }
  int32_t capacity;
  std::vector<char> bytes;
};

// --- UrlEncodeBuf -----------------------------------------------------------

struct EncodeCase {
  std::string src;
  int32_t capacity;
  std::string expected;  // exactly the bytes written (also the result)
};

TEST(UrlEncodeBuf, EncodesAndDropsWhatDoesNotFit)
{
  const EncodeCase cases[] = {
      {"a b", 64, "a%20b"},
      {"\\", 64, "%5C"},
      {std::string(1, '\0'), 64, "%00"},
      {"\xC3\xA9", 64, "%C3%A9"},
      {"-._~+", 64, "%2D%2E%5F%7E%2B"},
      {"AZaz09", 64, "AZaz09"},
      {"\xFF\x7F", 64, "%FF%7F"},
      // Escape stored with 1 + 3 < 5; "b" takes the fifth byte; the rest drops.
      {"a b c", 5, "a%20b"},
      // 1 + 3 is not below 4: the escape does not fit and the text ends there;
      // no later letter is stored after the gap.
      {"a b", 4, "a"},
      {"ab cd", 5, "ab"},
      // An escape needs one byte to spare behind it.
      {" ", 3, ""},
      {" ", 4, "%20"},
      {"abc", 3, "abc"},
      {"abcd", 3, "abc"},
      {"", 8, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("src=\"" + c.src + "\" capacity=" + std::to_string(c.capacity));
    Dest d(c.capacity);
    const int32_t n = UrlEncodeBuf(c.src.data(), static_cast<int32_t>(c.src.size()), d.data(), c.capacity);
    ASSERT_EQ(n, static_cast<int32_t>(c.expected.size()));
    EXPECT_EQ(d.Text(n), c.expected);
    // Zero-filled behind the text, up to the capacity.
    for (int32_t i = n; i < c.capacity; ++i) {
      EXPECT_EQ(d.bytes[i], '\0') << "byte " << i;
    }
    EXPECT_TRUE(d.GuardIntact());
  }
}

std::string Repeat(const std::string& piece, int count)
{
  std::string out;
  for (int i = 0; i < count; ++i)
    out += piece;
  return out;
}

// Out of room inside a multi-byte character, the whole character goes: the
// text ends after the last character that fits, and nothing after it is kept.
TEST(UrlEncodeBuf, StopsAfterTheLastWholeCharacter)
{
  const std::string e = "\xC3\xA9";         // é, 6 bytes encoded
  const std::string euro = "\xE2\x82\xAC";  // €, 9 bytes encoded
  const std::string face = "\xF0\x9F\x98\x80";
  const EncodeCase cases[] = {
      // A scan slot: 170 "é" take 1,020 bytes; the 171st has no room for its first escape.
      {Repeat(e, 200) + " Gigabit Driver", 1023, Repeat("%C3%A9", 170)},
      // Room for the first escape of the 171st but not its second: it is taken back.
      {Repeat(e, 200) + " Gigabit Driver", 1024, Repeat("%C3%A9", 170)},
      // 113 "€" take 1,017 bytes; the 114th would end in a lone lead byte.
      {Repeat(euro, 150), 1023, Repeat("%E2%82%AC", 113)},
      {Repeat(euro, 150), 1026, Repeat("%E2%82%AC", 113)},
      {Repeat(euro, 150), 1027, Repeat("%E2%82%AC", 114)},
      {"x" + face + " y", 13, "x"},
      {"x" + face + " y", 14, "x%F0%9F%98%80"},
      {"x" + face + " y", 17, "x%F0%9F%98%80%20y"},
      // Bytes that are no UTF-8 sequence are cut byte by byte.
      {"\xA9\xA9\xA9", 8, "%A9%A9"},
      {"\xFF\x80\x80", 8, "%FF%80"},
      // A lead byte followed by a letter starts no sequence to take back.
      {std::string("\xC3") + "a b", 6, "%C3a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("source of " + std::to_string(c.src.size()) + " bytes, capacity " + std::to_string(c.capacity));
    Dest d(c.capacity);
    const int32_t n = UrlEncodeBuf(c.src.data(), static_cast<int32_t>(c.src.size()), d.data(), c.capacity);
    ASSERT_EQ(n, static_cast<int32_t>(c.expected.size()));
    EXPECT_EQ(d.Text(n), c.expected);
    for (int32_t i = n; i < c.capacity; ++i)
      ASSERT_EQ(d.bytes[i], '\0') << "byte " << i;
    EXPECT_TRUE(d.GuardIntact());
  }
}

TEST(UrlEncodeBuf, EveryByteRoundTripsThroughTheDecoder)
{
  std::string all;
  for (int b = 0; b < 256; ++b)
    all += static_cast<char>(b);
  std::vector<char> enc(1024);
  const int32_t n = UrlEncodeBuf(all.data(), 256, enc.data(), 1024);
  EXPECT_EQ(n, 62 + 194 * 3);
  std::vector<char> dec(256);
  EXPECT_EQ(UrlDecodeBuf(std::string(enc.data(), n), dec.data(), 256), 256);
  EXPECT_EQ(std::string(dec.data(), 256), all);
}

TEST(UrlEncodeBuf, NoDestinationOrCapacityWritesNothing)
{
  Dest d(0);
  EXPECT_EQ(UrlEncodeBuf("abc", 3, d.data(), 0), 0);
  EXPECT_EQ(UrlEncodeBuf("abc", 3, d.data(), -5), 0);
  EXPECT_TRUE(d.GuardIntact());
  EXPECT_EQ(UrlEncodeBuf("abc", 3, nullptr, 10), 0);
  Dest e(4);
  EXPECT_EQ(UrlEncodeBuf(nullptr, 3, e.data(), 4), 0);
}

// --- UrlDecodeBuf -----------------------------------------------------------

struct DecodeCase {
  std::string src;
  int32_t capacity;
  std::string expected;
};

TEST(UrlDecodeBuf, DecodesAndStopsAtCapacityOrCutEscape)
{
  const DecodeCase cases[] = {
      {"a%20b", 64, "a b"},
      {"%41%6a", 64, "Aj"},
      {"%4a%4A", 64, "JJ"},
      {"a+b", 64, "a+b"},
      {"x%00y", 64, std::string("x\0y", 3)},
      {"a%2", 64, "a"},
      {"a%", 64, "a"},
      {"a%2bc", 64, "a+c"},
      {"%41%42%43%44", 2, "AB"},
      {"abcdef", 3, "abc"},
      // The destination is full before the bad escape is read.
      {"ab%zz", 2, "ab"},
      {"", 4, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("src=\"" + c.src + "\" capacity=" + std::to_string(c.capacity));
    Dest d(c.capacity);
    const int32_t n = UrlDecodeBuf(c.src, d.data(), c.capacity);
    ASSERT_EQ(n, static_cast<int32_t>(c.expected.size()));
    EXPECT_EQ(d.Text(n), c.expected);
    // No NUL is added behind the text.
    if (n < c.capacity) {
      EXPECT_EQ(d.bytes[n], '\x7F');
    }
    EXPECT_TRUE(d.GuardIntact());
  }
}

TEST(UrlDecodeBuf, BadHexDigitsRaiseConversionErrorNamingThem)
{
  const std::pair<std::string, std::string> cases[] = {
      {"%zz", "\"$zz\" is an invalid integer"},
      {"ab%4g", "\"$4g\" is an invalid integer"},
      {"%g4", "\"$g4\" is an invalid integer"},
      {"% 1", "\"$ 1\" is an invalid integer"},
      {"%+1", "\"$+1\" is an invalid integer"},
  };
  for (const auto& [src, message] : cases) {
    char buf[16] = {};
    try {
      UrlDecodeBuf(src, buf, 16);
      ADD_FAILURE() << "no error for " << src;
    } catch (const EConvertError& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
  }
}

TEST(UrlDecodeBuf, NoDestinationOrCapacityWritesNothing)
{
  EXPECT_EQ(UrlDecodeBuf("abc", nullptr, 4), 0);
  Dest d(0);
  EXPECT_EQ(UrlDecodeBuf("%41", d.data(), 0), 0);
  EXPECT_EQ(UrlDecodeBuf("%41", d.data(), -1), 0);
  EXPECT_TRUE(d.GuardIntact());
}

// --- SameTextBuf / FindInBuf ------------------------------------------------

TEST(SameTextBuf, FoldsOnlyAsciiCapitals)
{
  struct Case {
    const char* a;
    const char* b;
    int32_t count;
    bool same;
  } cases[] = {
      {"ABC", "abc", 3, true},
      {"aBc", "AbC", 3, true},
      {"\xC4", "\xE4", 1, false},  // no folding above 0x7F
      {"[", "{", 1, false},        // 0x5B is not a capital
      {"@", "`", 1, false},        // nor is 0x40
      {"abX", "abY", 2, true},     // only count bytes compared
      {"abX", "abY", 3, false},
      {"x", "y", 0, true},
      {"x", "y", -3, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(SameTextBuf(c.a, c.b, c.count), c.same) << c.a << " / " << c.b << " count " << c.count;
}

TEST(FindInBuf, FindsFirstMatchAndKeepsLengthOnFailure)
{
  struct Case {
    std::string buf;
    std::string pattern;
    int32_t mode;
    bool found;
    int32_t pos;  // the match, or the pattern length when not found
  } cases[] = {
      {"xxabcabc", "abc", kMatchExact, true, 2},
      {"xxABCabc", "abc", kMatchExact, true, 5},
      {"xxABCabc", "abc", kMatchNoCase, true, 2},
      {"xxABCabc", "abc", 7, true, 5},  // any mode other than 1 is exact
      {"ab", "abc", kMatchExact, false, 3},
      {"", "a", kMatchNoCase, false, 1},
      {"abcabd", "abd", kMatchNoCase, true, 3},
      {"abcab", "abd", kMatchNoCase, false, 3},
      {"abc", "abc", kMatchExact, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.buf + " / " + c.pattern);
    int32_t pos = static_cast<int32_t>(c.pattern.size());
    EXPECT_EQ(FindInBuf(c.buf.data(), static_cast<int32_t>(c.buf.size()), c.pattern.data(), pos, c.mode), c.found);
    EXPECT_EQ(pos, c.pos);
  }
  int32_t pos = 1;
  EXPECT_FALSE(FindInBuf(nullptr, 5, "a", pos, kMatchExact));
  EXPECT_FALSE(FindInBuf("abc", 3, nullptr, pos, kMatchExact));
}

TEST(FindInBuf, ReadsNoByteBeyondTheBuffer)
{
  // The pattern's first byte sits right at the end: a read past len would
  // find "ab" in the bytes behind.
  const char text[] = "xxaab";
  int32_t pos = 2;
  EXPECT_FALSE(FindInBuf(text, 3, "ab", pos, kMatchExact));
  pos = 2;
  EXPECT_TRUE(FindInBuf(text, 5, "ab", pos, kMatchExact));
  EXPECT_EQ(pos, 3);
}

// --- ReplaceInBuf -----------------------------------------------------------

TEST(ReplaceInBuf, KeepsWhatFits)
{
  struct Case {
    std::string src;
    const char* pattern;
    const char* replacement;
    int32_t capacity;
    int32_t mode;
    std::string expected;
  } cases[] = {
      {"a%00b", "%00", " ", 4, kMatchExact, "a b"},
      // The one-byte tail needs room to spare.
      {"a%00b", "%00", " ", 3, kMatchExact, "a "},
      // The replacement does not fit; the scan moves on by one byte.
      {"a%00b", "%00", " ", 1, kMatchExact, "a"},
      {"x%00%00y", "%00", "\n", 64, kMatchExact, "x\n\ny"},
      {"aXbxc", "x", "--", 64, kMatchNoCase, "a--b--c"},
      {"aXbxc", "x", "--", 64, kMatchExact, "aXb--c"},
      {"abc", "abc", "", 64, kMatchExact, ""},
      {"abcd", "bc", "XYZ", 64, kMatchExact, "aXYZd"},
      // Replacement fits exactly at the capacity.
      {"ab", "b", "XY", 3, kMatchExact, "aXY"},
      // A match that does not fit: "%00" loses its "%" and the rest is copied.
      {"ab%00", "%00", "long", 5, kMatchExact, "ab00"},
      {"", "x", "y", 8, kMatchExact, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("src=\"" + c.src + "\" capacity=" + std::to_string(c.capacity));
    Dest d(c.capacity);
    const int32_t n = ReplaceInBuf(c.src.data(), static_cast<int32_t>(c.src.size()), c.pattern, c.replacement,
                                   d.data(), c.capacity, c.mode);
    ASSERT_EQ(n, static_cast<int32_t>(c.expected.size()));
    EXPECT_EQ(d.Text(n), c.expected);
    if (n < c.capacity) {
      EXPECT_EQ(d.bytes[n], '\x7F');  // no NUL added
    }
    EXPECT_TRUE(d.GuardIntact());
  }
}

TEST(ReplaceInBuf, AbsentArgumentsOrNoCapacityGiveZero)
{
  Dest d(8);
  EXPECT_EQ(ReplaceInBuf(nullptr, 3, "a", "b", d.data(), 8, kMatchExact), 0);
  EXPECT_EQ(ReplaceInBuf("abc", 3, nullptr, "b", d.data(), 8, kMatchExact), 0);
  EXPECT_EQ(ReplaceInBuf("abc", 3, "a", "b", nullptr, 8, kMatchExact), 0);
  EXPECT_EQ(ReplaceInBuf("abc", 3, "a", "b", d.data(), 0, kMatchExact), 0);
  EXPECT_EQ(ReplaceInBuf("abc", 3, "a", "b", d.data(), -1, kMatchExact), 0);
  // An empty pattern would never move on.
  EXPECT_EQ(ReplaceInBuf("abc", 3, "", "b", d.data(), 8, kMatchExact), 0);
  EXPECT_EQ(d.Text(8), std::string(8, '\x7F'));
}

// --- CopyLineBuf ------------------------------------------------------------

TEST(CopyLineBuf, CopiesTheFirstLineOnlyWhenItFits)
{
  struct Case {
    std::string src;
    int32_t capacity;
    int32_t expected;
  } cases[] = {
      {"ab\ncd", 8, 3},
      {"ab\ncd", 3, 3},
      {"ab\ncd", 2, 0},
      {"abc", 3, 3},
      {"abc", 2, 0},
      {"\nxyz", 1, 1},
      {"", 4, 0},
      {"ab\n", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("src=\"" + c.src + "\" capacity=" + std::to_string(c.capacity));
    Dest d(c.capacity);
    EXPECT_EQ(CopyLineBuf(c.src.data(), static_cast<int32_t>(c.src.size()), d.data(), c.capacity), c.expected);
    EXPECT_EQ(d.Text(c.expected), c.src.substr(0, c.expected));
    // Nothing copied when it does not fit.
    if (c.expected == 0) {
      EXPECT_EQ(d.Text(c.capacity), std::string(c.capacity, '\x7F'));
    }
    EXPECT_TRUE(d.GuardIntact());
  }
  char buf[4];
  EXPECT_EQ(CopyLineBuf(nullptr, 3, buf, 4), 0);
  EXPECT_EQ(CopyLineBuf("abc", 3, nullptr, 4), 0);
  EXPECT_EQ(CopyLineBuf("abc", 3, buf, -1), 0);
}

// --- Element reader ---------------------------------------------------------

TEST(FindXmlElement, SpansFromOpeningThroughClosingTag)
{
  struct Case {
    std::string buf;
    const char* tag;
    bool found;
    int32_t start;
    int32_t length;
  } cases[] = {
      {"<a>xyz</a>", "a", true, 0, 10},
      {"..<Item><n>1</n></ITEM>..", "item", true, 2, 21},
      // The first occurrence of each tag counts.
      {"<a>1</a><a>2</a>", "a", true, 0, 8},
      {"<a>xyz", "a", false, -1, -1},
      {"xyz</a>", "a", false, -1, -1},
      {"<a >x</a>", "a", false, -1, -1},
      // Closing tag before the opening one: no element.
      {"</a><a>", "a", false, -1, -1},
      {"<a></a>", "a", true, 0, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.buf);
    int32_t start = -1, length = -1;
    EXPECT_EQ(FindXmlElement(c.buf.data(), static_cast<int32_t>(c.buf.size()), c.tag, start, length), c.found);
    EXPECT_EQ(start, c.start);
    EXPECT_EQ(length, c.length);
  }
}

TEST(GetXmlElementValue, TakesTheValueOnlyWhenShorterThanCapacity)
{
  struct Case {
    std::string buf;
    const char* tag;
    int32_t capacity;
    bool found;
    int32_t openPos;
    int32_t endPos;
    std::string value;  // when found
  } cases[] = {
      {"<a>xyz</a>", "A", 4, true, 0, 10, "xyz"},
      {"<a>xyz</a>", "A", 3, false, 0, 10, ""},
      {"<a >x</a>", "a", 8, false, -1, -1, ""},
      {"<a>x", "a", 8, false, 0, -1, ""},
      {"zz<a></a>", "a", 1, true, 2, 9, ""},
      {"<r><state>open</state><id>7</id></r>", "id", 8, true, 22, 32, "7"},
      // Closing tag before the end of the opening tag: positions set, no value.
      {"</a><a>", "a", 8, false, 4, 4, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.buf + " capacity " + std::to_string(c.capacity));
    Dest d(c.capacity);
    int32_t openPos = -1, endPos = -1, valueLen = -1;
    EXPECT_EQ(GetXmlElementValue(c.buf.data(), static_cast<int32_t>(c.buf.size()), c.tag, openPos, endPos, d.data(),
                                 c.capacity, valueLen),
              c.found);
    EXPECT_EQ(openPos, c.openPos);
    EXPECT_EQ(endPos, c.endPos);
    if (c.found) {
      EXPECT_EQ(valueLen, static_cast<int32_t>(c.value.size()));
      // Value, then zeros through the whole capacity.
      EXPECT_EQ(d.Text(c.capacity), c.value + std::string(c.capacity - c.value.size(), '\0'));
    } else {
      EXPECT_EQ(valueLen, -1);
      EXPECT_EQ(d.Text(c.capacity), std::string(c.capacity, '\x7F'));
    }
    EXPECT_TRUE(d.GuardIntact());
  }
}

TEST(GetXmlElementValue, ReadsFieldsWithinOneElementOfAList)
{
  const std::string reply = "<list><drv><name>One</name></drv><drv><name>Two</name></drv></list>";
  std::vector<std::string> names;
  int32_t offset = 0;
  int32_t start = 0, length = 0;
  while (FindXmlElement(reply.data() + offset, static_cast<int32_t>(reply.size()) - offset, "drv", start, length)) {
    char value[2048];
    int32_t openPos = 0, endPos = 0, valueLen = 0;
    ASSERT_TRUE(
        GetXmlElementValue(reply.data() + offset + start, length, "name", openPos, endPos, value, 2048, valueLen));
    names.emplace_back(value, valueLen);
    offset += start + length;
  }
  EXPECT_EQ(names, (std::vector<std::string>{"One", "Two"}));
}

// --- HexToInt64 -------------------------------------------------------------

TEST(HexToInt64, ReadsTheLastSixteenDigits)
{
  const std::pair<std::string, int64_t> cases[] = {
      {"1A", 26},
      {"00ff", 255},
      {"", 0},
      {"0000", 0},
      {"aBcD", 0xABCD},
      {"7fffffffffffffff", INT64_MAX},
      {"ffffffffffffffff", -1},
      {"8000000000000000", INT64_MIN},
      // Digits beyond the sixteenth from the end weigh nothing.
      {"1230000000000000001", 1},
      {"F0000000000000000", 0},
  };
  for (const auto& [text, value] : cases)
    EXPECT_EQ(HexToInt64(text.data(), static_cast<int32_t>(text.size())), value) << text;
  // Only count bytes are read.
  EXPECT_EQ(HexToInt64("12zz", 2), 0x12);
  EXPECT_EQ(HexToInt64("12", 0), 0);
}

TEST(HexToInt64, NonHexByteRaisesConversionErrorNamingIt)
{
  const std::pair<std::string, std::string> cases[] = {
      {"1g", "\"g\" is an invalid integer"},
      {"x1", "\"x\" is an invalid integer"},
      {"1 ", "\" \" is an invalid integer"},
      // Every byte counts, also ahead of the last sixteen.
      {"z0000000000000000", "\"z\" is an invalid integer"},
  };
  for (const auto& [text, message] : cases) {
    try {
      HexToInt64(text.data(), static_cast<int32_t>(text.size()));
      ADD_FAILURE() << "no error for " << text;
    } catch (const EConvertError& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
  }
}

TEST(StrToInt32, DecimalWithOptionalSignWithin32Bits)
{
  const struct {
    const char* text;
    bool ok;
    int32_t value;
  } cases[] = {
      {"1001", true, 1001},
      {"-5", true, -5},
      {"+7", true, 7},
      {"2147483647", true, 2147483647},
      {"-2147483648", true, INT32_MIN},
      {"2147483648", false, 0},
      {"", false, 0},
      {"12a", false, 0},
      {" 12", false, 0},
      {"-", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    if (c.ok) {
      EXPECT_EQ(StrToInt32(c.text), c.value);
    } else {
      EXPECT_THROW(StrToInt32(c.text), EConvertError);
    }
  }
}

}  // namespace
}  // namespace qv
