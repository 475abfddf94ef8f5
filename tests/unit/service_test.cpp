// The stand-in web service, started as its own process and asked through
// the program's HTTP client.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>

#include "core/http.h"
#include "core/md5.h"
#include "help_request.h"
#include "support/download_support.h"
#include "support/http_service_process.h"
#include "support/http_test_peer.h"
#include "support/stored_text.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

using test::Encode;
using test::MultiString;

void WritePack(const std::string& root, const std::string& folder, const std::string& ini)
{
  mkdir((root + "/" + folder).c_str(), 0755);
  std::ofstream(root + "/" + folder + "/pack.ini") << ini;
}

std::string GetReply(const std::string& url, int32_t timeout = 10)
{
  std::vector<char> reply(10240, 0);
  const int32_t n = SendHttpRequest(url.data(), static_cast<int32_t>(url.size()), nullptr, 0, reply.data(), 10240,
                                    timeout, kHttpGet);
  return std::string(reply.data(), static_cast<size_t>(n));
}

// One GET over a plain socket, read until the service closes or resets the
// connection: the bytes as they came and how the connection ended.
struct WireReply {
  std::string bytes;
  bool reset = false;        // ECONNRESET, not an orderly close
  bool closed = false;       // recv returned 0
  int64_t endedAfterMs = 0;  // from the request's send: no lag of ours shortens it
};

WireReply GetOnTheWire(int port, const std::string& target)
{
  WireReply r;
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  timeval limit{20, 0};  // a service that never ends the reply fails the test, not hangs it
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
    close(fd);
    return r;
  }
  const auto sent = std::chrono::steady_clock::now();
  char buf[4096];
  for (;;) {
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n > 0) {
      r.bytes.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR)
      continue;
    r.closed = n == 0;
    r.reset = n < 0 && errno == ECONNRESET;
    break;
  }
  r.endedAfterMs = test::MsSince(sent);
  close(fd);
  return r;
}

// A reply without a fault, in its parts: the head with its Content-Length
// line taken out, where that line stood, and the body.
struct PlainReply {
  WireReply wire;
  std::string headWithoutLength;
  size_t lengthAt = std::string::npos;
  std::string body;
};

PlainReply GetPlainReply(int port, const std::string& target)
{
  PlainReply r;
  r.wire = GetOnTheWire(port, target);
  const size_t headEnd = r.wire.bytes.find("\r\n\r\n");
  if (headEnd == std::string::npos)
    return r;
  r.body = r.wire.bytes.substr(headEnd + 4);
  r.headWithoutLength = r.wire.bytes.substr(0, headEnd + 4);
  r.lengthAt = r.headWithoutLength.find("Content-Length: ");
  if (r.lengthAt != std::string::npos)
    r.headWithoutLength.erase(r.lengthAt, r.headWithoutLength.find("\r\n", r.lengthAt) + 2 - r.lengthAt);
  return r;
}

class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    if (test::HttpServiceBinary().empty())
      GTEST_SKIP() << "qv_service is not built (add_subdirectory(service))";
    const std::string catalog = dir_.File("catalog");
    mkdir(catalog.c_str(), 0755);
    WritePack(catalog, "a-net",
              "DPRid=7001\n"
              "hwId=PCI\\VEN_10EC&DEV_8168\n"
              "DriverType=Network adapters\n"
              "Language=English\n"
              "DriverTimeVer=06/21/2018,10.28.1\n"
              "DriverTimeVer=01/02/2017,10.1\n"
              "infFile=x64\\rt640x64.inf\n");
    WritePack(catalog, "b-usb", "DPRid=7002\nhwId=USB\\VID_1234&PID_5678\ninfFile=usb.inf\n");
    service_ = std::make_unique<test::HttpServiceProcess>(
        dir_.Path(), std::vector<std::string>{"--catalog", catalog, "--log", dir_.File("service.log")});
    ASSERT_TRUE(service_->Running());
  }

  std::string DriverListUrl(const std::vector<std::string>& hw, const std::vector<std::string>& compat) const
  {
    return service_->Url("/dldrivers.php?intOpt=1&hwId=" + MultiString(hw) + "%00" + MultiString(compat) +
                         "&k32=10.0.19041.1 (WinBuild.160101.0800)&u32=10.0.19041.1&k64=&u64=&bit=64");
  }

  std::string Get(const std::string& url, int32_t timeout = 10) { return GetReply(url, timeout); }

  // The driver list of the second pack's device, as a request target.
  static std::string UsbListTarget()
  {
    return "/dldrivers.php?intOpt=1&hwId=" + MultiString({"USB\\VID_1234&PID_5678"}) + "%00";
  }

  void SetFault(const std::string& query) { ASSERT_FALSE(Get(service_->Url("/_control/fault?" + query)).empty()); }

  test::TempDir dir_;
  std::unique_ptr<test::HttpServiceProcess> service_;
};

