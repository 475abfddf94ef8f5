/*
 * Receives a help upload in two steps through help.php. Each POSTed piece carries one record and,
 * as the part's file name, its offset in the record stream; the piece is stored in a HelpAssembly
 * keyed by the lower-cased FS. The finishing request rebuilds that stream, checks it against SFM,
 * expands it and checks the result against FS before issuing a ticket. Both handlers share one
 * HelpState and take its mutex for each access, and a finished FS and SFM pair is remembered so a
 * repeated finish returns the same ticket.
 */
#include "help_upload.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>

#include "core/md5.h"
#include "help_request.h"

namespace qvs {

namespace fs = std::filesystem;

namespace {

// Largest help request file the service expands.
constexpr size_t kExpandLimit = 256u << 20;
// Uploads in progress kept at once; the oldest goes first.
constexpr size_t kSessionLimit = 64;

std::string Lower(std::string s)
{
  for (char& c : s)
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  return s;
}

bool IsDigest(const std::string& s)
{
  if (s.size() != 32)
    return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
      return false;
  return true;
}

std::string Md5Hex(const std::string& bytes)
{
  char digest[33] = {};
  qv::MD5Buffer(bytes.data(), static_cast<uint32_t>(bytes.size()), digest);
  return std::string(digest, 32);
}

Reply Text(int status, const std::string& body)
{
  Reply r;
  r.status = status;
  r.body = body;
  return r;
}

void WriteFile(const fs::path& path, const std::string& bytes)
{
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

struct HelpState {
  std::mutex lock;
  std::map<std::string, HelpAssembly> sessions;  // by FS, lower case
  std::vector<std::string> order;                // FS in the order first seen
  std::map<std::string, std::string> finished;   // FS + SFM, lower case -> ticket
  std::mt19937_64 random{std::random_device{}()};

  // Builds 32 lower-case hex digits from two 64-bit draws, low nibble first.
  std::string NewTicket()
  {
    static const char kHex[] = "0123456789abcdef";
    std::string t;
    for (int i = 0; i < 2; ++i) {
      uint64_t v = random();
      for (int k = 0; k < 16; ++k, v >>= 4)
        t += kHex[v & 15];
    }
    return t;
  }

  // Called under the lock. When 64 sessions exist, the one first seen longest ago is dropped
  // before the new one is made, so the 65th distinct FS evicts the first.
  HelpAssembly& Session(const std::string& fs)
  {
    auto it = sessions.find(fs);
    if (it != sessions.end())
      return it->second;
    if (order.size() >= kSessionLimit) {
      sessions.erase(order.front());
      order.erase(order.begin());
    }
    order.push_back(fs);
    return sessions[fs];
  }
};

void Keep(const std::string& dir, const std::string& ticket, const std::string& fsText, const std::string& file)
{
  // An empty dir keeps nothing, and a folder that cannot be made is not reported.
  if (dir.empty())
    return;
  std::error_code ec;
  const fs::path folder = fs::path(dir) / ticket;
  fs::create_directories(folder, ec);
  WriteFile(folder / "request.help", file);
  HelpRequestFile parsed;
  // The rebuilt file is always kept; the index and items only when it parses.
  if (ParseHelpRequestFile(file, parsed)) {
    WriteFile(folder / "index.xml", parsed.index);
    std::string list;
    for (size_t k = 0; k < parsed.items.size(); ++k) {
      const HelpItem& item = parsed.items[k];
      list += std::to_string(item.type) + " " + std::to_string(item.offset) + " " + std::to_string(item.size) +
              " " + item.name + "\n";
      // Items are stored by number, never by the name the client sent.
      WriteFile(folder / ("item-" + std::to_string(k + 1)), item.data);
    }
    WriteFile(folder / "items.txt", list);
  }
  // Last, so that a reader that finds the line finds the folder complete.
  std::ofstream log(fs::path(dir) / "requests.txt", std::ios::binary | std::ios::app);
  log << ticket << " " << fsText << "\n";
}

}  // namespace

void AddHelpUpload(Router& router, const HelpUploadSettings& settings)
{
  // Both handlers capture the same state, so it lives as long as the router keeps either handler;
  // tickets must outlive the router.
  auto state = std::make_shared<HelpState>();
  const std::string storeDir = settings.storeDir;
  TicketStates* tickets = settings.tickets;

  router.Add(settings.path, "", [state](const Request& r) {
    std::string fileName, data;
    auto type = r.headers.find("content-type");
    if (r.method != "POST" || type == r.headers.end() || !ParseMultipartFile(r.body, type->second, fileName, data))
      return Text(400, "Error");
    HelpPiece piece;
    // Parsed before the MD5 test because the actual MD5 comes from the parse.
    const bool parsed = ParseHelpPiece(data, piece);
    // A body that does not match its MD5 is answered with the MD5 of what
    // arrived, which tells the client to send it again.
    if (piece.actualMd5.empty())
      return Text(400, "Error");
    if (Lower(piece.md5) != piece.actualMd5)
      return Text(200, piece.actualMd5);
    uint64_t offset = 0;
    // The part's file name is the decimal offset, at most 19 digits so it cannot wrap: "65536"
    // gives 65536.
    bool numeric = !fileName.empty() && fileName.size() <= 19;
    for (char c : fileName) {
      if (c < '0' || c > '9')
        numeric = false;
      else
        offset = offset * 10 + static_cast<uint64_t>(c - '0');
    }
    if (!parsed || !numeric)
      return Text(400, "Error");
    std::lock_guard<std::mutex> guard(state->lock);
    HelpAssembly& assembly = state->Session(Lower(piece.fs));
    if (piece.number == 1 && offset == 0)
      assembly.Clear();  // a new pass starts a new record stream
    // A piece that would pass HelpAssembly::kLimit is refused with 413.
    if (!assembly.Add(offset, piece.record))
      return Text(413, "Error");
    return Text(200, piece.actualMd5);
  });

  router.Add(settings.path, "2", [state, storeDir, tickets](const Request& r) {
    const std::string fsText = r.Param("FS");
    const std::string sfm = r.Param("SFM");
    // FS must be 32 hex digits; SFM may be absent or empty.
    if (!IsDigest(fsText) || (!sfm.empty() && !IsDigest(sfm)))
      return Text(400, "Error");
    // The same FS finished with another SFM gets its own key.
    const std::string key = Lower(fsText) + Lower(sfm);
    std::string stream;
    {
      std::lock_guard<std::mutex> guard(state->lock);
      auto done = state->finished.find(key);
      if (done != state->finished.end())
        return Text(200, fsText + done->second);  // a repeated finish gets the same ticket
      auto it = state->sessions.find(Lower(fsText));
      // Unknown sessions and streams with gaps get Error with status 200.
      if (it == state->sessions.end() || !it->second.Rebuild(stream))
        return Text(200, "Error");
    }
    // An empty stream has no records, so the client sends no SFM for it.
    if (stream.empty() ? !sfm.empty() : Md5Hex(stream) != Lower(sfm))
      return Text(200, "Error");
    std::string file;
    // The expanded file, at most 256 MiB, must hash to FS.
    if (!ExpandRecordStream(stream, file, kExpandLimit) || Md5Hex(file) != Lower(fsText))
      return Text(200, "Error");

    std::lock_guard<std::mutex> guard(state->lock);
    // Checked again because another finish of the same key may have completed while the lock was
    // released; without this, one upload could get two tickets.
    auto done = state->finished.find(key);
    if (done != state->finished.end())
      return Text(200, fsText + done->second);
    const std::string ticket = state->NewTicket();
    Keep(storeDir, ticket, fsText, file);
    if (tickets)
      tickets->Set(ticket, "0");
    state->finished[key] = ticket;
    // The finished session and its order entry are dropped, so it no longer counts toward
    // kSessionLimit.
    state->sessions.erase(Lower(fsText));
    for (auto o = state->order.begin(); o != state->order.end(); ++o)
      if (*o == Lower(fsText)) {
        state->order.erase(o);
        break;
      }
    // The reply is FS followed by the 32-digit ticket.
    return Text(200, fsText + ticket);
  });
}

}  // namespace qvs
