/*
 * Reads a URL's text into the host, port and request target a request is sent to. SplitUrl finds
 * where the scheme, authority, path and query lie in one pass. ParseUrl copies the scheme and
 * hands the authority to ParseHostAndPort for the host and port. GetUrlPath copies the path and
 * query as one target. ReadHttpAddress chains ParseUrl and then GetUrlPath into an HttpAddress,
 * and fails if either part fails.
 */
#include "core/httpaddress.h"

#include <cstring>

namespace qv {

namespace {

// A scheme of 128 characters or more is not copied, but the URL is still read.
constexpr int32_t kSchemeArea = 128;

bool EndsAuthority(char c)
{
  return c == '/' || c == '?' || c == '#';
}

// Where the parts of a URL lie, read as URLs are read: a scheme before a
// "://" that comes before any "/", "?" or "#"; the authority up to the first
// "/", "?" or "#" after it; the path up to "?" or "#"; the query from its
// "?" up to "#". The fragment is never sent.
struct UrlParts {
  int32_t schemeEnd = -1;  // -1: no scheme
  int32_t authStart = 0;
  int32_t authEnd = 0;
  int32_t queryStart = 0;  // the "?" of the query, or the end of the path
  int32_t queryEnd = 0;
};

UrlParts SplitUrl(const char* url, int32_t len)
{
  UrlParts p;
  int32_t i = 0;
  while (i < len && !EndsAuthority(url[i]))
    ++i;
  if (i >= 1 && i + 1 < len && url[i - 1] == ':' && url[i] == '/' && url[i + 1] == '/') {
    p.schemeEnd = i - 1;
    p.authStart = i + 2;
    i = p.authStart;
    while (i < len && !EndsAuthority(url[i]))
      ++i;
  }
  p.authEnd = i;
  while (i < len && url[i] != '?' && url[i] != '#')
    ++i;
  p.queryStart = i;
  if (i < len && url[i] == '?') {
    while (i < len && url[i] != '#')
      ++i;
  }
  p.queryEnd = i;
  return p;
}

}  // namespace

bool ParseHostAndPort(const char* text, int32_t len, char* host, int32_t& hostLen, int32_t& port)
{
  // On entry hostLen is the room in host; it is reset so every failure returns length 0.
  const int32_t hostCapacity = hostLen;
  port = kHttpDefaultPort;
  hostLen = 0;
  if (text == nullptr || host == nullptr || len < 1)
    return false;
  // The first colon splits name from port. In "h:80:1" the digits "80:1" hold a colon, so the text
  // fails.
  const void* colonAt = std::memchr(text, ':', static_cast<size_t>(len));
  int32_t nameLen = len;
  int32_t portValue = kHttpDefaultPort;
  if (colonAt != nullptr) {
    nameLen = static_cast<int32_t>(static_cast<const char*>(colonAt) - text);
    const char* digits = text + nameLen + 1;
    const int32_t digitCount = len - nameLen - 1;
    // At most five digits keeps the value below 100000, so it cannot overflow before the range
    // check.
    if (digitCount < 1 || digitCount > 5)
      return false;
    portValue = 0;
    for (int32_t i = 0; i < digitCount; ++i) {
      if (digits[i] < '0' || digits[i] > '9')
        return false;
      portValue = portValue * 10 + (digits[i] - '0');
    }
    if (portValue < 1 || portValue > 65535)
      return false;
  }
  if (nameLen < 1 || nameLen > kHttpHostArea - 1 || nameLen > hostCapacity)
    return false;
  std::memcpy(host, text, static_cast<size_t>(nameLen));
  hostLen = nameLen;
  port = portValue;
  return true;
}

bool ParseUrl(const char* url, int32_t urlLen, char* host, int32_t& hostLen, char* scheme, int32_t schemeCapacity,
              int32_t& schemeLen, int32_t& port)
{
  port = kHttpDefaultPort;
  schemeLen = 0;
  if (url == nullptr || urlLen < 1) {
    hostLen = 0;
    return false;
  }
  const UrlParts parts = SplitUrl(url, urlLen);
  if (parts.schemeEnd >= 0) {
    // A scheme that does not fit leaves schemeLen at 0 without failing the URL.
    if (parts.schemeEnd >= 1 && parts.schemeEnd <= kSchemeArea - 1 && parts.schemeEnd <= schemeCapacity &&
        scheme != nullptr) {
      std::memcpy(scheme, url, static_cast<size_t>(parts.schemeEnd));
      schemeLen = parts.schemeEnd;
    }
  } else if (url[0] == '/') {
    hostLen = 0;
    return false;
  }
  return ParseHostAndPort(url + parts.authStart, parts.authEnd - parts.authStart, host, hostLen, port);
}

int32_t GetUrlPath(const char* url, int32_t urlLen, char* target, int32_t capacity)
{
  if (target == nullptr || capacity < 1)
    return 0;
  const UrlParts parts = url != nullptr && urlLen > 0 ? SplitUrl(url, urlLen) : UrlParts{};
  const int32_t pathLen = parts.queryStart - parts.authEnd;
  const int32_t queryLen = parts.queryEnd - parts.queryStart;
  // A cut target would ask for something else than the caller meant.
  if (static_cast<int64_t>(pathLen > 0 ? pathLen : 1) + queryLen > capacity)
    return 0;
  int32_t n = 0;
  if (pathLen > 0) {
    std::memcpy(target, url + parts.authEnd, static_cast<size_t>(pathLen));
    n = pathLen;
  } else {
    target[n++] = '/';
  }
  if (queryLen > 0)
    std::memcpy(target + n, url + parts.queryStart, static_cast<size_t>(queryLen));
  return n + queryLen;
}

bool ReadHttpAddress(const char* url, int32_t urlLen, HttpAddress& address)
{
  char scheme[kSchemeArea] = {};
  int32_t schemeLen = 0;
  // The host capacity is one below the array's size.
  address.hostLen = kHttpHostArea - 1;
  if (!ParseUrl(url, urlLen, address.host, address.hostLen, scheme, kSchemeArea - 1, schemeLen, address.port))
    return false;
  // Nothing is sent when this is 0, meaning the target was longer than kHttpTargetMax.
  address.targetLen = GetUrlPath(url, urlLen, address.target, kHttpTargetMax);
  return address.targetLen >= 1;
}

}  // namespace qv
