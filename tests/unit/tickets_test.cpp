// The ticket list: which tickets a refresh asks for, what a reply may write
// into helpTicket.ini, the rows listed, the green rule and the ticket page.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/inifile.h"
#include "core/tickets.h"
#include "core/types.h"
#include "support/clock_fake.h"
#include "support/http_fake_sockets.h"
#include "support/http_service_process.h"
#include "support/temp_dir.h"
#include "support/ui_fakes.h"

namespace qv {
namespace {

constexpr char kBase[] = "http://svc.test:81/";

using test::ReadWholeFile;
using test::WriteWholeFile;

std::string Section(const std::string& ticket, const std::string& state, const std::string& title = "t",
                    const std::string& time = "2026-1-2 3:04:05")
{
  std::string s = "[" + ticket + "]\r\nTime=" + time + "\r\nTitle=" + title + "\r\n";
  if (!state.empty())
    s += "State=" + state + "\r\n";
  return s;
}

std::string Reply(const std::vector<std::pair<std::string, std::string>>& items, const std::string& end = "</Document>")
{
  std::string body = "<?xml version=\"1.0\" encoding=\"utf-8\"?><Document>";
  for (const auto& [ticket, status] : items)
    body += "<TicketItem><TicketMd5>" + ticket + "</TicketMd5><Status>" + status + "</Status></TicketItem>";
  return body + end;
}

// A refresh over a file with a canned service answer.
class TicketRefreshTest : public ::testing::Test {
 protected:
  TTicketRefreshResult Refresh(const std::string& answer, int32_t answerLength = -1)
  {
    rows_.clear();
    urls_.clear();
    return RefreshTickets(
        ini_, kBase,
        [&](const std::string& url, char* reply, int32_t capacity, int32_t timeout, int32_t deadlineMs,
            const std::function<bool()>&) {
          urls_.push_back(url);
          EXPECT_EQ(capacity, 10240);
          EXPECT_EQ(timeout, 9);
          EXPECT_GT(deadlineMs, 0);
          EXPECT_LE(deadlineMs, kTicketDeadlineMs);
          const int32_t n = answerLength < 0 ? static_cast<int32_t>(answer.size()) : answerLength;
          answer.copy(reply, static_cast<size_t>(n));
          return n;
        },
        [&](const TTicketRow& row) { rows_.push_back(row); });
  }

  std::string State(const std::string& ticket) const { return TIniFile(ini_).ReadString(ticket, "State", "-"); }

  // What another running copy writes while a request is out: a new ticket
  // in state 0, and a new title for A.
  void RecordMeanwhile(const std::string& ticket) const
  {
    TIniFile copy(ini_);
    EXPECT_TRUE(copy.WriteString(ticket, "Time", "2026-2-3 4:5:6"));
    EXPECT_TRUE(copy.WriteString(ticket, "Title", "Second%20copy"));
    EXPECT_TRUE(copy.WriteString(ticket, "State", "0"));
    EXPECT_TRUE(copy.WriteString("A", "Title", "retitled"));
  }

  // A file of `count` tickets waiting for a reply, 32 hexadecimal digits
  // each, numbered from `first`; their names in file order.
  std::vector<std::string> WriteWaitingTickets(int count, int first)
  {
    std::string file;
    std::vector<std::string> tickets;
    for (int i = 0; i < count; ++i) {
      char name[33];
      std::snprintf(name, sizeof name, "%032x", first + i);
      tickets.push_back(name);
      file += Section(name, "0");
    }
    WriteWholeFile(ini_, file);
    return tickets;
  }

