/*
 * Tests ParseUrl and GetUrlPath from table rows. Each row's URL is parsed into fixed host and
 * scheme buffers, and the result, host, port and scheme are compared with the row. Where the row
 * gives a target, GetUrlPath extracts the path and query separately. Further loops pin the host
 * limit at 511 bytes and show that an overlong scheme is skipped without failing the parse. The
 * second test covers targets alone, including one that does not fit its destination.
 */
#include "core/httpaddress.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace qv {
namespace {

// One parse expectation. Host, port and scheme are compared only when valid is true, and a null
// target means GetUrlPath is not tried for that URL.
struct UrlCase {
  const char* url;
  bool valid;
  const char* host;
  int32_t port;
  const char* scheme;
  const char* target;
};

TEST(HttpUrl, HostPortSchemeAndTarget)
{
  // 511 bytes is the most the host buffer below takes with hostLen set to 511; 512 is one over and
  // must be refused.
  const std::string longHost(511, 'h');
  const std::string tooLongHost(512, 'h');
  const std::string longScheme(128, 's');
  // Leading zeros in "host:00080/" still read as 80, while 0, 65536, a sign, a letter or a second
  // colon fail. Without a path the target is still "/", and "host#f" drops its fragment.
  const UrlCase cases[] = {
      {"http://host", true, "host", 80, "http", "/"},
      {"http://host:8080/x", true, "host", 8080, "http", "/x"},
      {"http://host:80/x", true, "host", 80, "http", "/x"},
      {"scheme://host/a/b?x=1", true, "host", 80, "scheme", "/a/b?x=1"},
      {"https://host:8443/a?b=c", true, "host", 8443, "https", "/a?b=c"},
      {"http://host?x=1", true, "host", 80, "http", "/?x=1"},
      {"host?x=1/y", true, "host", 80, "", "/?x=1/y"},
      {"host#f", true, "host", 80, "", "/"},
      {"host", true, "host", 80, "", "/"},
      {"host/", true, "host", 80, "", "/"},
      {"host:81/p", true, "host", 81, "", "/p"},
      {"host:65535", true, "host", 65535, "", "/"},
      {"host:00080/", true, "host", 80, "", "/"},
      {"host:1", true, "host", 1, "", "/"},
      {"/path", false, "", 80, "", nullptr},
      {"http://", false, "", 80, "http", nullptr},
      {"http:///x", false, "", 80, "http", nullptr},
      {"http://:8080/x", false, "", 80, "http", nullptr},
      {"host:0", false, "", 80, "", nullptr},
      {"host:65536", false, "", 80, "", nullptr},
      {"host:123456", false, "", 80, "", nullptr},
      {"host:8a", false, "", 80, "", nullptr},
      {"host:", false, "", 80, "", nullptr},
      {"host:-1", false, "", 80, "", nullptr},
      {"a:1:2", false, "", 80, "", nullptr},
      {"http:/", false, "", 80, "", nullptr},
  };
  for (const UrlCase& c : cases) {
    SCOPED_TRACE(c.url);
    char host[512] = {};
    char scheme[128] = {};
    // hostLen goes in as the host capacity and is read back as the host's length. schemeLen and
    // port start at -5 so an output left unset cannot pass as a match.
    int32_t hostLen = 511;
    int32_t schemeLen = -5;
    int32_t port = -5;
    const bool ok = ParseUrl(c.url, static_cast<int32_t>(std::strlen(c.url)), host, hostLen, scheme, 127, schemeLen,
                             port);
    EXPECT_EQ(ok, c.valid);
    if (c.valid) {
      EXPECT_EQ(std::string(host, static_cast<size_t>(hostLen)), c.host);
      EXPECT_EQ(port, c.port);
      EXPECT_EQ(std::string(scheme, static_cast<size_t>(schemeLen)), c.scheme);
    }
    if (c.target != nullptr) {
      char target[2048] = {};
      const int32_t n = GetUrlPath(c.url, static_cast<int32_t>(std::strlen(c.url)), target, 2047);
      EXPECT_EQ(std::string(target, static_cast<size_t>(n)), c.target);
    }
  }

  for (const auto& [url, valid] :
       {std::pair{"http://" + longHost + "/x", true}, std::pair{"http://" + tooLongHost + "/x", false},
        std::pair{longHost + ":90", true}, std::pair{tooLongHost + ":90", false}}) {
    char host[512] = {};
    char scheme[128] = {};
    int32_t hostLen = 511, schemeLen = 0, port = 0;
    EXPECT_EQ(ParseUrl(url.data(), static_cast<int32_t>(url.size()), host, hostLen, scheme, 127, schemeLen, port),
              valid)
        << url.size();
  }

  // A scheme of 128 characters is read past but not kept.
  const std::string url = longScheme + "://host:9/x";
  char host[512] = {};
  char scheme[128] = {};
  int32_t hostLen = 511, schemeLen = 0, port = 0;
  ASSERT_TRUE(ParseUrl(url.data(), static_cast<int32_t>(url.size()), host, hostLen, scheme, 127, schemeLen, port));
  // schemeLen stays at its starting 0, yet the host and port after the scheme are still read.
  EXPECT_EQ(schemeLen, 0);
  EXPECT_EQ(std::string(host, static_cast<size_t>(hostLen)), "host");
  EXPECT_EQ(port, 9);
}

TEST(HttpUrl, TargetIsThePathAndTheQueryNeverCut)
{
  struct {
    const char* url;
    const char* target;
  } cases[] = {{"h//", "//"},       {"http://h//x/y", "//x/y"}, {"http://h/", "/"},
               {"h/a//b", "/a//b"}, {"h/p?q#f", "/p?q"},        {"http://h#f?x", "/"}};
  for (const auto& c : cases) {
    char target[64] = {};
    const int32_t n = GetUrlPath(c.url, static_cast<int32_t>(std::strlen(c.url)), target, 63);
    EXPECT_EQ(std::string(target, static_cast<size_t>(n)), c.target) << c.url;
  }
  // A target longer than the capacity gives 0 and leaves the area alone.
  for (const auto& [targetSize, capacity, result] : {std::tuple{size_t{2047}, 2047, 2047},
                                                     {size_t{2048}, 2047, 0},
                                                     {size_t{3001}, 2047, 0},
                                                     {size_t{4}, 4, 4},
                                                     {size_t{5}, 4, 0},
                                                     {size_t{1}, 1, 1}}) {
    SCOPED_TRACE(targetSize);
    // A slash and targetSize-1 letters make a target of exactly targetSize bytes; with capacity
    // 2047, 2047 fits and 2048 gives 0.
    const std::string target = "/" + std::string(targetSize - 1, 'p');
    const std::string url = "http://h" + target;
    // One byte more than the capacity, all set to a fill byte, so any write at or past the
    // capacity shows up at index capacity.
    std::vector<char> area(static_cast<size_t>(capacity) + 1, '\x5A');
    const int32_t n = GetUrlPath(url.data(), static_cast<int32_t>(url.size()), area.data(), capacity);
    EXPECT_EQ(n, result);
    if (result > 0) {
      EXPECT_EQ(std::string(area.data(), static_cast<size_t>(n)), target);
    } else {
      EXPECT_EQ(std::string(area.data(), area.size()), std::string(area.size(), '\x5A'));
    }
    EXPECT_EQ(area.back(), '\x5A');
  }
  char small[4] = {};
  // A zero capacity gives 0 even for a two-byte target.
  EXPECT_EQ(GetUrlPath("h/a", 3, small, 0), 0);
}

}  // namespace
}  // namespace qv
