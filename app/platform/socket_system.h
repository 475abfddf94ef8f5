// The operating system's socket calls behind the system Sockets; one
// definition per system (posix/socket.cpp, win32/socket.cpp).
#pragma once
#include <cstdint>
#include <functional>

#include "platform/socket.h"

namespace qv::platform {

bool SysStartSockets();
void SysStopSockets();
bool SysResolveHostIPv4(const char* host, char* dotted, int32_t capacity);
// Waits for the connection in slices of Sockets::kStopCheckMs when `stopped`
// is given, and gives up when it answers true.
Socket SysConnectTcp(const char* dotted, uint16_t port, int32_t timeoutMs, const std::function<bool()>& stopped);
int32_t SysSendSome(Socket s, const char* data, int32_t length);
int32_t SysRecvSome(Socket s, char* buffer, int32_t capacity);
int32_t SysRecvIfReady(Socket s, char* buffer, int32_t capacity);
int32_t SysWaitReadableMs(Socket s, int32_t ms);
void SysCloseSocket(Socket s);

}  // namespace qv::platform