  test::TempDir dir_;
  std::string ini_ = dir_.File("helpTicket.ini");
  std::vector<TTicketRow> rows_;
  std::vector<std::string> urls_;
};

TEST_F(TicketRefreshTest, AsksForOpenTicketsOnlyJoinedByCommas)
{
  struct Case {
    const char* name;
    std::string file;
    std::string query;  // empty: no request
  };
  const Case cases[] = {
      {"closed, waiting, new message", Section("A", "3") + Section("B", "0") + Section("C", "1"), "B,C"},
      {"state 2 asked, 7 not", Section("A", "7") + Section("B", "2") + Section("C", "-1"), "B"},
      {"missing State counts as 0", Section("A", "") + Section("B", "3"), "A"},
      {"names trimmed of blanks and tabs", "[ \tA ]\r\nState=0\r\n" + Section("B", "1"), "A,B"},
      {"nothing open", Section("A", "3") + Section("B", "7"), ""},
      {"empty file", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteWholeFile(ini_, c.file);
    const TTicketRefreshResult r = Refresh(Reply({}));
    EXPECT_EQ(r.Query, c.query);
    if (c.query.empty()) {
      EXPECT_TRUE(urls_.empty());
    } else {
      ASSERT_EQ(urls_.size(), 1u);
      EXPECT_EQ(urls_[0], std::string(kBase) + "help.php?intOpt=3&strTKL=" + c.query);
    }
  }
}

TEST_F(TicketRefreshTest, RowsInFileOrderWithStateTexts)
{
  WriteWholeFile(ini_, Section("A", "3", "Printer%20is%20offline") + Section("B", "0") + Section("C", "1") +
                           Section("D", "2") + Section("E", "7") + "[F]\r\n");
  Refresh(Reply({}));
  ASSERT_EQ(rows_.size(), 6u);
  const char* texts[] = {"Close", "Wait for reply", "Have New Msg", "There is a reply", " ", "Wait for reply"};
  const char* names[] = {"A", "B", "C", "D", "E", "F"};
  for (size_t i = 0; i < rows_.size(); ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(rows_[i].Ticket, names[i]);
    EXPECT_EQ(rows_[i].StateText, texts[i]);
    EXPECT_EQ(rows_[i].Level, "Normal");
  }
  EXPECT_EQ(rows_[0].Title, "Printer is offline");
  EXPECT_EQ(rows_[0].Time, "2026-1-2 3:04:05");
  EXPECT_EQ(rows_[5].Time, "") << "a missing Time counts as empty";
  EXPECT_EQ(rows_[5].Title, "");
}

TEST_F(TicketRefreshTest, ReplyForSomeTicketsUpdatesOnlyThose)
{
  WriteWholeFile(ini_, Section("A", "0") + Section("B", "0") + Section("C", "2"));
  const TTicketRefreshResult r = Refresh(Reply({{"B", "1"}}));
  EXPECT_EQ(r.Query, "A,B,C");
  EXPECT_TRUE(r.Reply.Valid);
  EXPECT_EQ(r.Reply.Written, 1);
  EXPECT_TRUE(r.Reply.Saved);
  EXPECT_EQ(ReadWholeFile(ini_), Section("A", "0") + Section("B", "1") + Section("C", "2"));
  ASSERT_EQ(rows_.size(), 3u);
  EXPECT_EQ(rows_[1].StateText, "Have New Msg");
}

// The service may only move the tickets it was asked about: made-up ones in
// its replies never become sections, so they are never asked for or listed.
TEST_F(TicketRefreshTest, TicketsNotAskedForAreNeverAdded)
{
  const std::string file = Section("A", "0") + Section("B", "3") + Section("C", "1");
  WriteWholeFile(ini_, file);
  std::vector<std::pair<std::string, std::string>> items;
  for (int i = 0; i < 100; ++i)
    items.emplace_back("made-up" + std::to_string(i), std::to_string(i % 3));
  items.emplace_back("B", "0");   // closed here: not asked
  items.emplace_back(" C", "2");  // not the name asked
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const TTicketRefreshResult r = Refresh(Reply(items));
    EXPECT_EQ(r.Query, "A,C");
    EXPECT_EQ(r.Reply.Written, 0);
    EXPECT_EQ(r.Reply.Refused, 102);
    EXPECT_EQ(rows_.size(), 3u);
    EXPECT_EQ(ReadWholeFile(ini_), file) << "nothing set, nothing written";
  }
  // An asked ticket is found however its letters are cased, and its own
  // section is the one written.
  WriteWholeFile(ini_, "[ a ]\r\nState=0\r\n" + Section("B", "3"));
  EXPECT_EQ(Refresh(Reply({{"A", "2"}})).Reply.Written, 1);
  EXPECT_EQ(ReadWholeFile(ini_), "[ a ]\r\nState=2\r\n" + Section("B", "3"));
}

// Names go into the query percent-encoded (letters and digits kept, every
// other byte as %XX), so that no name breaks the request line; a reply may
// name the ticket decoded, as a standard peer does, or as it was sent.
TEST_F(TicketRefreshTest, TicketNamesInTheQueryArePercentEncoded)
{
  struct Case {
    std::string name;
    std::string sent;
  };
  const Case cases[] = {
      {"0123456789abcdefABCDEF0123456789", "0123456789abcdefABCDEF0123456789"},
      {"my ticket", "my%20ticket"},
      {"a&strTKL=b", "a%26strTKL%3Db"},
      {"x,y", "x%2Cy"},
      {"50%", "50%25"},
      {"a/b?c#d", "a%2Fb%3Fc%23d"},
      {"\xC3\xA9t\xC3\xA9", "%C3%A9t%C3%A9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sent);
    for (const std::string& echo : {c.name, c.sent}) {
      WriteWholeFile(ini_, Section(c.name, "0") + Section("B", "1"));
      const TTicketRefreshResult r = Refresh(Reply({{echo, "2"}}));
      EXPECT_EQ(r.Query, c.sent + ",B");
      ASSERT_EQ(urls_.size(), 1u);
      EXPECT_EQ(urls_[0], std::string(kBase) + "help.php?intOpt=3&strTKL=" + c.sent + ",B");
      EXPECT_EQ(r.Reply.Written, 1) << echo;
      EXPECT_EQ(State(c.name), "2");
    }
  }
}

// Another running copy records a ticket while the request is under way: the
// refresh writes its states into the file as it is then, so that ticket is
// kept whole, and listed; only the asked tickets' State values change.
TEST_F(TicketRefreshTest, ATicketRecordedDuringTheRequestIsKept)
{
  WriteWholeFile(ini_, Section("A", "0") + Section("B", "3"));
  const std::string other = "fedcba9876543210fedcba9876543210";
  std::vector<TTicketRow> rows;
  const TTicketRefreshResult r = RefreshTickets(
      ini_, kBase,
      [&](const std::string&, char* reply, int32_t, int32_t, int32_t, const std::function<bool()>&) {
        RecordMeanwhile(other);
        const std::string answer = Reply({{"A", "1"}, {other, "2"}});
        answer.copy(reply, answer.size());
        return static_cast<int32_t>(answer.size());
      },
      [&](const TTicketRow& row) { rows.push_back(row); });
  EXPECT_EQ(r.Reply.Written, 1);
  EXPECT_TRUE(r.Reply.Saved);
  EXPECT_EQ(ReadWholeFile(ini_),
            Section("A", "1", "retitled") + Section("B", "3") + Section(other, "0", "Second%20copy", "2026-2-3 4:5:6"));
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].StateText, "Have New Msg");
  EXPECT_EQ(rows[2].Ticket, other);
  EXPECT_EQ(rows[2].Title, "Second copy");
}

// The same while no usable reply comes (a failed request, the deadline, a
// reply that is no state document): the list shows the file as it stands
// when the refresh ends, the new ticket and the changed title included, and
// nothing is written.
TEST_F(TicketRefreshTest, ATicketRecordedDuringARequestWithoutAReplyIsListed)
{
  struct Case {
    const char* name;
    uint64_t takesMs;
    std::string answer;  // empty: the request fails
  };
  const Case cases[] = {
      {"the request fails", 0, ""},
      {"the deadline passes", kTicketDeadlineMs + 1000, ""},
      {"the reply is no state document", 0, "<html>busy</html>"},
  };
  test::FixedClock clock;
  const std::string other = "fedcba9876543210fedcba9876543210";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteWholeFile(ini_, Section("A", "0") + Section("B", "3"));
    std::string written;
    std::vector<TTicketRow> rows;
    const TTicketRefreshResult r = RefreshTickets(
        ini_, kBase,
        [&](const std::string&, char* reply, int32_t, int32_t, int32_t, const std::function<bool()>&) {
          RecordMeanwhile(other);
          written = ReadWholeFile(ini_);
          clock.Advance(c.takesMs);
          return static_cast<int32_t>(c.answer.copy(reply, c.answer.size()));
        },
        [&](const TTicketRow& row) { rows.push_back(row); });
    EXPECT_FALSE(r.Reply.Valid);
    EXPECT_EQ(r.Reply.Written, 0);
    EXPECT_EQ(ReadWholeFile(ini_), written) << "the refresh wrote nothing";
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].Title, "retitled");
    EXPECT_EQ(rows[0].StateText, "Wait for reply");
    EXPECT_EQ(rows[2].Ticket, other);
    EXPECT_EQ(rows[2].Title, "Second copy");
    EXPECT_EQ(rows[2].Time, "2026-2-3 4:5:6");
  }
}