TEST_F(ServiceTest, MatchingAndNonMatchingDriverListQueries)
{
  // The compatible ID matches the first pack, in another letter case.
  const std::string device = "pci\\ven_10ec&dev_8168";
  const std::string reply = Get(DriverListUrl({"PCI\\VEN_10EC&DEV_8168&SUBSYS_1", "PCI\\X"}, {device, "PCI\\CC_0200"}));
  ASSERT_GT(reply.size(), 11u);
  EXPECT_EQ(reply.substr(reply.size() - 11), "</Document>");
  EXPECT_EQ(reply.find("<DriverItem>"), reply.rfind("<DriverItem>"));
  EXPECT_NE(reply.find("<DPRid>7001</DPRid>"), std::string::npos);
  EXPECT_NE(reply.find("<hwId>" + Encode(device) + "</hwId>"), std::string::npos);
  EXPECT_NE(reply.find("<DriverType>Network%20adapters</DriverType>"), std::string::npos);
  EXPECT_NE(reply.find("<ServerIP>" + Encode(service_->Url("/download.php")) + "</ServerIP>"), std::string::npos);
  EXPECT_NE(reply.find("<DriverTimeVer><DriverTime>06%2F21%2F2018</DriverTime><DriverVer>10%2E28%2E1</DriverVer>"
                       "</DriverTimeVer><DriverTimeVer><DriverTime>01%2F02%2F2017</DriverTime>"),
            std::string::npos);
  EXPECT_NE(reply.find("<infFiles><infFilePath>x64%5C</infFilePath><intFineName>rt640x64%2Einf</intFineName>"
                       "</infFiles>"),
            std::string::npos);
  const size_t sign = reply.find("<ClientSign>");
  ASSERT_NE(sign, std::string::npos);
  EXPECT_EQ(reply.find("</ClientSign>"), sign + 12 + 32);

  EXPECT_EQ(Get(DriverListUrl({"PCI\\VEN_10EC&DEV_8169"}, {"PCI\\VEN_10EC"})),
            "<?xml version=\"1.0\" encoding=\"utf-8\"?><Document></Document>");
  // A part of an ID is no match.
  EXPECT_EQ(Get(DriverListUrl({"USB\\VID_1234"}, {})).find("<DriverItem>"), std::string::npos);

  // Every request is logged as received, blanks included.
  std::ifstream log(dir_.File("service.log"));
  std::string line;
  int driverLists = 0;
  while (std::getline(log, line))
    if (line.find("GET /dldrivers.php?intOpt=1&hwId=") == 0 &&
        line.find("&k32=10.0.19041.1 (WinBuild.160101.0800)&u32=") != std::string::npos)
      ++driverLists;
  EXPECT_EQ(driverLists, 3);
}

TEST_F(ServiceTest, PaceHoldsBackOnlyTheRepliesItNames)
{
  const std::string url = DriverListUrl({"USB\\VID_1234&PID_5678"}, {});
  const std::string normal = Get(url);
  // A minute's pace for another intOpt of the path: this reply is not held
  // (the client gives up after 10 s).
  ASSERT_FALSE(Get(service_->Url("/_control/pace?ms=60000&path=%2Fdldrivers.php%3FintOpt%3D9")).empty());
  EXPECT_EQ(Get(url), normal);
  ASSERT_FALSE(Get(service_->Url("/_control/pace?ms=700&path=%2Fdldrivers.php%3FintOpt%3D1")).empty());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Get(url), normal);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(700));
}

TEST_F(ServiceTest, ChosenFaultsSpoilTheNextReply)
{
  const std::string url = DriverListUrl({"USB\\VID_1234&PID_5678"}, {});
  const std::string normal = Get(url);
  ASSERT_NE(normal.find("<DPRid>7002</DPRid>"), std::string::npos);

  SetFault("kind=close&count=1&path=/dldrivers.php");
  EXPECT_EQ(Get(url), "");
  SetFault("kind=chunked&count=1");
  EXPECT_EQ(Get(url), normal);
  // Half the body its Content-Length announced: the client fails the reply.
  SetFault("kind=cut&count=1");
  EXPECT_EQ(Get(url), "");
  SetFault("kind=wrongtag&count=1");
  const std::string wrong = Get(url);
  EXPECT_EQ(wrong.substr(0, normal.size() - 11), normal.substr(0, normal.size() - 11));
  EXPECT_NE(wrong.substr(wrong.size() - 11), "</Document>");

  SetFault("kind=stall&count=1&seconds=4");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Get(url, 1), "");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3000));
  // Half the body and no length: only the idle timeout ends it, and then as
  // if it were whole.
  SetFault("kind=nolength&count=1&seconds=4");
  EXPECT_EQ(Get(url, 1), normal.substr(0, normal.size() / 2));
  // Each fault was for one request only.
  EXPECT_EQ(Get(url), normal);
}

