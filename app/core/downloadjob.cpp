#include "core/downloadjob.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/downloadrequests.h"
#include "core/downloadstate.h"
#include "core/http.h"
#include "core/httpaddress.h"
#include "core/md5.h"
#include "core/packfile.h"
#include "core/strtools.h"
#include "core/sysinfo.h"
#include "core/systools.h"
#include "lumpress.h"
#include "platform/devices.h"
#include "platform/file.h"

namespace qv {

const char* const kStepDownloading = "Downloading driver files ......";
const char* const kStepInstalling =
    "Installing the driver program. This process will take a few minutes. Please be patient and wait.";
const char* const kStepInstalled = "Driver installation successful. Please restart your computer.";
const char* const kStepInstallFailed = "Complete driver installation failed. Please choose another driver.";

namespace {

// The workers' one-second wait; shut-down ends it early.
void Wake(TDriverPackDownLoad& s)
{
  WaitForWake(s);
}

bool IsSeparator(char c)
{
  return c == '\\' || c == '/';
}

// The preparing worker's end when its job is given up or at shut-down.
std::function<bool()> JobAbandoned(TDriverPackDownLoad& s, uint32_t generation)
{
  return [&s, generation] { return s.TerminateFlag.load() != 0 || !PackJobIsCurrent(s, generation); };
}

// The list reply: MD5 of the rest, then a gzip stream of the list text. The
// expanded text, or empty when the reply does not verify or expands to
// nothing (or fills the whole expansion buffer, which may have cut it).
std::string ExpandFileList(const char* reply, int32_t n)
{
  if (n <= 32) return std::string();
  char digest[33] = {};
  MD5Buffer(reply + 32, static_cast<uint32_t>(n - 32), digest);
  if (!SameTextBuf(digest, reply, 32)) return std::string();
  std::vector<char> expanded(static_cast<size_t>(kListExpandSize), 0);
  uint32_t produced = static_cast<uint32_t>(kListExpandSize);
  gzipUnCompress(reply + 32, static_cast<uint32_t>(n - 32), expanded.data(), &produced);
  if (produced == 0 || produced >= static_cast<uint32_t>(kListExpandSize)) return std::string();
  return std::string(expanded.data(), strnlen(expanded.data(), produced));
}

std::string Trim(const std::string& line)
{
  size_t b = 0, e = line.size();
  while (b < e && static_cast<unsigned char>(line[b]) <= 32) ++b;
  while (e > b && static_cast<unsigned char>(line[e - 1]) <= 32) --e;
  return line.substr(b, e - b);
}

// A FileMd5Rid or FileNameRid: decimal digits only (leading zeros change no
// number) of a value from 1 to 2147483647.
bool ReadPackRid(const std::string& text, int32_t& value)
{
  if (text.empty())
    return false;
  for (char c : text)
    if (c < '0' || c > '9')
      return false;
  try {
    value = StrToInt32(text);
  } catch (const EConvertError&) {
    return false;
  }
  return value > 0;
}

// A number field of a file line, blanks and tabs around it trimmed (they
// change no number); its plain decimal text, which the workers rebuild.
bool ListNumber(const std::string& field, std::string& canonical)
{
  const size_t b = field.find_first_not_of(" \t");
  const size_t e = field.find_last_not_of(" \t");
  int32_t value = 0;
  if (b == std::string::npos || !ReadPackRid(field.substr(b, e - b + 1), value))
    return false;
  canonical = std::to_string(value);
  return true;
}

// Polls until the pack is ready (1) or failed (2). Gives up when the job is
// abandoned, at shut-down, and after the poll's time limit.
int32_t PollReady(TDriverPackDownLoad& s, const TPackJob& job, std::vector<char>& reply)
{
  const std::string url = RequestHead(job.ServerUrl, job.DPRid, job.ClientSign, "2");
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(s.ReadyPollLimitMilliseconds.load());
  int32_t others = 0;
  int32_t used = static_cast<int32_t>(reply.size());
  for (;;) {
    // Shut-down does not wait for this worker: it gives up instead.
    if (s.TerminateFlag != 0 || !PackJobIsCurrent(s, job.Generation)) return 2;
    if (std::chrono::steady_clock::now() >= deadline) return 2;
    // Only what the last reply wrote needs clearing.
    std::memset(reply.data(), 0, static_cast<size_t>(used));
    const int32_t n = DownloadServerGet(url, reply.data(), kFileListReplySize, 60, JobAbandoned(s, job.Generation));
    used = n > 0 ? n : 0;
    if (n <= 0) {
      // No answer: asked again without a count.
      Wake(s);
      continue;
    }
    if (n == 32 && job.ClientSign.size() == 32 && SameTextBuf(reply.data(), job.ClientSign.data(), 32)) return 1;
    if (n == 5 && SameTextBuf(reply.data(), "Error", 5)) return 2;
    if (n >= 8 && SameTextBuf(reply.data(), "Continue", 8)) continue;
    if (++others > kReadyPollOtherLimit) return 2;
    Wake(s);
  }
}

// Moves the verified partial file into the case folder.
bool ReplaceFile(const std::string& from, const std::string& to)
{
  if (std::rename(from.c_str(), to.c_str()) == 0) return true;
  platform::RemoveFile(to);
  return std::rename(from.c_str(), to.c_str()) == 0;
}

// A file of the job could not be had whole: the job ends as an installation
// that found nothing to install, and nothing is installed. A job that was
// cancelled or has ended already is left as it is.
void FailPackJob(TDriverPackDownLoad& s)
{
  std::lock_guard<std::mutex> hold(s.StateLock);
  if (s.PauseFlag != 0 || s.InstallState > 0)
    return;
  s.JobFailed = true;
  s.PauseFlag = 1;
  WriteSlotStatus(s, kStepSlot, kStepInstallFailed);
  s.InstallState = 2;
}

// One identifier: every FileEntryList entry of it. False when a file of it
// could not be fetched or expanded while the job ran.
bool ProcessIdentifier(TDriverPackDownLoad& s, int32_t id, int32_t slotNumber, uint8_t* bufA, char* bufB)
{
  const std::string prefix = std::to_string(id) + ",";
  const std::string root = PackFolderRoot(s);
  for (size_t i = 0; i < s.FileEntryList.size(); ++i) {
    const std::string entry = s.FileEntryList[i];
    if (entry.size() <= prefix.size() ||
        !SameTextBuf(entry.data(), prefix.data(), static_cast<int32_t>(prefix.size())))
      continue;
    const std::string rest = entry.substr(prefix.size());
    const size_t comma = rest.find(',');
    const std::string folder = comma == std::string::npos ? std::string() : rest.substr(comma + 1);
    // A file of the pack that cannot be fetched or placed fails the job: the
    // rest of the pack, installed without it, is not the driver, and an old
    // copy of the file could stand in for it.
    int32_t nameRid = 0;
    if (!ReadPackRid(rest.substr(0, comma), nameRid))
      return false;
    if (!IsSafePackRelativePath(folder)) return false;

    // Name and MD5. A try that gives nothing usable (no answer included)
    // counts as a failed reply, as a piece does: a server that never gives
    // them fails the job instead of being asked for ever.
    char name[kNameFieldSize];
    char md5[kMd5FieldSize];
    for (int32_t failedInRow = 0;;) {
      std::memset(name, 0, sizeof name);
      std::memset(md5, 0, sizeof md5);
      GetDriverFileInfo(s, nameRid, name, id, md5);
      if (FileFactsUsable(name, md5) || s.PauseFlag != 0)
        break;
      if (++failedInRow >= kPieceFailureLimit)
        return false;
      Wake(s);
    }
    const std::string fileName(name, strnlen(name, sizeof name));
    // A name the server made up to leave the pack folder is not used. After
    // a cancel the name may simply not have come.
    if (!IsSafePackFileName(fileName)) {
      if (s.PauseFlag != 0) continue;
      return false;
    }

    // Packed facts, counted the same way.
    char packedMd5[kMd5FieldSize];
    uint32_t packedSize = 0;
    for (int32_t failedInRow = 0;;) {
      std::memset(packedMd5, 0, sizeof packedMd5);
      packedSize = 0;
      GetPackedFileInfo(s, md5, packedMd5, packedSize);
      if (PackedFactsUsable(packedMd5, packedSize) || s.PauseFlag != 0)
        break;
      if (++failedInRow >= kPieceFailureLimit)
        return false;
      Wake(s);
    }

    // Pack folder.
    const std::string target = JoinPackPath(root, folder + fileName);
    if (target.empty()) return false;
    {
      std::lock_guard<std::mutex> hold(s.StateLock);
      CreateFolderPath(LocalPath(target));
    }

    // Case file.
    const std::string caseFile = LocalPath(gAppPath + "tmp\\case\\" + std::to_string(id));
    char caseMd5[kMd5FieldSize] = {};
    MD5File(caseFile.c_str(), caseMd5);
    if (!SameTextBuf(caseMd5, packedMd5, 32)) {
      const std::string partial = LocalPath(gAppPath + "tmp\\" + std::to_string(id) + ".tmp");
      bool verified = false;
      for (int32_t attempt = 1; s.PauseFlag == 0; ++attempt) {
        if (!DownloadPackedFile(s, partial, id, nameRid, bufB, kPieceBufferSize, packedSize, slotNumber, fileName))
          break;
        char partMd5[kMd5FieldSize] = {};
        MD5File(partial.c_str(), partMd5);
        if (SameTextBuf(partMd5, packedMd5, 32) && ReplaceFile(partial, caseFile)) {
          verified = true;
          break;
        }
        // A bad byte somewhere in the partial file: resuming at its end
        // would only fetch the end again. The next try starts afresh.
        platform::RemoveFile(partial);
        if (attempt >= kPackedFileAttempts)
          break;
        Wake(s);
      }
      if (platform::FileExists(partial)) platform::RemoveFile(partial);
      // After a cancel the case file is still expanded as it is.
      if (!verified && s.PauseFlag == 0)
        return false;
    }

    // Expand.
    uint32_t total = 0;
    if (UnpackChunkedGzipFile(caseFile, LocalPath(target), bufA, kPackBufferSize,
                              reinterpret_cast<uint8_t*>(bufB), kPackBufferSize, total)) {
      const int32_t slot = slotNumber - 1;
      WriteSlotFileName(s, slot, fileName);
      WriteSlotFraction(s, slot, 1.0);
      WriteSlotStatus(s, slot, "[100%] " + std::to_string(packedSize) + "/" + std::to_string(packedSize));
    } else if (s.PauseFlag == 0) {
      return false;
    }
  }
  return true;
}

// Whether the zero-terminated `id` (at most kHwIdBufSize bytes) is one of
// `ids`, letter case ignored.
bool IsIdOfList(const char* id, const TStringList& ids)
{
  const size_t n = strnlen(id, kHwIdBufSize);
  if (n == 0) return false;
  for (const std::string& e : ids)
    if (e.size() == n && SameTextBuf(e.data(), id, static_cast<int32_t>(n))) return true;
  return false;
}

// The completion test passed; StateLock is held by the caller.
void InstallPack(TDriverPackDownLoad& s)
{
  s.PauseFlag = 1;
  s.InstallState = 1;
  WriteSlotStatus(s, kStepSlot, kStepInstalling);
  const std::string root = PackFolderRoot(s);
  bool installed = false;
  // The call installs onto every present device with the hardware ID it is
  // given: an ID that is not one of the chosen device's installs nothing.
  const bool chosenDevice = IsIdOfList(s.HwIdBuf, s.DeviceIdList);
  for (const std::string& inf : s.InfList) {
    if (!chosenDevice) break;
    // An entry that points out of the pack folder is not handed over.
    const std::string joined = JoinPackPath(root, inf);
    if (joined.empty()) continue;
    const std::string path = LocalPath(joined);
    bool reboot = false;
    if (platform::TheDevices().UpdateDriverForPlugAndPlayDevices(s.HwIdBuf, path.c_str(), platform::kInstallFlagForce,
                                                                 &reboot) == 0) {
      installed = true;
      if (s.PostDriverInstalled) s.PostDriverInstalled(s.MainWindowHandle);
      break;
    }
  }
  WriteSlotStatus(s, kStepSlot, installed ? kStepInstalled : kStepInstallFailed);
  s.InstallState = 2;
}

// One work pass; the worker counts in ActiveCount around it.
void WorkPass(TDriverPackDownLoad& s, int32_t slotNumber, uint8_t* bufA, char* bufB)
{
  // An identifier is a number from 1 to 2147483647, as the list reader takes
  // them; the pass ends when the queue is empty.
  bool taken = false;
  while (s.PauseFlag == 0) {
    int32_t id = 0;
    bool identifier = false;
    {
      std::lock_guard<std::mutex> hold(s.StateLock);
      taken = static_cast<int32_t>(s.FileMd5RidList.size()) > s.NextFileIndex;
      if (taken) {
        identifier = ReadPackRid(s.FileMd5RidList[static_cast<size_t>(s.NextFileIndex)], id);
        ++s.NextFileIndex;
      }
    }
    if (!taken) break;
    // An entry that names no file stands for files of the pack that cannot be
    // had: the job fails rather than install without them.
    bool whole = false;
    try {
      whole = identifier && ProcessIdentifier(s, id, slotNumber, bufA, bufB);
    } catch (...) {
      // A file that could not be handled fails the job below; it still
      // counts as processed.
    }
    if (!whole)
      FailPackJob(s);
    std::lock_guard<std::mutex> hold(s.StateLock);
    ++s.DoneFiles;
  }
  std::lock_guard<std::mutex> hold(s.StateLock);
  try {
    // A pass that began as the job was cancelled or failed took nothing,
    // yet the job is over: it must not install.
    if (!taken && !s.JobFailed && s.PauseFlag == 0 &&
        s.NextFileIndex >= static_cast<int32_t>(s.FileMd5RidList.size()) && s.InstallState <= 0 &&
        !s.FileMd5RidList.empty() && s.DoneFiles >= s.TotalFiles && s.TotalFiles > 0)
      InstallPack(s);
  } catch (...) {
    s.InstallState = 2;
  }
  --s.ActiveCount;
}

}  // namespace

std::string LocalPath(const std::string& path)
{
#ifdef _WIN32
  return path;
#else
  std::string p = path;
  for (char& c : p)
    if (c == '\\') c = '/';
  return p;
#endif
}

namespace {

// A name that Windows opens as a device, whatever follows it: CON, PRN, AUX,
// NUL, COM1-9, LPT1-9 (also with the superscript digits of code page 1252),
// CONIN$ and CONOUT$, alone or before an extension, blanks or dots.
bool IsDeviceName(const std::string& part)
{
  std::string base = part.substr(0, part.find('.'));
  while (!base.empty() && (base.back() == ' ' || base.back() == '.')) base.pop_back();
  for (char& c : base)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  static const char* const kNames[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (const char* n : kNames)
    if (base == n) return true;
  if (base.size() == 4 && (base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0)) {
    const unsigned char d = static_cast<unsigned char>(base[3]);
    return (d >= '1' && d <= '9') || d == 0xB9 || d == 0xB2 || d == 0xB3;
  }
  return false;
}

}  // namespace

bool IsSafePackRelativePath(const std::string& text)
{
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size()) {
      const unsigned char c = static_cast<unsigned char>(text[i]);
      if (c < 32 || c == ':') return false;
      if (!IsSeparator(text[i])) continue;
    }
    const std::string part = text.substr(start, i - start);
    const bool edge = start == 0 || i == text.size();
    if (part.empty() && !edge) return false;
    if (!part.empty() && part.find_first_not_of(". ") == std::string::npos) return false;
    if (IsDeviceName(part)) return false;
    start = i + 1;
  }
  return true;
}