// A file that cannot be read again after the request is not written; the
// rows are those read before it.
TEST_F(TicketRefreshTest, AFileThatCannotBeReadAgainIsNotWritten)
{
  WriteWholeFile(ini_, Section("A", "0"));
  std::vector<TTicketRow> rows;
  const TTicketRefreshResult r = RefreshTickets(
      ini_, kBase,
      [&](const std::string&, char* reply, int32_t, int32_t, int32_t, const std::function<bool()>&) {
        std::filesystem::remove(ini_);
        std::filesystem::create_directory(ini_);
        const std::string answer = Reply({{"A", "1"}});
        answer.copy(reply, answer.size());
        return static_cast<int32_t>(answer.size());
      },
      [&](const TTicketRow& row) { rows.push_back(row); });
  EXPECT_EQ(r.Reply.Written, 0);
  EXPECT_TRUE(std::filesystem::is_directory(ini_));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].StateText, "Wait for reply");
}

// The tickets in a request's list, split at its commas.
std::vector<std::string> ListedTickets(const std::string& url)
{
  const std::string key = "strTKL=";
  const std::string list = url.substr(url.find(key) + key.size());
  std::vector<std::string> names;
  size_t from = 0;
  for (size_t comma; (comma = list.find(',', from)) != std::string::npos; from = comma + 1)
    names.push_back(list.substr(from, comma - from));
  names.push_back(list.substr(from));
  return names;
}

