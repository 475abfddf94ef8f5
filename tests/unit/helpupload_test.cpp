// The help upload against a scripted loopback peer (piece bodies, names,
// progress, MD5 echoes, finishing, retry bounds) and against the stand-in
// service end to end, with its faults.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/devicescan.h"
#include "core/helprequest.h"
#include "core/helpupload.h"
#include "core/http.h"
#include "core/md5.h"
#include "core/sysinfo.h"
#include "help_request.h"
#include "platform/socket.h"
#include "support/clock_fake.h"
#include "support/download_support.h"
#include "support/http_fake_sockets.h"
#include "support/http_service_process.h"
#include "support/http_test_peer.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

using test::HttpReplyWithBody;
using test::HttpRequestBody;
using test::HttpScriptPeer;

// Returns the 32 lower-case hex digits of the MD5 of `s`; the buffer has room for the digits and
// the terminator MD5Buffer writes after them.
std::string Md5(const std::string& s)
{
  char d[33] = {};
  MD5Buffer(s.data(), static_cast<uint32_t>(s.size()), d);
  return std::string(d, 32);
}

// Changes only the ASCII letters a to z, so hex digits keep their value and only their case
// changes.
std::string Upper(std::string s)
{
  for (char& c : s)
    if (c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// Exactly 32 characters, so a finishing reply of FS plus this ticket is 64 bytes, and the ticket
// buffer ends at index 32.
const std::string kTicket = "TicKet0123456789abcdefGHIJKLmnop";

// One piece as the peer saw it.
struct SeenPiece {
  std::string fileName;
  qvs::HelpPiece piece;
  // `framed` is true when the multipart body yielded a file part; `parsed` is true when that
  // part's data also read as a help piece.
  bool framed = false;
  bool parsed = false;
};

// Takes the boundary parameters from the request's Content-Type line. The 14 skipped bytes are
// "Content-Type: ", so `type` runs from "multipart/form-data; " up to the CRLF.
SeenPiece ReadPiece(const std::string& request)
{
  SeenPiece seen;
  const size_t typeAt = request.find("Content-Type: multipart/form-data; ");
  const size_t typeEnd = request.find("\r\n", typeAt);
  const std::string type = request.substr(typeAt + 14, typeEnd - typeAt - 14);
  std::string data;
  seen.framed = qvs::ParseMultipartFile(HttpRequestBody(request), type, seen.fileName, data);
  // An unframed request is never parsed, so `piece` stays default-built for it.
  seen.parsed = seen.framed && qvs::ParseHelpPiece(data, seen.piece);
  return seen;
}

bool IsFinish(const std::string& request)
{
  // Matches only at the start of the request line, so a piece whose body happened to hold this
  // text is not taken for a finishing request.
  return request.rfind("GET /help.php?intOpt=2&FS=", 0) == 0;
}

// The query value of FS or SFM in a finishing request.
std::string QueryValue(const std::string& request, const std::string& key)
{
  // The value starts key.size() + 2 bytes after the '&' (the '&' and the '='), e.g. at at + 4 for
  // "FS". It ends at the next parameter or at the space before the HTTP version.
  const size_t at = request.find("&" + key + "=");
  const size_t end = request.find_first_of("& ", at + key.size() + 2);
  return request.substr(at + key.size() + 2, end - at - key.size() - 2);
}

class HelpUploadTest : public ::testing::Test {
 protected:
  // Every call writes the same path, so each Run within one test replaces the file the previous
  // case used.
  std::string WriteFile(const std::string& bytes)
  {
    const std::string path = dir_.File("tmpfile.help");
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  // A peer that answers pieces with `echo` of the body's MD5 and finishes
  // with `finish` of FS (nullptr: a well-behaved service).
  THelpUploadOutcome Run(const std::string& file, std::function<std::string(const std::string&)> echo,
                         std::function<std::string(const std::string&)> finish, THelpUploadLimits limits = Fast())
  {
    // With no `echo`, a piece is answered with its own MD5. With no `finish`, the finishing
    // request is answered with FS followed by kTicket.
    peer_ = std::make_unique<HttpScriptPeer>([echo, finish](const std::string& request) -> std::string {
      if (IsFinish(request)) {
        const std::string fs = QueryValue(request, "FS");
        return finish ? finish(fs) : HttpReplyWithBody(fs + kTicket);
      }
      const SeenPiece seen = ReadPiece(request);
      // A body that does not parse echoes an empty MD5, which the upload does not accept as an
      // echo.
      const std::string md5 = seen.parsed ? seen.piece.md5 : std::string();
      return echo ? echo(md5) : HttpReplyWithBody(md5);
    });
    // Cleared on every Run because the tests loop over cases on one fixture, and Pieces() and
    // Finishes() read only the newest peer.
    std::memset(ticket_, 0, sizeof ticket_);
    result_ = 0;
    progress_.clear();
    pauses_ = 0;
    THelpUploadCallbacks callbacks;
    callbacks.ProcessMessages = [this] { ++messages_; };
    callbacks.Progress = [this](int32_t p) { progress_.push_back(p); };
    callbacks.Pause = [this](uint32_t) { ++pauses_; };
    // Both areas are passed with the full kHelpUploadAreaSize. Smaller sizes are tried in the stop
    // and compression test.
    char work[kHelpUploadAreaSize];
    char pack[kHelpUploadAreaSize];
    return UploadHelpFile(file, peer_->Url("/help.php"), work, kHelpUploadAreaSize, pack, kHelpUploadAreaSize, running_,
                          result_, ticket_, callbacks, limits);
  }

  // Pauses of 1 ms and 5-second timeouts keep the retry tests quick while leaving a loopback peer
  // time to answer.
  static THelpUploadLimits Fast()
  {
    THelpUploadLimits l;
    l.PauseMs = 1;
    l.PieceTimeoutSeconds = 5;
    l.FinishTimeoutSeconds = 5;
    return l;
  }

  // Re-parses every recorded request other than finishing ones, so retried pieces appear once per
  // post, in the order they were sent.
  std::vector<SeenPiece> Pieces()
  {
    std::vector<SeenPiece> out;
    for (const std::string& r : peer_->Requests())
      if (!IsFinish(r))
        out.push_back(ReadPiece(r));
    return out;
  }
  std::vector<std::string> Finishes()
  {
    std::vector<std::string> out;
    for (const std::string& r : peer_->Requests())
      if (IsFinish(r))
        out.push_back(r);
    return out;
  }

  test::TempDir dir_;
  std::unique_ptr<HttpScriptPeer> peer_;
  int32_t running_ = 1;
  int32_t result_ = 0;
  char ticket_[64] = {};
  std::vector<int32_t> progress_;
  int pauses_ = 0;
  int messages_ = 0;
};

TEST_F(HelpUploadTest, FileGoesInPiecesNamedByRecordOffsetWithTheirMd5s)
{
  struct Case {
    size_t size;
    std::vector<size_t> pieces;
    std::vector<int32_t> progress;
  };
  for (const Case& c :
       {Case{10000, {4096, 4096, 1808}, {41, 82, 100}}, Case{8192, {4096, 4096}, {50, 100}}, Case{1, {1}, {100}}}) {
    SCOPED_TRACE(c.size);
    const std::string content = test::Noise(c.size, 7);
    const std::string path = WriteFile(content);
    ASSERT_EQ(Run(path, nullptr, nullptr), THelpUploadOutcome::Succeeded);
    // -1 is the result a successful upload leaves. A give-up leaves 0, as later tests check.
    EXPECT_EQ(result_, -1);
    EXPECT_EQ(std::string(ticket_), kTicket);
    // The ticket is copied with its terminator right after its 32 characters.
    EXPECT_EQ(ticket_[32], '\0');

    const std::vector<SeenPiece> pieces = Pieces();
    ASSERT_EQ(pieces.size(), c.pieces.size());
    uint64_t offset = 0;
    std::string stream, expanded;
    for (size_t k = 0; k < pieces.size(); ++k) {
      const SeenPiece& p = pieces[k];
      ASSERT_TRUE(p.parsed) << "piece " << k;
      EXPECT_EQ(p.piece.md5, p.piece.actualMd5) << "lower-case MD5 of the rest of the body";
      EXPECT_EQ(p.piece.number, k + 1);
      EXPECT_EQ(p.piece.fs, Md5(content));
      // Each piece is named by the byte offset of its record within the stream of records sent so
      // far, not by its offset in the file. The offset therefore grows by record sizes.
      EXPECT_EQ(p.fileName, std::to_string(offset));
      std::string one;
      // Each record expands alone to exactly the raw part it carries, and the parts joined give
      // back the file.
      ASSERT_TRUE(qvs::ExpandRecordStream(p.piece.record, one, 1 << 20));
      EXPECT_EQ(one.size(), c.pieces[k]);
      expanded += one;
      stream += p.piece.record;
      offset += p.piece.record.size();
    }
    EXPECT_EQ(expanded, content);
    ASSERT_EQ(Finishes().size(), 1u);
    EXPECT_EQ(QueryValue(Finishes()[0], "FS"), Md5(content));
    EXPECT_EQ(QueryValue(Finishes()[0], "SFM"), Md5(stream)) << "SFM covers every record exactly once";
    std::vector<int32_t> expected = c.progress;
    // One more 100 follows the last piece's progress, reported once the finishing request has
    // succeeded.
    expected.push_back(100);
    EXPECT_EQ(progress_, expected);
    // A well-behaved peer never forces a retry, so no pause is taken.
    EXPECT_EQ(pauses_, 0);
  }
}

TEST_F(HelpUploadTest, EmptyFileSendsNoPieceAndAnEmptySfm)
{
  const std::string path = WriteFile("");
  ASSERT_EQ(Run(path, nullptr, nullptr), THelpUploadOutcome::Succeeded);
  EXPECT_TRUE(Pieces().empty());
  ASSERT_EQ(Finishes().size(), 1u);
  // The search for the space starts at 4, past "GET ", so the cut ends at the space before the
  // HTTP version. An empty file still sends a finishing request, with SFM empty.
  EXPECT_EQ(Finishes()[0].substr(0, Finishes()[0].find(' ', 4)),
            "GET /help.php?intOpt=2&FS=d41d8cd98f00b204e9800998ecf8427e&SFM=");
}

TEST_F(HelpUploadTest, PieceEchoIsComparedWithoutCaseAndExactly)
{
  struct Case {
    const char* what;
    std::function<std::string(const std::string&)> echo;  // for the first answer to piece 1
    size_t posts;
  };
  // Only an upper-case echo is accepted at once. Any echo of the wrong length, a wrong digit, or
  // no reply makes the upload post the same piece again after one pause.
  const std::vector<Case> cases = {
      {"upper case", [](const std::string& m) { return Upper(m); }, 1},
      {"33 bytes", [](const std::string& m) { return m + "0"; }, 2},
      {"one digit differs", [](const std::string& m) { return m.substr(0, 31) + (m[31] == '0' ? "1" : "0"); }, 2},
      {"31 bytes", [](const std::string& m) { return m.substr(0, 31); }, 2},
      {"no answer", nullptr, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = WriteFile("one small piece");
    int answered = 0;
    auto echo = [&](const std::string& md5) -> std::string {
      // Only the first answer is scripted. Every later answer echoes correctly, so at most one
      // retry happens.
      if (answered++ > 0)
        return HttpReplyWithBody(md5);
      return c.echo ? HttpReplyWithBody(c.echo(md5)) : std::string();
    };
    ASSERT_EQ(Run(path, echo, nullptr), THelpUploadOutcome::Succeeded);
    const std::vector<SeenPiece> pieces = Pieces();
    ASSERT_EQ(pieces.size(), c.posts);
    EXPECT_EQ(pieces.front().piece.md5, pieces.back().piece.md5) << "the same body is sent again";
    // The retry keeps the piece's name of offset 0, so the retry does not count the refused post
    // as sent.
    EXPECT_EQ(pieces.back().fileName, "0");
    EXPECT_EQ(pauses_, static_cast<int>(c.posts) - 1);
  }
}

TEST_F(HelpUploadTest, FinishingReplyDecidesBySizeAndFirstHalf)
{
  const std::string content = "request";
  const std::string path = WriteFile(content);
  // Upper-case FS: success, the ticket exactly as sent.
  ASSERT_EQ(Run(path, nullptr, [](const std::string& fs) { return HttpReplyWithBody(Upper(fs) + kTicket); }),
            THelpUploadOutcome::Succeeded);
  EXPECT_EQ(std::string(ticket_), kTicket);

  // A 63-byte reply, then a good one: the next try of the same pass.
  int tries = 0;
  // A reply one byte short of 64 retries only the finishing request: one piece, two finishes.
  ASSERT_EQ(Run(path, nullptr,
                [&](const std::string& fs) {
                  return HttpReplyWithBody(tries++ == 0 ? (fs + kTicket).substr(0, 63) : fs + kTicket);
                }),
            THelpUploadOutcome::Succeeded);
  EXPECT_EQ(Pieces().size(), 1u);
  EXPECT_EQ(Finishes().size(), 2u);

  // 64 bytes whose first half is not FS: a new pass at once.
  tries = 0;
  // A full 64 bytes naming another request starts a new pass without retrying the finish. The
  // pieces are sent again from number 1 at offset 0, so two pieces and two finishes are seen.
  ASSERT_EQ(Run(path, nullptr,
                [&](const std::string& fs) {
                  return HttpReplyWithBody(tries++ == 0 ? Md5("other") + kTicket : fs + kTicket);
                }),
            THelpUploadOutcome::Succeeded);
  EXPECT_EQ(Pieces().size(), 2u) << "the pass is repeated";
  EXPECT_EQ(Pieces()[1].piece.number, 1u);
  EXPECT_EQ(Pieces()[1].fileName, "0");
  EXPECT_EQ(Finishes().size(), 2u);

  // The service has the request whatever its ticket holds: a success at
  // once, nothing sent again, the ticket handed on as sent.
  const std::string odd = "../../x]\r\n" + kTicket.substr(10);
  ASSERT_EQ(Run(path, nullptr, [&](const std::string& fs) { return HttpReplyWithBody(fs + odd); }),
            THelpUploadOutcome::Succeeded);
  EXPECT_EQ(result_, -1);
  EXPECT_EQ(Pieces().size(), 1u);
  EXPECT_EQ(Finishes().size(), 1u);
  // The 33 compared bytes are the 32 ticket bytes as received and the terminator after them.
  EXPECT_EQ(std::string(ticket_, 33), odd + '\0');
}

TEST_F(HelpUploadTest, RetriesAreBoundedAndAGiveUpLeavesTheResult)
{
  THelpUploadLimits limits = Fast();
  limits.PieceTries = 4;
  limits.FinishTries = 3;
  limits.Passes = 2;
  // 5000 bytes makes two pieces, 4096 and 904, per pass.
  const std::string path = WriteFile(test::Noise(5000, 3));
  struct Case {
    const char* what;
    std::function<std::string(const std::string&)> echo, finish;
    size_t posts, gets;
  };
  // With 4 piece tries, 3 finish tries and 2 passes, the counts work out as follows. An unanswered
  // first piece gives 4 posts per pass and never reaches a finish. An erroneous finish follows 2
  // pieces with 3 gets per pass. A finish naming another request ends its pass after 1 get.
  const std::vector<Case> cases = {
      {"pieces never answered", [](const std::string&) { return std::string(); }, nullptr, 2 * 4, 0},
      {"finish never 64 bytes", nullptr, [](const std::string&) { return HttpReplyWithBody("Error"); }, 2 * 2, 2 * 3},
      {"finish names another request", nullptr,
       [](const std::string&) { return HttpReplyWithBody(Md5("x") + kTicket); }, 2 * 2, 2 * 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Run(path, c.echo, c.finish, limits), THelpUploadOutcome::GaveUp);
    EXPECT_EQ(result_, 0);
    // A give-up leaves all 64 ticket bytes as they were cleared by Run.
    EXPECT_EQ(std::string(ticket_, 64), std::string(64, '\0'));
    EXPECT_EQ(Pieces().size(), c.posts);
    EXPECT_EQ(Finishes().size(), c.gets);
    EXPECT_GT(pauses_, 0) << "the window is given its pauses between tries";
  }
}

// A service whose replies never end, trickling a byte every 20 ms or
// silent: each request ends at its deadline and the upload once its tries
// and passes are spent; the result stays 0.
TEST_F(HelpUploadTest, ServiceThatNeverEndsItsRepliesIsGivenUpWithinTheBounds)
{
  const std::string path = WriteFile(test::Noise(5000, 3));
  const std::string okHead = "HTTP/1.1 200 OK\r\n\r\n";
  using Stall = test::HttpStallingPeer::Stall;
  // Pieces are answered in full, then the connection stays open and silent;
  // the finishing request trickles.
  const auto finishTrickles = [&](const std::string& request) {
    // The head arrives at once, then "x" bytes follow every 20 ms with no end. An empty stall
    // string keeps the connection silent after the head.
    if (IsFinish(request))
      return Stall{okHead, "x"};
    return Stall{HttpReplyWithBody(ReadPiece(request).piece.md5), ""};
  };
  struct Case {
    const char* what;
    test::HttpStallingPeer::Script script;
    // The bounds are counts of requests. Two piece tries or two finish tries in each of two passes
    // gives 2 * (2 + 2) at most when the pieces succeed.
    size_t finishes;  // at least
    size_t requests;  // at most: two tries of a request in each of two passes
  };
  const auto trickling = [&](const std::string&) { return Stall{okHead, "x"}; };
  const auto silent = [&](const std::string&) { return Stall{okHead, ""}; };
  const std::vector<Case> cases = {
      {"trickling", trickling, 0, 2 * 2},
      {"silent", silent, 0, 2 * 2},
      {"finish trickles", finishTrickles, 2, 2 * (2 + 2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    THelpUploadLimits limits = Fast();
    limits.PieceTries = 2;
    limits.FinishTries = 2;
    limits.Passes = 2;
    // 200 ms deadlines bound each request's total time. A reply that keeps trickling would
    // otherwise never time out on a per-read basis.
    limits.PieceDeadlineMs = 200;
    limits.FinishDeadlineMs = 200;
    test::HttpStallingPeer peer(c.script, 20, 3000);
    std::memset(ticket_, 0, sizeof ticket_);
    result_ = 0;
    char work[kHelpUploadAreaSize], pack[kHelpUploadAreaSize];
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(UploadHelpFile(path, peer.Url("/help.php"), work, sizeof work, pack, sizeof pack, running_, result_,
                             ticket_, {}, limits),
              THelpUploadOutcome::GaveUp);
    // 5 s is well above the sum of deadlines and pauses: at most 8 requests of 200 ms plus 1 ms
    // pauses.
    EXPECT_LT(test::MsSince(start), 5000);
    EXPECT_EQ(result_, 0);
    EXPECT_EQ(std::string(ticket_, 64), std::string(64, '\0'));
    size_t finishes = 0;
    for (const std::string& r : peer.Requests())
      finishes += IsFinish(r) ? 1 : 0;
    EXPECT_GE(finishes, c.finishes);
    EXPECT_LE(peer.Requests().size(), c.requests);
  }
}

// A help service in the socket layer that answers every request right, each
// after `paceMs` of the test's clock: an upload lasts minutes of that clock
// and a moment of real time. It gives the ticket only for a pass whose
// records it has whole.
class PacedHelpService final : public platform::Sockets {
 public:
  // `clock` is shared with the test's Pause callback, so pace and pauses both move the same time.
  PacedHelpService(test::FixedClock& clock, uint64_t paceMs) : clock_(clock), paceMs_(paceMs) {}

  // The first answer of each piece is a wrong echo; the first finishing reply
  // names another request.
  bool wrongFirstEcho = false;
  bool refuseFirstFinish = false;
  int pieces = 0;  // accepted
  int finishes = 0;

  bool ResolveHostIPv4(const char*, char* dotted, int32_t capacity) override
  {
    if (capacity < 10)
      return false;
    std::memcpy(dotted, "127.0.0.1", 10);
    return true;
  }
  // Each connection starts a fresh exchange, so one request and its answer never mix with the
  // previous one's.
  platform::Socket Connect(const char*, uint16_t, int32_t, const std::function<bool()>&) override
  {
    request_.clear();
    reply_.clear();
    answered_ = false;
    return kSocket;
  }
  // Every byte is taken, so the request is whole by the time Recv is first called.
  int32_t Send(platform::Socket, const char* data, int32_t length) override
  {
    request_.append(data, static_cast<size_t>(length));
    return length;
  }
  // The answer is built on the first read, after the whole request was sent, and time advances
  // once per request. Later reads hand out the rest, and a drained reply returns 0, ending the
  // reply.
  int32_t Recv(platform::Socket, char* buffer, int32_t capacity) override
  {
    if (!answered_) {
      answered_ = true;
      clock_.Advance(paceMs_);
      reply_ = Answer();
    }
    const size_t n = reply_.size() < static_cast<size_t>(capacity) ? reply_.size() : static_cast<size_t>(capacity);
    std::memcpy(buffer, reply_.data(), n);
    reply_.erase(0, n);
    return static_cast<int32_t>(n);
  }
  // Always readable, so the upload's waits never consume real time.
  int32_t WaitReadable(platform::Socket, int32_t) override { return 1; }
  void Close(platform::Socket) override {}

 private:
  // The only handle handed out; Send, Recv and Close ignore it, as one exchange runs at a time.
  static constexpr platform::Socket kSocket = 5;

  std::string Answer()
  {
    if (IsFinish(request_)) {
      ++finishes;
      const std::string fs = QueryValue(request_, "FS");
      // The refusal is keyed on the first finishing request counted, so a later pass's finish is
      // judged on its records.
      if (refuseFirstFinish && finishes == 1)
        return HttpReplyWithBody(Md5("another request") + kTicket);
      // The ticket is given only when SFM matches the MD5 of the records accepted in this pass,
      // i.e. the pass arrived whole.
      return HttpReplyWithBody(QueryValue(request_, "SFM") == Md5(records_) ? fs + kTicket : "Error");
    }
    const SeenPiece seen = ReadPiece(request_);
    // Piece 1 starts a pass, so records of an earlier, unfinished pass are dropped.
    if (seen.parsed && seen.piece.number == 1)
      records_.clear();  // a new pass
    // A piece is taken only if its MD5 is right and its name equals the size of the records held,
    // so a skipped or repeated record is refused.
    if (!seen.parsed || seen.piece.md5 != seen.piece.actualMd5 || seen.fileName != std::to_string(records_.size()))
      return HttpReplyWithBody("Error");
    // Each distinct piece is refused once with a wrong echo, the MD5 of its MD5. lastRefused_ lets
    // the identical resend through.
    if (wrongFirstEcho && seen.piece.md5 != lastRefused_) {
      lastRefused_ = seen.piece.md5;
      return HttpReplyWithBody(Md5(seen.piece.md5));
    }
    records_ += seen.piece.record;
    ++pieces;
    return HttpReplyWithBody(seen.piece.md5);
  }

  test::FixedClock& clock_;
  uint64_t paceMs_;
  std::string request_, reply_, records_, lastRefused_;
  bool answered_ = false;
};

// No clock over the whole upload: a service that keeps answering, however
// slowly, gets the request through with the window's own limits, however
// long the upload takes in all.
TEST_F(HelpUploadTest, PacedServiceGetsTheRequestWhateverTheWholeUploadTakes)
{
  struct Case {
    const char* what;
    size_t size;
    uint64_t paceMs;
    bool wrongFirstEcho, refuseFirstFinish;
    int posts;  // accepted pieces
    int finishes;
  };
  // 6 MiB is 1536 pieces of 4096; at 100 ms each that is 153.6 s. Ten pieces at 15 s is 150 s,
  // both over two minutes. The refused finish makes a second pass of 10 pieces, so 20 are
  // accepted.
  const std::vector<Case> cases = {
      {"6 MiB, each piece answered after 100 ms", 6u << 20, 100, false, false, 1536, 1},
      {"each piece answered after 15 s", 10 * 4096, 15000, false, false, 10, 1},
      {"each piece accepted on its second try", 10 * 4096, 15000, true, false, 10, 1},
      {"the first pass's finish refused", 10 * 4096, 15000, false, true, 20, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::FixedClock clock;
    PacedHelpService service(clock, c.paceMs);
    service.wrongFirstEcho = c.wrongFirstEcho;
    service.refuseFirstFinish = c.refuseFirstFinish;
    // Routes the HTTP code's sockets to `service` for this case's scope. That is why the URL needs
    // no real port.
    test::HttpInstallSockets installed(&service);
    const std::string path = WriteFile(test::Noise(c.size, 9));
    THelpUploadCallbacks callbacks;
    int looks = 0;
    callbacks.ProcessMessages = [&] { ++looks; };
    // Pauses move the fake clock, so waiting between tries adds to the measured time without real
    // waiting.
    callbacks.Pause = [&](uint32_t ms) { clock.Advance(ms); };
    std::memset(ticket_, 0, sizeof ticket_);
    result_ = 0;
    char work[kHelpUploadAreaSize], pack[kHelpUploadAreaSize];
    const uint64_t start = clock.ticks;
    // No limits are passed, so the defaults must allow pieces and finishes answered 15 s of clock
    // time apart.
    EXPECT_EQ(UploadHelpFile(path, "http://127.0.0.1/help.php", work, sizeof work, pack, sizeof pack, running_, result_,
                             ticket_, callbacks),
              THelpUploadOutcome::Succeeded);
    EXPECT_GT(clock.ticks - start, 2u * 60u * 1000u) << "the upload took longer than two minutes";
    EXPECT_EQ(result_, -1);
    EXPECT_EQ(std::string(ticket_), kTicket);
    EXPECT_EQ(service.pieces, c.posts);
    EXPECT_EQ(service.finishes, c.finishes);
    // ProcessMessages runs once per piece, not once per try. With wrong first echoes there are 20
    // posts but 10 looks.
    EXPECT_EQ(looks, c.posts) << "messages are processed before every piece";
  }
}

TEST_F(HelpUploadTest, StopFlagMissingFileAndFailedCompressionEndTheUpload)
{
  // The window clears the go-on flag while processing messages.
  const std::string path = WriteFile(test::Noise(10000, 5));
  THelpUploadCallbacks stopAfterOne;
  char work[kHelpUploadAreaSize], pack[kHelpUploadAreaSize];
  HttpScriptPeer peer([](const std::string& r) {
    const SeenPiece p = ReadPiece(r);
    return HttpReplyWithBody(p.piece.md5);
  });
  int calls = 0;
  running_ = 1;
  // The second call comes before the second piece, so exactly one piece was posted when the stop
  // is seen.
  stopAfterOne.ProcessMessages = [&] {
    if (++calls == 2)
      running_ = 0;
  };
  // A stop leaves result_ at 0 and sends no finishing request.
  EXPECT_EQ(UploadHelpFile(path, peer.Url("/help.php"), work, sizeof work, pack, sizeof pack, running_, result_,
                           ticket_, stopAfterOne, Fast()),
            THelpUploadOutcome::Stopped);
  EXPECT_EQ(result_, 0);
  EXPECT_EQ(peer.Requests().size(), 1u) << "one piece, then no finishing request";
  running_ = 1;

  // A missing file fails before any request, so the peer's count stays at 1.
  EXPECT_EQ(UploadHelpFile(dir_.File("missing"), peer.Url("/help.php"), work, sizeof work, pack, sizeof pack, running_,
                           result_, ticket_, {}, Fast()),
            THelpUploadOutcome::FileUnreadable);

  // Incompressible pieces that cannot fit the area with their head: a work
  // area of 100 bytes (pieces of 100), and a compression area of 16 bytes.
  EXPECT_EQ(
      UploadHelpFile(path, peer.Url("/help.php"), work, 100, pack, sizeof pack, running_, result_, ticket_, {}, Fast()),
      THelpUploadOutcome::CompressionFailed);
  // A 16-byte compression area cannot hold any piece's record, so compression fails before
  // sending.
  EXPECT_EQ(
      UploadHelpFile(path, peer.Url("/help.php"), work, sizeof work, pack, 16, running_, result_, ticket_, {}, Fast()),
      THelpUploadOutcome::CompressionFailed);
  EXPECT_EQ(peer.Requests().size(), 1u) << "nothing more was sent";
  EXPECT_EQ(result_, 0);
}

TEST(HelpUploadProgressTest, RoundsHalvesToEven)
{
  // 4096 of 10000 is 40.96%, giving 41.
  EXPECT_EQ(HelpUploadProgress(4096, 10000), 41);
  EXPECT_EQ(HelpUploadProgress(8192, 10000), 82);
  EXPECT_EQ(HelpUploadProgress(10000, 10000), 100);
  EXPECT_EQ(HelpUploadProgress(1, 200), 0);      // 0.5 -> 0
  EXPECT_EQ(HelpUploadProgress(3, 200), 2);      // 1.5 -> 2
  EXPECT_EQ(HelpUploadProgress(5, 200), 2);      // 2.5 -> 2
  EXPECT_EQ(HelpUploadProgress(199, 200), 100);  // 99.5 -> 100
  // More done than the total still reports 100: 120% is held at 100.
  EXPECT_EQ(HelpUploadProgress(12, 10), 100);
}

// The upload of a real request file to the stand-in service, which keeps
// what it received.
class HelpServiceTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    // Skips rather than fails where the service binary is absent.
    if (test::HttpServiceBinary().empty())
      GTEST_SKIP() << "qv_service is not built";
    store_ = dir_.File("received");
    service_ = std::make_unique<test::HttpServiceProcess>(
        dir_.Path(), std::vector<std::string>{"--help-dir", store_, "--stall-seconds", "3"});
    ASSERT_TRUE(service_->Running());
    url_ = service_->Url("/help.php");

    app_ = dir_.File("app/");
    std::filesystem::create_directories(app_);
    // Three zeroed devices, of which only index 2 gets a hardware id and is named in the request.
    scan.Devices = new TScanDeviceInfo[3]();
    scan.Capacity = 3;
    std::strcpy(scan.Devices[2].Text[kSlotHardwareId], "ROOT%5CQVVIRT%00%00");
    attachment_ = test::Noise(300000, 11);
    std::ofstream(dir_.File("photo.png"), std::ios::binary) << attachment_;
    // UTF-8 and a CRLF in the description check that its bytes are kept exactly.
    request_.Description = "Der Drucker druckt nicht \xC3\xBC\r\nline two";
    request_.AttachedFiles = {dir_.File("photo.png")};
    request_.DeviceIndexes = {2};
    const THelpWriteResult written = WriteHelpRequestFile(scan, app_, request_);
    ASSERT_EQ(written.Status, THelpWriteStatus::Written);
    // The path where WriteHelpRequestFile puts the file under app_, which ExpectKept compares with
    // what the service stored.
    file_ = app_ + "tmp/tmpfile.help";
  }
  void Fault(const std::string& kind, int count, const std::string& path)
  {
    std::string p;
    // Percent-encodes only the characters that would split the control URL's query, using the high
    // and low nibble; '/' becomes "%2F". Everything else passes through unchanged.
    for (char c : path)
      p += (c == '/' || c == '?' || c == '=' || c == '&')
               ? "%" + std::string(1, "0123456789ABCDEF"[c >> 4]) + std::string(1, "0123456789ABCDEF"[c & 15])
               : std::string(1, c);
    const std::string url = service_->Url("/_control/fault?kind=" + kind + "&count=" + std::to_string(count) +
                                          "&path=" + p);
    char reply[256] = {};
    // The fault must be registered, with a non-empty reply, before the upload starts, or the case
    // would test nothing.
    ASSERT_GT(SendHttpRequest(url.data(), static_cast<int32_t>(url.size()), nullptr, 0, reply, 255, 5, kHttpGet), 0);
  }

  THelpUploadOutcome Upload()
  {
    std::memset(ticket_, 0, sizeof ticket_);
    result_ = 0;
    THelpUploadLimits limits;
    limits.PauseMs = 10;
    // 1-second timeouts with 10 ms pauses keep fault recovery within a few seconds.
    limits.PieceTimeoutSeconds = 1;
    limits.FinishTimeoutSeconds = 1;
    char work[kHelpUploadAreaSize], pack[kHelpUploadAreaSize];
    return UploadHelpFile(file_, url_, work, sizeof work, pack, sizeof pack, running_, result_, ticket_, {}, limits);
  }

  // The service kept exactly the request that was written.
  void ExpectKept()
  {
    // The ticket must be 32 characters before it is used as a folder name below.
    const std::string ticket(ticket_);
    ASSERT_EQ(ticket.size(), 32u);
    // requests.txt holds one line per kept request, the ticket and the file's MD5. The store is
    // emptied per case so only this request appears.
    EXPECT_EQ(test::ReadFileBytes(store_ + "/requests.txt"), ticket + " " + Md5(test::ReadFileBytes(file_)) + "\n");
    const std::string folder = store_ + "/" + ticket;
    EXPECT_EQ(test::ReadFileBytes(folder + "/request.help"), test::ReadFileBytes(file_));
    const std::string xml = CreateDeviceInfoXml(scan.Devices[2]);
    // Each line gives the item's number, byte offset, size and name. Items follow one another from
    // offset 4096, so each offset is the previous offset plus the previous size. The dot of the
    // attachment name is stored escaped.
    EXPECT_EQ(test::ReadFileBytes(folder + "/items.txt"),
              "1 4096 " + std::to_string(request_.Description.size()) + " Text.txt\n" + "2 " +
                  std::to_string(4096 + request_.Description.size()) + " 300000 photo%2Epng\n" + "3 " +
                  std::to_string(4096 + request_.Description.size() + 300000) + " " + std::to_string(xml.size()) +
                  " 2.xml\n");
    EXPECT_EQ(test::ReadFileBytes(folder + "/item-1"), request_.Description);
    EXPECT_EQ(test::ReadFileBytes(folder + "/item-2"), attachment_);
    EXPECT_EQ(test::ReadFileBytes(folder + "/item-3"), xml);
  }

  test::TempDir dir_;
  std::string store_, app_, file_, url_;
  std::unique_ptr<test::HttpServiceProcess> service_;
  TScanState scan;
  THelpRequest request_;
  std::string attachment_;
  int32_t running_ = 1;
  int32_t result_ = 0;
  char ticket_[64] = {};
};

TEST_F(HelpServiceTest, RequestArrivesWhole)
{
  ASSERT_EQ(Upload(), THelpUploadOutcome::Succeeded);
  EXPECT_EQ(result_, -1);
  ExpectKept();
  // The new ticket is known to the ticket-state request, in state 0.
  const std::string url = service_->Url("/help.php?intOpt=3&strTKL=" + std::string(ticket_));
  char reply[2048] = {};
  const int32_t n = SendHttpRequest(url.data(), static_cast<int32_t>(url.size()), nullptr, 0, reply, 2047, 5, kHttpGet);
  // The reply is searched for the ticket and state together, and printed on failure.
  EXPECT_NE(std::string(reply, n).find("<TicketMd5>" + std::string(ticket_) + "</TicketMd5><Status>0</Status>"),
            std::string::npos)
      << std::string(reply, n);
}

TEST_F(HelpServiceTest, FaultsAreRecoveredFrom)
{
  struct Case {
    const char* kind;
    int count;
    const char* path;
  };
  // "/help.php?intOpt=" takes only the pieces, "/help.php?intOpt=2" only the finishing requests.
  for (const Case& c : {Case{"corrupt", 3, "/help.php?intOpt="}, Case{"close", 2, "/help.php?intOpt="},
                        Case{"cut", 2, "/help.php?intOpt="}, Case{"stall", 1, "/help.php?intOpt="},
                        Case{"short", 2, "/help.php?intOpt=2"}, Case{"cut", 1, "/help.php?intOpt=2"},
                        Case{"firstbyte", 1, "/help.php?intOpt=2"}, Case{"close", 1, "/help.php?intOpt=2"}}) {
    SCOPED_TRACE(std::string(c.kind) + " " + c.path);
    // Cleared so ExpectKept sees only this case's request in requests.txt.
    std::filesystem::remove_all(store_);
    // Each case its own request, so the service does not know it yet.
    request_.Description += "+";
    ASSERT_EQ(WriteHelpRequestFile(scan, app_, request_).Status, THelpWriteStatus::Written);
    // Each fault fires `count` times on requests whose path starts with `path`, then the service
    // answers normally.
    Fault(c.kind, c.count, c.path);
    ASSERT_EQ(Upload(), THelpUploadOutcome::Succeeded);
    ExpectKept();
  }
}

TEST_F(HelpServiceTest, ServiceGoneGivesUpWithinTheBounds)
{
  // Ends the service process, so every connection fails at once and the bounded retries decide the
  // time taken.
  service_.reset();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Upload(), THelpUploadOutcome::GaveUp);
  // With 1-second timeouts and 10 ms pauses, the default tries and passes end well within 5 s.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(result_, 0);
}

}  // namespace
}  // namespace qv