bool IsSafePackFileName(const std::string& name)
{
  if (name.empty()) return false;
  for (char c : name)
    if (IsSeparator(c)) return false;
  return IsSafePackRelativePath(name);
}

std::string JoinPackPath(const std::string& root, const std::string& relative)
{
  // Checked here too: a folder and a name that pass alone can make "..",
  // or a device name, once joined.
  if (!IsSafePackRelativePath(relative)) return std::string();
  if (relative.empty()) return root;
  if (IsSeparator(relative[0])) return root + relative;
  return root + "\\" + relative;
}

bool IsPackServerUrl(const std::string& url)
{
  // Every byte goes into the request line and the Host line as it is.
  for (char c : url)
    if (static_cast<unsigned char>(c) <= 32 || static_cast<unsigned char>(c) >= 127) return false;
  // Read as every request reads it: a host, a port of 1 to 65535.
  char host[512] = {};
  int32_t hostLen = static_cast<int32_t>(sizeof host - 1);
  char scheme[128] = {};
  int32_t schemeLen = 0;
  int32_t port = 0;
  if (url.empty() || !ParseUrl(url.data(), static_cast<int32_t>(url.size()), host, hostLen, scheme,
                               static_cast<int32_t>(sizeof scheme - 1), schemeLen, port))
    return false;
  // A user part would send the request to a host other than the one it seems to name.
  return std::memchr(host, '@', static_cast<size_t>(hostLen)) == nullptr;
}