// What the client's framing faults put on the wire: a reply without a
// length broken off by a reset, interim heads before the reply's own, a
// chunked reply whose connection stays open after its last chunk.
TEST_F(ServiceTest, ResetInterimAndKeepOpenOnTheWire)
{
  const std::string target = UsbListTarget();
  const PlainReply plain = GetPlainReply(service_->Port(), target);
  const WireReply& normal = plain.wire;
  ASSERT_TRUE(normal.closed);
  const std::string& body = plain.body;
  ASSERT_NE(body.find("<DPRid>7002</DPRid>"), std::string::npos);
  const std::string& headWithoutLength = plain.headWithoutLength;
  ASSERT_NE(plain.lengthAt, std::string::npos);

  // The body short of its last two bytes, then a reset: never the close
  // that would end such a reply.
  SetFault("kind=reset&count=1");
  const WireReply reset = GetOnTheWire(service_->Port(), target);
  EXPECT_EQ(reset.bytes, headWithoutLength + body.substr(0, body.size() - 2));
  EXPECT_TRUE(reset.reset);
  EXPECT_FALSE(reset.closed);

  SetFault("kind=interim&count=1");
  const WireReply interim = GetOnTheWire(service_->Port(), target);
  EXPECT_EQ(interim.bytes,
            "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </x>; rel=preload\r\n\r\n" + normal.bytes);
  EXPECT_TRUE(interim.closed);

  // The bytes of the chunked fault; the connection then stays open for the
  // stall time.
  SetFault("kind=chunked&count=1");
  const WireReply chunked = GetOnTheWire(service_->Port(), target);
  ASSERT_GT(chunked.bytes.size(), 5u);
  EXPECT_EQ(chunked.bytes.substr(chunked.bytes.size() - 5), "0\r\n\r\n");
  SetFault("kind=keepopen&count=1&seconds=2");
  const WireReply kept = GetOnTheWire(service_->Port(), target);
  EXPECT_EQ(kept.bytes, chunked.bytes);
  EXPECT_TRUE(kept.closed);
  // Held for the stall time, give or take the milliseconds both sides floor.
  EXPECT_GE(kept.endedAfterMs, 1900);

  // Each was for one request.
  EXPECT_EQ(GetOnTheWire(service_->Port(), target).bytes, normal.bytes);
}

std::string Hex(size_t n)
{
  char text[32];
  std::snprintf(text, sizeof text, "%zx", n);
  return text;
}