// A reply giving each ticket the request lists `status`, copied into
// `reply`; its length.
int32_t ReplyForEachListed(const std::string& url, const std::string& status, char* reply, int32_t capacity)
{
  std::vector<std::pair<std::string, std::string>> items;
  for (const std::string& name : ListedTickets(url))
    items.emplace_back(name, status);
  return static_cast<int32_t>(Reply(items).copy(reply, static_cast<size_t>(capacity)));
}

// The target the HTTP client sends: the URL after its host.
size_t TargetLength(const std::string& url)
{
  return url.size() - url.find('/', url.find("//") + 2);
}

// More open tickets than one request target holds: they are asked for in as
// many requests as it takes, each within the target limit and holding whole
// names, and every reply is applied; the file is written once.
TEST_F(TicketRefreshTest, ManyOpenTicketsAreAskedForInWholeNamesAcrossRequests)
{
  for (const int count : {1, 57, 58, 100, 300}) {
    SCOPED_TRACE(count);
    std::vector<std::string> tickets;
    std::string file = Section("closed", "3");
    for (int i = 0; i < count; ++i) {
      char name[33];
      std::snprintf(name, sizeof name, "%032x", 0xabc000 + i);
      tickets.push_back(name);
      file += Section(name, std::to_string(i % 3));
    }
    WriteWholeFile(ini_, file);
    std::vector<std::string> asked;
    std::vector<std::string> urls;
    rows_.clear();
    const TTicketRefreshResult r = RefreshTickets(
        ini_, kBase,
        [&](const std::string& url, char* reply, int32_t capacity, int32_t, int32_t, const std::function<bool()>&) {
          urls.push_back(url);
          EXPECT_LE(TargetLength(url), static_cast<size_t>(kTicketTargetLimit)) << url;
          std::vector<std::pair<std::string, std::string>> items;
          for (const std::string& name : ListedTickets(url)) {
            asked.push_back(name);
            items.emplace_back(name, "2");
          }
          const std::string answer = Reply(items);
          EXPECT_LE(answer.size(), static_cast<size_t>(capacity));
          return static_cast<int32_t>(answer.copy(reply, static_cast<size_t>(capacity)));
        },
        [&](const TTicketRow& row) { rows_.push_back(row); });
    // 33 bytes a name with its comma; 26 bytes of target before the list.
    const size_t perRequest = (kTicketTargetLimit - 26 + 1) / 33;
    EXPECT_EQ(urls.size(), (tickets.size() + perRequest - 1) / perRequest);
    EXPECT_EQ(asked, tickets) << "every open ticket once, whole, in file order";
    EXPECT_EQ(r.Queries.size(), urls.size());
    EXPECT_TRUE(r.Reply.Valid);
    EXPECT_EQ(r.Reply.Written, count);
    EXPECT_TRUE(r.Reply.Saved);
    ASSERT_EQ(rows_.size(), tickets.size() + 1);
    for (size_t i = 0; i < tickets.size(); ++i)
      EXPECT_EQ(rows_[i + 1].StateText, "There is a reply") << tickets[i];
  }
}