bool IsPackClientSign(const std::string& sign)
{
  return IsHex32(sign);
}

TStringList DeviceIdsOfSlot(const std::string& encoded)
{
  TStringList ids;
  std::vector<char> decoded(encoded.size() + 1, 0);
  int32_t n = 0;
  try {
    n = UrlDecodeBuf(encoded, decoded.data(), static_cast<int32_t>(decoded.size()));
  } catch (const EConvertError&) {
    return ids;  // not what the scan writes: no ID is trusted
  }
  size_t begin = 0;
  for (size_t i = 0; i <= static_cast<size_t>(n); ++i) {
    if (i < static_cast<size_t>(n) && decoded[i] != 0) continue;
    if (i > begin) ids.emplace_back(decoded.data() + begin, i - begin);
    begin = i + 1;
  }
  return ids;
}

std::string PackFolderRoot(TDriverPackDownLoad& s)
{
  return gAppPath + "tmp\\" + std::to_string(s.DPRid);
}

bool ReadPackFileList(const std::string& text, TStringList& entries, TStringList& md5Rids)
{
  entries.clear();
  md5Rids.clear();
  std::unordered_set<std::string> seenRids;
  std::string folder;
  bool seen = false;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string::npos) end = text.size();
    const std::string line = Trim(text.substr(pos, end - pos));
    pos = end + 1;
    if (line.empty()) continue;
    if (line[0] < '0' || line[0] > '9') {
      folder = line;
      continue;
    }
    TStringList fields;
    SplitToStrings(line, ',', fields);
    std::string md5Rid, nameRid;
    // A file line that cannot be read would leave its file out of the pack:
    // the whole list is refused instead.
    if (fields.size() < 2 || !ListNumber(fields[0], md5Rid) || !ListNumber(fields[1], nameRid)) {
      entries.clear();
      md5Rids.clear();
      return false;
    }
    entries.push_back(md5Rid + "," + nameRid + "," + folder);
    if (seenRids.insert(md5Rid).second) md5Rids.push_back(md5Rid);
    seen = true;
  }
  return seen;
}