// The replies of a script behind a plain server, and chunked bodies broken
// near their end, as they go on the wire: a lenient reader of the CGI shape
// looks for CR LF CR LF inside the body, and one of the chunks takes the
// "0" of "0 4", or the "0" right behind a chunk's data, for the last chunk.
TEST_F(ServiceTest, CgiBadSizeAndRunOnOnTheWire)
{
  const PlainReply list = GetPlainReply(service_->Port(), UsbListTarget());
  ASSERT_NE(list.body.find("<DPRid>7002</DPRid>"), std::string::npos);
  ASSERT_NE(list.lengthAt, std::string::npos);
  const PlainReply missing = GetPlainReply(service_->Port(), "/nowhere");
  ASSERT_EQ(missing.body, "Not found");

  // The server's lines end with CR LF, the script's with a bare LF; a
  // status other than 200 stands in the status line and in the script's
  // Status line. No length: the close ends the body.
  const std::regex date(
      "Date: (Mon|Tue|Wed|Thu|Fri|Sat|Sun), \\d\\d "
      "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \\d{4} \\d\\d:\\d\\d:\\d\\d GMT\r\n");
  const std::string dateSlot = "Date: Thu, 01 Jan 1970 00:00:00 GMT\r\n";
  auto withDateSlot = [&](const std::string& bytes) { return std::regex_replace(bytes, date, dateSlot); };
  SetFault("kind=cgi&count=2");
  const WireReply cgi = GetOnTheWire(service_->Port(), UsbListTarget());
  EXPECT_TRUE(cgi.closed);
  EXPECT_EQ(withDateSlot(cgi.bytes), "HTTP/1.0 200 Script output follows\r\nServer: qv_service\r\n" + dateSlot +
                                         "Content-Type: text/xml\n\n" + list.body);
  const WireReply cgiMissing = GetOnTheWire(service_->Port(), "/nowhere");
  EXPECT_TRUE(cgiMissing.closed);
  EXPECT_EQ(withDateSlot(cgiMissing.bytes), "HTTP/1.0 404 Not Found\r\nServer: qv_service\r\n" + dateSlot +
                                                "Status: 404 Not Found\nContent-Type: text/plain\n\nNot found");

  // The body short of its last 4 bytes as one chunk; then a size line that
  // is no size with the rest, or the last chunk right behind the data.
  auto chunkedHead = [](const PlainReply& plain) {
    return std::string(plain.headWithoutLength).insert(plain.lengthAt, "Transfer-Encoding: chunked\r\n");
  };
  const size_t cut = list.body.size() - 4;
  SetFault("kind=badsize&count=2");
  const WireReply badSize = GetOnTheWire(service_->Port(), UsbListTarget());
  EXPECT_TRUE(badSize.closed);
  EXPECT_EQ(badSize.bytes, chunkedHead(list) + Hex(cut) + "\r\n" + list.body.substr(0, cut) + "\r\n0 4\r\n" +
                               list.body.substr(cut) + "\r\n0\r\n\r\n");
  EXPECT_EQ(list.body.substr(cut), "ent>");
  // A reply of another status is broken alike.
  EXPECT_EQ(GetOnTheWire(service_->Port(), "/nowhere").bytes,
            chunkedHead(missing) + "5\r\nNot f\r\n0 4\r\nound\r\n0\r\n\r\n");
  SetFault("kind=runon&count=1");
  const WireReply runOn = GetOnTheWire(service_->Port(), UsbListTarget());
  EXPECT_TRUE(runOn.closed);
  EXPECT_EQ(runOn.bytes, chunkedHead(list) + Hex(cut) + "\r\n" + list.body.substr(0, cut) + "0\r\n\r\n");

  // Each was for its count only.
  EXPECT_EQ(GetOnTheWire(service_->Port(), UsbListTarget()).bytes, list.wire.bytes);
}

// A trickled reply is the normal one, a byte at a time: it is not whole by a
// deadline, and a short idle timeout never ends it early.
TEST_F(ServiceTest, TrickledReplyComesTooSlowlyToEnd)
{
  const std::string url = DriverListUrl({"USB\\VID_1234&PID_5678"}, {});
  const std::string normal = Get(url);
  ASSERT_GT(normal.size(), 100u);
  SetFault("kind=trickle&count=1&path=/dldrivers.php&seconds=30");
  std::vector<char> reply(10240, 0);
  const auto start = std::chrono::steady_clock::now();
  const int32_t n = SendHttpRequest(url.data(), static_cast<int32_t>(url.size()), nullptr, 0, reply.data(), 10240, 1,
                                    kHttpGet, HttpLimits{2500});
  // The body never comes whole before the deadline, so the reply fails
  // rather than passing for a shorter one.
  EXPECT_GE(test::MsSince(start), 2500);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(Get(url), normal);
}

