#include "core/driverlist.h"

#include <cstring>

#include "core/strtools.h"
#include "core/systools.h"
#include "core/types.h"

namespace qv {

namespace {

constexpr char kDocumentEnd[] = "</Document>";
constexpr int32_t kDocumentEndLen = sizeof kDocumentEnd - 1;
constexpr char kItemOpen[] = "<DriverItem>";
constexpr int32_t kItemOpenLen = sizeof kItemOpen - 1;

// The value of one element within [buf, buf + len): empty when it is missing
// or does not fit the value capacity; the text up to its first NUL.
std::string ElementValue(const char* buf, int32_t len, const char* tag)
{
  char value[kDriverItemValueSize] = {};
  int32_t openPos = 0, endPos = 0, valueLen = 0;
  if (!GetXmlElementValue(buf, len, tag, openPos, endPos, value, kDriverItemValueSize, valueLen))
    return {};
  return std::string(value, strnlen(value, static_cast<size_t>(valueLen)));
}

// Walks the repeated elements `outer` of an item and joins the decoded pair
// of children of each as first + middle + second + end.
std::string JoinRepeated(const char* item, int32_t itemLen, const char* outer, const char* first,
                         const char* second, const char* middle, const char* end)
{
  std::string text;
  int32_t sub = 0;
  int32_t start = 0, length = 0;
  while (sub < itemLen && FindXmlElement(item + sub, itemLen - sub, outer, start, length)) {
    const char* element = item + sub + start;
    text += UrlDecodeStr(ElementValue(element, length, first));
    text += middle;
    text += UrlDecodeStr(ElementValue(element, length, second));
    text += end;
    sub += start + length;
  }
  return text;
}

}  // namespace

std::string BuildDriverListUrl(const std::string& serviceBase, const std::string& hardwareIds,
                               const std::string& compatibleIds, const std::string& kernel32Ver,
                               const std::string& user32Ver, const std::string& kernel64Ver,
                               const std::string& user64Ver, int32_t osBits)
{
  std::string url = serviceBase;
  url += "dldrivers.php?intOpt=1&hwId=";
  url += hardwareIds;
  url += "%00";
  url += compatibleIds;
  url += "&k32=" + UrlDecodeStr(kernel32Ver);
  url += "&u32=" + UrlDecodeStr(user32Ver);
  url += "&k64=" + UrlDecodeStr(kernel64Ver);
  url += "&u64=" + UrlDecodeStr(user64Ver);
  url += "&bit=" + std::to_string(osBits);
  return url;
}

int32_t ReadDriverListReply(const char* reply, int32_t length, std::vector<TDriverItem>& items)
{
  items.clear();
  if (reply == nullptr || length <= kDocumentEndLen ||
      !SameTextBuf(reply + length - kDocumentEndLen, kDocumentEnd, kDocumentEndLen))
    return 0;

  int32_t cursor = 0;
  while (cursor < length) {
    const char* rest = reply + cursor;
    const int32_t restLen = length - cursor;
    int32_t openPos = kItemOpenLen;
    if (!FindInBuf(rest, restLen, kItemOpen, openPos, kMatchNoCase))
      break;
    // An item ends where the next one begins: one without its closing tag
    // must not take the next item's values as its own.
    int32_t nextOpen = kItemOpenLen;
    const int32_t afterOpen = openPos + kItemOpenLen;
    int32_t itemArea = restLen;
    if (FindInBuf(rest + afterOpen, restLen - afterOpen, kItemOpen, nextOpen, kMatchNoCase))
      itemArea = afterOpen + nextOpen;
    int32_t start = 0, itemLen = 0;
    if (!FindXmlElement(rest + openPos, itemArea - openPos, "DriverItem", start, itemLen)) {
      cursor += itemArea;
      continue;
    }
    const char* item = rest + openPos + start;
    cursor += openPos + start + itemLen;
    TDriverItem d;
    try {
      d.DPRid = ElementValue(item, itemLen, "DPRid");
      d.hwId = UrlDecodeStr(ElementValue(item, itemLen, "hwId"));
      d.DriverType = UrlDecodeStr(ElementValue(item, itemLen, "DriverType"));
      d.Recommend = ElementValue(item, itemLen, "Recommend");
      d.HaveMaxOSVer = ElementValue(item, itemLen, "HaveMaxOSVer");
      d.Language = UrlDecodeStr(ElementValue(item, itemLen, "Language"));
      d.ServerIP = UrlDecodeStr(ElementValue(item, itemLen, "ServerIP"));
      d.ClientSign = ElementValue(item, itemLen, "ClientSign");
      d.DriverTimeVer = JoinRepeated(item, itemLen, "DriverTimeVer", "DriverTime", "DriverVer", " ", "\r\n");
      d.infFiles = JoinRepeated(item, itemLen, "infFiles", "infFilePath", "intFineName", "", "\n");
    } catch (const EConvertError&) {
      // A value that does not decode spoils its own item only.
      continue;
    }
    items.push_back(std::move(d));
  }
  return items.empty() ? 1 : 2;
}

}  // namespace qv