// ---- threads ----

namespace {

// The preparation of one job. The lists are built apart and published under
// StateLock only while the job is still the current one, so a worker that
// outlives an abandoned job never touches what the next job uses.
void PreparePack(TDriverPackDownLoad& s, const TPackJob& job)
{
  int32_t outcome = 2;
  TStringList entries, md5Rids;
  try {
    std::vector<char> reply(static_cast<size_t>(kFileListReplySize), 0);
    const int32_t n = DownloadServerGet(RequestHead(job.ServerUrl, job.DPRid, job.ClientSign, "6"), reply.data(),
                                        kFileListReplySize, 30, JobAbandoned(s, job.Generation));
    const std::string list = ExpandFileList(reply.data(), n);
    if (!list.empty() && ReadPackFileList(list, entries, md5Rids)) outcome = PollReady(s, job, reply);
  } catch (...) {
    // Out of memory or the like: the job fails.
  }
  std::lock_guard<std::mutex> hold(s.StateLock);
  if (s.JobGeneration != job.Generation) return;
  // One outcome per job: after it the window may start the next job.
  ++s.JobGeneration;
  if (outcome != 1 || s.PauseFlag != 1 || s.ActiveCount != 0) {
    s.SignState = 2;
    return;
  }
  try {
    CreateFolderPath(LocalPath(gAppPath + "tmp\\case\\"));
  } catch (...) {
    // The folder shows up missing when the first packed file is moved.
  }
  s.FileEntryList.swap(entries);
  s.FileMd5RidList.swap(md5Rids);
  s.NextFileIndex = 0;
  s.DoneFiles = 0;
  s.InstallState = 0;
  s.JobFailed = false;
  WriteSlotStatus(s, kStepSlot, kStepDownloading);
  // The count goes first: a worker that finishes the last file before it was
  // set would find nothing to install.
  s.TotalFiles = static_cast<int32_t>(s.FileMd5RidList.size());
  s.SignState = 1;
  s.PauseFlag = 0;
}

// Joins the preparing threads that have ended; the others stay held.
void ReapPreparingThreads(TDriverPackDownLoad& s)
{
  std::lock_guard<std::mutex> hold(s.ThreadsLock);
  for (auto it = s.PreparingThreads.begin(); it != s.PreparingThreads.end();) {
    if (!it->Finished) {
      ++it;
      continue;
    }
    if (it->Thread.joinable()) it->Thread.join();
    it = s.PreparingThreads.erase(it);
  }
}

}  // namespace

