// The help tickets the service knows and their states: the ticket-state
// request of help.php and a control request that lets tests register tickets
// and move their states.
#pragma once
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "http_server.h"

namespace qvs {

// Tickets in the order they were first registered, each with its state as
// text (sent as it is kept, so a test can also make the service send a
// malformed one).
class TicketStates {
 public:
  // Registers the ticket, or sets the state of a known one.
  void Set(const std::string& ticket, const std::string& state);
  // False when the ticket is not known (names compared exactly).
  bool Get(const std::string& ticket, std::string& state) const;

 private:
  mutable std::mutex lock_;
  std::vector<std::pair<std::string, std::string>> tickets_;
};

// Largest ticket-state body the service sends: the program reads the reply
// into 10,240 bytes, head included.
inline constexpr size_t kTicketReplyLimit = 9216;

// The reply to a ticket list ("T1,T2,..."): one TicketItem per known ticket,
// in list order, its TicketMd5 spelled as asked.
std::string TicketStateReply(const TicketStates& states, const std::string& ticketList);

// help.php?intOpt=3&strTKL=...
void AddHelpTickets(Router& router, TicketStates& states);
// /_control/ticket?ticket=T&state=N (state 0 when absent; both percent-decoded).
void AddTicketControls(Router& router, TicketStates& states);

}  // namespace qvs
