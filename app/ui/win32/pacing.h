// The pacing of long work inside a message handler: the work pumps the queue
// between its steps, and the updates of its windows are spaced so that they
// take only a small part of its time.
#pragma once
#include <windows.h>

#include <atomic>
#include <functional>
#include <vector>

namespace qv::ui::win32 {

class HandlerPacing {
 public:
  // `beforeLook`: runs before the queue is looked at (the backend hands the
  // gathered places of windowless controls to their windows there).
  explicit HandlerPacing(std::function<void()> beforeLook) : beforeLook_(std::move(beforeLook)) {}
  // A message of a loop (RunLoop, RunModal): anything that pumps while it is
  // handled is work inside a handler.
  void DispatchLoopMessage(MSG& msg);
  // This program posted a message to its queue (from any thread).
  void Posted() { ++posted_; }
  // One pump of long work (Application.ProcessMessages).
  void Pump();
  // The syncs held back: their time has come, or the work is over.
  void FlushDeferredSyncs();

 private:
  void DispatchTimed(MSG& msg);

  std::function<void()> beforeLook_;
  // Messages of the loops being handled now.
  int handlerDepth_ = 0;
  // Messages this program posted, and as last seen.
  std::atomic<unsigned> posted_{0};
  unsigned postedSeen_ = 0;
  double lastLook_ = 0;
  std::vector<HWND> deferredSyncs_;
  double nextBusySync_ = 0;
  double updateCost_ = 0;
  double lastPump_ = -1e9;
  double pumpingSince_ = 0;
};

}  // namespace qv::ui::win32
