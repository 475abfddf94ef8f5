#include "platform/socket.h"

#include <atomic>

namespace qv::platform {

namespace {
std::atomic<Sockets*> gInstalled{nullptr};
}

Sockets& TheSockets()
{
  Sockets* installed = gInstalled.load(std::memory_order_acquire);
  return installed ? *installed : SystemSockets();
}

void InstallSockets(Sockets* sockets)
{
  gInstalled.store(sockets, std::memory_order_release);
}

}  // namespace qv::platform