// Where one request ends: a list that fills the target limit exactly goes in
// one request, one byte more starts another; a base address with a folder
// counts; a name too long for any request is not asked for.
TEST(TicketBatches, SplitAtTheTargetLimitBetweenNames)
{
  const std::string base = "http://svc.test:81/";
  const int32_t room = kTicketTargetLimit - static_cast<int32_t>(std::string("/help.php?intOpt=3&strTKL=").size());
  const std::string half(static_cast<size_t>(room / 2), 'a');
  const std::string rest(static_cast<size_t>(room - room / 2 - 1), 'b');  // half + "," + rest fills the room
  const std::string dots(rest.size() / 3 + 1, '.');                       // fits the room as text, not encoded
  std::string dotsSent;
  for (size_t i = 0; i < dots.size(); ++i)
    dotsSent += "%2E";
  const std::string longest(static_cast<size_t>(room), 'z');
  const std::string tooLong(static_cast<size_t>(room) + 1, 'z');
  struct Case {
    const char* name;
    std::string base;
    TStringList asked;
    std::vector<std::string> lists;
    TStringList named;  // the sections the requests name, in order
  };
  const Case cases[] = {
      {"exactly full", base, {half, rest}, {half + "," + rest}, {half, rest}},
      {"one byte over", base, {half, rest + "c"}, {half, rest + "c"}, {half, rest + "c"}},
      {"a folder in the base", "http://svc.test:81/x/", {half, rest}, {half, rest}, {half, rest}},
      {"the encoded length counts", base, {half, dots}, {half, dotsSent}, {half, dots}},
      {"the longest name alone", base, {longest, "y"}, {longest, "y"}, {longest, "y"}},
      {"a name too long for any request", base, {"x", tooLong, "y"}, {"x,y"}, {"x", "y"}},
      {"names trimmed", base, {" a ", "\tb"}, {"a,b"}, {" a ", "\tb"}},
      {"none", base, {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> lists;
    TStringList named;
    for (const TTicketBatch& b : TicketQueryBatches(c.asked, c.base)) {
      lists.push_back(b.List);
      named.insert(named.end(), b.Asked.begin(), b.Asked.end());
      EXPECT_LE(TargetLength(TicketStateUrl(c.base, b.List)), static_cast<size_t>(kTicketTargetLimit));
    }
    EXPECT_EQ(lists, c.lists);
    EXPECT_EQ(named, c.named);
  }
}

// A request that fails ends the refresh's asking: the replies that came are
// applied, no later request keeps the window waiting.
TEST_F(TicketRefreshTest, AFailedRequestStopsTheRestAndKeepsEarlierReplies)
{
  const std::vector<std::string> tickets = WriteWaitingTickets(150, 0xdef000);
  int sent = 0;
  const TTicketRefreshResult r = RefreshTickets(
      ini_, kBase,
      [&](const std::string& url, char* reply, int32_t capacity, int32_t, int32_t, const std::function<bool()>&) {
        if (++sent > 1)
          return 0;
        return ReplyForEachListed(url, "1", reply, capacity);
      },
      [&](const TTicketRow& row) { rows_.push_back(row); });
  EXPECT_EQ(sent, 2);
  EXPECT_FALSE(r.Reply.Valid);
  ASSERT_EQ(r.Queries.size(), 2u);
  const int32_t first = static_cast<int32_t>(ListedTickets(kBase + std::string("?strTKL=") + r.Queries[0]).size());
  EXPECT_EQ(r.Reply.Written, first);
  ASSERT_EQ(rows_.size(), tickets.size());
  for (size_t i = 0; i < tickets.size(); ++i)
    EXPECT_EQ(rows_[i].StateText, i < static_cast<size_t>(first) ? "Have New Msg" : "Wait for reply") << i;
}

// Where the next refresh starts, by how the requests of this one ended: 150
// open tickets go in three requests of 57, 57 and 36. A request whose reply
// came whole was answered, even when the deadline passed as it came; only
// one that the deadline cut is asked first again, unless it had the whole
// deadline.
TEST_F(TicketRefreshTest, TheNextRefreshStartsAfterTheLastAnsweredRequest)
{
  enum Ending { kAnswered, kAnsweredAsTheDeadlinePasses, kCutByTheDeadline, kFailed };
  struct Case {
    const char* name;
    std::vector<Ending> endings;  // of the requests sent, in order
    int written;
    int nextFirst;  // -1: from the first again
  };
  const Case cases[] = {
      {"all answered", {kAnswered, kAnswered, kAnswered}, 150, -1},
      {"the second answered as the deadline passes", {kAnswered, kAnsweredAsTheDeadlinePasses}, 114, 114},
      {"the last answered as the deadline passes", {kAnswered, kAnswered, kAnsweredAsTheDeadlinePasses}, 150, -1},
      {"the second cut by the deadline", {kAnswered, kCutByTheDeadline}, 57, 57},
      {"the first cut: it had the whole deadline", {kCutByTheDeadline}, 0, 57},
      {"the second fails", {kAnswered, kFailed}, 57, 114},
  };
  test::FixedClock clock;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string> tickets = WriteWaitingTickets(150, 0xa11000);
    size_t sent = 0;
    const TTicketRefreshResult r = RefreshTickets(
        ini_, kBase,
        [&](const std::string& url, char* reply, int32_t capacity, int32_t, int32_t deadlineMs,
            const std::function<bool()>&) {
          EXPECT_LT(sent, c.endings.size()) << "a request after the refresh should have stopped";
          const Ending ending = sent < c.endings.size() ? c.endings[sent] : kFailed;
          ++sent;
          if (ending == kAnsweredAsTheDeadlinePasses || ending == kCutByTheDeadline)
            clock.Advance(static_cast<uint64_t>(deadlineMs) + 1);
          if (ending == kCutByTheDeadline || ending == kFailed)
            return 0;
          return ReplyForEachListed(url, "1", reply, capacity);
        },
        [&](const TTicketRow&) {});
    EXPECT_EQ(sent, c.endings.size());
    EXPECT_EQ(r.Reply.Written, c.written);
    EXPECT_EQ(r.NextFirst, c.nextFirst < 0 ? std::string() : tickets[static_cast<size_t>(c.nextFirst)]);
  }
}

// A service that takes 2 s over every request, and more open tickets than 8
// requests hold: the requests share one deadline, so the refresh holds the
// window no longer than that. The replies that came are written; the tickets
// of the request the deadline cut and of those not sent keep their states.
TEST_F(TicketRefreshTest, ASlowServiceHoldsOneRefreshForOneDeadline)
{
  test::FixedClock clock;
  auto listed = [](const std::string& request) { return ListedTickets(request.substr(0, request.find(" HTTP/1.1"))); };
  test::HttpPacedSockets service(clock, 2000, [&](const std::string& request) {
    std::vector<std::pair<std::string, std::string>> items;
    for (const std::string& name : listed(request))
      items.emplace_back(name, "1");
    return Reply(items);
  });
  test::HttpInstallSockets install(&service);
  // 9 requests of 57 tickets (the last of 44).
  const std::vector<std::string> tickets = WriteWaitingTickets(500, 0x5100000);
  const uint64_t start = clock.ticks;
  const TTicketRefreshResult r = RefreshTickets(ini_, kBase, SendTicketRequest,
                                                [&](const TTicketRow& row) { rows_.push_back(row); });
  EXPECT_LE(clock.ticks - start, static_cast<uint64_t>(kTicketDeadlineMs));
  // Sent at 0, 2, .., 14 s; the last would be answered at 16 s.
  EXPECT_EQ(service.requests.size(), 8u);
  EXPECT_EQ(service.answered, 7);
  std::vector<std::string> answered;
  for (int k = 0; k < service.answered; ++k)
    for (const std::string& name : listed(service.requests[static_cast<size_t>(k)]))
      answered.push_back(name);
  ASSERT_EQ(answered.size(), 7u * 57u);
  EXPECT_EQ(answered,
            std::vector<std::string>(tickets.begin(), tickets.begin() + static_cast<std::ptrdiff_t>(answered.size())))
      << "asked in file order";
  EXPECT_EQ(r.Reply.Written, static_cast<int32_t>(answered.size()));
  EXPECT_TRUE(r.Reply.Saved);
  ASSERT_EQ(rows_.size(), tickets.size());
  const TIniFile saved(ini_);
  for (size_t i = 0; i < tickets.size(); ++i) {
    const char* state = i < answered.size() ? "1" : "0";
    ASSERT_EQ(saved.ReadString(tickets[i], "State", "-"), state) << i;
    ASSERT_EQ(rows_[i].State, i < answered.size() ? 1 : 0) << i;
  }
}

TEST_F(TicketRefreshTest, InvalidRepliesChangeNothing)
{
  const std::string file = Section("A", "0") + Section("B", "1");
  struct Case {
    const char* name;
    std::string answer;
    int32_t length;
  };
  const Case cases[] = {
      {"failed request", Reply({{"A", "3"}}), 0},
      {"wrong closing tag", Reply({{"A", "3"}}, "</Documnet>"), -1},
      {"cut short", Reply({{"A", "3"}}), static_cast<int32_t>(Reply({{"A", "3"}}).size()) - 1},
      {"nothing but the closing tag", "</Document>", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteWholeFile(ini_, file);
    const TTicketRefreshResult r = Refresh(c.answer, c.length);
    EXPECT_FALSE(r.Reply.Valid);
    EXPECT_EQ(ReadWholeFile(ini_), file);
    ASSERT_EQ(rows_.size(), 2u);
    EXPECT_EQ(rows_[0].StateText, "Wait for reply");
  }
  // The closing tag is matched without regard to case.
  WriteWholeFile(ini_, file);
  EXPECT_TRUE(Refresh(Reply({{"A", "3"}}, "</DOCUMENT>")).Reply.Valid);
  EXPECT_EQ(State("A"), "3");
}

TEST_F(TicketRefreshTest, HostileValuesAreNotWritten)
{
  struct Case {
    const char* name;
    std::string ticket;
    std::string status;
  };
  const Case cases[] = {
      {"line break in the ticket", "A\r\n[B]", "1"},
      {"bracket in the ticket", "A]x", "1"},
      {"equals sign in the ticket", "A=1", "1"},
      {"NUL in the ticket", std::string("A\0x", 3), "1"},
      {"empty ticket", "", "1"},
      {"line break in the status", "A", "1\r\n[B]\r\nState=3"},
      {"NUL in the status", "A", std::string("1\0", 2)},
      {"status not a number", "A", "new"},
      {"status empty", "A", ""},
      {"status with a fraction", "A", "1.5"},
      {"status beyond 32 bits", "A", "4294967297"},
      {"status with blanks", "A", " 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = Section("A", "0") + Section("B", "0");
    WriteWholeFile(ini_, file);
    // A sound item after the hostile one is still applied.
    const TTicketRefreshResult r = Refresh(Reply({{c.ticket, c.status}, {"B", "2"}}));
    EXPECT_EQ(r.Reply.Refused, 1);
    EXPECT_EQ(r.Reply.Written, 1);
    EXPECT_EQ(ReadWholeFile(ini_), Section("A", "0") + Section("B", "2"));
    // The next refresh still runs.
    EXPECT_NO_THROW(Refresh(Reply({})));
    EXPECT_EQ(rows_.size(), 2u);
  }
}

TEST_F(TicketRefreshTest, ItemsWithoutBothValuesOrWithLongValuesAreSkipped)
{
  WriteWholeFile(ini_, Section("A", "0") + Section("B", "0"));
  const std::string longStatus(2048, '1');
  const std::string answer =
      "<Document><TicketItem><TicketMd5>A</TicketMd5></TicketItem>"
      "<TicketItem><Status>3</Status><TicketMd5>B</TicketMd5></TicketItem>"
      "<TicketItem><TicketMd5>A</TicketMd5><Status>" +
      longStatus + "</Status></TicketItem></Document>";
  const TTicketRefreshResult r = Refresh(answer);
  EXPECT_EQ(r.Reply.Items, 3);
  EXPECT_EQ(r.Reply.Written, 1);
  EXPECT_EQ(r.Reply.Refused, 0) << "a 2,048-byte value does not fit the value area";
  EXPECT_EQ(State("A"), "0");
  EXPECT_EQ(State("B"), "3");
}

TEST_F(TicketRefreshTest, StateInTheFileThatIsNoIntegerStopsTheRefresh)
{
  WriteWholeFile(ini_, Section("A", "0") + Section("B", "x1") + Section("C", "0"));
  try {
    Refresh(Reply({}));
    FAIL() << "no error";
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "\"x1\" is an invalid integer");
  }
  EXPECT_TRUE(urls_.empty());
  EXPECT_TRUE(rows_.empty());
}

TEST(TicketRows, GreenOnlyForNewMessage)
{
  for (int32_t state = -1; state <= 7; ++state) {
    SCOPED_TRACE(state);
    EXPECT_EQ(TicketRowHasNewMsg(TicketStateText(state)), state == 1);
  }
  EXPECT_FALSE(TicketRowHasNewMsg("have new msg"));
  EXPECT_FALSE(TicketRowHasNewMsg("Have New Msg "));
}

TEST(TicketRows, ViewUrlCarriesTheTicketAndItsDigest)
{
  EXPECT_EQ(TicketViewUrl("https://web.test:8443/", "0123456789abcdef0123456789abcdef"),
            "https://web.test:8443/technicalsupport/0123456789abcdef0123456789abcdef/"
            "8516ac99dc60603295de7bdb6a153530/");
  // A name from the file cannot reshape the address given to the browser;
  // the digest is still that of the name's own bytes.
  EXPECT_EQ(TicketViewUrl("https://w/", "a\" b"),
            "https://w/technicalsupport/a%22%20b/9cd3b472966a7da75cff9ed668531454/");
  EXPECT_EQ(TicketWebBase().rfind("https://", 0), 0u);
}

TEST(TicketRows, LinkNamesGiveTheirIndexBack)
{
  for (int32_t k : {0, 7, 19, 20, 345})
    EXPECT_EQ(TicketLinkIndex(TicketLinkName(k)), k);
  EXPECT_EQ(TicketLinkName(3), "UserHelpLabel_3");
  EXPECT_EQ(TicketLinkIndex("UserHelpLabel_"), -1);
  EXPECT_EQ(TicketLinkIndex("UserHelpLabel_1x"), -1);
  EXPECT_EQ(TicketLinkIndex("View"), -1);
}

// The refresh against the real local service, with states moved by its
// control request.
TEST(TicketService, RefreshFollowsTheServiceStates)
{
  if (test::HttpServiceBinary().empty())
    GTEST_SKIP() << "qv_service is not built";
  test::TempDir dir;
  const std::string log = dir.File("service.log");
  test::HttpServiceProcess service(dir.Path(), {"--log", log});
  ASSERT_TRUE(service.Running());
  auto control = [&](const std::string& query) {
    std::vector<char> reply(1024, 0);
    const std::string url = service.Url("/_control/ticket?" + query);
    ASSERT_GT(SendTicketRequest(url, reply.data(), 1024, 5), 0) << query;
  };
  const std::string a = "0123456789abcdef0123456789abcdef";
  const std::string b = "fedcba9876543210fedcba9876543210";
  const std::string c = "00000000000000000000000000000003";
  control("ticket=" + a);
  control("ticket=" + b + "&state=0");
  control("ticket=" + a + "&state=1");
  control("ticket=" + c + "&state=0");  // known to the service, closed in the file

  const std::string ini = dir.File("helpTicket.ini");
  WriteWholeFile(ini, Section(a, "0") + Section(b, "0") + Section(c, "3") + Section("unknown", "2"));
  const std::string base = service.Url("/");
  std::vector<TTicketRow> rows;
  auto addRow = [&](const TTicketRow& row) { rows.push_back(row); };

  TTicketRefreshResult r = RefreshTickets(ini, base, SendTicketRequest, addRow);
  EXPECT_EQ(r.Query, a + "," + b + ",unknown");
  EXPECT_TRUE(r.Reply.Valid);
  EXPECT_EQ(r.Reply.Written, 2);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].StateText, "Have New Msg");
  EXPECT_TRUE(TicketRowHasNewMsg(rows[0].StateText));
  EXPECT_EQ(rows[1].StateText, "Wait for reply");
  EXPECT_EQ(rows[2].StateText, "Close");
  EXPECT_EQ(rows[3].StateText, "There is a reply");
  EXPECT_NE(ReadWholeFile(log).find("GET /help.php?intOpt=3&strTKL=" + a + "," + b + ",unknown HTTP/1.1"),
            std::string::npos)
      << ReadWholeFile(log);

  // The service closes the first ticket: it is no longer asked for.
  control("ticket=" + a + "&state=3");
  RefreshTickets(ini, base, SendTicketRequest, addRow);
  rows.clear();
  r = RefreshTickets(ini, base, SendTicketRequest, addRow);
  EXPECT_EQ(r.Query, b + ",unknown");
  EXPECT_EQ(rows[0].StateText, "Close");

  // A malformed state from the service is not written.
  control("ticket=" + b + "&state=1%0D%0A%5Bx%5D");
  rows.clear();
  r = RefreshTickets(ini, base, SendTicketRequest, addRow);
  EXPECT_EQ(r.Reply.Refused, 1);
  EXPECT_EQ(rows[1].StateText, "Wait for reply");
  EXPECT_FALSE(TIniFile(ini).SectionExists("x"));
}

