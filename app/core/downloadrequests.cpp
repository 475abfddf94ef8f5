#include "core/downloadrequests.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>

#include "core/downloadjob.h"
#include "core/http.h"
#include "core/md5.h"
#include "core/strtools.h"
#include "core/types.h"
#include "platform/file.h"
#include "platform/locale.h"

namespace qv {

namespace {

// A text zero-terminated within `size` bytes.
std::string FieldText(const char* field, size_t size)
{
  return std::string(field, strnlen(field, size));
}

// Exactly 32 characters before the terminator.
bool Has32(const char* field)
{
  return strnlen(field, kMd5FieldSize) == 32;
}

}  // namespace

std::string RequestHead(const std::string& serverUrl, int32_t dprid, const std::string& clientSign, const char* intOpt)
{
  return serverUrl + "?intOpt=" + intOpt + "&driverpackrid=" + std::to_string(dprid) + "&clientsign=" + clientSign;
}

// The workers read the job fields during a pass, when no job can start.
std::string RequestHead(TDriverPackDownLoad& s, const char* intOpt)
{
  return RequestHead(s.ServerUrl, s.DPRid, s.ClientSign, intOpt);
}

// The download server's requests. A piece of 4 MiB may take long on a slow
// line, so no clock cuts a reply that keeps coming; one slower than the floor
// rate is given up. `stopped` ends a request at once: Cancel, close and
// shut-down wait for no server.
int32_t DownloadServerGet(const std::string& url, char* reply, int32_t capacity, int32_t timeoutSeconds,
                          std::function<bool()> stopped)
{
  HttpLimits limits(kHttpNoDeadline, std::move(stopped));
  limits.FloorBytesPerSecond = kDownloadFloorBytesPerSecond;
  return SendHttpRequest(url.c_str(), static_cast<int32_t>(url.size()), nullptr, 0, reply, capacity, timeoutSeconds,
                         kHttpGet, limits);
}

std::function<bool()> JobPaused(TDriverPackDownLoad& s)
{
  return [&s] { return s.PauseFlag.load() != 0; };
}

namespace {

// The cache look-ups, under StateLock: the first matching entry wins. Each
// copies the entry's value into the caller's field and returns true when
// there is one.

// A name entry matches only with text after the comma.
bool CachedName(TDriverPackDownLoad& s, const std::string& key, char* Name)
{
  for (const std::string& e : s.NameCache) {
    if (e.size() > key.size() && SameTextBuf(e.data(), key.data(), static_cast<int32_t>(key.size()))) {
      const std::string v = e.substr(key.size());
      if (v.size() < static_cast<size_t>(kNameFieldSize))
        std::memcpy(Name, v.c_str(), v.size() + 1);
      return true;
    }
  }
  return false;
}

bool CachedMd5(TDriverPackDownLoad& s, const std::string& key, char* Md5)
{
  for (const std::string& e : s.Md5Cache) {
    if (e.size() >= key.size() && SameTextBuf(e.data(), key.data(), static_cast<int32_t>(key.size()))) {
      const std::string v = e.substr(key.size(), 32);
      std::memcpy(Md5, v.c_str(), v.size() + 1);
      return true;
    }
  }
  return false;
}

bool CachedPackedFacts(TDriverPackDownLoad& s, const std::string& key, char* PackedMd5, uint32_t& PackedSize)
{
  for (const std::string& e : s.PackCache) {
    if (e.size() < key.size() || !SameTextBuf(e.data(), key.data(), static_cast<int32_t>(key.size())))
      continue;
    const std::string packed = e.substr(key.size(), 32);
    std::memcpy(PackedMd5, packed.c_str(), packed.size() + 1);
    const size_t comma = e.find(',', key.size() + 32);
    if (comma != std::string::npos) {
      try {
        PackedSize = static_cast<uint32_t>(StrToInt32(e.substr(comma + 1)));
      } catch (const EConvertError&) {
      }
    }
    return true;
  }
  return false;
}

}  // namespace

// StateLock guards the caches only: the request goes without it, so that the
// window's Cancel and close, which take the lock, wait for no server. A fact
// that another worker cached meanwhile stays, and is the answer.
void GetDriverFileInfo(TDriverPackDownLoad& s, int32_t FileNameRid, char* Name, int32_t FileMd5Rid, char* Md5)
{
  const std::string nameKey = std::to_string(FileNameRid) + ",";
  const std::string md5Key = std::to_string(FileMd5Rid) + ",";
  bool nameFound = false, md5Found = false;
  {
    std::lock_guard<std::mutex> hold(s.StateLock);
    nameFound = CachedName(s, nameKey, Name);
    md5Found = CachedMd5(s, md5Key, Md5);
  }
  if (nameFound && md5Found)
    return;
  const std::string url = RequestHead(s, "3") + "&FileMd5Rid=" + std::to_string(FileMd5Rid) +
                          "&FileNameRid=" + std::to_string(FileNameRid);
  char reply[kInfoReplySize] = {};
  const int32_t n = DownloadServerGet(url, reply, kInfoReplySize - 1, 60, JobPaused(s));
  if (n <= 33)
    return;
  reply[n] = 0;
  reply[32] = 0;
  const std::string md5Text = FieldText(reply, 32);
  const std::string name = FieldText(reply + 33, static_cast<size_t>(n - 33));
  std::lock_guard<std::mutex> hold(s.StateLock);
  // A name that does not fit the caller's field is refused and asked again.
  // One that cannot be placed fails its job but is not kept: a reply spoilt
  // once would otherwise fail every later job that needs the file.
  if (!nameFound && !CachedName(s, nameKey, Name) && name.size() < static_cast<size_t>(kNameFieldSize)) {
    if (IsSafePackFileName(name))
      s.NameCache.push_back(nameKey + name);
    std::memcpy(Name, name.c_str(), name.size() + 1);
  }
  // An MD5 cut short by a zero byte would be served from the cache for the
  // rest of the run: it is asked for again instead.
  // It goes into the next request as it is: only hexadecimal digits are
  // taken.
  if (!md5Found && !CachedMd5(s, md5Key, Md5) && IsHex32(md5Text)) {
    s.Md5Cache.push_back(md5Key + md5Text);
    std::memcpy(Md5, md5Text.c_str(), md5Text.size() + 1);
  }
}

bool FileFactsUsable(const char* Name, const char* Md5)
{
  return Name[0] != 0 && Has32(Md5);
}

// StateLock as for GetDriverFileInfo.
void GetPackedFileInfo(TDriverPackDownLoad& s, const char* Md5, char* PackedMd5, uint32_t& PackedSize)
{
  const std::string key = FieldText(Md5, kMd5FieldSize) + ",";
  {
    std::lock_guard<std::mutex> hold(s.StateLock);
    if (CachedPackedFacts(s, key, PackedMd5, PackedSize))
      return;
  }
  const std::string url = RequestHead(s, "4") + "&FileMd5=" + FieldText(Md5, kMd5FieldSize);
  char reply[kInfoReplySize] = {};
  const int32_t n = DownloadServerGet(url, reply, kInfoReplySize - 1, 60, JobPaused(s));
  if (n <= 33)
    return;
  reply[n] = 0;
  int32_t size = 0;
  try {
    size = StrToInt32(FieldText(reply + 33, static_cast<size_t>(n - 33)));
  } catch (const EConvertError&) {
    return;  // not a size: asked again on the next try
  }
  // A zero byte in the packed MD5 would be cached short: asked again.
  if (size <= 0 || strnlen(reply, 32) != 32)
    return;
  std::lock_guard<std::mutex> hold(s.StateLock);
  if (CachedPackedFacts(s, key, PackedMd5, PackedSize))
    return;
  std::memcpy(PackedMd5, reply, 32);
  PackedMd5[32] = 0;
  PackedSize = static_cast<uint32_t>(size);
  s.PackCache.push_back(key + FieldText(PackedMd5, kMd5FieldSize) + "," + std::to_string(PackedSize));
}

bool PackedFactsUsable(const char* PackedMd5, uint32_t PackedSize)
{
  return PackedSize > 0 && Has32(PackedMd5);
}

std::string PieceProgressText(uint32_t held, uint32_t packedSize, double& fraction)
{
  fraction = packedSize == 0 ? 1.0 : static_cast<double>(held) / static_cast<double>(packedSize);
  if (fraction > 1.0)
    fraction = 1.0;
  char number[32];
  std::snprintf(number, sizeof number, "%.2f", fraction * 100.0);
  // snprintf writes a full stop in the C locale; the user's separator
  // replaces it, and a value below one has no digit before it.
  std::string shown = number[0] == '0' && number[1] == '.' ? number + 1 : number;
  const size_t dot = shown.find('.');
  if (dot != std::string::npos)
    shown.replace(dot, 1, platform::TheLocale().DecimalSeparator());
  return "[" + shown + "%] " + std::to_string(held) + "/" + std::to_string(packedSize);
}

bool DownloadPackedFile(TDriverPackDownLoad& s, const std::string& PartialPath, int32_t FileMd5Rid, int32_t FileNameRid,
                        char* Buffer, int32_t Capacity, uint32_t PackedSize, int32_t SlotNumber,
                        const std::string& FileName)
{
  const int32_t slot = SlotNumber - 1;
  WriteSlotFileName(s, slot, FileName);
  platform::File file = platform::File::OpenAlways(PartialPath);
  if (!file.IsOpen())
    return false;
  int64_t size = file.Size();
  // A partial file longer than the packed file cannot become it: start afresh.
  if (size > static_cast<int64_t>(PackedSize)) {
    file.Close();
    platform::RemoveFile(PartialPath);
    file = platform::File::OpenAlways(PartialPath);
    if (!file.IsOpen())
      return false;
    size = file.Size();
  }
  uint32_t held = size > 0 ? static_cast<uint32_t>(size) : 0;
  file.Seek(held);
  const std::string head = RequestHead(s, "5") + "&FileMd5Rid=" + std::to_string(FileMd5Rid) +
                           "&FileNameRid=" + std::to_string(FileNameRid) + "&FilePointer=";
  bool ended = false;
  int32_t failedInRow = 0;
  while (s.PauseFlag == 0) {
    const std::string url = head + std::to_string(held);
    const int32_t n = DownloadServerGet(url, Buffer, Capacity, 60, JobPaused(s));
    if (n > 32 && Buffer[0] == '2' && SameTextBuf(Buffer + 1, "00000000000000000000000000000000", 32)) {
      ended = true;
      break;
    }
    // A piece with data that matches its MD5 is the only reply that moves
    // on; anything else (an error page, a bad end reply, an empty piece)
    // would otherwise be asked again at once, without end.
    // A piece that would take the file past its packed size is no piece of
    // it either: the server goes on past the end.
    bool piece = false;
    if (n > 33 && Buffer[0] == '1' && static_cast<uint64_t>(held) + static_cast<uint64_t>(n - 33) <= PackedSize) {
      char digest[33] = {};
      MD5Buffer(Buffer + 33, static_cast<uint32_t>(n - 33), digest);
      piece = SameTextBuf(digest, Buffer + 1, 32);
    }
    if (piece) {
      // A piece not written whole would shift every later one.
      if (!file.Write(Buffer + 33, static_cast<uint32_t>(n - 33)))
        break;
      held += static_cast<uint32_t>(n - 33);
      failedInRow = 0;
      double fraction = 0;
      const std::string text = PieceProgressText(held, PackedSize, fraction);
      WriteSlotFraction(s, slot, fraction);
      WriteSlotStatus(s, slot, text);
      continue;
    }
    if (++failedInRow >= kPieceFailureLimit)
      break;
    WaitForWake(s);
  }
  file.Close();
  return ended;
}

}  // namespace qv
