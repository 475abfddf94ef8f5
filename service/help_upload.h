// help.php: the help upload's pieces (POST, no intOpt) and its finishing
// request (intOpt=2). Received requests are kept in a folder for tests.
#pragma once
#include <string>

#include "help_tickets.h"
#include "http_server.h"

namespace qvs {

struct HelpUploadSettings {
  std::string path = "/help.php";
  // Where each finished request is kept ("" keeps nothing):
  //   <dir>/requests.txt        one line per request: ticket, blank, FS
  //   <dir>/<ticket>/request.help  the rebuilt help request file
  //   <dir>/<ticket>/index.xml     its header's index text
  //   <dir>/<ticket>/items.txt     one line per item: type, offset, size, name
  //   <dir>/<ticket>/item-<k>      the bytes of item k (from 1)
  std::string storeDir;
  // Each new ticket is registered here in state "0" (none: not registered).
  TicketStates* tickets = nullptr;
};

void AddHelpUpload(Router& router, const HelpUploadSettings& settings);

}  // namespace qvs