TThreadCreateClientSign::TThreadCreateClientSign(TDriverPackDownLoad& s, const char* ServerUrl, const char* DPRid,
                                                 const char* ClientSign, const char* InfText, const char* HwId,
                                                 const TStringList& DeviceIds, bool CreateSuspended)
{
  TPackJob job;
  if (!StorePackJob(s, ServerUrl ? ServerUrl : "", DPRid ? DPRid : "", ClientSign ? ClientSign : "",
                    InfText ? InfText : "", HwId ? HwId : "", DeviceIds, &job)) {
    // An earlier job's workers may still run, or the row's address or
    // token cannot go into a request: no job.
    s.SignState = 2;
    return;
  }
  if (CreateSuspended) return;
  // A worker of an abandoned job may still wait for its server; it stays
  // held until it ends and is joined at shut-down at the latest.
  ReapPreparingThreads(s);
  ++s.PreparingCount;
  try {
    std::lock_guard<std::mutex> hold(s.ThreadsLock);
    s.PreparingThreads.emplace_back();
    TDriverPackDownLoad::TPreparingThread& held = s.PreparingThreads.back();
    try {
      held.Thread = std::thread([&s, &held, job] {
        PreparePack(s, job);
        --s.PreparingCount;
        held.Finished = true;
      });
    } catch (...) {
      s.PreparingThreads.pop_back();
      throw;
    }
  } catch (...) {
    --s.PreparingCount;
    AbandonPackPreparation(s);
  }
}

