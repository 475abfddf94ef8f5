/*
 * Answers the driver-list request and the test-control requests registered on a router. The
 * driver-list handler splits the hwId parameter into decoded IDs. DriverListReply then walks the
 * catalog's packs in catalog order, takes for each pack the first requested ID that matches any of
 * its IDs, and appends an XML item built from the pack's fields until the size limit would be
 * passed. Every handler captures settings, faults or server by reference, so these must outlive
 * the router. The blob control keeps one mutex-guarded cache of bodies, shared by all its
 * requests.
 */
#include "web_service.h"

#include <cstdlib>
#include <map>
#include <mutex>

#include "core/md5.h"

namespace qvs {

namespace {

// Folds only ASCII a–z to upper case, so "pci\ven_1" equals "PCI\VEN_1", while every other byte
// must match exactly.
bool SameIdNoCase(const std::string& a, const std::string& b)
{
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z')
      x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z')
      y = static_cast<char>(y - 'a' + 'A');
    if (x != y)
      return false;
  }
  return true;
}

std::string Element(const std::string& tag, const std::string& value)
{
  return "<" + tag + ">" + value + "</" + tag + ">";
}

std::string DriverItem(const DriverPack& pack, const std::string& hwId, const std::string& downloadUrl)
{
  std::string item = "<DriverItem>";
  item += Element("DPRid", pack.dprId);
  item += Element("hwId", PercentEncode(hwId));
  item += Element("DriverType", PercentEncode(pack.driverType));
  item += Element("Recommend", pack.recommend);
  item += Element("HaveMaxOSVer", pack.haveMaxOsVer);
  item += Element("Language", PercentEncode(pack.language));
  // A pack's own ServerIP or ClientSign wins; the settings URL or the derived token is used only
  // when that field is empty.
  item += Element("ServerIP", PercentEncode(pack.serverUrl.empty() ? downloadUrl : pack.serverUrl));
  item += Element("ClientSign", pack.clientSign.empty() ? DefaultClientSign(pack.dprId) : pack.clientSign);
  for (const auto& [time, version] : pack.timeVers)
    item += Element("DriverTimeVer",
                    Element("DriverTime", PercentEncode(time)) + Element("DriverVer", PercentEncode(version)));
  for (const std::string& inf : pack.infFiles) {
    // Splitting after the last backslash or slash, "a\b\x.inf" gives folder "a\b\" (separator
    // kept) and name "x.inf"; without a separator the folder is empty.
    const size_t sep = inf.find_last_of("\\/");
    const std::string folder = sep == std::string::npos ? "" : inf.substr(0, sep + 1);
    const std::string name = sep == std::string::npos ? inf : inf.substr(sep + 1);
    item += Element("infFiles",
                    Element("infFilePath", PercentEncode(folder)) + Element("intFineName", PercentEncode(name)));
  }
  item += "</DriverItem>";
  return item;
}

int ParamInt(const Request& r, const std::string& key, int fallback)
{
  const std::string v = r.Param(key);
  if (v.empty())
    return fallback;
  char* end = nullptr;
  const long n = std::strtol(v.c_str(), &end, 10);
  // Any text left after the digits, such as "5s", makes the result the fallback.
  return (*end == '\0') ? static_cast<int>(n) : fallback;
}

Reply Text(int status, const std::string& body)
{
  Reply r;
  r.status = status;
  r.body = body;
  return r;
}

}  // namespace

std::vector<std::string> RequestedIds(const std::string& hwIdParam)
{
  std::vector<std::string> ids;
  size_t pos = 0;
  // The pieces sit between literal "%00" markers: "A%00B" yields "A" (end 1, pos 4), then "B" (end
  // 5, pos 8), and the loop ends. A trailing "%00" leaves an empty piece at pos == size, which is
  // skipped, as is an empty parameter.
  while (pos <= hwIdParam.size()) {
    size_t end = hwIdParam.find("%00", pos);
    if (end == std::string::npos)
      end = hwIdParam.size();
    const std::string id = PercentDecode(hwIdParam.substr(pos, end - pos));
    if (!id.empty())
      ids.push_back(id);
    pos = end + 3;
  }
  return ids;
}

