/*
 * Times each window turn from the first one that saw a request out, and runs each queued action
 * once, at the first turn its delay has passed; once a close has run, later turns are not watched.
 */
#include "support/held_request.h"

#include <utility>

namespace qv::test {

void HeldRequestWatch::At(uint64_t ms, std::function<void()> action)
{
  actions_.push_back(Action{ms, std::move(action), false, 0});
}

void HeldRequestWatch::CloseAt(uint64_t ms, std::function<void()> close)
{
  actions_.push_back(Action{ms, std::move(close), true, 0});
}

void HeldRequestWatch::Turn()
{
  if (ended_ || service_.requests.empty())
    return;
  const uint64_t now = clock_.ticks;
  if (turns_.empty())
    sentAt_ = now;
  turns_.push_back(now - sentAt_);
  for (Action& a : actions_) {
    if (a.ranAt != 0 || now - sentAt_ < a.ms)
      continue;
    a.ranAt = now;
    ended_ = ended_ || a.last;
    a.run();
  }
}

uint64_t HeldRequestWatch::LongestGap() const
{
  uint64_t longest = 0, last = 0;
  for (uint64_t t : turns_) {
    // Gaps count from 0, the first turn's time. For example, turns at 0, 40 and 250 give 210.
    longest = t - last > longest ? t - last : longest;
    last = t;
  }
  return longest;
}

}  // namespace qv::test
