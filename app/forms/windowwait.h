// Waits on a window's thread that leave the window alive: a request made
// there, and a pause between two tries, let the window's messages through
// while they wait and end as soon as the window they serve is closed or the
// program closes.
#pragma once
#include <cstdint>
#include <functional>

namespace qv {

// The stop of a request made on a window's thread (HttpLimits::Stop). The
// request asks it every kHttpStopCheckMs while it connects or waits; each
// time it lets the window's messages through, then answers whether the
// request must end: `closed` says that the window it serves was closed (may
// be empty), or the program is closing. Once it has answered true it lets
// no more messages through.
std::function<bool()> WindowRequestStop(std::function<bool()> closed);

// Waits `ms` on the window's thread in slices of kHttpStopCheckMs, letting
// the window's messages through before each; false when it ended early
// because the window was closed or the program is closing.
bool PauseWithMessages(uint32_t ms, const std::function<bool()>& closed);

// Marks a handler that waits as running for as long as it runs, also when
// it ends in an exception, so that a message handled meanwhile can see it
// and start nothing that would run beside it.
class TRunningScope {
 public:
  explicit TRunningScope(bool& running) : running_(running) { running_ = true; }
  ~TRunningScope() { running_ = false; }
  TRunningScope(const TRunningScope&) = delete;
  TRunningScope& operator=(const TRunningScope&) = delete;

 private:
  bool& running_;
};

}  // namespace qv