std::string DefaultClientSign(const std::string& dprId)
{
  const std::string seed = "qv-driver-pack-" + dprId;
  // The digest is seeded only by the DPRid, so the same pack always gets the same token; just 32
  // characters of the buffer are returned.
  char digest[33] = {};
  qv::MD5Buffer(seed.data(), static_cast<uint32_t>(seed.size()), digest);
  return std::string(digest, 32);
}

std::string DriverListReply(const ServiceSettings& settings, const std::vector<std::string>& ids)
{
  static const std::string kStart = "<?xml version=\"1.0\" encoding=\"utf-8\"?><Document>";
  static const std::string kEnd = "</Document>";
  std::string body = kStart;
  for (const DriverPack& pack : settings.catalog.packs) {
    // Points into ids, so the item carries the requester's spelling of the first requested ID that
    // matches, in request order.
    const std::string* matched = nullptr;
    for (const std::string& id : ids) {
      for (const std::string& own : pack.hwIds)
        if (SameIdNoCase(id, own)) {
          matched = &id;
          break;
        }
      if (matched)
        break;
    }
    if (!matched)
      continue;
    const std::string item = DriverItem(pack, *matched, settings.downloadUrl);
    // Counts the closing tag too, so the body never exceeds kDriverListLimit; the first pack that
    // does not fit ends the list, and later, smaller items are dropped.
    if (body.size() + item.size() + kEnd.size() > kDriverListLimit)
      break;
    body += item;
  }
  return body + kEnd;
}

void AddWebService(Router& router, const ServiceSettings& settings)
{
  router.Add("/dldrivers.php", "1", [&settings](const Request& r) {
    // Only the parameter's presence is checked; an empty hwId gives an empty Document.
    if (!r.HasParam("hwId"))
      return Text(400, "Error");
    Reply reply;
    reply.contentType = "text/xml";
    reply.body = DriverListReply(settings, RequestedIds(r.Param("hwId")));
    return reply;
  });
}

void AddControls(Router& router, FaultPlan& faults, HttpServer& server)
{
  router.Add("/_control/ping", "", [](const Request&) { return Text(200, "pong"); });
  router.Add("/_control/clear", "", [&faults](const Request&) {
    faults.Clear();
    return Text(200, "cleared");
  });
  // /_control/fault?kind=stall&count=1&path=/dldrivers.php&seconds=5
  router.Add("/_control/fault", "", [&faults, &server](const Request& r) {
    Fault fault;
    if (!ParseFault(r.Param("kind"), fault))
      return Text(400, "unknown kind");
    // A non-numeric seconds value gives 75; the stall time is set on the server before the fault
    // is armed.
    if (r.HasParam("seconds"))
      server.SetStallSeconds(ParamInt(r, "seconds", 75));
    faults.Set(fault, ParamInt(r, "count", 1), PercentDecode(r.Param("path")));
    return Text(200, std::string("fault ") + FaultName(fault));
  });
  // /_control/pace?ms=100&path=/help.php (ms=0 ends it)
  router.Add("/_control/pace", "", [&server](const Request& r) {
    const int ms = ParamInt(r, "ms", 0);
    // Zero is accepted and, per the route's comment, ends pacing.
    if (ms < 0 || ms > 60000)
      return Text(400, "ms out of range");
    server.SetPace(ms, PercentDecode(r.Param("path")));
    return Text(200, "pace " + std::to_string(ms));
  });
  // A reply body of the given size, for throughput measurements.
  router.Add("/_control/blob", "", [](const Request& r) {
    const long bytes = ParamInt(r, "bytes", 0);
    if (bytes < 0 || bytes > 64L * 1024 * 1024)
      return Text(400, "bytes out of range");
    // Made once per size, so that measurements see the transfer, not this.
    static std::mutex lock;
    static std::map<long, std::string> made;
    Reply reply;
    reply.contentType = "application/octet-stream";
    {
      std::lock_guard<std::mutex> guard(lock);
      std::string& body = made[bytes];
      // A newly inserted entry is empty and gets filled with a repeating "a…z" pattern; later
      // requests for that size only copy it.
      if (body.size() != static_cast<size_t>(bytes)) {
        body.resize(static_cast<size_t>(bytes));
        for (long i = 0; i < bytes; ++i)
          body[static_cast<size_t>(i)] = static_cast<char>('a' + i % 26);
      }
      reply.body = body;
    }
    return reply;
  });
}

}  // namespace qvs
