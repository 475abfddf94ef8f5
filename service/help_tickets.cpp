/*
 * Keeps help tickets and their states in a mutex-guarded list; the control handler writes states,
 * and the help.php handler reads them through TicketStateReply.
 */
#include "help_tickets.h"

namespace qvs {

void TicketStates::Set(const std::string& ticket, const std::string& state)
{
  std::lock_guard<std::mutex> guard(lock_);
  // A linear scan: a known ticket keeps its place, and a new one goes last.
  for (auto& entry : tickets_)
    if (entry.first == ticket) {
      entry.second = state;
      return;
    }
  tickets_.emplace_back(ticket, state);
}

bool TicketStates::Get(const std::string& ticket, std::string& state) const
{
  std::lock_guard<std::mutex> guard(lock_);
  for (const auto& entry : tickets_)
    if (entry.first == ticket) {
      state = entry.second;
      return true;
    }
  return false;
}

std::string TicketStateReply(const TicketStates& states, const std::string& ticketList)
{
  static const std::string kStart = "<?xml version=\"1.0\" encoding=\"utf-8\"?><Document>";
  static const std::string kEnd = "</Document>";
  std::string body = kStart;
  size_t pos = 0;
  // Empty entries and unknown tickets add nothing, and a repeated ticket is listed each time;
  // "A,,B," tries A, an empty entry, B and another empty entry.
  while (pos <= ticketList.size()) {
    size_t comma = ticketList.find(',', pos);
    if (comma == std::string::npos)
      comma = ticketList.size();
    const std::string ticket = ticketList.substr(pos, comma - pos);
    pos = comma + 1;
    std::string state;
    if (ticket.empty() || !states.Get(ticket, state))
      continue;
    const std::string item = "<TicketItem><TicketMd5>" + ticket + "</TicketMd5><Status>" + state +
                             "</Status></TicketItem>";
    // The first item that would pass the limit ends the list, even if shorter ones follow.
    if (body.size() + item.size() + kEnd.size() > kTicketReplyLimit)
      break;
    body += item;
  }
  return body + kEnd;
}

void AddHelpTickets(Router& router, TicketStates& states)
{
  // states is held by reference, so it must outlive the router. strTKL is used as received, not
  // percent-decoded, and an empty one gets an empty Document.
  router.Add("/help.php", "3", [&states](const Request& r) {
    Reply reply;
    if (!r.HasParam("strTKL")) {
      reply.status = 400;
      reply.body = "Error";
      return reply;
    }
    reply.contentType = "text/xml";
    reply.body = TicketStateReply(states, r.Param("strTKL"));
    return reply;
  });
}

void AddTicketControls(Router& router, TicketStates& states)
{
  router.Add("/_control/ticket", "", [&states](const Request& r) {
    Reply reply;
    const std::string ticket = PercentDecode(r.Param("ticket"));
    if (ticket.empty()) {
      reply.status = 400;
      reply.body = "no ticket";
      return reply;
    }
    const std::string state = r.HasParam("state") ? PercentDecode(r.Param("state")) : "0";
    states.Set(ticket, state);
    reply.body = "ticket " + ticket + " state " + state;
    return reply;
  });
}

}  // namespace qvs