// The download server's faults that only a job's end can judge: a name with
// a CR behind it, and pieces that go on past the end of the packed file.
TEST(ServiceDownloadFaults, CrNameAndEndlessSpoilOnlyTheRepliesTheyName)
{
  if (test::HttpServiceBinary().empty())
    GTEST_SKIP() << "qv_service is not built";
  test::TempDir dir;
  const std::string sign = "0123456789abcdef0123456789abcdef";
  test::MakeFolders(dir.File("catalog/p"));
  test::WriteFileBytes(dir.File("catalog/p/pack.ini"),
                       "DPRid=7101\nhwId=PCI\\X\ninfFile=a.inf\nClientSign=" + sign + "\n");
  std::string content;
  for (int i = 0; content.size() < 5000; ++i)
    content += std::to_string(i * 7919 % 1000003) + ";";
  test::WriteFileBytes(dir.File("catalog/p/a.inf"), content);
  test::HttpServiceProcess service(dir.Path(), {"--catalog", dir.File("catalog"), "--log", dir.File("service.log"),
                                                "--piece-bytes", "1000", "--record-bytes", "1000"});
  ASSERT_TRUE(service.Running());
  const std::string head = service.Url("/download.php?driverpackrid=7101&clientsign=" + sign + "&intOpt=");
  auto fault = [&](const std::string& query) {
    ASSERT_FALSE(GetReply(service.Url("/_control/fault?" + query)).empty());
  };

  const std::string name = GetReply(head + "3&FileMd5Rid=1&FileNameRid=1");
  ASSERT_EQ(name.substr(32), ",a.inf");
  fault("kind=crname&count=1&path=%2Fdownload.php%3FintOpt%3D3");
  EXPECT_EQ(GetReply(head + "3&FileMd5Rid=1&FileNameRid=1"), name + "\r");
  EXPECT_EQ(GetReply(head + "3&FileMd5Rid=1&FileNameRid=1"), name);

  const std::string facts = GetReply(head + "4&FileMd5=" + name.substr(0, 32));
  const std::string packedSize = facts.substr(33);
  const std::string first = GetReply(head + "5&FileMd5Rid=1&FileNameRid=1&FilePointer=0");
  ASSERT_EQ(first.size(), 33u + 1000u);
  ASSERT_GT(std::stoul(packedSize), 1000u);
  const std::string end = "2" + std::string(32, '0');
  const std::string piece = head + "5&FileMd5Rid=1&FileNameRid=1&FilePointer=";
  // Two end replies spoilt; the pieces before the end are not counted.
  fault("kind=endless&count=2&path=%2Fdownload.php%3FintOpt%3D5");
  EXPECT_EQ(GetReply(piece + "0"), first);
  for (const std::string& past : {packedSize, std::to_string(std::stoul(packedSize) + 5000)}) {
    const std::string reply = GetReply(piece + past);
    ASSERT_GT(reply.size(), 33u) << past;
    EXPECT_EQ(reply[0], '1') << past;
    char digest[33] = {};
    MD5Buffer(reply.data() + 33, static_cast<uint32_t>(reply.size() - 33), digest);
    EXPECT_EQ(reply.substr(1, 32), std::string(digest, 32)) << past;
  }
  EXPECT_EQ(GetReply(piece + packedSize), end);
  const std::string log = test::ReadFileBytes(dir.File("service.log"));
  size_t endless = 0;
  for (size_t at = log.find("fault=endless"); at != std::string::npos; at = log.find("fault=endless", at + 1))
    ++endless;
  EXPECT_EQ(endless, 2u);
}

// A help request file whose index lists `items` (offset and size), each
// named by its number, followed by `body`.
std::string HelpRequestFile(const std::vector<std::pair<uint64_t, uint64_t>>& items, const std::string& body)
{
  std::string index =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" ?> <!DOCTYPE root [<!ENTITY nbsp \"&#160;\">]>\r\n<Document>";
  for (size_t k = 0; k < items.size(); ++k)
    index += "\r\n<items>\r\n<type>2</type>\r\n<fpointe>" + std::to_string(items[k].first) + "</fpointe>\r\n<dsize>" +
             std::to_string(items[k].second) + "</dsize>\r\n<strfilename>" + std::to_string(k) +
             "</strfilename>\r\n</items>";
  index += "\r\n</Document>";
  index.resize(4096, '\0');
  return index + body;
}

// Every item is copied out of the file, so items that share bytes would
// multiply one body: 38 items naming the same one held 38 copies of it.
TEST(ServiceHelpRequest, ItemsThatOverlapOrLieOutsideTheBodyAreRefused)
{
  const std::string body = "0123456789abcdefghijklmnopqrstuv";  // 32 bytes from offset 4096
  struct Case {
    const char* what;
    std::vector<std::pair<uint64_t, uint64_t>> items;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"one after another", {{4096, 10}, {4106, 0}, {4106, 22}}, true},
      {"in another order", {{4106, 22}, {4096, 10}}, true},
      {"an empty item within another", {{4096, 20}, {4100, 0}}, true},
      {"38 items naming the whole body", std::vector<std::pair<uint64_t, uint64_t>>(38, {4096, 32}), false},
      {"sharing one byte", {{4096, 11}, {4106, 22}}, false},
      {"sharing, listed backwards", {{4106, 22}, {4096, 11}}, false},
      {"inside another, behind an empty one", {{4096, 20}, {4100, 0}, {4100, 5}}, false},
      {"reaching into the header", {{4090, 10}}, false},
      {"past the end", {{4096, 33}}, false},
      {"starting past the end", {{4129, 0}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qvs::HelpRequestFile parsed;
    ASSERT_EQ(qvs::ParseHelpRequestFile(HelpRequestFile(c.items, body), parsed), c.accepted);
    if (!c.accepted)
      continue;
    ASSERT_EQ(parsed.items.size(), c.items.size());
    for (size_t k = 0; k < c.items.size(); ++k)
      EXPECT_EQ(parsed.items[k].data, body.substr(c.items[k].first - 4096, c.items[k].second));
  }
}

}  // namespace
}  // namespace qv