// A hundred open tickets against the real service and HTTP client: two
// requests, each ticket asked for whole, every state followed.
TEST(TicketService, AHundredOpenTicketsAllFollowTheService)
{
  if (test::HttpServiceBinary().empty())
    GTEST_SKIP() << "qv_service is not built";
  test::TempDir dir;
  const std::string log = dir.File("service.log");
  test::HttpServiceProcess service(dir.Path(), {"--log", log});
  ASSERT_TRUE(service.Running());
  std::string file;
  std::vector<std::string> tickets;
  for (int i = 0; i < 100; ++i) {
    char name[33];
    std::snprintf(name, sizeof name, "%032x", 0x7e000 + i);
    tickets.push_back(name);
    file += Section(name, "0");
    std::vector<char> reply(1024, 0);
    ASSERT_GT(
        SendTicketRequest(service.Url("/_control/ticket?ticket=" + tickets.back() + "&state=1"), reply.data(), 1024, 5),
        0);
  }
  const std::string ini = dir.File("helpTicket.ini");
  WriteWholeFile(ini, file);
  std::vector<TTicketRow> rows;
  const TTicketRefreshResult r = RefreshTickets(ini, service.Url("/"), SendTicketRequest,
                                                [&](const TTicketRow& row) { rows.push_back(row); });
  EXPECT_EQ(r.Queries.size(), 2u);
  EXPECT_EQ(r.Reply.Written, 100);
  ASSERT_EQ(rows.size(), 100u);
  for (const TTicketRow& row : rows)
    EXPECT_EQ(row.StateText, "Have New Msg") << row.Ticket;
  // Every ticket reached the service whole, once.
  const std::string text = ReadWholeFile(log);
  const std::string start = "GET /help.php?intOpt=3&strTKL=";
  size_t requests = 0;
  std::vector<std::string> received;
  for (size_t at = 0; (at = text.find(start, at)) != std::string::npos; ++at) {
    ++requests;
    const size_t end = text.find(" HTTP/1.1", at);
    ASSERT_NE(end, std::string::npos);
    for (const std::string& name : ListedTickets(text.substr(at, end - at)))
      received.push_back(name);
  }
  EXPECT_EQ(requests, 2u) << text;
  EXPECT_EQ(received, tickets);
}

}  // namespace
}  // namespace qv
