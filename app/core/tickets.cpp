#include "core/tickets.h"

#include <algorithm>
#include <vector>

#include "build_settings.h"
#include "core/http.h"
#include "core/httpaddress.h"
#include "core/md5.h"
#include "core/strtools.h"
#include "core/systools.h"

namespace qv {

namespace {

constexpr char kDocumentEnd[] = "</Document>";
constexpr int32_t kDocumentEndLen = sizeof kDocumentEnd - 1;

// One element's value within [buf, buf + len) as sent; false when the
// element is missing or its value does not fit the value capacity.
bool ElementValue(const char* buf, int32_t len, const char* tag, std::string& value)
{
  std::vector<char> area(kTicketValueSize, 0);
  int32_t openPos = 0, endPos = 0, valueLen = 0;
  if (!GetXmlElementValue(buf, len, tag, openPos, endPos, area.data(), kTicketValueSize, valueLen))
    return false;
  // A closing tag before the opening one gives a negative length: no value.
  value.assign(area.data(), static_cast<size_t>(valueLen > 0 ? valueLen : 0));
  return true;
}

bool IsDecimalInt32(const std::string& text)
{
  try {
    StrToInt32(text);
    return true;
  } catch (const EConvertError&) {
    return false;
  }
}

int32_t ReadState(const TIniFile& ini, const std::string& section)
{
  return StrToInt32(ini.ReadString(section, "State", "0"));
}

// Letters and digits kept, every other byte as "%" and two hexadecimal digits.
std::string PercentEncoded(const std::string& text)
{
  // Room for every byte escaped and the NUL the encoder leaves behind.
  std::vector<char> out(text.size() * 3 + 1, 0);
  const int32_t n = UrlEncodeBuf(text.data(), static_cast<int32_t>(text.size()), out.data(),
                                 static_cast<int32_t>(out.size()));
  return std::string(out.data(), static_cast<size_t>(n > 0 ? n : 0));
}

// The asked section a reply's ticket names: its trimmed name as the file
// matches names (without regard to ASCII case), or that name as it was sent
// encoded, for a peer that echoes the query undecoded.
const std::string* FindAsked(const TStringList& asked, const std::string& ticket)
{
  const int32_t length = static_cast<int32_t>(ticket.size());
  for (const std::string& section : asked) {
    const std::string name = TrimTicketName(section);
    if (name.empty())
      continue;
    for (const std::string& spelling : {name, PercentEncoded(name)})
      if (spelling.size() == ticket.size() && SameTextBuf(spelling.data(), ticket.data(), length))
        return &section;
  }
  return nullptr;
}

}  // namespace

const char* TicketStateText(int32_t state)
{
  switch (state) {
    case kTicketWaitForReply:
      return "Wait for reply";
    case kTicketHaveNewMsg:
      return "Have New Msg";
    case kTicketThereIsReply:
      return "There is a reply";
    case kTicketClose:
      return "Close";
    default:
      return " ";
  }
}

bool TicketStateAsked(int32_t state)
{
  return state == kTicketWaitForReply || state == kTicketHaveNewMsg || state == kTicketThereIsReply;
}

bool TicketRowHasNewMsg(const std::string& stateColumn)
{
  return stateColumn == TicketStateText(kTicketHaveNewMsg);
}

std::string TicketServiceBase()
{
  return std::string("http://") + QV_SERVICE_HOST + "/";
}

std::string TicketWebBase()
{
  return std::string("https://") + QV_WEB_HOST + "/";
}

std::string TrimTicketName(const std::string& name)
{
  size_t begin = 0, end = name.size();
  while (begin < end && static_cast<unsigned char>(name[begin]) <= ' ')
    ++begin;
  while (end > begin && static_cast<unsigned char>(name[end - 1]) <= ' ')
    --end;
  return name.substr(begin, end - begin);
}

TStringList AskedTicketSections(const TIniFile& ini, const TStringList& sections)
{
  TStringList asked;
  for (const std::string& section : sections)
    if (TicketStateAsked(ReadState(ini, section)))
      asked.push_back(section);
  return asked;
}

std::string TicketQueryList(const TStringList& asked)
{
  std::string list;
  for (const std::string& section : asked) {
    if (!list.empty())
      list += ',';
    list += PercentEncoded(TrimTicketName(section));
  }
  return list;
}

std::string TicketStateUrl(const std::string& serviceBase, const std::string& ticketList)
{
  return serviceBase + "help.php?intOpt=3&strTKL=" + ticketList;
}

std::vector<TTicketBatch> TicketQueryBatches(const TStringList& asked, const std::string& serviceBase)
{
  // The target as the HTTP client takes it from the URL, with no ticket yet.
  const std::string url = TicketStateUrl(serviceBase, "");
  std::vector<char> target(url.size() + 1, 0);
  const int32_t base = GetUrlPath(url.data(), static_cast<int32_t>(url.size()), target.data(),
                                  static_cast<int32_t>(target.size()));
  std::vector<TTicketBatch> batches;
  TTicketBatch batch;
  for (const std::string& section : asked) {
    const std::string name = PercentEncoded(TrimTicketName(section));
    if (base + static_cast<int64_t>(name.size()) > kTicketTargetLimit)
      continue;
    if (!batch.Asked.empty() &&
        base + static_cast<int64_t>(batch.List.size()) + 1 + static_cast<int64_t>(name.size()) > kTicketTargetLimit) {
      batches.push_back(std::move(batch));
      batch = TTicketBatch{};
    }
    if (!batch.Asked.empty())
      batch.List += ',';
    batch.List += name;
    batch.Asked.push_back(section);
  }
  if (!batch.Asked.empty())
    batches.push_back(std::move(batch));
  return batches;
}

namespace {

// The reply's items set in memory; the caller writes the file.
TTicketReplyResult SetTicketStates(TIniFile& ini, const TStringList& asked, const char* reply, int32_t length)
{
  TTicketReplyResult result;
  if (reply == nullptr || length <= kDocumentEndLen ||
      !SameTextBuf(reply + length - kDocumentEndLen, kDocumentEnd, kDocumentEndLen))
    return result;
  result.Valid = true;

  int32_t cursor = 0;
  int32_t start = 0, itemLen = 0;
  while (cursor < length && FindXmlElement(reply + cursor, length - cursor, "TicketItem", start, itemLen)) {
    const char* item = reply + cursor + start;
    std::string ticket, status;
    // A closing tag ahead of the opening one gives no bytes to read; the walk
    // still moves on past that closing tag.
    if (itemLen > 0)
      ++result.Items;
    if (itemLen > 0 && ElementValue(item, itemLen, "TicketMd5", ticket) &&
        ElementValue(item, itemLen, "Status", status)) {
      const std::string* section = FindAsked(asked, ticket);
      // A decimal integer holds none of the bytes that would break the file.
      if (!section || !ini.SectionExists(*section) || !IsDecimalInt32(status)) {
        ++result.Refused;
      } else {
        ini.SetString(*section, "State", status);
        ++result.Written;
      }
    }
    cursor += start + itemLen;
  }
  return result;
}

}  // namespace

TTicketReplyResult ApplyTicketStateReply(TIniFile& ini, const TStringList& asked, const char* reply, int32_t length)
{
  TTicketReplyResult result = SetTicketStates(ini, asked, reply, length);
  if (result.Written > 0)
    result.Saved = ini.UpdateFile();
  return result;
}

TTicketRow ReadTicketRow(const TIniFile& ini, const std::string& section)
{
  TTicketRow row;
  row.Ticket = TrimTicketName(section);
  row.Time = ini.ReadString(section, "Time", "");
  const std::string title = ini.ReadString(section, "Title", "");
  row.State = ReadState(ini, section);
  row.Title = UrlDecodeStr(title);
  row.StateText = TicketStateText(row.State);
  row.Level = kTicketLevelText;
  return row;
}

int32_t SendTicketRequest(const std::string& url, char* reply, int32_t capacity, int32_t timeoutSeconds,
                          int32_t deadlineMs, const std::function<bool()>& stop)
{
  return SendHttpRequest(url.data(), static_cast<int32_t>(url.size()), nullptr, 0, reply, capacity, timeoutSeconds,
                         kHttpGet, HttpLimits(deadlineMs, stop));
}

TTicketRefreshResult RefreshTickets(const std::string& iniPath, const std::string& serviceBase,
                                    const TTicketRequest& request, const std::function<void(const TTicketRow&)>& addRow,
                                    const std::string& askFirst, const std::function<bool()>& stop)
{
  TTicketRefreshResult result;
  TIniFile ini(iniPath);
  TStringList sections;
  ini.ReadSections(sections);

  TStringList asked = AskedTicketSections(ini, sections);
  // Where the last refresh stopped: a slow service that answers the same
  // number of requests each time never starves the tickets further down.
  const auto first = askFirst.empty() ? asked.end() : std::find(asked.begin(), asked.end(), askFirst);
  if (first != asked.end())
    std::rotate(asked.begin(), first, asked.end());
  const std::vector<TTicketBatch> batches = TicketQueryBatches(asked, serviceBase);
  std::vector<std::string> replies;
  bool failed = false;
  size_t next = batches.size();
  const Deadline deadline(kTicketDeadlineMs);
  for (size_t k = 0; k < batches.size(); ++k) {
    std::vector<char> reply(kTicketReplySize, 0);
    result.Queries.push_back(batches[k].List);
    const int32_t n = request(TicketStateUrl(serviceBase, batches[k].List), reply.data(), kTicketReplySize,
                              kTicketTimeoutSeconds, deadline.LeftMs(), stop);
    failed = n <= 0 || n > kTicketReplySize;
    if (!failed)
      replies.emplace_back(reply.data(), static_cast<size_t>(n));
    // A service that did not answer one request is not kept waiting on
    // again; the replies that came are still applied. A request the deadline
    // cut short comes first next time, unless it had the whole deadline:
    // then it would take every refresh for itself. One whose reply came
    // whole as the deadline passed was answered.
    const bool cut = deadline.Passed();
    if (failed || cut) {
      next = failed && cut && k > 0 ? k : k + 1;
      break;
    }
  }
  if (next < batches.size())
    result.NextFirst = batches[next].Asked.front();
  for (const std::string& list : result.Queries)
    result.Query += (result.Query.empty() ? "" : ",") + list;
  if (!result.Queries.empty()) {
    // The requests take seconds and let the window's messages through: a
    // Submit, or another running copy, may have recorded a ticket meanwhile.
    // The replies go into the file as it is now, which writing back the text
    // read before would lose, and the list shows it, reply or not.
    TIniFile again(iniPath);
    if (again.ReadOk()) {
      result.Reply.Valid = !failed;
      for (size_t k = 0; k < replies.size(); ++k) {
        const TTicketReplyResult one = SetTicketStates(again, batches[k].Asked, replies[k].data(),
                                                       static_cast<int32_t>(replies[k].size()));
        result.Reply.Valid = result.Reply.Valid && one.Valid;
        result.Reply.Items += one.Items;
        result.Reply.Written += one.Written;
        result.Reply.Refused += one.Refused;
      }
      if (result.Reply.Written > 0)
        result.Reply.Saved = again.UpdateFile();
      ini = std::move(again);
      ini.ReadSections(sections);
    }
  }

  for (const std::string& section : sections) {
    addRow(ReadTicketRow(ini, section));
    ++result.Rows;
  }
  return result;
}

std::string TicketViewUrl(const std::string& webBase, const std::string& ticket)
{
  char digest[33] = {};
  MD5Buffer(ticket.data(), static_cast<uint32_t>(ticket.size()), digest);
  return webBase + "technicalsupport/" + PercentEncoded(ticket) + "/" + std::string(digest, 32) + "/";
}

std::string TicketLinkName(int32_t k)
{
  return kTicketLinkNamePrefix + std::to_string(k);
}

int32_t TicketLinkIndex(const std::string& name)
{
  const size_t bar = name.rfind('_');
  if (bar == std::string::npos || bar + 1 >= name.size() || name.size() - bar - 1 > 9)
    return -1;
  int32_t k = 0;
  for (size_t i = bar + 1; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9')
      return -1;
    k = k * 10 + (name[i] - '0');
  }
  return k;
}

}  // namespace qv
