#include "ui/win32/pacing.h"

#include <algorithm>

#include "ui/win32/backend.h"

namespace qv::ui::win32 {

namespace {

// Pumps closer than this belong to one piece of work.
constexpr double kPumpGapMs = 100;
// For this long a piece of work shows every step.
constexpr double kShowEveryStepMs = 50;
// Then the queue is looked at this often, unless this program posted to it:
// an empty look costs a few trips to the window server (under wine more
// than a device read), and input waiting that long goes unnoticed.
constexpr double kCheckEveryMs = 2;
// Once longer, an update may start only after this many times the last
// update's cost has passed: updates take at most about a ninth of the time.
constexpr double kUpdateSpacing = 8;

double Millis()
{
  static const double perMs = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return static_cast<double>(f.QuadPart) / 1000.0;
  }();
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return static_cast<double>(now.QuadPart) / perMs;
}

}  // namespace

void HandlerPacing::DispatchLoopMessage(MSG& msg)
{
  ++handlerDepth_;
  TranslateMessage(&msg);
  DispatchMessageW(&msg);
  --handlerDepth_;
}

// Bringing the windows up to date (a sync and the paints after it) can cost
// more than a step of the work: under wine a list view's count change alone
// takes milliseconds once it has a scroll bar. So once work has pumped for a
// while, syncs are held back until their time has come; short work shows
// every step. Only the drawing waits, never the work's own state.
void HandlerPacing::Pump()
{
  const double now = Millis();
  if (now - lastPump_ > kPumpGapMs)
    pumpingSince_ = now;
  lastPump_ = now;
  // Only work inside a handler: the message loop brings everything up to
  // date once it is over.
  const bool steady = handlerDepth_ > 0 && now - pumpingSince_ > kShowEveryStepMs;
  const unsigned posted = posted_.load();
  const bool look = !steady || posted != postedSeen_ || now - lastLook_ >= kCheckEveryMs;
  if (look) {
    lastLook_ = now;
    postedSeen_ = posted;
    beforeLook_();
  }
  MSG msg;
  while (look && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      PostQuitMessage(static_cast<int>(msg.wParam));
      break;
    }
    if (msg.message == kSyncMessage && steady && Millis() < nextBusySync_) {
      if (std::find(deferredSyncs_.begin(), deferredSyncs_.end(), msg.hwnd) == deferredSyncs_.end())
        deferredSyncs_.push_back(msg.hwnd);
      continue;
    }
    DispatchTimed(msg);
  }
  if (!deferredSyncs_.empty() && Millis() >= nextBusySync_)
    FlushDeferredSyncs();
}

// A sync starts an update; its cost (the sync and the paints up to the next
// sync) sets when the next may run.
void HandlerPacing::DispatchTimed(MSG& msg)
{
  const bool sync = msg.message == kSyncMessage;
  const bool update = sync || msg.message == WM_PAINT;
  const double t0 = update ? Millis() : 0;
  if (sync)
    updateCost_ = 0;
  TranslateMessage(&msg);
  DispatchMessageW(&msg);
  if (update) {
    const double t1 = Millis();
    updateCost_ += t1 - t0;
    nextBusySync_ = t1 + kUpdateSpacing * updateCost_;
  }
}

void HandlerPacing::FlushDeferredSyncs()
{
  std::vector<HWND> forms;
  forms.swap(deferredSyncs_);
  for (HWND hwnd : forms) {
    if (!IsWindow(hwnd))
      continue;
    MSG msg{hwnd, kSyncMessage, 0, 0, 0, {0, 0}};
    DispatchTimed(msg);
  }
}

}  // namespace qv::ui::win32
