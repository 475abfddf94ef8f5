/*
 * Waits on a window's thread; each check covers the program closing and the optional closed
 * callback, around a pass of message processing.
 */
#include "forms/windowwait.h"

#include <utility>

#include "core/http.h"
#include "platform/process.h"
#include "ui/forms.h"

namespace qv {

namespace {

bool Ended(const std::function<bool()>& closed)
{
  return ui::Application().Closing() || (closed && closed());
}

}  // namespace

std::function<bool()> WindowRequestStop(std::function<bool()> closed)
{
  return [closed = std::move(closed)] {
    if (Ended(closed)) return true;
    ui::Application().ProcessMessages();
    return Ended(closed);
  };
}

bool PauseWithMessages(uint32_t ms, const std::function<bool()>& closed)
{
  constexpr uint32_t kSliceMs = kHttpStopCheckMs;
  // With ms 0 the loop is skipped and only the final check runs.
  for (uint32_t waited = 0; waited < ms; waited += kSliceMs) {
    ui::Application().ProcessMessages();
    if (Ended(closed)) return false;
    // The last slice sleeps only the remainder, so the total sleep never exceeds ms.
    const uint32_t left = ms - waited;
    platform::TheProcess().Sleep(left < kSliceMs ? left : kSliceMs);
  }
  return !Ended(closed);
}

}  // namespace qv
