// Any URL: ParseUrl, GetUrlPath and the request built from them stay inside
// their areas, and what they report is consistent; a request goes out only
// with its whole target. The request goes to an in-memory socket layer whose
// reply is the rest of the input.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/http.h"
#include "core/httpaddress.h"
#include "platform/platform.h"

namespace {

class MemorySockets final : public qv::platform::Sockets {
 public:
  std::string sent;
  std::string reply;
  size_t offset = 0;

  bool ResolveHostIPv4(const char* host, char* dotted, int32_t capacity) override
  {
    if (std::strlen(host) > 511 || capacity < 10)
      __builtin_trap();
    std::memcpy(dotted, "127.0.0.1", 10);
    return true;
  }
  qv::platform::Socket Connect(const char*, uint16_t port, int32_t, const std::function<bool()>&) override
  {
    if (port == 0)
      __builtin_trap();
    return 5;
  }
  int32_t Send(qv::platform::Socket, const char* data, int32_t length) override
  {
    if (length <= 0 || length > 4096)
      __builtin_trap();
    sent.append(data, static_cast<size_t>(length));
    return length;
  }
  int32_t Recv(qv::platform::Socket, char* buffer, int32_t capacity) override
  {
    if (offset >= reply.size())
      return 0;
    size_t n = reply.size() - offset;
    if (n > static_cast<size_t>(capacity))
      n = static_cast<size_t>(capacity);
    if (n > 1500)  // several pieces
      n = 1500;
    std::memcpy(buffer, reply.data() + offset, n);
    offset += n;
    return static_cast<int32_t>(n);
  }
  int32_t WaitReadable(qv::platform::Socket, int32_t) override { return 1; }
  void Close(qv::platform::Socket) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size < 2)
    return 0;
  const size_t urlSize = std::min<size_t>(size - 2, (static_cast<size_t>(data[0]) << 8 | data[1]) % 6000);
  const char* url = reinterpret_cast<const char*>(data + 2);
  const auto urlLen = static_cast<int32_t>(urlSize);

  // Exact-size heap areas: any write past them is caught.
  std::vector<char> host(511);
  std::vector<char> scheme(127);
  int32_t hostLen = 511, schemeLen = -1, port = -1;
  const bool ok = qv::ParseUrl(url, urlLen, host.data(), hostLen, scheme.data(), 127, schemeLen, port);
  if (schemeLen < 0 || schemeLen > 127)
    __builtin_trap();
  if (ok && (hostLen < 1 || hostLen > 511 || port < 1 || port > 65535))
    __builtin_trap();
  if (!ok && hostLen != 0)
    __builtin_trap();

  std::vector<char> target(qv::kHttpTargetMax);
  const int32_t t = qv::GetUrlPath(url, urlLen, target.data(), qv::kHttpTargetMax);
  if (t < 0 || t > qv::kHttpTargetMax || (t > 0 && target[0] != '/'))
    __builtin_trap();
  // A target is never cut: 0 only for one that does not fit, and then the
  // URL is longer than the area.
  if (t == 0 && urlLen <= qv::kHttpTargetMax)
    __builtin_trap();

  MemorySockets sockets;
  sockets.reply.assign(url + urlSize, size - 2 - urlSize);
  qv::platform::ThePlatform().Sockets = &sockets;
  std::vector<char> reply(3000);
  const int32_t n = qv::SendHttpRequest(url, urlLen, url, urlLen, reply.data(), 3000, 1, 1 + (data[1] & 1));
  qv::platform::ThePlatform().Sockets = nullptr;
  const bool sendable = ok && t > 0;
  if (n < 0 || n >= 3000 || (sendable != !sockets.sent.empty()))
    __builtin_trap();
  if (sendable) {
    const std::string expectedStart = (data[1] & 1) ? "POST " : "GET ";
    if (sockets.sent.compare(0, expectedStart.size() + static_cast<size_t>(t),
                             expectedStart + std::string(target.data(), static_cast<size_t>(t))) != 0)
      __builtin_trap();
    if (sockets.sent.find("\r\nHost: " + std::string(host.data(), static_cast<size_t>(hostLen))) == std::string::npos)
      __builtin_trap();
  }
  return 0;
}
