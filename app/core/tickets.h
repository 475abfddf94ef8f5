// The ticket list: the states of the user's help requests kept in
// "helpTicket.ini" (one section per ticket with Time, Title and State), the
// refresh that asks the web service for the open ones, and the rows and links
// the ticket tab shows. Main thread only; the window clears its list and
// links before a refresh, lets its messages through while the refresh waits
// (the refresh's stop) and adds the rows this code hands it.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/inifile.h"
#include "core/types.h"

namespace qv {

inline constexpr char kHelpTicketIniName[] = "helpTicket.ini";
inline constexpr int32_t kTicketReplySize = 10240;
inline constexpr int32_t kTicketValueSize = 2048;
inline constexpr int32_t kTicketTimeoutSeconds = 9;
// The refresh runs on the window's thread: however many requests it takes
// and however slowly the peer answers, it holds the window no longer than
// this for all of them.
inline constexpr int32_t kTicketDeadlineMs = 15 * 1000;

// Ticket states as the file and the service spell them.
inline constexpr int32_t kTicketWaitForReply = 0;
inline constexpr int32_t kTicketHaveNewMsg = 1;
inline constexpr int32_t kTicketThereIsReply = 2;
inline constexpr int32_t kTicketClose = 3;

// Background of a row whose ticket has a new message, as a window colour
// value (blue 0x33, green 0xFF, red 0).
inline constexpr uint32_t kTicketNewMsgColor = 0x33FF00;
inline constexpr char kTicketLevelText[] = "Normal";
inline constexpr char kTicketLinkCaption[] = "View";
inline constexpr char kTicketLinkNamePrefix[] = "UserHelpLabel_";

// "Wait for reply", "Have New Msg", "There is a reply", "Close"; one blank for
// any other state.
const char* TicketStateText(int32_t state);
// States 0, 1 and 2 are still open and asked for at a refresh.
bool TicketStateAsked(int32_t state);
// The draw handler's test: the row's state column reads exactly "Have New Msg".
bool TicketRowHasNewMsg(const std::string& stateColumn);

// "http://" + the service host + "/" and "https://" + the web host + "/",
// from the build settings.
std::string TicketServiceBase();
std::string TicketWebBase();

// A section name with blanks and control characters removed at both ends.
std::string TrimTicketName(const std::string& name);

// The sections (read in that order) whose tickets are open, as the file
// spells them. Throws EConvertError for a "State" that is not an integer.
TStringList AskedTicketSections(const TIniFile& ini, const TStringList& sections);
// The asked tickets' trimmed names joined by ",", each percent-encoded
// (letters and digits kept), so that no name can break the request line.
std::string TicketQueryList(const TStringList& asked);
std::string TicketStateUrl(const std::string& serviceBase, const std::string& ticketList);

// The longest request target (path and query) a state request may have. The
// HTTP client keeps at most 2,047 bytes of a target; the margin keeps every
// request clear of that limit.
inline constexpr int32_t kTicketTargetLimit = 1920;

// One state request: the ticket list it sends and the asked sections it names.
struct TTicketBatch {
  std::string List;
  TStringList Asked;
};

// The asked tickets split into requests whose targets stay within
// kTicketTargetLimit, in file order, each list holding whole names only. A
// name too long for a request of its own is in none (it cannot be asked).
std::vector<TTicketBatch> TicketQueryBatches(const TStringList& asked, const std::string& serviceBase);

// What one ticket-state reply did.
struct TTicketReplyResult {
  bool Valid = false;   // longer than 11 bytes and ending in "</Document>"
  int32_t Items = 0;    // TicketItem elements met
  int32_t Written = 0;  // State values set
  int32_t Refused = 0;  // items with both values that were not set
  bool Saved = false;   // the file was written with the values set
};

// Walks the TicketItem elements of a reply and sets each Status as the State
// of the asked section its TicketMd5 names (its trimmed name, or that name
// percent-encoded as it was sent), then writes the file once when any was
// set. A TicketMd5 that names no asked section that the file still holds,
// and a Status that is not a decimal 32-bit integer, are not set: a reply
// cannot add tickets, and a bad State would stop every later refresh.
TTicketReplyResult ApplyTicketStateReply(TIniFile& ini, const TStringList& asked, const char* reply, int32_t length);

// One row of the ticket list, in column order after the caption.
struct TTicketRow {
  std::string Time;   // the row caption
  std::string Title;  // decoded
  std::string StateText;
  std::string Level;   // always "Normal"
  std::string Ticket;  // the trimmed section name (hidden column)
  int32_t State = 0;
};

// The row of one section. Throws EConvertError for a "State" that is not an
// integer, and for a Title with a malformed escape.
TTicketRow ReadTicketRow(const TIniFile& ini, const std::string& section);

// Sends the state query, given up after deadlineMs or once `stop` (asked
// every kHttpStopCheckMs while it waits; may be empty) answers true; the
// reply body length in `reply` (0 on failure).
using TTicketRequest =
    std::function<int32_t(const std::string& url, char* reply, int32_t capacity, int32_t timeoutSeconds,
                          int32_t deadlineMs, const std::function<bool()>& stop)>;
// The real request: a GET through SendHttpRequest.
int32_t SendTicketRequest(const std::string& url, char* reply, int32_t capacity, int32_t timeoutSeconds,
                          int32_t deadlineMs = kTicketDeadlineMs,
                          const std::function<bool()>& stop = std::function<bool()>());

struct TTicketRefreshResult {
  std::string Query;                 // the lists of the requests sent, joined by ","; empty when none was
  std::vector<std::string> Queries;  // the ticket list of each request sent, in order
  TTicketReplyResult Reply;          // every reply's items together; Valid when each reply was
  int32_t Rows = 0;                  // rows handed to addRow
  // The ticket the next refresh asks first: that of the first request this
  // one did not get to, or that the deadline cut short; empty when it asked
  // every open ticket.
  std::string NextFirst;
};

// The refresh after the window has cleared its list: reads the sections of
// the file, asks the service for the open tickets in as many requests as
// their names need (none when no ticket is open), then hands every section's
// row to addRow in file order. The requests share one deadline of
// kTicketDeadlineMs: those not sent by then, like those after a request that
// fails, wait for the next refresh, which the caller starts with askFirst,
// the NextFirst of the last one. The tickets are asked in file order from
// askFirst (from the first when the file no longer asks that one) round to
// those before it. After the last request the file is read again, reply or
// not: the replies are applied together to it and it is written once, so
// that a ticket recorded meanwhile (by a Submit, or another running copy) is
// kept, and the rows are those of the file as it then stands; only the asked
// tickets' State values change. An EConvertError from a bad State
// leaves the rows added so far and reaches the caller (the window's
// exception box). `stop` goes to every request: a request it ended sends no
// further one, as after a failed request.
TTicketRefreshResult RefreshTickets(const std::string& iniPath, const std::string& serviceBase,
                                    const TTicketRequest& request, const std::function<void(const TTicketRow&)>& addRow,
                                    const std::string& askFirst = std::string(),
                                    const std::function<bool()>& stop = std::function<bool()>());

// The ticket's page: web base + "technicalsupport/" + ticket + "/" + MD5 of
// the ticket's bytes + "/". Bytes of the ticket other than letters and digits
// go percent-encoded, so that no file-held name can reshape the address
// handed to the browser.
std::string TicketViewUrl(const std::string& webBase, const std::string& ticket);

// The link label's name for pool index k, and the index back from a name
// (the digits after the last "_"; -1 when there are none).
std::string TicketLinkName(int32_t k);
int32_t TicketLinkIndex(const std::string& name);

}  // namespace qv
