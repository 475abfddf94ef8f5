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