void TThreadCreateClientSign::Execute(TDriverPackDownLoad& s)
{
  TPackJob job;
  {
    std::lock_guard<std::mutex> hold(s.StateLock);
    job.ServerUrl = s.ServerUrl;
    job.DPRid = s.DPRid;
    job.ClientSign = s.ClientSign;
    job.Generation = s.JobGeneration;
  }
  PreparePack(s, job);
}

TThreadDownLoadDriverFile::TThreadDownLoadDriverFile(TDriverPackDownLoad& s, bool CreateSuspended, int32_t staggerMs)
{
  if (CreateSuspended) return;
  std::lock_guard<std::mutex> hold(s.ThreadsLock);
  s.WorkerThreads.emplace_back([&s, staggerMs] { Execute(s, staggerMs); });
}

void TThreadDownLoadDriverFile::Execute(TDriverPackDownLoad& s, int32_t staggerMs)
{
  int32_t slotNumber = 0;
  {
    std::lock_guard<std::mutex> hold(s.StateLock);
    slotNumber = ++s.ThreadCount;
  }
  try {
    // Not zero-filled: every use goes by the length written, and touching
    // 48 MiB for six idle workers would only cost the start-up its time.
    std::unique_ptr<uint8_t[]> bufA(new uint8_t[kPackBufferSize]);
    std::unique_ptr<char[]> bufB(new char[kPackBufferSize]);
    // The spacing of the start ends early at shut-down, as the wake-ups do.
    if (staggerMs > 0) WaitUnlessStopped(s, (slotNumber - 1) * staggerMs);
    for (;;) {
      Wake(s);
      if (s.TerminateFlag != 0) break;
      if (s.PauseFlag != 0) continue;
      {
        std::lock_guard<std::mutex> hold(s.StateLock);
        ++s.ActiveCount;
      }
      try {
        WorkPass(s, slotNumber, bufA.get(), bufB.get());
      } catch (...) {
        // The pass ends here; ActiveCount still drops.
        std::lock_guard<std::mutex> hold(s.StateLock);
        --s.ActiveCount;
      }
    }
  } catch (...) {
    // Buffers could not be had: the worker leaves.
  }
  std::lock_guard<std::mutex> hold(s.StateLock);
  --s.ThreadCount;
}

