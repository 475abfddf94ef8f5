#include "core/driverlist.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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

}  // namespace
