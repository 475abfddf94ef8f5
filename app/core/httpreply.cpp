#include "core/httpreply.h"

#include <cstring>

#include "core/strtools.h"

namespace qv {

namespace {

constexpr int32_t kSwitchingProtocols = 101;
constexpr int32_t kNoContent = 204;
constexpr int32_t kNotModified = 304;

bool IsBlank(char c)
{
  return c == ' ' || c == '\t';
}

bool IsDigit(char c)
{
  return c >= '0' && c <= '9';
}

bool IsHexDigit(char c)
{
  return IsDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

bool IsControl(char c)
{
  const auto u = static_cast<unsigned char>(c);
  return u < 0x20 || u == 0x7F;
}

// The length of a line's content: the line (through its LF, when it has one)
// without its LF and a CR before it.
int32_t ContentLength(const char* line, int32_t n)
{
  if (n > 0 && line[n - 1] == '\n')
    --n;
  if (n > 0 && line[n - 1] == '\r')
    --n;
  return n;
}

bool IsEmptyLine(const char* line, int32_t n)
{
  return ContentLength(line, n) == 0;
}

// The status code of a status line (through its LF): "HTTP/" digit "."
// digit, a blank, three digits, and a blank before the reason or the line's
// end. -1 for any other line.
int32_t StatusCode(const char* line, int32_t n)
{
  static const char kVersion[] = "HTTP/";
  constexpr int32_t kCodeEnd = 12;  // "HTTP/1.1 200"
  const int32_t content = ContentLength(line, n);
  if (content < kCodeEnd || std::memcmp(line, kVersion, sizeof kVersion - 1) != 0 || !IsDigit(line[5]) ||
      line[6] != '.' || !IsDigit(line[7]) || line[8] != ' ')
    return -1;
  int32_t code = 0;
  for (int32_t i = 9; i < kCodeEnd; ++i) {
    if (!IsDigit(line[i]))
      return -1;
    code = code * 10 + (line[i] - '0');
  }
  return content == kCodeEnd || line[kCodeEnd] == ' ' ? code : -1;
}

// The blanks of a field value, where a folded value's line breaks read as
// the blank that joins its lines.
bool IsValueBlank(char c)
{
  return IsBlank(c) || c == '\r' || c == '\n';
}

constexpr int64_t kNoLength = -1;
constexpr int64_t kMalformedLength = -2;

// One Content-Length value: a decimal number, or a list of equal ones
// ("100, 100"); kMalformedLength for anything else. A value too large to
// count is taken as larger than any reply.
int64_t ContentLengthValue(const char* text, int32_t n)
{
  constexpr int64_t kBeyondAnyReply = INT64_C(1) << 40;
  int64_t value = kNoLength;
  for (int32_t i = 0; i <= n;) {
    while (i < n && IsValueBlank(text[i]))
      ++i;
    const int32_t digitsStart = i;
    int64_t item = 0;
    for (; i < n && IsDigit(text[i]); ++i)
      item = item < kBeyondAnyReply ? item * 10 + (text[i] - '0') : kBeyondAnyReply;
    if (i == digitsStart)
      return kMalformedLength;
    while (i < n && IsValueBlank(text[i]))
      ++i;
    if (i < n && text[i] != ',')
      return kMalformedLength;
    if (value != kNoLength && item != value)
      return kMalformedLength;
    value = item;
    ++i;  // past the comma, or past the end
  }
  return value;
}

// One field of a head: its name up to the colon (blanks before the colon
// kept), and its value, over the lines that continue it (their line breaks
// kept; its own line end not).
struct HeadField {
  const char* name;
  int32_t nameLen;
  const char* value;
  int32_t valueLen;
};

// Walks the field lines of a head up to its empty line. A line that begins
// with a blank continues the line above it; one that continues no line (it
// follows the status line) makes the head malformed: readers disagree on
// it. Lines without a colon name no field. Every line is looked at in
// place, however long: a long cookie line must not hide the field after it.
class HeadFields {
 public:
  HeadFields(const char* text, int32_t len) : text_(text), len_(len) {}

  bool Next(HeadField& field)
  {
    while (pos_ < len_) {
      const int32_t start = pos_;
      int32_t end = NextLine();
      if (end == start)
        return false;
      const bool continues = IsBlank(text_[start]);
      while (pos_ < len_ && IsBlank(text_[pos_]))
        end = NextLine();
      if (continues) {
        malformed_ = true;
        continue;
      }
      const void* colon = std::memchr(text_ + start, ':', static_cast<size_t>(end - start));
      if (colon == nullptr)
        continue;
      const int32_t colonAt = static_cast<int32_t>(static_cast<const char*>(colon) - text_);
      field = {text_ + start, colonAt - start, text_ + colonAt + 1, end - colonAt - 1};
      return true;
    }
    return false;
  }

  bool Malformed() const { return malformed_; }

 private:
  // Moves past the line at pos_; where its content ends.
  int32_t NextLine()
  {
    const void* lf = std::memchr(text_ + pos_, '\n', static_cast<size_t>(len_ - pos_));
    const int32_t next = lf ? static_cast<int32_t>(static_cast<const char*>(lf) - text_) + 1 : len_;
    const int32_t end = pos_ + ContentLength(text_ + pos_, next - pos_);
    pos_ = next;
    return end;
  }

  const char* text_;
  int32_t len_;
  int32_t pos_ = 0;
  bool malformed_ = false;
};

bool IsName(const char* name, int32_t n, const char* expected)
{
  return n == static_cast<int32_t>(std::strlen(expected)) && SameTextBuf(name, expected, n);
}

// What the framing fields of a head say. Transfer-Encoding fields are comma
// lists of codings (blanks around an item and empty items ignored, letters
// in any case), several fields one list; identity changes nothing.
// Content-Length fields must agree. A framing name with blanks before its
// colon, or a head that is malformed, leaves the framing unreadable:
// readers disagree on such a head, so the body it frames is no body.
struct FramingFields {
  int32_t codings = 0;
  bool lastChunked = false;
  int64_t declared = kNoLength;
  bool unreadable = false;
};

void AddCodings(const char* value, int32_t n, FramingFields& framing)
{
  for (int32_t i = 0; i < n;) {
    int32_t itemEnd = i;
    while (itemEnd < n && value[itemEnd] != ',')
      ++itemEnd;
    int32_t a = i;
    int32_t b = itemEnd;
    while (a < b && IsValueBlank(value[a]))
      ++a;
    while (b > a && IsValueBlank(value[b - 1]))
      --b;
    if (b > a && !IsName(value + a, b - a, "identity")) {
      ++framing.codings;
      framing.lastChunked = IsName(value + a, b - a, "chunked");
    }
    i = itemEnd + 1;
  }
}

// The field lines of a head, without its status line.
FramingFields ReadFramingFields(const char* fields, int32_t len)
{
  FramingFields framing;
  HeadFields walk(fields, len);
  HeadField field{};
  while (walk.Next(field)) {
    int32_t n = field.nameLen;
    while (n > 0 && IsBlank(field.name[n - 1]))
      --n;
    const bool blankBeforeColon = n != field.nameLen;
    if (IsName(field.name, n, "Transfer-Encoding")) {
      if (blankBeforeColon)
        framing.unreadable = true;
      else
        AddCodings(field.value, field.valueLen, framing);
    } else if (IsName(field.name, n, "Content-Length")) {
      const int64_t one = blankBeforeColon ? kMalformedLength : ContentLengthValue(field.value, field.valueLen);
      if (one == kMalformedLength || (framing.declared != kNoLength && one != framing.declared))
        framing.declared = kMalformedLength;
      else if (framing.declared != kMalformedLength)
        framing.declared = one;
    }
  }
  if (walk.Malformed())
    framing.unreadable = true;
  return framing;
}

// The framing fields of a head whose first line is its status line.
FramingFields ReadHeadFraming(const char* head, int32_t headLen)
{
  const void* statusEnd = std::memchr(head, '\n', static_cast<size_t>(headLen));
  if (statusEnd == nullptr)
    return {};
  const int32_t fieldsStart = static_cast<int32_t>(static_cast<const char*>(statusEnd) - head) + 1;
  return ReadFramingFields(head + fieldsStart, headLen - fieldsStart);
}

// The chunk's size a size line (through its LF) gives: hexadecimal digits,
// then optional blanks and ";" extensions free of control characters, then
// the line end. False for any other line, and for more than eight
// significant digits: beyond any data we can hold, and reading them as a
// number would wrap and could yield a small size.
bool ReadSizeLine(const char* line, int32_t n, int64_t& size)
{
  const int32_t end = ContentLength(line, n);
  int32_t i = 0;
  while (i < end && IsHexDigit(line[i]))
    ++i;
  if (i == 0)
    return false;
  int32_t leadingZeros = 0;
  while (leadingZeros < i && line[leadingZeros] == '0')
    ++leadingZeros;
  if (i - leadingZeros > 8)
    return false;
  size = HexToInt64(line, i);
  while (i < end && IsBlank(line[i]))
    ++i;
  if (i == end)
    return true;
  if (line[i] != ';')
    return false;
  for (; i < end; ++i) {
    if (IsControl(line[i]) && line[i] != '\t')
      return false;
  }
  return true;
}

}  // namespace

int32_t HttpChunkReader::NextLine(const char* raw, int32_t len)
{
  const void* lf = std::memchr(raw + scan_, '\n', static_cast<size_t>(len - scan_));
  if (lf == nullptr) {
    scan_ = len;
    return len - pos_ >= kHttpChunkLineMax ? -1 : 0;
  }
  const int32_t n = static_cast<int32_t>(static_cast<const char*>(lf) - (raw + pos_)) + 1;
  return n > kHttpChunkLineMax ? -1 : n;
}

HttpChunkReader::Result HttpChunkReader::Read(const char* raw, int32_t len)
{
  for (;;) {
    switch (state_) {
      case kSizeLine: {
        const int32_t n = NextLine(raw, len);
        if (n <= 0)
          return n < 0 ? Fail() : kMore;
        int64_t size = 0;
        if (!ReadSizeLine(raw + pos_, n, size))
          return Fail();
        pos_ = scan_ = pos_ + n;
        if (size > static_cast<int64_t>(capacity_) - out_)
          return Fail();
        left_ = size;
        state_ = size == 0 ? kTrailers : kData;
        break;
      }
      case kData: {
        const int64_t here = left_ < len - pos_ ? left_ : len - pos_;
        if (here > 0) {
          // Each chunk's bytes stand behind at least its size line, so the
          // output never overtakes them when both share one buffer.
          std::memmove(dst_ + out_, raw + pos_, static_cast<size_t>(here));
          out_ += static_cast<int32_t>(here);
          pos_ += static_cast<int32_t>(here);
          left_ -= here;
        }
        if (left_ > 0)
          return kMore;
        state_ = kDataEnd;
        break;
      }
      case kDataEnd: {
        if (pos_ >= len)
          return kMore;
        if (raw[pos_] == '\r') {
          if (pos_ + 1 >= len)
            return kMore;
          if (raw[pos_ + 1] != '\n')
            return Fail();
          ++pos_;
        } else if (raw[pos_] != '\n') {
          return Fail();
        }
        scan_ = ++pos_;
        state_ = kSizeLine;
        break;
      }
      case kTrailers: {
        const int32_t n = NextLine(raw, len);
        if (n <= 0)
          return n < 0 ? Fail() : kMore;
        const bool empty = IsEmptyLine(raw + pos_, n);
        pos_ = scan_ = pos_ + n;
        if (empty) {
          state_ = kDone;
          return kWhole;
        }
        break;
      }
      case kDone:
        return kWhole;
      case kBroken:
        return kFailed;
    }
  }
}

HttpReplyReader::Result HttpReplyReader::Read(const char* raw, int32_t len)
{
  switch (state_) {
    case kHead:
      return ReadHead(raw, len);
    case kDeclared:
      return Framed(raw, len);
    case kToTheEnd:
      return kMore;
    case kChunked:
      switch (chunks_.Read(raw, len)) {
        case HttpChunkReader::kMore:
          return kMore;
        case HttpChunkReader::kWhole:
          return Whole(chunks_.Written(), chunks_.End());
        case HttpChunkReader::kFailed:
          break;
      }
      return Fail();
    case kDone:
      return kWhole;
    case kBroken:
      break;
  }
  return kFailed;
}

HttpReplyReader::Result HttpReplyReader::ReadHead(const char* raw, int32_t len)
{
  for (;;) {
    const void* lf = std::memchr(raw + scan_, '\n', static_cast<size_t>(len - scan_));
    if (lf == nullptr) {
      scan_ = len;
      return kMore;
    }
    const int32_t lineStart = lineStart_;
    const int32_t lineEnd = static_cast<int32_t>(static_cast<const char*>(lf) - raw) + 1;
    lineStart_ = scan_ = lineEnd;
    if (lineStart == headStart_) {
      // Without a status line there is no telling a head from a body; a
      // switch of protocols was never asked for.
      status_ = StatusCode(raw + lineStart, lineEnd - lineStart);
      if (status_ < 0 || status_ == kSwitchingProtocols)
        return Fail();
      continue;
    }
    if (!IsEmptyLine(raw + lineStart, lineEnd - lineStart))
      continue;
    // An interim head (100 Continue, 102, 103) may come even unasked before
    // the reply's own, and frames nothing.
    if (status_ >= 100 && status_ <= 199) {
      headStart_ = lineEnd;
      continue;
    }
    bodyStart_ = lineEnd;
    break;
  }
  // Nothing follows these heads, whatever their fields say.
  if (status_ == kNoContent || status_ == kNotModified)
    return Whole(0, bodyStart_);
  const FramingFields framing = ReadHeadFraming(raw + headStart_, bodyStart_ - headStart_);
  if (framing.unreadable)
    return Fail();
  if (framing.codings > 0) {
    // We ask for no coding and can undo none but the chunks: a body still
    // coded otherwise is no answer.
    if (framing.codings != 1 || !framing.lastChunked)
      return Fail();
    state_ = kChunked;
    chunks_.Start(bodyStart_);
    return Read(raw, len);
  }
  if (framing.declared == kMalformedLength)
    return Fail();
  if (framing.declared == kNoLength) {
    // Only the peer's close or silence ends it.
    state_ = kToTheEnd;
    return kMore;
  }
  state_ = kDeclared;
  declared_ = framing.declared;
  return Framed(raw, len);
}

HttpReplyReader::Result HttpReplyReader::Framed(const char* raw, int32_t len)
{
  // A declared length is the body: bytes past it are not part of it.
  if (len - bodyStart_ < declared_)
    return kMore;
  return Whole(MoveBody(raw, declared_), static_cast<int32_t>(bodyStart_ + declared_));
}

HttpReplyReader::Result HttpReplyReader::Whole(int32_t body, int32_t end)
{
  state_ = kDone;
  body_ = body;
  end_ = end;
  return kWhole;
}

int32_t HttpReplyReader::MoveBody(const char* raw, int64_t length)
{
  if (length < 1 || length >= capacity_)
    return 0;
  std::memmove(dst_, raw + bodyStart_, static_cast<size_t>(length));
  return static_cast<int32_t>(length);
}

int32_t HttpReplyReader::AtEnd(const char* raw, int32_t len)
{
  switch (state_) {
    case kToTheEnd:
      Whole(MoveBody(raw, len - bodyStart_), len);
      break;
    case kChunked: {
      // A body whose last chunk came is whole without its trailers.
      const int32_t n = chunks_.AtEnd();
      if (n < 0)
        Fail();
      else
        Whole(n, len);
      break;
    }
    case kDone:
      break;
    default:
      Fail();
      break;
  }
  return body_;
}

int32_t GetReplyBody(const char* raw, int32_t len, char* dst, int32_t capacity)
{
  if (raw == nullptr || dst == nullptr || len < 1 || capacity < 1)
    return 0;
  // The bytes end at len: a reply its framing has not ended ends there.
  HttpReplyReader reader(dst, capacity);
  return reader.Read(raw, len) == HttpReplyReader::kFailed ? 0 : reader.AtEnd(raw, len);
}

bool IsChunkedReply(const char* head, int32_t headLen)
{
  if (head == nullptr || headLen < 1)
    return false;
  const FramingFields framing = ReadHeadFraming(head, headLen);
  return framing.codings == 1 && framing.lastChunked;
}

int32_t DecodeChunkedBody(const char* src, int32_t len, char* dst, int32_t capacity)
{
  if (src == nullptr || dst == nullptr || len < 1 || capacity < 1)
    return 0;
  HttpChunkReader reader(dst, capacity);
  if (reader.Read(src, len) == HttpChunkReader::kFailed)
    return 0;
  // Only the last chunk makes the body whole; a body cut before it is none.
  const int32_t n = reader.AtEnd();
  return n < 0 ? 0 : n;
}

}  // namespace qv
