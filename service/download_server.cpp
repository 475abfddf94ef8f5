#include "download_server.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

#include "core/md5.h"
#include "lumpress.h"

namespace qvs {

namespace fs = std::filesystem;

namespace {

std::string Md5Hex(const std::string& bytes)
{
  char digest[33] = {};
  qv::MD5Buffer(bytes.data(), static_cast<uint32_t>(bytes.size()), digest);
  return std::string(digest, 32);
}

Reply Plain(const std::string& body)
{
  Reply r;
  r.contentType = "application/octet-stream";
  r.body = body;
  return r;
}

long ToLong(const std::string& text, long fallback)
{
  if (text.empty() || text.size() > 18)
    return fallback;
  long v = 0;
  for (char c : text) {
    if (c < '0' || c > '9')
      return fallback;
    v = v * 10 + (c - '0');
  }
  return v;
}

struct Content {
  long md5Rid = 0;
  std::string data;
  std::string md5;
  std::string packed;
  std::string packedMd5;
};

struct PackFileLine {
  std::string folder;  // "\" or "\sub\...\"
  long md5Rid = 0;
  long nameRid = 0;
};

struct PackTable {
  std::string dprId;
  std::string clientSign;
  std::vector<PackFileLine> lines;
  std::string list;  // MD5 of the gzip stream + the gzip stream
  // The list as the faults that rewrite it send it.
  std::map<Fault, std::string> faultLists;
  std::unique_ptr<std::atomic<int>> polls = std::make_unique<std::atomic<int>>(0);
};

struct DownloadIndex {
  std::vector<PackTable> packs;
  std::map<long, Content> contents;           // by FileMd5Rid
  std::map<std::string, long> ridByMd5;       // content MD5 -> FileMd5Rid
  std::map<long, std::string> names;          // FileNameRid -> name
  std::map<std::string, long> nameRids;
  std::map<std::string, long> ridByMd5NoCase; // lower-case MD5 -> FileMd5Rid
};

// A file list reply: the MD5 of the gzip stream, then the stream.
std::string ListReply(const std::string& text)
{
  const std::string gz = GzipBytes(text);
  return Md5Hex(gz) + gz;
}

std::string ReadAll(const fs::path& p)
{
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string Lower(std::string s)
{
  for (char& c : s)
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::shared_ptr<DownloadIndex> BuildIndex(const ServiceSettings& service, const DownloadSettings& settings)
{
  auto index = std::make_shared<DownloadIndex>();
  for (const DriverPack& pack : service.catalog.packs) {
    PackTable table;
    table.dprId = pack.dprId;
    table.clientSign = pack.clientSign.empty() ? DefaultClientSign(pack.dprId) : pack.clientSign;
    // Files by folder, in path order.
    std::map<std::string, std::vector<fs::path>> byFolder;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(pack.folder, ec), end; !ec && it != end; it.increment(ec)) {
      if (!it->is_regular_file())
        continue;
      const fs::path rel = fs::relative(it->path(), pack.folder);
      if (rel == "pack.ini")
        continue;
      std::string folder = "\\";
      for (const auto& part : rel.parent_path())
        folder += part.string() + "\\";
      byFolder[folder].push_back(it->path());
    }
    std::string text;
    std::string lastRid, lastNameRid;
    for (auto& [folder, files] : byFolder) {
      std::sort(files.begin(), files.end());
      std::string lines;
      for (const fs::path& file : files) {
        Content c;
        c.data = ReadAll(file);
        if (c.data.empty())
          continue;
        c.md5 = Md5Hex(c.data);
        long& rid = index->ridByMd5[c.md5];
        if (rid == 0) {
          rid = static_cast<long>(index->contents.size()) + 1;
          c.md5Rid = rid;
          c.packed = PackChunked(c.data, settings.recordBytes);
          c.packedMd5 = Md5Hex(c.packed);
          index->ridByMd5NoCase[Lower(c.md5)] = rid;
          index->contents[rid] = std::move(c);
        }
        const std::string name = file.filename().string();
        long& nameRid = index->nameRids[name];
        if (nameRid == 0) {
          nameRid = static_cast<long>(index->names.size()) + 1;
          index->names[nameRid] = name;
        }
        table.lines.push_back({folder, rid, nameRid});
        lastRid = std::to_string(rid);
        lastNameRid = std::to_string(nameRid);
        lines += lastRid + "," + lastNameRid + "\r\n";
      }
      if (!lines.empty())
        text += folder + "\r\n" + lines;
    }
    // A pack without files has no list (the library compresses no empty
    // input); its list request gets an empty body.
    if (!text.empty()) {
      table.list = ListReply(text);
      // The list text starts with a folder line and ends with the last file's
      // line.
      table.faultLists[Fault::NoFolder] = ListReply(text.substr(text.find("\r\n") + 2));
      const std::string head = text.substr(0, text.size() - lastRid.size() - lastNameRid.size() - 3);
      table.faultLists[Fault::BadLine] = ListReply(head + lastRid + "," +
                                                   std::to_string(std::stoll(lastNameRid) + (1LL << 32)) + "\r\n");
      table.faultLists[Fault::BlankLine] = ListReply(head + lastRid + " , " + lastNameRid + "\r\n");
    }
    index->packs.push_back(std::move(table));
  }
  return index;
}

const PackTable* FindPack(const DownloadIndex& index, const Request& r)
{
  for (const PackTable& p : index.packs)
    if (p.dprId == r.Param("driverpackrid") && Lower(p.clientSign) == Lower(r.Param("clientsign")))
      return &p;
  return nullptr;
}

}  // namespace

std::string GzipBytes(const std::string& bytes)
{
  std::string out(bytes.size() + bytes.size() / 8 + 1024, '\0');
  uint32_t len = static_cast<uint32_t>(out.size());
  if (gzipCompress(bytes.data(), static_cast<uint32_t>(bytes.size()), &out[0], &len) != 1)
    throw std::runtime_error("gzip failed");
  out.resize(len);
  return out;
}

std::string PackChunked(const std::string& content, size_t recordBytes)
{
  if (recordBytes == 0)
    recordBytes = content.size();
  std::string packed;
  for (size_t pos = 0; pos < content.size(); pos += recordBytes) {
    const std::string gz = GzipBytes(content.substr(pos, recordBytes));
    const uint32_t n = static_cast<uint32_t>(gz.size());
    const char head[5] = {static_cast<char>(n & 0xFF), static_cast<char>((n >> 8) & 0xFF),
                          static_cast<char>((n >> 16) & 0xFF), static_cast<char>((n >> 24) & 0xFF), 0};
    packed.append(head, 5);
    packed += gz;
  }
  return packed;
}

void AddDownloadServer(Router& router, const ServiceSettings& service, const DownloadSettings& settings)
{
  std::shared_ptr<DownloadIndex> index = BuildIndex(service, settings);
  const DownloadSettings s = settings;
  // A driver row may name its download server by host and port alone: its
  // requests then come to the root, and are answered there too.
  const auto add = [&router, &s](const char* intOpt, Handler handler) {
    router.Add(s.path, intOpt, handler);
    if (s.path != "/")
      router.Add("/", intOpt, std::move(handler));
  };
  // File list: MD5 of the gzip stream, then the stream.
  add("6", [index](const Request& r) {
    const PackTable* p = FindPack(*index, r);
    Reply reply = Plain(p ? p->list : "Error");
    if (p)
      reply.faultBodies = p->faultLists;
    return reply;
  });
  // Ready poll: "Continue" for the first readyAfter polls of each pack.
  add("2", [index, s](const Request& r) {
    const PackTable* p = FindPack(*index, r);
    if (!p)
      return Plain("Error");
    if (p->polls->fetch_add(1) < s.readyAfter)
      return Plain("Continue");
    return Plain(p->clientSign);
  });
  // A file's MD5, one separator byte and its name.
  add("3", [index](const Request& r) {
    if (!FindPack(*index, r))
      return Plain("Error");
    auto c = index->contents.find(ToLong(r.Param("FileMd5Rid"), -1));
    auto n = index->names.find(ToLong(r.Param("FileNameRid"), -1));
    if (c == index->contents.end() || n == index->names.end())
      return Plain("Error");
    Reply reply = Plain(c->second.md5 + "," + n->second);
    reply.faultBodies[Fault::NoFacts] = c->second.md5 + ",";
    return reply;
  });
  // A file's packed MD5, one separator byte and its packed size.
  add("4", [index](const Request& r) {
    if (!FindPack(*index, r))
      return Plain("Error");
    auto rid = index->ridByMd5NoCase.find(Lower(r.Param("FileMd5")));
    if (rid == index->ridByMd5NoCase.end())
      return Plain("Error");
    const Content& c = index->contents.at(rid->second);
    Reply reply = Plain(c.packedMd5 + "," + std::to_string(c.packed.size()));
    reply.faultBodies[Fault::NoFacts] = c.packedMd5 + ",0";
    return reply;
  });
  // One piece from FilePointer: "1" + MD5 of the data + data, or "2" and
  // 32 zeros at the end.
  add("5", [index, s](const Request& r) {
    if (!FindPack(*index, r))
      return Plain("Error");
    auto c = index->contents.find(ToLong(r.Param("FileMd5Rid"), -1));
    const long pointer = ToLong(r.Param("FilePointer"), -1);
    if (c == index->contents.end() || pointer < 0)
      return Plain("Error");
    const std::string& packed = c->second.packed;
    auto piece = [&](size_t from) {
      const std::string data = packed.substr(from, s.pieceBytes);
      return "1" + Md5Hex(data) + data;
    };
    const size_t at = static_cast<size_t>(pointer);
    if (at < packed.size())
      return Plain(piece(at));
    Reply end = Plain("2" + std::string(32, '0'));
    // For the endless fault: the packed file goes on as if it started over.
    end.endlessBody = piece(at % packed.size());
    return end;
  });
}

}  // namespace qvs
