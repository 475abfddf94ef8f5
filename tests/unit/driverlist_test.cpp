#include "core/driverlist.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/http.h"
#include "core/httpaddress.h"
#include "support/http_fake_sockets.h"

namespace {

using qv::ReadDriverListReply;
using qv::TDriverItem;

std::string Item(const std::string& inner) { return "<DriverItem>" + inner + "</DriverItem>"; }

int32_t Read(const std::string& reply, std::vector<TDriverItem>& items)
{
  return ReadDriverListReply(reply.data(), static_cast<int32_t>(reply.size()), items);
}

TEST(DriverListReply, ValidityByTheClosingTag)
{
  struct {
    const char* reply;
    int32_t result;
  } cases[] = {
      {"<Document></Document>", 1},
      {"<document></document>", 1},     // letters in any case
      {"<Document></Document>\r\n", 0}, // a line end after it
      {"<Document></Document> ", 0},
      {"</Document>", 0},               // exactly 11 bytes
      {"x</Document>", 1},
      {"", 0},
      {"<Document><DriverItem></DriverItem>", 0},
  };
  for (const auto& c : cases) {
    std::vector<TDriverItem> items;
    EXPECT_EQ(c.result, Read(c.reply, items)) << '"' << c.reply << '"';
    EXPECT_TRUE(items.empty());
  }
}

TEST(DriverListReply, ItemsInReplyOrderWithTheirValues)
{
  const std::string reply =
      "<Document>" +
      Item("<DPRid>101</DPRid><hwId>PCI%5CVEN_51AB%26DEV_0001</hwId><DriverType>Network%20adapter</DriverType>"
           "<Recommend>1</Recommend><HaveMaxOSVer>0</HaveMaxOSVer><Language>English</Language>"
           "<ServerIP>http%3A%2F%2F127.0.0.1%3A8781%2F</ServerIP><ClientSign>0123456789abcdef0123456789abcdef</ClientSign>"
           "<DriverTimeVer><DriverTime>2024-01-02</DriverTime><DriverVer>1.2.3.4</DriverVer></DriverTimeVer>"
           "<DriverTimeVer><DriverTime>2023%2D05%2D06</DriverTime><DriverVer>1.0</DriverVer></DriverTimeVer>"
           "<infFiles><infFilePath>win10%5Cx64%5C</infFilePath><intFineName>net.inf</intFineName></infFiles>"
           "<infFiles><infFilePath></infFilePath><intFineName>other.inf</intFineName></infFiles>") +
      Item("<DPRid>102</DPRid><hwId>%41B</hwId>") + "</Document>";
  std::vector<TDriverItem> items;
  ASSERT_EQ(2, Read(reply, items));
  ASSERT_EQ(2u, items.size());
  const TDriverItem& a = items[0];
  EXPECT_EQ("101", a.DPRid);
  EXPECT_EQ("PCI\\VEN_51AB&DEV_0001", a.hwId);
  EXPECT_EQ("Network adapter", a.DriverType);
  EXPECT_EQ("1", a.Recommend);
  EXPECT_EQ("0", a.HaveMaxOSVer);
  EXPECT_EQ("English", a.Language);
  EXPECT_EQ("http://127.0.0.1:8781/", a.ServerIP);
  EXPECT_EQ("0123456789abcdef0123456789abcdef", a.ClientSign);
  EXPECT_EQ("2024-01-02 1.2.3.4\r\n2023-05-06 1.0\r\n", a.DriverTimeVer);
  EXPECT_EQ("win10\\x64\\net.inf\nother.inf\n", a.infFiles);

  const TDriverItem& b = items[1];
  EXPECT_EQ("102", b.DPRid);
  EXPECT_EQ("AB", b.hwId);
  EXPECT_EQ("", b.DriverTimeVer);  // no DriverTimeVer element
  EXPECT_EQ("", b.Language);       // missing element: empty, row kept
}

TEST(DriverListReply, ValueOfTheValueCapacityOrMoreIsEmpty)
{
  const std::string fits(qv::kDriverItemValueSize - 1, 'a');
  const std::string tooLong(qv::kDriverItemValueSize, 'b');
  std::vector<TDriverItem> items;
  ASSERT_EQ(2, Read(Item("<DPRid>" + fits + "</DPRid><ClientSign>" + tooLong + "</ClientSign>") + "</Document>", items));
  EXPECT_EQ(fits, items[0].DPRid);
  EXPECT_EQ("", items[0].ClientSign);
}

// An offer with its own server, signature and INF file; `first` comes before
// its own elements (a value there is the one read); `close` false leaves out
// its closing tag.
std::string Offer(const std::string& dprid, const std::string& first = std::string(), bool close = true)
{
  return "<DriverItem>" + first + "<DPRid>" + dprid + "</DPRid><hwId>PCI%5CVEN_51AB</hwId><Language>English</Language>" +
         "<ServerIP>http%3A%2F%2F127.0.0." + dprid.substr(0, 1) + "%2Fd.php</ServerIP><ClientSign>sign" + dprid +
         "</ClientSign><infFiles><infFilePath></infFilePath><intFineName>" + dprid + ".inf</intFineName></infFiles>" +
         (close ? "</DriverItem>" : "");
}

std::vector<std::string> PackIds(const std::vector<TDriverItem>& items)
{
  std::vector<std::string> ids;
  for (const TDriverItem& d : items) ids.push_back(d.DPRid);
  return ids;
}

TEST(DriverListReply, BrokenRepliesKeepTheWholeItemsOnly)
{
  const std::string doc = "<?xml version=\"1.0\"?><Document>";
  const std::string end = "</Document>";
  const std::string whole = doc + Offer("1001") + Offer("2002") + end;
  struct Case {
    const char* name;
    std::string reply;
    int32_t result;
    std::vector<std::string> ids;
  };
  const Case cases[] = {
      {"bad escape in the second item", doc + Offer("1001") + Offer("2002", "<Language>50%off</Language>") + end, 2,
       {"1001"}},
      {"bad escape in the first item", doc + Offer("1001", "<hwId>%G1</hwId>") + Offer("2002") + end, 2, {"2002"}},
      {"bad escape inside a repeated element",
       doc + Offer("1001", "<infFiles><infFilePath>x%ZZ</infFilePath></infFiles>") + Offer("2002") + end, 2,
       {"2002"}},
      {"the only item has a bad escape", doc + Offer("1001", "<ServerIP>%%41</ServerIP>") + end, 1, {}},
      {"an escape cut by the closing tag ends the value", doc + Offer("1001", "<DriverType>50%</DriverType>") + end,
       2, {"1001"}},
      {"unclosed item before a whole one", doc + Offer("1001", "", false) + Offer("2002") + end, 2, {"2002"}},
      {"unclosed item between two whole ones",
       doc + Offer("1001") + Offer("2002", "", false) + Offer("3003") + end, 2, {"1001", "3003"}},
      {"unclosed last item", doc + Offer("1001") + Offer("2002", "", false) + end, 2, {"1001"}},
      {"only an unclosed item", doc + Offer("1001", "", false) + end, 1, {}},
      {"stray closing tag before the items", doc + "</DriverItem>" + Offer("1001") + end, 2, {"1001"}},
      {"control characters around and inside items",
       doc + "\r\n\t" + Offer("1001", std::string("<Recommend>\x01\x7f</Recommend>")) + std::string(3, '\0') +
           "\r\n" + Offer("2002") + end,
       2, {"1001", "2002"}},
      {"cut short", whole.substr(0, whole.size() / 2), 0, {}},
      {"cut inside the closing tag", whole.substr(0, whole.size() - 1), 0, {}},
      {"HTML error page",
       "<html><head><title>502 Bad Gateway</title></head><body><center><h1>502 Bad Gateway</h1></center></body>"
       "</html>\r\n",
       0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<TDriverItem> items;
    EXPECT_EQ(c.result, Read(c.reply, items));
    EXPECT_EQ(c.ids, PackIds(items));
  }
}

TEST(DriverListReply, UnclosedItemLendsNothingToTheNext)
{
  std::vector<TDriverItem> items;
  ASSERT_EQ(2, Read("<Document>" + Offer("1001", "", false) + Offer("2002") + "</Document>", items));
  ASSERT_EQ(1u, items.size());
  EXPECT_EQ("2002", items[0].DPRid);
  EXPECT_EQ("http://127.0.0.2/d.php", items[0].ServerIP);
  EXPECT_EQ("sign2002", items[0].ClientSign);
  EXPECT_EQ("2002.inf\n", items[0].infFiles);
}

TEST(DriverListReply, ControlCharactersStayInTheValueUpToTheFirstNul)
{
  std::vector<TDriverItem> items;
  const std::string reply = "<Document>" + Offer("1001", std::string("<Recommend>\x01\r\n\x7f</Recommend>")) +
                            Offer("2002", std::string("<Recommend>1\0 2</Recommend>", 27)) + "</Document>";
  ASSERT_EQ(2, Read(reply, items));
  ASSERT_EQ(2u, items.size());
  EXPECT_EQ("\x01\r\n\x7f", items[0].Recommend);
  EXPECT_EQ("1", items[1].Recommend);
}

TEST(DriverListUrl, PiecesAsStoredAndVersionsUnencoded)
{
  EXPECT_EQ("http://svc/dldrivers.php?intOpt=1&hwId=PCI%5CA%00PCI%5CB%00%00%00PCI%5CC%00%00"
            "&k32=10.0.1 (x)&u32=10.0.2&k64=&u64=&bit=64",
            qv::BuildDriverListUrl("http://svc/", "PCI%5CA%00PCI%5CB%00%00", "PCI%5CC%00%00", "10.0.1 (x)",
                                   "10.0.2", "", "", 64));
  // Without compatible IDs: hardware IDs, "%00", then nothing before k32.
  EXPECT_EQ("b/dldrivers.php?intOpt=1&hwId=X%00%00%00&k32=1&u32=2&k64=3&u64=4&bit=0",
            qv::BuildDriverListUrl("b/", "X%00%00", "", "1", "2", "3", "4", 0));
}

// A stored (percent-encoded) compatible ID of exactly 97 bytes; with its
// "%00" it takes 100 bytes of the query.
std::string CompatibleId(int index)
{
  std::string id = "USB%5CClass%5F08%26SubClass%5F06%26Prot%5F" + std::to_string(10 + index);
  id.resize(97, 'x');
  return id;
}

// The stored list of the first `count` IDs: each followed by "%00", then the
// list's closing "%00"; empty without IDs, as for a device that has none.
std::string CompatibleList(int count)
{
  std::string list;
  for (int i = 0; i < count; ++i)
    list += CompatibleId(i) + "%00";
  return count > 0 ? list + "%00" : "";
}

std::string TargetOf(const std::string& url)
{
  std::vector<char> target(url.size() + 1);
  const int32_t n = qv::GetUrlPath(url.data(), static_cast<int32_t>(url.size()), target.data(),
                                   static_cast<int32_t>(target.size()));
  return std::string(target.data(), static_cast<size_t>(n));
}

// A query of 2,100 bytes once went out cut to the 2,047-byte target: mid-ID,
// without the Windows facts. Whole compatible IDs are left out from the end
// instead, and the facts always go along.
TEST(DriverListUrl, LeavesOutWholeCompatibleIdsFromTheEndUntilItFits)
{
  const std::string facts =
      "&k32=10.0.19041.1 (WinBuild.160101.0800)&u32=10.0.19041.1&k64=10.0.19041.1"
      "&u64=10.0.19041.1&bit=64";
  // Target without compatible IDs: 29 ("/dldrivers.php?intOpt=1&hwId="),
  // the hardware IDs, 3 ("%00") and the facts (98); each ID adds 100 and a
  // non-empty list 3 more.
  ASSERT_EQ(facts.size(), 98u);
  struct {
    const char* name;
    size_t basePath;  // characters the service base adds to the target
    size_t hardware;  // bytes of stored hardware IDs
    int ids;
    int kept;
    bool fits;
  } cases[] = {
      {"all nine fit", 0, 1000, 9, 9, true},                    // 1130 + 903 = 2033
      {"all ten fit to the last byte", 14, 900, 10, 10, true},  // 1044 + 1003 = 2047
      {"one left out", 0, 1001, 10, 9, true},                   // 1131 + 1003 > 2047; 1131 + 903 = 2034
      {"the last byte decides", 0, 1014, 10, 9, true},          // 1144 + 903 = 2047
      {"two left out", 0, 1015, 10, 8, true},                   // 1145 + 903 = 2048; 1145 + 803 = 1948
      {"only one kept", 800, 1001, 10, 1, true},                // 1931 + 103 = 2034
      {"none kept", 900, 1000, 10, 0, true},                    // 2030, and 2133 with one
      {"too long even without them", 950, 1000, 10, 0, false},  // 2080: the request will fail unsent
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string base = "http://127.0.0.1:8783/" + (c.basePath ? std::string(c.basePath - 1, 'p') + "/" : "");
    const std::string hardware = "PCI%5CVEN%5F8086" + std::string(c.hardware - 22, 'h') + "%00%00";
    ASSERT_EQ(hardware.size(), c.hardware);
    const std::string compatible = CompatibleList(c.ids);
    ASSERT_LE(compatible.size(), 1023u);  // fits its slot
    const std::string url = qv::BuildDriverListUrl(base, hardware, compatible,
                                                   "10.0.19041.1%20%28WinBuild.160101.0800%29", "10.0.19041.1",
                                                   "10.0.19041.1", "10.0.19041.1", 64);
    const std::string start = base + "dldrivers.php?intOpt=1&hwId=" + hardware + "%00";
    EXPECT_EQ(url, start + CompatibleList(c.kept) + facts);
    EXPECT_EQ(TargetOf(url).size() <= static_cast<size_t>(qv::kHttpTargetMax), c.fits);
    // The most that fits: one more ID would not have.
    if (c.kept < c.ids) {
      EXPECT_GT(TargetOf(start + CompatibleList(c.kept + 1) + facts).size(), static_cast<size_t>(qv::kHttpTargetMax));
    }
  }
}

// What the builder makes is what the HTTP layer sends, whole.
TEST(DriverListUrl, TheCutQueryGoesOutWholeWithItsFacts)
{
  const std::string hardware = "PCI%5CVEN%5F8086" + std::string(1001 - 22, 'h') + "%00%00";
  const std::string url = qv::BuildDriverListUrl("http://127.0.0.1:8783/", hardware, CompatibleList(10), "1.2", "3.4",
                                                 "5.6", "7.8", 32);
  qv::test::HttpScriptedSockets sockets;
  sockets.pieces = {"HTTP/1.1 200 OK\r\n\r\n<Document></Document>"};
  qv::test::HttpInstallSockets installed(&sockets);
  std::vector<char> reply(qv::kDriverListReplySize, 0);
  EXPECT_EQ(qv::SendHttpRequest(url.data(), static_cast<int32_t>(url.size()), nullptr, 0, reply.data(),
                                qv::kDriverListReplySize, 60, qv::kHttpGet),
            21);
  const std::string line = sockets.sent.substr(0, sockets.sent.find("\r\n"));
  EXPECT_EQ(line, "GET " + TargetOf(url) + " HTTP/1.1");
  const std::string ending = CompatibleId(8) + "%00%00&k32=1.2&u32=3.4&k64=5.6&u64=7.8&bit=32 HTTP/1.1";
  EXPECT_EQ(line.substr(line.size() - ending.size()), ending);
}

}  // namespace
