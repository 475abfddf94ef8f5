// Seeded fault soak of the download road: N jobs of a pack with several
// files against the stand-in service, each with a random fault (dropped,
// stalled, cut, corrupt, "Error" and unexpected replies, error pages, bad end
// replies, pieces that check but spoil the packed file, a service restart
// between pieces, a file name with a CR behind it, pieces past the end of the
// packed file, a file list line that is not two numbers or has blanks around
// its comma, names without their name and packed facts of size 0, replies
// without a length broken off by a reset, replies after interim heads, chunked
// replies whose connection stays open after the last chunk, replies in the
// shape of a script's output behind a plain server, chunked replies broken
// near their end by the size line "0 4" or by a chunk run into the last one).
// Every job must end within its bound, one whose replies are kept open long
// before any idle time-out could end them; every installed job must have
// every file byte for byte and exactly one installation call; no job may
// leave a file under a name that is not the pack's; a job with a refused
// name, pieces that never end or file facts that never come usable (names or
// packed facts reset or broken near their end without end too) must fail
// without installing, one whose list holds a line that is not two numbers
// must fail its preparation; a few resets or broken chunked replies outside
// the list, interim heads, kept-open replies and replies in the script's
// shape must not keep a job from installing; no partial file may ever be
// longer than its packed file.
//
//   qv_download_soak [JOBS [SEED]]     (exit 0 when every check held)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/downloadjob.h"
#include "core/downloadstate.h"
#include "core/http.h"
#include "core/sysinfo.h"
#include "platform/devices.h"
#include "platform/platform.h"
#include "platform/socket.h"
#include "support/download_support.h"
#include "support/http_service_process.h"
#include "support/temp_dir.h"

using namespace qv;

namespace {

constexpr const char* kSign = "5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a";
constexpr int kJobBoundSeconds = 60;
// How long a kept-open connection stays after its reply, and the bound of a
// job that meets one: below the 30 s idle time-out of the list request, the
// shortest of the download requests.
constexpr int kKeepOpenSeconds = 75;
constexpr int kKeptOpenJobBoundSeconds = 20;

bool WaitFor(const std::function<bool()>& done, int ms)
{
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

std::string Noise(size_t n, uint32_t seed)
{
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 24);
  return s;
}

int Count(const std::string& text, const std::string& part)
{
  int n = 0;
  for (size_t pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1)) ++n;
  return n;
}

// The largest size each partial file (tmp/<FileMd5Rid>.tmp) reached while it
// was watched, looked at every few milliseconds; Past() once one was longer
// than its packed size (packedSize(rid), -1 while unknown).
class PartialWatch {
 public:
  PartialWatch(const std::string& folder, std::function<long long(const std::string&)> packedSize)
      : thread_([this, folder, packedSize] {
          while (!stop_) {
            std::error_code ec;
            for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
              const std::string name = it->path().filename().string();
              if (name.size() <= 4 || name.compare(name.size() - 4, 4, ".tmp") != 0) continue;
              const uintmax_t size = std::filesystem::file_size(it->path(), ec);
              if (ec) continue;
              const std::string rid = name.substr(0, name.size() - 4);
              const long long packed = packedSize(rid);
              if (packed >= 0 && size > static_cast<uintmax_t>(packed)) past_ = true;
              std::lock_guard<std::mutex> hold(lock_);
              uintmax_t& most = largest_[rid];
              if (size > most) most = size;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
          }
        })
  {
  }
  ~PartialWatch() { Stop(); }
  bool Past() const { return past_; }
  std::map<std::string, uintmax_t> Stop()
  {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    std::lock_guard<std::mutex> hold(lock_);
    return largest_;
  }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<bool> past_{false};
  std::mutex lock_;
  std::map<std::string, uintmax_t> largest_;
  std::thread thread_;
};

// The packed size the job was told for a FileMd5Rid (through its caches:
// "rid,md5" and "md5,packed md5,size"), or -1.
long long PackedSizeOf(TDriverPackDownLoad& s, const std::string& rid)
{
  std::lock_guard<std::mutex> hold(s.StateLock);
  for (const std::string& m : s.Md5Cache) {
    if (m.compare(0, rid.size() + 1, rid + ",") != 0) continue;
    const std::string md5 = m.substr(rid.size() + 1);
    for (const std::string& p : s.PackCache)
      if (p.size() > md5.size() + 34 && p.compare(0, md5.size() + 1, md5 + ",") == 0)
        return std::atoll(p.c_str() + md5.size() + 34);
  }
  return -1;
}

int failures = 0;
void Check(bool ok, const std::string& what)
{
  if (ok) return;
  ++failures;
  std::printf("FAIL %s\n", what.c_str());
}

}  // namespace

