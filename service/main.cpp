// qv_service: the local stand-in for the web service. Listens on 127.0.0.1.
//
//   qv_service [--port N] [--port-file FILE] [--catalog DIR] [--log FILE]
//              [--fault KIND[:COUNT[:PATH]]] [--stall-seconds S] [--download-url URL]
//              [--piece-bytes N] [--record-bytes N] [--ready-after N] [--help-dir DIR]
//              [--pace MS[:PATH]]
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "download_server.h"
#include "help_tickets.h"
#include "help_upload.h"
#include "http_server.h"
#include "web_service.h"

namespace {

// Set only between the signal handlers' installation and the server's shutdown, so OnSignal does
// nothing outside that span.
qvs::HttpServer* gServer = nullptr;

// Handles SIGINT and SIGTERM by calling only RequestStop, which just sets an atomic flag.
void OnSignal(int)
{
  // Run() sees the flag within 200 ms.
  if (gServer)
    gServer->RequestStop();
}

// Prints the usage to stderr and returns exit status 2; main returns that status for any bad,
// unknown or valueless option.
int Usage()
{
  std::fprintf(stderr,
               "usage: qv_service [--port N] [--port-file FILE] [--catalog DIR] [--log FILE]\n"
               "                  [--fault "
               "close|stall|trickle|cut|chunked|wrongtag|corrupt|error|busy|short|firstbyte|empty|nofolder|\n"
               "                   html|badend|badpiece|crname|endless|badline|blankline|nofacts|nolength|\n"
               "                   reset|interim|keepopen|cgi|badsize|runon[:COUNT[:PATH]]]\n"
               "                  [--stall-seconds S] [--download-url URL]\n"
               "                  [--piece-bytes N] [--record-bytes N] [--ready-after N] [--help-dir DIR]\n"
               "                  [--pace MS[:PATH]]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv)
{
  // Used when --port is absent; port 0 asks Listen for any free port.
  long port = 8780;
  std::string portFile, catalogDir, logFile, faultSpec, downloadUrl;
  int stallSeconds = 75;
  long paceMs = 0;
  std::string pacePath;
  qvs::DownloadSettings download;
  qvs::HelpUploadSettings help;
  // Each option takes the next argument as its value, so an option given last without a value ends
  // in Usage.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc)
      return Usage();
    const std::string value = argv[++i];
    if (arg == "--port") {
      char* end = nullptr;
      // An empty value is accepted as 0 here, since strtol leaves end at the terminator; "80x" is
      // rejected.
      port = std::strtol(value.c_str(), &end, 10);
      if (*end != '\0' || port < 0 || port > 65535)
        return Usage();
    } else if (arg == "--port-file") {
      portFile = value;
    } else if (arg == "--catalog") {
      catalogDir = value;
    } else if (arg == "--log") {
      logFile = value;
    } else if (arg == "--fault") {
      faultSpec = value;
    } else if (arg == "--stall-seconds") {
      // Not checked: a non-numeric value gives 0 seconds.
      stallSeconds = std::atoi(value.c_str());
    } else if (arg == "--pace") {
      // "250:/download.php" gives 250 ms on that path; "250" alone gives an empty path, which
      // paces every path but the control endpoints.
      const size_t colon = value.find(':');
      char* end = nullptr;
      const std::string ms = value.substr(0, colon);
      paceMs = std::strtol(ms.c_str(), &end, 10);
      if (ms.empty() || *end != '\0' || paceMs < 0 || paceMs > 60000)
        return Usage();
      pacePath = colon == std::string::npos ? "" : value.substr(colon + 1);
    } else if (arg == "--help-dir") {
      help.storeDir = value;
    } else if (arg == "--download-url") {
      downloadUrl = value;
    } else if (arg == "--piece-bytes" || arg == "--record-bytes" || arg == "--ready-after") {
      char* end = nullptr;
      const long n = std::strtol(value.c_str(), &end, 10);
      // A piece must fit the program's 4 MiB reply buffer; a record may be
      // larger than its 4 MiB output buffer, to see what the program makes
      // of one that does not fit.
      const long most = arg == "--record-bytes" ? 64L * 1024 * 1024 : 4L * 1024 * 1024 - 64;
      // For --piece-bytes the limit is 4194304 - 64 = 4194240; zero is refused except for
      // --ready-after.
      if (*end != '\0' || n < 0 || n > most || (n == 0 && arg != "--ready-after"))
        return Usage();
      if (arg == "--piece-bytes")
        download.pieceBytes = static_cast<size_t>(n);
      else if (arg == "--record-bytes")
        download.recordBytes = static_cast<size_t>(n);
      else
        download.readyAfter = static_cast<int>(n);
    } else {
      return Usage();
    }
  }

  qvs::ServiceSettings settings;
  if (!catalogDir.empty()) {
    settings.catalog = qvs::LoadCatalog(catalogDir);
    for (const std::string& e : settings.catalog.errors)
      std::fprintf(stderr, "catalog: %s\n", e.c_str());
  }

  qvs::FaultPlan faults;
  if (!faultSpec.empty()) {
    // Only the first two colons split the spec, so the path may hold further colons.
    // "corrupt:3:/download.php?intOpt=5" gives corrupt, count 3 and that path.
    const size_t c1 = faultSpec.find(':');
    const size_t c2 = c1 == std::string::npos ? std::string::npos : faultSpec.find(':', c1 + 1);
    qvs::Fault fault;
    if (!qvs::ParseFault(faultSpec.substr(0, c1), fault))
      return Usage();
    // With no count, or a non-numeric one that atoi turns into 0, the fault applies to every
    // matching request until cleared. When c2 is npos, substr clamps to the string's end.
    const int count = c1 == std::string::npos ? 0 : std::atoi(faultSpec.substr(c1 + 1, c2 - c1 - 1).c_str());
    faults.Set(fault, count, c2 == std::string::npos ? "" : faultSpec.substr(c2 + 1));
  }

  // Help tickets and their states, kept for the service's lifetime.
  qvs::TicketStates tickets;
  qvs::Router router;
  qvs::HttpServer server(router, faults);
  // Listen comes before the default download URL is built, because that URL needs the bound port
  // when port 0 was asked for.
  const uint16_t bound = server.Listen(static_cast<uint16_t>(port));
  if (bound == 0) {
    std::fprintf(stderr, "qv_service: cannot listen on 127.0.0.1:%ld\n", port);
    return 1;
  }
  // By default the download URL points back at this same server.
  if (downloadUrl.empty())
    downloadUrl = "http://127.0.0.1:" + std::to_string(bound) + "/download.php";
  settings.downloadUrl = downloadUrl;
  server.SetLog(logFile);
  server.SetStallSeconds(stallSeconds);
  server.SetPace(static_cast<int>(paceMs), pacePath);
  qvs::AddWebService(router, settings);
  qvs::AddDownloadServer(router, settings, download);
  // Both the help upload and the ticket routes share the same TicketStates, which lives in main
  // for as long as the server runs.
  help.tickets = &tickets;
  qvs::AddHelpUpload(router, help);
  qvs::AddControls(router, faults, server);
  qvs::AddHelpTickets(router, tickets);
  qvs::AddTicketControls(router, tickets);

  if (!portFile.empty()) {
    // Written whole under a temporary name so a reader never sees half a number.
    const std::string tmp = portFile + ".tmp";
    // If the temporary file cannot be opened, no port file is written and the server still starts.
    if (FILE* f = std::fopen(tmp.c_str(), "wb")) {
      std::fprintf(f, "%u\n", bound);
      std::fclose(f);
      std::rename(tmp.c_str(), portFile.c_str());
    }
  }
  std::printf("qv_service listening on 127.0.0.1:%u (%zu packs)\n", bound, settings.catalog.packs.size());
  // Flushed so that a parent reading a pipe sees the line at once, not when the buffer fills.
  std::fflush(stdout);

  // Stop runs after Run returns, whether Run returned from a signal or from Stop. Stop waits for
  // the connections still being served before gServer is cleared.
  gServer = &server;
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  server.Run();
  server.Stop();
  gServer = nullptr;
  return 0;
}
