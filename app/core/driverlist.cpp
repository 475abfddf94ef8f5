#include "core/driverlist.h"

#include <cstring>

#include "core/http.h"
#include "core/httpaddress.h"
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

// Offsets in a stored multi-string just behind the "%00" that ends each of
// its non-empty strings, in order. Escapes are stepped over whole, so a "%00"
// is only ever found where a NUL was encoded.
std::vector<size_t> StringEnds(const std::string& stored)
{
  std::vector<size_t> ends;
  size_t start = 0;
  for (size_t i = 0; i < stored.size();) {
    if (stored[i] != '%') {
      ++i;
      continue;
    }
    if (stored.compare(i, 3, "%00") == 0) {
      if (i > start)
        ends.push_back(i + 3);
      start = i + 3;
    }
    i += 3;
  }
  return ends;
}

bool TargetFits(const std::string& url)
{
  std::vector<char> target(static_cast<size_t>(kHttpTargetMax));
  return GetUrlPath(url.data(), static_cast<int32_t>(url.size()), target.data(), kHttpTargetMax) > 0;
}

}  // namespace

std::string BuildDriverListUrl(const std::string& serviceBase, const std::string& hardwareIds,
                               const std::string& compatibleIds, const std::string& kernel32Ver,
                               const std::string& user32Ver, const std::string& kernel64Ver,
                               const std::string& user64Ver, int32_t osBits)
{
  const std::string head = serviceBase + "dldrivers.php?intOpt=1&hwId=" + hardwareIds + "%00";
  std::string facts;
  facts += "&k32=" + UrlDecodeStr(kernel32Ver);
  facts += "&u32=" + UrlDecodeStr(user32Ver);
  facts += "&k64=" + UrlDecodeStr(kernel64Ver);
  facts += "&u64=" + UrlDecodeStr(user64Ver);
  facts += "&bit=" + std::to_string(osBits);

  std::string url = head + compatibleIds + facts;
  if (TargetFits(url))
    return url;
  // The request target has a bound that the HTTP layer does not cut to:
  // leave out whole compatible IDs from the end, keeping the list's closing
  // "%00", so that the Windows facts always go along. With none left the
  // query is sent as for a device without compatible IDs.
  const std::vector<size_t> ends = StringEnds(compatibleIds);
  for (size_t kept = ends.size(); kept > 0; --kept) {
    const std::string ids = compatibleIds.substr(0, ends[kept - 1]) + "%00";
    if (ids.size() >= compatibleIds.size())
      continue;  // no shorter than the whole list
    url = head + ids + facts;
    if (TargetFits(url))
      return url;
  }
  return head + facts;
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
