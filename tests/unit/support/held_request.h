// A request that a fake service holds in fake time (HttpPacedSockets), and
// the window's message turns while it is out: the services that hold it, and
// a watch that records each turn and runs a test's actions at their times.
#pragma once
#include <cstdint>
#include <functional>
#include <ostream>
#include <utility>
#include <vector>

#include "support/clock_fake.h"
#include "support/http_fake_sockets.h"

namespace qv::test {

// One service never answers; the other trickles its reply a byte a second,
// so that no idle timeout ends the request.
struct HeldService {
  const char* name;
  uint64_t trickleMs;
};
inline constexpr HeldService kHeldServices[] = {{"silent", 0}, {"trickling", 1000}};
// Its name, when a test is run for each.
inline void PrintTo(const HeldService& service, std::ostream* os)
{
  *os << service.name;
}
// The pace of a reply that no request's bounds let come.
inline constexpr uint64_t kHeldReplyMs = 10 * 60 * 1000;

// What ends the wait in a test: the window's own close, or the program's.
struct HeldClose {
  const char* name;
  bool program;
};
inline constexpr HeldClose kHeldCloses[] = {{"window closed", false}, {"program closing", true}};

class HeldRequestWatch {
 public:
  HeldRequestWatch(const FixedClock& clock, const HttpPacedSockets& service) : clock_(clock), service_(service) {}

  // Runs `action` at the first turn `ms` or more after the first turn that
  // saw a request out.
  void At(uint64_t ms, std::function<void()> action);
  // The same for a close: no later turn is watched.
  void CloseAt(uint64_t ms, std::function<void()> close);
  // One turn of the window's messages (call it from the backend's
  // OnProcessMessages).
  void Turn();

  // The turns watched, in ms after the first one.
  const std::vector<uint64_t>& Turns() const { return turns_; }
  // The longest time between two turns watched.
  uint64_t LongestGap() const;
  // The fake tick count when action k ran; 0 when it did not.
  uint64_t RanAt(size_t k) const { return actions_[k].ranAt; }

 private:
  struct Action {
    uint64_t ms;
    std::function<void()> run;
    bool last;
    uint64_t ranAt;
  };
  const FixedClock& clock_;
  const HttpPacedSockets& service_;
  std::vector<Action> actions_;
  std::vector<uint64_t> turns_;
  uint64_t sentAt_ = 0;
  bool ended_ = false;
};

// A service that holds every request as `kind` says, its answers made by
// `answer`, in a fake time of its own; installed for the object's lifetime,
// with a watch of the window's turns.
struct HeldRequest {
  HeldRequest(const HeldService& kind, HttpPacedSockets::Answer answer)
      : service(clock, kHeldReplyMs, std::move(answer), kind.trickleMs)
  {
  }
  FixedClock clock;
  HttpPacedSockets service;
  HttpInstallSockets install{&service};
  HeldRequestWatch watch{clock, service};
};

}  // namespace qv::test