int main(int argc, char** argv)
{
  const int jobs = argc > 1 ? std::atoi(argv[1]) : 12;
  const uint32_t seed = argc > 2 ? static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10)) : 20261214u;
  if (test::HttpServiceBinary().empty()) {
    std::printf("FAIL qv_service is not built\n");
    return 1;
  }
  platform::TheSockets().StartUp();
  test::TempDir dir;
  const std::string pack = dir.File("catalog/1001-pack");
  std::map<std::string, std::string> files = {
      {"x64/a.inf", "[Version]\r\nSignature=\"$Windows NT$\"\r\n"},
      {"x64/big.sys", Noise(1500000, 1)},
      {"x64/copy.sys", Noise(40000, 2)},
      {"x64/same.sys", Noise(40000, 2)},  // shares its content with copy.sys
      {"lib/one.dll", Noise(70000, 3)},
      {"lib/deep/two.dat", Noise(25000, 4)},
      {"readme.txt", std::string(5000, 'r')},
  };
  test::MakeFolders(pack + "/x64");
  test::MakeFolders(pack + "/lib/deep");
  test::WriteFileBytes(pack + "/pack.ini",
                       std::string("DPRid=1001\nhwId=PCI\\VEN_1234\ninfFile=x64\\a.inf\nClientSign=") + kSign + "\n");
  for (const auto& [name, bytes] : files) test::WriteFileBytes(pack + "/" + name, bytes);
  const std::vector<std::string> common = {"--catalog",     dir.File("catalog"), "--log", dir.File("service.log"),
                                           "--piece-bytes", "16384",             "--record-bytes", "8192",
                                           "--stall-seconds", "1"};
  auto service = std::make_unique<test::HttpServiceProcess>(dir.Path(), common);
  if (!service->Running()) {
    std::printf("FAIL the service did not start\n");
    return 1;
  }
  const int port = service->Port();
  std::vector<std::string> again = common;
  again.insert(again.end(), {"--port", std::to_string(port)});
  const std::string url = service->Url("/download.php");

  gAppPath = dir.File("app/");
  TDriverPackDownLoad dl;
  SetupDownloadState(dl, 0x51);
  TDriverPackDownLoad& s = dl;
  s.WakeMilliseconds = 20;
  std::atomic<int> posted{0};
  s.PostDriverInstalled = [&](uintptr_t) { ++posted; };
  test::InstallDevices devices;
  devices.SucceedFor = {"a.inf"};
  platform::ThePlatform().Devices = &devices;
  StartDownloadWorkerThreads(dl, kDownloadWorkerCount, 0);

  auto control = [&](const std::string& query) {
    const std::string u = "http://127.0.0.1:" + std::to_string(port) + "/_control/" + query;
    char reply[256] = {};
    return SendHttpRequest(u.c_str(), static_cast<int32_t>(u.size()), nullptr, 0, reply, 255, 10, kHttpGet) > 0;
  };

  const char* kinds[] = {"none",      "close",   "stall",  "cut",      "corrupt", "error",   "busy",
                         "restart",   "html",    "badend", "badpiece", "crname",  "endless", "badline",
                         "blankline", "nofacts", "reset",  "interim",  "keepopen", "cgi",     "badsize",
                         "runon"};
  const size_t kindCount = sizeof kinds / sizeof kinds[0];
  const char* paths[] = {"%2Fdownload.php%3FintOpt%3D5", "%2Fdownload.php%3FintOpt%3D3",
                         "%2Fdownload.php%3FintOpt%3D4", "%2Fdownload.php%3FintOpt%3D2",
                         "%2Fdownload.php%3FintOpt%3D6"};
  std::mt19937 rng(seed);
  int installed = 0, failedJobs = 0, refused = 0, restarts = 0, filesChecked = 0;
  size_t largestPartial = 0;
  std::atomic<int> midJob{0};
  const auto start = std::chrono::steady_clock::now();
  for (int job = 1; job <= jobs; ++job) {
    const std::string kind = kinds[rng() % kindCount];
    std::string path = paths[rng() % 10 < 6 ? 0 : 1 + rng() % 4];
    // A name reply carries no check: a spoilt name (or an error page long
    // enough to pass for one) cannot be told from a real one, so these go to
    // the pieces instead. Spoilt piece data only means something in a piece.
    const bool spoils = kind == "corrupt" || kind == "html" || kind == "badend";
    if ((spoils && path == paths[1]) || kind == "badpiece" || kind == "endless")
      path = paths[0];
    if (kind == "crname")
      path = paths[1];
    // The list faults rewrite a list reply, nofacts a name or packed-facts
    // reply.
    if (kind == "badline" || kind == "blankline")
      path = paths[4];
    if (kind == "nofacts")
      path = paths[1 + rng() % 2];
    const bool factsPath = path == paths[1] || path == paths[2];
    int count = 1 + static_cast<int>(rng() % 3);
    // Fewer spoilt pieces than the tries a packed file gets: the job must
    // still install.
    if (kind == "badpiece")
      count = 1 + count % (kPackedFileAttempts - 1);
    // Pieces past the end: a few end replies spoilt (the job installs once the
    // end comes) or all of them (0: the job must fail).
    if (kind == "endless")
      count %= 3;
    // Unusable file facts: a few (the job installs once they come) or only
    // such (0: the job must fail).
    if (kind == "nofacts")
      count %= 3;
    // Replies that a sound reader fails: broken off by a reset, or chunked
    // and broken near their end.
    const bool brokenOff = kind == "reset" || kind == "badsize" || kind == "runon";
    // Names or packed facts broken so: a few, or only such. Replies in a
    // script's shape spoil nothing: a few, or all of them on their path.
    if ((brokenOff && factsPath) || kind == "cgi")
      count %= 3;
    // A file that is refused, and pieces that never end, fail the job.
    const bool mustFail = kind == "crname" || ((kind == "endless" || kind == "nofacts") && count == 0) ||
                          (brokenOff && count == 0);
    // A broken list fails the preparation; every other reply broken a few
    // times is asked again, and interim heads, kept-open connections and a
    // script's shape spoil nothing.
    const bool mustInstall =
        kind == "interim" || kind == "keepopen" || kind == "cgi" || (brokenOff && count > 0 && path != paths[4]);
    // A list with a line that is not two numbers is not read at all.
    const bool mustFailPreparation = kind == "badline";
    // A fresh program folder and empty caches: every file is fetched again.
    std::filesystem::remove_all(gAppPath + "tmp");
    {
      std::lock_guard<std::mutex> hold(s.StateLock);
      s.NameCache.clear();
      s.Md5Cache.clear();
      s.PackCache.clear();
    }
    Check(control("clear"), "control");
    if (kind != "none" && kind != "restart")
      Check(control("fault?kind=" + kind + "&count=" + std::to_string(count) + "&path=" + path +
                    "&seconds=" + std::to_string(kind == "keepopen" ? kKeepOpenSeconds : 1)),
            "control");
    const size_t callsBefore = devices.Calls().size();
    const int postedBefore = posted;
    const auto jobStart = std::chrono::steady_clock::now();
    s.InstallState = 0;
    s.SignState = 0;
    s.TotalFiles = 0;
    s.DoneFiles = 0;
    ClearDownloadSlots(dl);
    StartPackPreparation(dl, url, "1001", kSign, "x64\\a.inf\n", "PCI\\VEN_1234", {"PCI\\VEN_1234"});
    std::thread restarter;
    const int piecesBefore = Count(test::ReadFileBytes(dir.File("service.log")), "intOpt=5&");
    PartialWatch watch(gAppPath + "tmp", [&](const std::string& rid) { return PackedSizeOf(s, rid); });
    if (kind == "restart") {
      // Between pieces: once some pieces have come, the service goes and a
      // new one takes the same port.
      restarter = std::thread([&] {
        WaitFor([&] { return Count(test::ReadFileBytes(dir.File("service.log")), "intOpt=5&") >= piecesBefore + 2; },
                20000);
        if (s.InstallState == 0) ++midJob;
        service.reset();
        std::this_thread::sleep_for(std::chrono::milliseconds(50 + rng() % 200));
        service = std::make_unique<test::HttpServiceProcess>(dir.Path(), again);
        ++restarts;
      });
    }
    const bool prepared = WaitFor([&] { return s.SignState != 0; }, kJobBoundSeconds * 1000);
    bool ended = prepared;
    if (prepared && s.SignState == 1) {
      ended = WaitFor([&] { return s.InstallState == 2 || watch.Past(); }, kJobBoundSeconds * 1000);
      // A partial file past its packed size would grow on: the job is
      // cancelled, and the soak ends.
      if (watch.Past()) {
        s.PauseFlag = 1;
        ended = false;
      }
    }
    // As the window does before the next job: the workers end their passes.
    Check(WaitFor([&] { return DownloadActiveCount(dl) == 0; }, kJobBoundSeconds * 1000),
          "job " + std::to_string(job) + " (" + kind + "): the workers end their passes");
    if (restarter.joinable()) restarter.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - jobStart).count();
    Check(ended || watch.Past(), "job " + std::to_string(job) + " (" + kind + ") did not end within its bound");
    if (kind == "keepopen")
      Check(seconds < kKeptOpenJobBoundSeconds, "job " + std::to_string(job) + " (keepopen on intOpt=" + path.back() +
                                                    ") took " + std::to_string(seconds) +
                                                    " s: the open connections held it");
    Check(service && service->Running(), "the service runs again");
    for (const auto& [rid, largest] : watch.Stop()) {
      const long long packed = PackedSizeOf(s, rid);
      Check(packed > 0 && largest <= static_cast<uintmax_t>(packed),
            "job " + std::to_string(job) + " (" + kind + "): partial file " + rid + " reached " +
                std::to_string(largest) + " bytes, packed size " + std::to_string(packed));
      if (largest > largestPartial) largestPartial = largest;
    }
    if (!ended) break;
    // Only the pack's own names: a name cut short is no name.
    for (const std::string& f : test::ListFiles(gAppPath + "tmp/1001"))
      Check(files.count(f) == 1, "job " + std::to_string(job) + " (" + kind + "): a file under a name not the pack's: " +
                                     f);
    const std::string outcome = s.SignState != 1                ? "failed preparation"
                                : ReadSlotStatus(dl, kStepSlot) == kStepInstalled ? "installed"
                                                                                   : "failed";
    ++(outcome == "installed" ? installed : outcome == "failed" ? failedJobs : refused);
    if (mustInstall)
      Check(outcome == "installed", "job " + std::to_string(job) + " (" + kind + " x" + std::to_string(count) +
                                        " on intOpt=" + path.back() + "): " + outcome + ", not installed");
    if (mustFailPreparation) {
      Check(s.SignState == 2, "job " + std::to_string(job) + " (" + kind + "): the preparation fails");
      Check(devices.Calls().size() == callsBefore, "job " + std::to_string(job) + ": no installation");
      Check(posted == postedBefore, "job " + std::to_string(job) + ": no installed message");
    } else if (s.SignState == 1 && mustFail) {
      Check(ReadSlotStatus(dl, kStepSlot) == kStepInstallFailed, "job " + std::to_string(job) + ": the failure text");
      Check(devices.Calls().size() == callsBefore, "job " + std::to_string(job) + ": no installation");
      Check(posted == postedBefore, "job " + std::to_string(job) + ": no installed message");
      // A refused name is never written.
      for (const std::string& f : test::ListFiles(gAppPath + "tmp"))
        Check(f.find('\r') == std::string::npos, "job " + std::to_string(job) + ": a file named with a CR");
    } else if (s.SignState == 1) {
      for (const auto& [name, bytes] : files) {
        Check(test::ReadFileBytes(gAppPath + "tmp/1001/" + name) == bytes, "job " + std::to_string(job) + ": " + name);
        ++filesChecked;
      }
      Check(devices.Calls().size() == callsBefore + 1, "job " + std::to_string(job) + ": one installation call");
      Check(posted == postedBefore + 1, "job " + std::to_string(job) + ": one installed message");
      Check(ReadSlotStatus(dl, kStepSlot) == kStepInstalled, "job " + std::to_string(job) + ": the success text");
    } else {
      // Only a spoilt list or ready poll may fail a preparation.
      Check(path.find("3D2") != std::string::npos || path.find("3D6") != std::string::npos,
            "job " + std::to_string(job) + " (" + kind + " on " + path + ") failed its preparation");
      Check(kind != "blankline", "job " + std::to_string(job) + ": a list with blanks around a comma is refused");
      Check(devices.Calls().size() == callsBefore, "job " + std::to_string(job) + ": no installation");
    }
    std::printf("job %d: %s x%d on intOpt=%c: %s in %.2f s\n", job, kind.c_str(), count, path.back(),
                outcome.c_str(), seconds);
  }
  StopDownloadWorkers(dl);
  WaitFor([&] { return DownloadThreadCount(dl) == 0; }, 10000);
  JoinDownloadWorkerThreads(dl);
  Check(PreparingWorkerCount(dl) == 0, "a preparing worker outlived the shut-down");
  platform::ThePlatform().Devices = nullptr;
  s.PostDriverInstalled = nullptr;

  const std::string log = test::ReadFileBytes(dir.File("service.log"));
  std::string met;
  int faults = restarts;
  for (const char* k : kinds) {
    // A restart is counted apart; "none" sets no fault.
    if (std::string(k) == "none" || std::string(k) == "restart")
      continue;
    const int n = Count(log, std::string("fault=") + k + "\n");
    faults += n;
    met += std::string(" ") + k + " " + std::to_string(n) + ",";
  }
  const double total = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("soak: seed %u, %d jobs (%d installed, %d failed, %d failed preparation) in %.1f s; faults met %d:%s "
              "restart %d (%d mid-job); files checked %d; largest partial file %zu bytes; %d failures\n",
              seed, jobs, installed, failedJobs, refused, total, faults, met.c_str(), restarts, midJob.load(),
              filesChecked, largestPartial, failures);
  return failures == 0 ? 0 : 1;
}
