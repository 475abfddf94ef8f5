// A small HTTP/1.1 server for the stand-in web service: one request per
// connection, loopback only. It parses requests itself because the program's
// driver-list query carries blanks and parentheses unencoded in its target.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace qvs {

struct Request {
  std::string method;
  std::string target;  // as received, blanks included
  std::string version;
  std::string path;                                         // target up to "?"
  std::string query;                                        // after "?", undecoded
  std::vector<std::pair<std::string, std::string>> params;  // query pairs, undecoded
  std::map<std::string, std::string> headers;               // names in lower case
  std::string body;

  // First undecoded value of a query key (exact key), or empty.
  std::string Param(const std::string& key) const;
  bool HasParam(const std::string& key) const;
};

// The ways a reply can be spoiled on purpose.
// Corrupt flips the body's last byte; Error and Busy replace the body with
// "Error" and "Busy"; Short drops the body's last byte; FirstByte flips its
// first byte; Empty sends an empty body; NoFolder, BadLine, BlankLine and
// NoFacts send the reply's body for that fault (faultBodies) instead of its
// body when it has one: a pack file list whose first file lines stand before
// any folder line, whose last file line carries a FileNameRid past 32 bits,
// and whose last file line has blanks around its comma; a name reply without
// its name and a packed-facts reply with the size 0.
// Html answers 502 with a proxy's HTML
// error page; BadEnd replaces the body with "2" and 32 "f" (an end reply
// without its zeros); BadPiece flips the first data byte of a piece reply
// ("1", MD5, data) and writes the MD5 of the changed data: the piece checks,
// the packed file it goes into does not. CrName puts a CR after the body (a
// name reply whose file name ends with one). Endless sends a reply's
// EndlessBody instead of its body (a piece past the packed file's end where
// the end reply was due); replies without one are left as they are and do
// not count.
// NoLength sends the head without a length and half the body, then stays
// silent for the stall time before it closes: a reply still on its way.
// Reset sends the head without a length and the body short of its last two
// bytes, then resets the connection: a reply broken off, not ended.
// Interim sends a "100 Continue" and a "103 Early Hints" head before the
// reply. KeepOpen sends the reply chunked, as Chunked does, then holds the
// connection open and silent for the stall time (or until the client
// closes).
// Cgi sends the reply as a plain server hands on a script's output: an
// HTTP/1.0 status line and the server's lines ended by CR LF, then the
// script's lines, its blank line ended by a bare LF, the body and the close.
// BadSize and RunOn send the reply chunked, its first chunk the body short
// of its last 4 bytes: BadSize follows it with the size line "0 4", the last
// bytes and the last chunk; in RunOn its data runs straight into the last
// chunk, without the CR LF that ends it. A reader that takes either for the
// end hands back a cut body.
enum class Fault {
  None,
  Close,
  Stall,
  Cut,
  Chunked,
  WrongTag,
  Corrupt,
  Error,
  Busy,
  Short,
  FirstByte,
  Empty,
  NoFolder,
  Trickle,
  Html,
  BadEnd,
  BadPiece,
  CrName,
  Endless,
  BadLine,
  BlankLine,
  NoFacts,
  NoLength,
  Reset,
  Interim,
  KeepOpen,
  Cgi,
  BadSize,
  RunOn
};
bool ParseFault(const std::string& name, Fault& fault);
const char* FaultName(Fault fault);

struct Reply {
  int status = 200;
  std::string contentType = "text/plain";
  std::string body;
  // Set by a handler to spoil its own reply (the fault plan can too).
  Fault fault = Fault::None;
  // What a fault that rewrites this reply (NoFolder, BadLine, BlankLine,
  // NoFacts) sends instead of the body; a fault without an entry sends the
  // body.
  std::map<Fault, std::string> faultBodies;
  // What the Endless fault sends; empty: the reply is no end reply.
  std::string endlessBody;
};

using Handler = std::function<Reply(const Request&)>;

// Handlers by path and, optionally, by the value of "intOpt".
class Router {
 public:
  // intOpt empty: any request to the path not taken by a more specific entry.
  void Add(const std::string& path, const std::string& intOpt, Handler handler);
  // Null when no entry takes the request.
  const Handler* Find(const Request& request) const;

 private:
  std::map<std::pair<std::string, std::string>, Handler> routes_;
};

// Whether `wanted` names a request to `path` with this intOpt: empty names
// every path but the control endpoints; "/download.php?intOpt=5" names only
// those requests to the path, "/help.php?intOpt=" those without one.
bool PathNamed(const std::string& wanted, const std::string& path, const std::string& intOpt);

// Faults waiting for the next requests.
class FaultPlan {
 public:
  // count 0: every matching request until cleared; path empty: any path but
  // the control endpoints. A path may name one intOpt value:
  // "/download.php?intOpt=5" takes only those requests to the path.
  void Set(Fault fault, int count, const std::string& path);
  void Clear();
  // endReply: whether the reply has an EndlessBody; an Endless fault waits
  // for one, without counting the replies it leaves.
  Fault Take(const std::string& path, const std::string& intOpt = std::string(), bool endReply = false);

 private:
  std::mutex lock_;
  Fault fault_ = Fault::None;
  int left_ = 0;
  bool forever_ = false;
  std::string path_;
};

class HttpServer {
 public:
  HttpServer(Router& router, FaultPlan& faults);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Listens on 127.0.0.1 (port 0: any free port); the port, or 0 on failure.
  uint16_t Listen(uint16_t port);
  // Serves until RequestStop or Stop.
  void Run();
  // Only sets a flag: safe from a signal handler.
  void RequestStop() { stopping_ = true; }
  // Ends Run and waits for the connections being served.
  void Stop();

  // Appends one line per request to the file ("" for none).
  void SetLog(const std::string& path) { logPath_ = path; }
  // How long a stalled reply stays silent before the connection is closed.
  void SetStallSeconds(int seconds) { stallSeconds_ = seconds; }
  // Holds back each reply to the requests `path` names (as a fault's path)
  // by `ms` milliseconds; 0: none. Work a test watches then lasts long
  // enough to be seen however fast the machine is.
  void SetPace(int ms, const std::string& path);

 private:
  void Serve(int fd);
  void Pace(const Request& request);
  void Log(const Request& request, Fault fault, int status);
  bool SleepUnlessStopped(std::chrono::milliseconds wait);
  // Keeps a connection open and silent for the stall time, until the stop
  // or until the client closes it.
  void HoldOpen(int fd);

  Router& router_;
  FaultPlan& faults_;
  int listener_ = -1;
  std::atomic<bool> stopping_{false};
  std::atomic<int> stallSeconds_{75};
  std::mutex paceLock_;
  int paceMs_ = 0;
  std::string pacePath_;
  std::string logPath_;
  std::mutex logLock_;
  std::mutex waitLock_;
  std::condition_variable stopped_;
  std::atomic<int> active_{0};
  std::vector<int> open_;  // connections being served (under waitLock_)
};

// Percent-decoding of a query value ("%XX", either case; a malformed
// sequence stays as it is).
std::string PercentDecode(const std::string& text);
// Letters and digits kept, every other byte as "%XX" (upper-case hex).
std::string PercentEncode(const std::string& text);

}  // namespace qvs
