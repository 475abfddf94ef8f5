#include "support/http_fake_sockets.h"

#include <cstring>

namespace qv::test {

namespace {
constexpr platform::Socket kFakeSocket = 77;
}

bool HttpScriptedSockets::ResolveHostIPv4(const char* host, char* dotted, int32_t capacity)
{
  resolvedHost = host;
  if (!resolves || capacity < 10)
    return false;
  std::memcpy(dotted, "127.0.0.1", 10);
  return true;
}

platform::Socket HttpScriptedSockets::Connect(const char* dotted, uint16_t port, int32_t,
                                              const std::function<bool()>&)
{
  connectAddress = dotted;
  connectPort = port;
  if (!connects)
    return platform::kInvalidSocket;
  ++connectCount;
  return kFakeSocket;
}

int32_t HttpScriptedSockets::Send(platform::Socket s, const char* data, int32_t length)
{
  if (s != kFakeSocket)
    return -1;
  const int call = static_cast<int>(sendSizes.size());
  sendSizes.push_back(length);
  if (call == failSendCall)
    return -1;
  sent.append(data, static_cast<size_t>(length));
  return length;
}

int32_t HttpScriptedSockets::Recv(platform::Socket s, char* buffer, int32_t capacity)
{
  ++recvCount;
  recvCapacities.push_back(capacity);
  if (s != kFakeSocket || capacity < 1)
    return -1;
  if (next_ >= pieces.size())
    return 0;
  std::string& piece = pieces[next_];
  const size_t n = piece.size() < static_cast<size_t>(capacity) ? piece.size() : static_cast<size_t>(capacity);
  std::memcpy(buffer, piece.data(), n);
  piece.erase(0, n);
  if (piece.empty())
    ++next_;
  return static_cast<int32_t>(n);
}

int32_t HttpScriptedSockets::WaitReadable(platform::Socket, int32_t)
{
  return (next_ >= pieces.size() && silentAfterPieces) ? 0 : 1;
}

void HttpScriptedSockets::Close(platform::Socket)
{
  ++closeCount;
}

}  // namespace qv::test