void StartDownloadWorkerThreads(TDriverPackDownLoad& s, int32_t count, int32_t waitMs)
{
  // The window thread does not wait: each worker spaces its own wake-ups.
  for (int32_t i = 0; i < count && i < kDownloadWorkerCount; ++i) TThreadDownLoadDriverFile(s, false, waitMs);
}

void JoinDownloadWorkerThreads(TDriverPackDownLoad& s)
{
  std::vector<std::thread> threads;
  std::list<TDriverPackDownLoad::TPreparingThread> preparing;
  {
    std::lock_guard<std::mutex> hold(s.ThreadsLock);
    threads.swap(s.WorkerThreads);
    preparing.swap(s.PreparingThreads);
  }
  for (std::thread& t : threads)
    if (t.joinable()) t.join();
  for (TDriverPackDownLoad::TPreparingThread& p : preparing)
    if (p.Thread.joinable()) p.Thread.join();
}

int32_t PreparingWorkerCount(TDriverPackDownLoad& s)
{
  return s.PreparingCount.load();
}

int32_t DownloadWorkerThreadsHeld(TDriverPackDownLoad& s)
{
  std::lock_guard<std::mutex> hold(s.ThreadsLock);
  return static_cast<int32_t>(s.WorkerThreads.size());
}

}  // namespace qv
