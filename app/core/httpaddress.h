// Where a request goes: the reading of a URL into its host, port and request
// target, as the HTTP client sends them. Pure functions on text; nothing
// here touches a socket.
#pragma once
#include <cstdint>

namespace qv {

// The longest request target (path and query) a request carries. A URL with
// a longer one fails the request before anything is sent: a target is never
// cut, so callers that build long queries keep them within this.
inline constexpr int32_t kHttpTargetMax = 2047;
inline constexpr int32_t kHttpDefaultPort = 80;
inline constexpr int32_t kHttpHostArea = 512;

// A URL is read as URLs are read: an optional scheme before "://", then the
// authority (a host, or a host, a colon and a port), which ends at the first
// "/", "?" or "#", then an optional path, an optional query from its "?",
// and a fragment from "#", which is never sent.
// hostLen holds the host capacity on entry and the host length on return.
// The port is 80 unless the authority names one (1..65535).
bool ParseUrl(const char* url, int32_t urlLen, char* host, int32_t& hostLen, char* scheme, int32_t schemeCapacity,
              int32_t& schemeLen, int32_t& port);
bool ParseHostAndPort(const char* text, int32_t len, char* host, int32_t& hostLen, int32_t& port);
// The request target: the URL's path ("/" when it has none) followed by its
// query; the length (at least 1),
// or 0 when the capacity is below 1 or the target is longer than the
// capacity (it is never cut).
int32_t GetUrlPath(const char* url, int32_t urlLen, char* target, int32_t capacity);

// Host, port and target of a URL, as every request needs them.
struct HttpAddress {
  char host[kHttpHostArea] = {};
  int32_t hostLen = 0;
  int32_t port = kHttpDefaultPort;
  char target[kHttpTargetMax + 1] = {};
  int32_t targetLen = 0;
};

// False when the URL has no valid authority or its target does not fit.
bool ReadHttpAddress(const char* url, int32_t urlLen, HttpAddress& address);

}  // namespace qv
