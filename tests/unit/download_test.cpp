// The driver-pack download road against the stand-in service: preparation,
// pieces, verification, expansion and installation, with the six workers.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/devicescan.h"
#include "core/downloadjob.h"
#include "core/downloadrequests.h"
#include "core/downloadstate.h"
#include "core/http.h"
#include "core/md5.h"
#include "core/sysinfo.h"
#include "forms/selectdriverpackfrm.h"
#include "platform/devices.h"
#include "platform/locale.h"
#include "platform/platform.h"
#include "support/clock_fake.h"
#include "support/download_support.h"
#include "support/http_fake_sockets.h"
#include "support/http_service_process.h"
#include "support/http_test_peer.h"
#include "support/stored_text.h"
#include "support/temp_dir.h"
#include "ui/nogui/nogui.h"

namespace qv {
namespace {

using test::Noise;

constexpr const char* kSign = "0123456789abcdef0123456789ABCDEF";

bool WaitFor(const std::function<bool()>& done, int ms = 30000)
{
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

int CountLines(const std::string& text, const std::string& part)
{
  int n = 0;
  for (size_t pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1)) ++n;
  return n;
}

// A job whose name or packed-facts replies a fault spoils.
struct FactsFaultCase {
  const char* intOpt;
  int count;  // 0: every reply
  bool installs;
};

class DownloadRoad : public ::testing::Test {
 protected:
  // Pack files, relative to the pack folder.
  std::vector<std::pair<std::string, std::string>> files_ = {
      {"x64/a.inf", "[Version]\r\nSignature=\"$Windows NT$\"\r\n"},
      {"x64/b.inf", "[Version]\r\nClass=Net\r\n"},
      {"x64/drv.sys", Noise(9000, 7)},
      {"x64/copy.sys", Noise(9000, 7)},  // same content: one download, two expansions
      {"readme.txt", std::string(3000, 'r')},
  };
  std::vector<std::string> extraService_;

  void StartService()
  {
    if (test::HttpServiceBinary().empty()) GTEST_SKIP() << "qv_service is not built";
    const std::string pack = dir_.File("catalog/1001-pack");
    test::MakeFolders(pack);
    test::WriteFileBytes(pack + "/pack.ini", std::string("DPRid=1001\nhwId=PCI\\VEN_1234\ninfFile=x64\\b.inf\n") +
                                                 "ClientSign=" + kSign + "\n");
    for (const auto& [name, bytes] : files_) {
      const size_t slash = name.rfind('/');
      if (slash != std::string::npos) test::MakeFolders(pack + "/" + name.substr(0, slash));
      test::WriteFileBytes(pack + "/" + name, bytes);
    }
    std::vector<std::string> args = {"--catalog",     dir_.File("catalog"), "--log", dir_.File("service.log"),
                                     "--piece-bytes", "1500",              "--record-bytes", "2000"};
    args.insert(args.end(), extraService_.begin(), extraService_.end());
    service_ = std::make_unique<test::HttpServiceProcess>(dir_.Path(), args);
    ASSERT_TRUE(service_->Running());
  }

  void SetUp() override
  {
    app_ = dir_.File("app/");
    test::MakeFolders(app_);
    savedAppPath_ = gAppPath;
    gAppPath = app_;
    SetupDownloadState(dl, 0x77);
    dl.WakeMilliseconds = 20;
    dl.PostDriverInstalled = [this](uintptr_t handle) {
      ++posted_;
      postedHandle_ = handle;
    };
    platform::ThePlatform().Devices = &devices_;
    devices_.SucceedFor = {"b.inf"};
  }

  void TearDown() override
  {
    StopDownloadWorkers(dl);
    EXPECT_TRUE(WaitFor([&] { return DownloadThreadCount(dl) == 0; }, 10000));
    JoinDownloadWorkerThreads(dl);
    EXPECT_EQ(PreparingWorkerCount(dl), 0);
    platform::ThePlatform().Devices = nullptr;
    gAppPath = savedAppPath_;
  }

  void StartWorkers()
  {
    StartDownloadWorkerThreads(dl, kDownloadWorkerCount, 0);
    ASSERT_TRUE(WaitFor([&] { return DownloadThreadCount(dl) == kDownloadWorkerCount; }));
  }

  std::string Url() const { return service_->Url("/download.php"); }

  // Starts a job the way the driver-selection window does; the outcome, or 0
  // when there is none within waitMs.
  int32_t Prepare(const std::string& infText = "x64\\a.inf\n\\x64\\b.inf\n", const std::string& sign = kSign,
                  int waitMs = 30000)
  {
    dl.SignState = 0;
    dl.TotalFiles = 0;
    dl.DoneFiles = 0;
    ClearDownloadSlots(dl);
    StartPackPreparation(dl, Url(), "1001", sign, infText, "PCI\\VEN_1234", {"PCI\\VEN_1234"});
    EXPECT_TRUE(WaitFor([&] { return dl.SignState != 0; }, waitMs));
    return dl.SignState;
  }

  // Empties the caches and the program's tmp folder once the workers are
  // idle: every file of the next job is asked for and fetched again.
  void ForgetEverything()
  {
    ASSERT_TRUE(WaitFor([&] { return DownloadActiveCount(dl) == 0; }, 10000));
    {
      std::lock_guard<std::mutex> hold(dl.StateLock);
      dl.NameCache.clear();
      dl.Md5Cache.clear();
      dl.PackCache.clear();
    }
    std::filesystem::remove_all(app_ + "tmp");
  }

  // The pack's files, relative to the pack folder, sorted.
  std::vector<std::string> PackFileNames() const
  {
    std::vector<std::string> names;
    for (const auto& f : files_)
      names.push_back(f.first);
    std::sort(names.begin(), names.end());
    return names;
  }

  // A job, everything forgotten, whose name or packed-facts replies the
  // fault `kind` spoils as the case says, and its end: with a few spoilt it
  // installs whole; with all of them each worker on a file gives up after
  // the limit, and the job fails. `installed` counts the installed jobs.
  void RunJobWithFactsFault(const std::string& kind, const FactsFaultCase& c, int& installed)
  {
    SCOPED_TRACE(kind + " on intOpt=" + c.intOpt + ", count " + std::to_string(c.count));
    ForgetEverything();
    Control("clear");
    const int before = CountLines(Log(), "fault=" + kind);
    Control("fault?kind=" + kind + "&count=" + std::to_string(c.count) + "&path=%2Fdownload.php%3FintOpt%3D" +
            c.intOpt);
    dl.InstallState = 0;
    ASSERT_EQ(Prepare(), 1);
    ASSERT_TRUE(WaitFor([&] { return dl.InstallState == 2; }));
    ASSERT_TRUE(WaitFor([&] { return DownloadActiveCount(dl) == 0; }, 10000));
    const int faults = CountLines(Log(), "fault=" + kind) - before;
    if (c.installs) {
      EXPECT_EQ(faults, c.count);
      ExpectPackExpanded();
      EXPECT_EQ(ReadSlotStatus(dl, kStepSlot), kStepInstalled);
      EXPECT_EQ(posted_, ++installed);
    } else {
      EXPECT_EQ(ReadSlotStatus(dl, kStepSlot), kStepInstallFailed);
      EXPECT_EQ(posted_, installed);
      EXPECT_GE(faults, kPieceFailureLimit);
      EXPECT_LE(faults, kDownloadWorkerCount * kPieceFailureLimit);
    }
  }

  void Control(const std::string& query)
  {
    const std::string url = service_->Url("/_control/" + query);
    char reply[256] = {};
    ASSERT_GT(SendHttpRequest(url.c_str(), static_cast<int32_t>(url.size()), nullptr, 0, reply, 255, 10, kHttpGet), 0);
  }

  // The pack with files_'s last file refused: the job fails and nothing of
  // that file is written.
  void ExpectJobFailsForTheLastFile();

  std::string Log() const { return test::ReadFileBytes(dir_.File("service.log")); }
  std::string PackFile(const std::string& rel) const { return test::ReadFileBytes(app_ + "tmp/1001/" + rel); }

  // Every pack file under its own name, byte for byte; a failure names the
  // sizes rather than printing the bytes.
  void ExpectPackExpanded()
  {
    for (const auto& [name, bytes] : files_) {
      const std::string got = PackFile(name);
      EXPECT_TRUE(got == bytes) << name << ": " << got.size() << " bytes, the pack's " << bytes.size();
    }
  }

  // Nothing stands under a name that is not one of the pack's, and only
  // whole names are cached: a name cut short is no name.
  void ExpectNoCutNames()
  {
    const std::vector<std::string> paths = PackFileNames();
    std::set<std::string> names;
    for (const std::string& path : paths)
      names.insert(path.substr(path.rfind('/') + 1));
    for (const std::string& f : test::ListFiles(app_ + "tmp/1001"))
      EXPECT_TRUE(std::binary_search(paths.begin(), paths.end(), f)) << "written under a cut name: " << f;
    TStringList nameCache;
    {
      std::lock_guard<std::mutex> hold(dl.StateLock);
      nameCache = dl.NameCache;
    }
    for (const std::string& e : nameCache)
      EXPECT_EQ(names.count(e.substr(e.find(',') + 1)), 1u) << "a cut name cached: " << e;
  }

  // Each kind of download request went out, and every request in `log`
  // but the control ones got its reply spoilt by `kind`.
  void ExpectEveryReplySpoilt(const std::string& log, const std::string& kind)
  {
    for (const char* intOpt : {"6", "2", "3", "4", "5"})
      EXPECT_GT(CountLines(log, std::string("intOpt=") + intOpt + "&"), 0) << intOpt;
    EXPECT_EQ(CountLines(log, "fault=" + kind), CountLines(log, "\n") - CountLines(log, " /_control/"));
  }

  test::TempDir dir_;
  std::string app_;
  std::string savedAppPath_;
  std::unique_ptr<test::HttpServiceProcess> service_;
  test::InstallDevices devices_;
  // A fresh download record for each test.
  TDriverPackDownLoad dl;
  std::atomic<int> posted_{0};
  std::atomic<uintptr_t> postedHandle_{0};
};

TEST_F(DownloadRoad, PackIsFetchedVerifiedExpandedAndInstalled)
{
  extraService_ = {"--ready-after", "2"};
  StartService();
  StartWorkers();
  ASSERT_EQ(Prepare(), 1);
  ASSERT_TRUE(WaitFor([&] { return dl.InstallState == 2; }));

  ExpectPackExpanded();
  // Four contents (two files share one), each counted once.
  EXPECT_EQ(dl.TotalFiles, 4);
  EXPECT_EQ(dl.DoneFiles, 4);
  EXPECT_EQ(dl.PauseFlag, 1);
  // The first INF fails, the second installs; the hardware ID goes along.
  EXPECT_EQ(devices_.Calls(), (std::vector<std::string>{app_ + "tmp/1001/x64/a.inf", app_ + "tmp/1001/x64/b.inf"}));
  EXPECT_EQ(devices_.HardwareIds(), (std::vector<std::string>{"PCI\\VEN_1234", "PCI\\VEN_1234"}));
  EXPECT_EQ(posted_, 1);
  EXPECT_EQ(postedHandle_, 0x77u);
  EXPECT_EQ(ReadSlotStatus(dl, kStepSlot), kStepInstalled);
  // Verified packed files stay in the case folder; no partial file is left.
  EXPECT_EQ(test::ListFiles(app_ + "tmp/case").size(), 4u);
  for (const std::string& f : test::ListFiles(app_ + "tmp")) EXPECT_EQ(f.find(".tmp"), std::string::npos) << f;
  // Some worker's slot shows a finished file.
  bool shown = false;
  for (int32_t i = 0; i < kDownloadWorkerCount; ++i)
    shown = shown || (ReadSlotStatus(dl, i).rfind("[100%] ", 0) == 0 && !ReadSlotFileName(dl, i).empty());
  EXPECT_TRUE(shown);
  const std::string log = Log();
  EXPECT_EQ(CountLines(log, "intOpt=2&"), 3);  // two "Continue", then the token
  EXPECT_EQ(CountLines(log, "intOpt=4&"), 4);

  // A second job of the same pack: names, MD5s and packed facts come from
  // the caches and the packed files from the case folder, except one case
  // file that no longer matches: that one is fetched again and replaced.
  for (const auto& [name, bytes] : files_) test::WriteFileBytes(app_ + "tmp/1001/" + name, "stale");
  const std::vector<std::string> cases = test::ListFiles(app_ + "tmp/case");
  const std::string spoilt = app_ + "tmp/case/" + cases[0];
  const std::string good = test::ReadFileBytes(spoilt);
  test::WriteFileBytes(spoilt, "damaged");
  dl.InstallState = 0;
  ASSERT_EQ(Prepare(), 1);
  ASSERT_TRUE(WaitFor([&] { return dl.InstallState == 2; }));
  ExpectPackExpanded();
  EXPECT_EQ(test::ReadFileBytes(spoilt), good);
  const std::string later = Log().substr(log.size());
  EXPECT_EQ(CountLines(later, "intOpt=3&") + CountLines(later, "intOpt=4&"), 0);
  EXPECT_GT(CountLines(later, "intOpt=5&"), 0);
  EXPECT_EQ(CountLines(later, "FileMd5Rid=" + cases[0] + "&"), CountLines(later, "intOpt=5&"));
  EXPECT_EQ(posted_, 2);
}

TEST_F(DownloadRoad, SpoiltPiecesAreAskedForAgainUntilGood)
{
  StartService();
  StartWorkers();
  int jobs = 0;
  for (const char* kind : {"corrupt", "cut", "stall"}) {
    // A fresh program folder each time, so every file is fetched again.
    std::filesystem::remove_all(app_ + "tmp");
    dl.InstallState = 0;
    Control(std::string("fault?kind=") + kind + "&count=3&seconds=1&path=%2Fdownload.php%3FintOpt%3D5");
    ASSERT_EQ(Prepare(), 1) << kind;
    ASSERT_TRUE(WaitFor([&] { return dl.InstallState == 2; })) << kind;
    ExpectPackExpanded();
    EXPECT_EQ(CountLines(Log(), std::string("fault=") + kind), 3) << kind;
    EXPECT_EQ(posted_, ++jobs);
  }
}

// The failed end of a job: the failure text, nothing installed, no box.
void ExpectJobFailed(TDriverPackDownLoad& dl, test::InstallDevices& devices, std::atomic<int>& posted,
                     const std::string& what)
{
  EXPECT_EQ(ReadSlotStatus(dl, kStepSlot), kStepInstallFailed) << what;
  EXPECT_TRUE(devices.Calls().empty()) << what;
  EXPECT_EQ(posted, 0) << what;
  EXPECT_EQ(dl.PauseFlag, 1) << what;
}

void DownloadRoad::ExpectJobFailsForTheLastFile()
{
  StartService();
  StartWorkers();
  ASSERT_EQ(Prepare(), 1);
  ASSERT_TRUE(WaitFor([&] { return dl.InstallState == 2; }));
  ExpectJobFailed(dl, devices_, posted_, files_.back().first);
  // The other workers leave their files when they see the job end.
  ASSERT_TRUE(WaitFor([&] { return DownloadActiveCount(dl) == 0; }));
  for (const std::string& f : test::ListFiles(app_))
    EXPECT_TRUE(f.rfind("tmp/1001/", 0) == 0 || f.rfind("tmp/case/", 0) == 0) << f;
  for (const std::string& f : test::ListFiles(app_ + "tmp/1001"))
    EXPECT_EQ(f.find("evil"), std::string::npos) << f;
}

// Largest number of requests for one packed file that start at its first byte.
int MostStartsOfOneFile(const std::string& log)
{
  std::map<std::string, int> starts;
  for (size_t pos = log.find("intOpt=5&"); pos != std::string::npos; pos = log.find("intOpt=5&", pos + 1)) {
    const size_t end = log.find('\n', pos);
    const std::string line = log.substr(pos, end - pos);
    if (line.find("&FilePointer=0 ") == std::string::npos)
      continue;
    const size_t rid = line.find("FileMd5Rid=");
    ++starts[line.substr(rid, line.find('&', rid) - rid)];
  }
  int most = 0;
  for (const auto& [rid, n] : starts)
    most = std::max(most, n);
  return most;
}

TEST_F(DownloadRoad, FileThatDoesNotVerifyIsFetchedAgainFromItsStart)
{
  StartService();
  StartWorkers();
  // One piece whose own MD5 is right but whose data is not: the whole file
  // fails its check, and the next try starts at the first byte.
  Control("fault?kind=badpiece&count=1&path=%2Fdownload.php%3FintOpt%3D5");
  ASSERT_EQ(Prepare(), 1);
  ASSERT_TRUE(WaitFor([&] { return dl.InstallState == 2; }, 15000));
  ExpectPackExpanded();
  EXPECT_EQ(posted_, 1);
  EXPECT_EQ(CountLines(Log(), "fault=badpiece"), 1);
  EXPECT_EQ(MostStartsOfOneFile(Log()), 2);
  for (const std::string& f : test::ListFiles(app_ + "tmp"))
    EXPECT_EQ(f.find(".tmp"), std::string::npos) << f;
}

TEST_F(DownloadRoad, FileThatNeverVerifiesFailsTheJob)
{
  StartService();
  StartWorkers();
  Control("fault?kind=badpiece&count=0&path=%2Fdownload.php%3FintOpt%3D5");
  ASSERT_EQ(Prepare(), 1);
  ASSERT_TRUE(WaitFor([&] { return dl.InstallState == 2; }, 15000)) << CountLines(Log(), "intOpt=5&") << " pieces";
  ExpectJobFailed(dl, devices_, posted_, "bad pieces");
  EXPECT_EQ(MostStartsOfOneFile(Log()), kPackedFileAttempts);
  // The workers end their passes: the window's cancel can go back to choosing.
  EXPECT_TRUE(WaitFor([&] { return DownloadActiveCount(dl) == 0; }, 10000));
  for (const std::string& f : test::ListFiles(app_ + "tmp"))
    EXPECT_EQ(f.find(".tmp"), std::string::npos) << f;
  // The next job of the pack, with the server mended, installs.
  Control("clear");
  dl.InstallState = 0;
  ASSERT_EQ(Prepare(), 1);
  ASSERT_TRUE(WaitFor([&] { return dl.InstallState == 2; }));
  ExpectPackExpanded();
  EXPECT_EQ(ReadSlotStatus(dl, kStepSlot), kStepInstalled);
  EXPECT_EQ(posted_, 1);
}

TEST_F(DownloadRoad, RepliesThatAreNoPieceEndTheJobAfterALimit)
{
  StartService();
  StartWorkers();
  for (const char* kind : {"html", "badend", "error"}) {
    std::filesystem::remove_all(app_ + "tmp");
    Control("clear");
    const int before = CountLines(Log(), "intOpt=5&");
    Control(std::string("fault?kind=") + kind + "&count=0&path=%2Fdownload.php%3FintOpt%3D5");
    dl.InstallState = 0;
    ASSERT_EQ(Prepare(), 1) << kind;
    ASSERT_TRUE(WaitFor([&] { return dl.InstallState == 2; }, 15000))
        << kind << ": " << CountLines(Log(), "intOpt=5&") - before << " pieces";
    ExpectJobFailed(dl, devices_, posted_, kind);
    ASSERT_TRUE(WaitFor([&] { return DownloadActiveCount(dl) == 0; }, 10000)) << kind;
    // Each worker gives up after its limit; none asks again after the job ended.
    const int pieces = CountLines(Log(), "intOpt=5&") - before;
    EXPECT_GE(pieces, kPieceFailureLimit) << kind;
    EXPECT_LE(pieces, kDownloadWorkerCount * kPieceFailureLimit) << kind;
  }
}

TEST_F(DownloadRoad, FileLargerThanTheExpansionBufferFailsTheJob)
{
  // 5 MiB in one record: it expands to more than the worker's 4 MiB buffer.
  std::string big;
  while (big.size() < (5u << 20))
    big += "driver data " + std::to_string(big.size()) + "\n";
  big.resize(5u << 20);
  files_ = {{"x64/b.inf", "[Version]\r\n"}, {"big.bin", big}};
  extraService_ = {"--record-bytes", std::to_string(big.size()), "--piece-bytes", "262144"};
  StartService();
  StartWorkers();
  ASSERT_EQ(Prepare(), 1);
  ASSERT_TRUE(WaitFor([&] { return dl.InstallState == 2; }));
  ExpectJobFailed(dl, devices_, posted_, "a record past the buffer");
  EXPECT_EQ(PackFile("big.bin").size(), 0u) << "nothing of the cut record is written";
}

TEST_F(DownloadRoad, NoInfThatInstallsEndsWithTheFailureText)
{
  StartService();
  devices_.SucceedFor.clear();
  StartWorkers();
  ASSERT_EQ(Prepare("x64\\a.inf\n\nx64\\b.inf"), 1);
  ASSERT_TRUE(WaitFor([&] { return dl.InstallState == 2; }));
  // The empty entry hands over the pack folder itself.
  EXPECT_EQ(devices_.Calls(),
            (std::vector<std::string>{app_ + "tmp/1001/x64/a.inf", app_ + "tmp/1001", app_ + "tmp/1001/x64/b.inf"}));
  EXPECT_EQ(ReadSlotStatus(dl, kStepSlot), kStepInstallFailed);
  EXPECT_EQ(posted_, 0);
}

TEST_F(DownloadRoad, ListThatDoesNotVerifyFailsWithoutPolling)
{
  StartService();
  Control("fault?kind=corrupt&count=1&path=%2Fdownload.php%3FintOpt%3D6");
  EXPECT_EQ(Prepare(), 2);
  EXPECT_EQ(CountLines(Log(), "intOpt=2&"), 0);
  EXPECT_EQ(dl.PauseFlag, 1);
  EXPECT_EQ(ReadSlotStatus(dl, kStepSlot), "");
  // An unknown token gets "Error" for its list: no file lines, no poll.
  EXPECT_EQ(Prepare("", "ffffffffffffffffffffffffffffffff"), 2);
  EXPECT_EQ(CountLines(Log(), "intOpt=2&"), 0);
}

// A file line that does not hold two numbers fails the job as a list that
// does not verify: no poll, nothing fetched or installed. Blanks around the
// numbers change no number: that list is read whole and the pack installs.
TEST_F(DownloadRoad, ListWithAFileLineThatIsNotTwoNumbersFailsWithoutPolling)
{
  StartService();
  StartWorkers();
  Control("fault?kind=badline&count=1&path=%2Fdownload.php%3FintOpt%3D6");
  EXPECT_EQ(Prepare(), 2);
  EXPECT_EQ(CountLines(Log(), "fault=badline"), 1);
  EXPECT_EQ(CountLines(Log(), "intOpt=2&"), 0);
  EXPECT_EQ(CountLines(Log(), "intOpt=3&"), 0);
  EXPECT_EQ(dl.PauseFlag, 1);
  EXPECT_TRUE(devices_.Calls().empty());
  EXPECT_EQ(posted_, 0);

  Control("fault?kind=blankline&count=1&path=%2Fdownload.php%3FintOpt%3D6");
  ASSERT_EQ(Prepare(), 1);
  ASSERT_TRUE(WaitFor([&] { return dl.InstallState == 2; }));
  EXPECT_EQ(CountLines(Log(), "fault=blankline"), 1);
  ExpectPackExpanded();
  EXPECT_EQ(dl.TotalFiles, 4);
  EXPECT_EQ(ReadSlotStatus(dl, kStepSlot), kStepInstalled);
  EXPECT_EQ(posted_, 1);
}

TEST_F(DownloadRoad, ReadyPollCountsOnlyUnexpectedReplies)
{
  StartService();
  struct Case {
    const char* fault;
    int32_t outcome;
  } cases[] = {
      {"kind=busy&count=20", 1},   // twenty others are still tolerated
      {"kind=busy&count=21", 2},   // the twenty-first fails the job
      {"kind=error&count=1", 2},   // "Error" fails at once
      {"kind=close&count=3", 1},   // dropped requests are not counted
  };
  for (const Case& c : cases) {
    Control(std::string("fault?") + c.fault + "&path=%2Fdownload.php%3FintOpt%3D2");
    EXPECT_EQ(Prepare(), c.outcome) << c.fault;
    Control("clear");
    // Nothing is downloaded here: the pack stays unclaimed.
    dl.PauseFlag = 1;
  }
}

TEST_F(DownloadRoad, ShutDownEndsAReadyPollThatGetsNoAnswer)
{
  StartService();
  Control("fault?kind=close&count=0&path=%2Fdownload.php%3FintOpt%3D2");
  dl.SignState = 0;
  StartPackPreparation(dl, Url(), "1001", kSign, "", "PCI\\VEN_1234", {"PCI\\VEN_1234"});
  dl.WakeMilliseconds = 1000;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(dl.SignState, 0);  // dropped polls are asked again
  // The stop ends the poll's one-second wait: the join returns at once and
  // leaves no preparing thread behind.
  const auto stopping = std::chrono::steady_clock::now();
  StopDownloadWorkers(dl);
  JoinDownloadWorkerThreads(dl);
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - stopping).count(), 0.5);
  EXPECT_EQ(dl.SignState, 2);
  EXPECT_EQ(PreparingWorkerCount(dl), 0);
  std::lock_guard<std::mutex> hold(dl.ThreadsLock);
  EXPECT_TRUE(dl.PreparingThreads.empty());
}

TEST_F(DownloadRoad, ReadyPollThatNeverEndsFailsAtItsLimit)
{
  // "Continue" forever, then no answer at all, then empty bodies.
  extraService_ = {"--ready-after", "4000000"};
  StartService();
  dl.ReadyPollLimitMilliseconds = 1500;
  for (const char* fault : {"", "kind=close&count=0", "kind=empty&count=0"}) {
    if (*fault) Control(std::string("fault?") + fault + "&path=%2Fdownload.php%3FintOpt%3D2");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Prepare(), 2) << fault;
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 5.0) << fault;
    EXPECT_EQ(dl.PauseFlag, 1);
  }
}

TEST_F(DownloadRoad, AbandonedPreparationPublishesNothing)
{
  extraService_ = {"--ready-after", "4000000"};
  StartService();
  StartWorkers();
  dl.SignState = 0;
  StartPackPreparation(dl, Url(), "1001", kSign, "x64\\b.inf\n", "PCI\\VEN_1234", {"PCI\\VEN_1234"});
  ASSERT_TRUE(WaitFor([this] { return CountLines(Log(), "intOpt=2&") >= 1; }));
  AbandonPackPreparation(dl);
  EXPECT_EQ(dl.SignState, 2);
  ASSERT_TRUE(WaitFor([&] { return PreparingWorkerCount(dl) == 0; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(dl.SignState, 2);
  EXPECT_EQ(dl.PauseFlag, 1);
  EXPECT_TRUE(dl.FileMd5RidList.empty());
  EXPECT_EQ(CountLines(Log(), "intOpt=3&"), 0);
  // The poll has stopped.
  const int polls = CountLines(Log(), "intOpt=2&");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(CountLines(Log(), "intOpt=2&"), polls);
}

// The preparing worker's requests end soon after its job is given up or the
// program shuts down, also while its server stays silent: the window's close
// and the shut-down wait for neither.
TEST_F(DownloadRoad, PreparationWaitingOnASilentServerEndsAtOnce)
{
  struct Case {
    const char* what;
    const char* intOpt;
    bool shutDown;
  } cases[] = {
      {"file list, job given up", "6", false},
      {"ready poll, job given up", "2", false},
      {"file list, shut-down", "6", true},
  };
  StartService();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetupDownloadState(dl, 0x77);
    Control(std::string("fault?kind=stall&count=0&seconds=60&path=%2Fdownload.php%3FintOpt%3D") + c.intOpt);
    dl.SignState = 0;
    StartPackPreparation(dl, Url(), "1001", kSign, "x64\\b.inf\n", "PCI\\VEN_1234", {"PCI\\VEN_1234"});
    const std::string asked = std::string("intOpt=") + c.intOpt + "&";
    const int before = CountLines(Log(), asked);
    ASSERT_TRUE(WaitFor([&] { return CountLines(Log(), asked) > before; }));
    const auto given = std::chrono::steady_clock::now();
    if (c.shutDown)
      StopDownloadWorkers(dl);
    else
      AbandonPackPreparation(dl);
    EXPECT_TRUE(WaitFor([&] { return PreparingWorkerCount(dl) == 0; }, 3000));
    EXPECT_LT(test::MsSince(given), 3000);
    JoinDownloadWorkerThreads(dl);
    EXPECT_EQ(dl.SignState, 2);
    Control("clear");
  }
}

// Cancel while a piece never comes: the workers leave their passes at once,
// not after the piece's idle time-out.
TEST_F(DownloadRoad, CancelDuringAPieceThatNeverComesEndsAtOnce)
{
  StartService();
  Control("fault?kind=stall&count=0&seconds=60&path=%2Fdownload.php%3FintOpt%3D5");
  StartWorkers();
  ASSERT_EQ(Prepare(), 1);
  ASSERT_TRUE(WaitFor([&] { return CountLines(Log(), "intOpt=5&") >= 1; }));
  const auto cancelled = std::chrono::steady_clock::now();
  dl.PauseFlag = 1;  // what the window's cancel does
  EXPECT_TRUE(WaitFor([&] { return DownloadActiveCount(dl) == 0; }, 3000));
  EXPECT_LT(test::MsSince(cancelled), 3000);
  EXPECT_EQ(dl.InstallState, 0);
  EXPECT_TRUE(devices_.Calls().empty());
}

TEST_F(DownloadRoad, CancelStopsTheWorkersAfterTheirCurrentStep)
{
  files_ = {{"big.bin", Noise(200000, 3)}, {"x64/b.inf", "[Version]\r\n"}};
  extraService_ = {"--piece-bytes", "256"};
  StartService();
  StartWorkers();
  ASSERT_EQ(Prepare(), 1);
  ASSERT_TRUE(WaitFor([&] {
    for (int32_t i = 0; i < kDownloadWorkerCount; ++i)
      if (ReadSlotStatus(dl, i).find("big") != std::string::npos || ReadSlotFileName(dl, i) == "big.bin") return true;
    return false;
  }));
  dl.PauseFlag = 1;  // what the window's cancel does
  EXPECT_TRUE(WaitFor([&] { return DownloadActiveCount(dl) == 0; }, 5000));
  EXPECT_EQ(dl.InstallState, 0);
  EXPECT_TRUE(devices_.Calls().empty());
  // The half-downloaded file is gone, so the next job starts it afresh.
  for (const std::string& f : test::ListFiles(app_ + "tmp")) EXPECT_EQ(f.find(".tmp"), std::string::npos) << f;
  EXPECT_NE(PackFile("big.bin"), files_[0].second);
}

TEST_F(DownloadRoad, ShutDownWaitsForAllSixWorkers)
{
  StartWorkers();
  EXPECT_EQ(DownloadThreadCount(dl), 6);
  StopDownloadWorkers(dl);
  EXPECT_TRUE(WaitFor([&] { return DownloadThreadCount(dl) == 0; }, 5000));
  EXPECT_EQ(DownloadActiveCount(dl), 0);
}

TEST_F(DownloadRoad, InfEntriesThatLeaveThePackFolderAreNotHandedOver)
{
  StartService();
  StartWorkers();
  ASSERT_EQ(Prepare("..\\..\\outside.inf\nC:\\Windows\\inf\\x.inf\nx64\\b.inf\n"), 1);
  ASSERT_TRUE(WaitFor([&] { return dl.InstallState == 2; }));
  for (size_t i = 0; i < files_.size(); ++i) EXPECT_EQ(PackFile(files_[i].first), files_[i].second);
  EXPECT_EQ(devices_.Calls(), (std::vector<std::string>{app_ + "tmp/1001/x64/b.inf"}));
  EXPECT_EQ(ReadSlotStatus(dl, kStepSlot), kStepInstalled);
}

// Linux file names may hold backslashes: the service then hands them out as
// they are, as a hostile server would. The pack is not installed without the
// file, and nothing is written beside the pack folder.
TEST_F(DownloadRoad, FileNameThatLeavesThePackFolderFailsTheJob)
{
  files_.push_back({"..\\..\\evil.txt", "evil name"});
  ExpectJobFailsForTheLastFile();
}

TEST_F(DownloadRoad, FolderThatLeavesThePackFolderFailsTheJob)
{
  files_.push_back({"..\\up/f.txt", "evil folder"});
  ExpectJobFailsForTheLastFile();
}

// The service's nofacts fault: names without their name, packed facts of
// size 0. Without end they fail the job; a few of them are asked again.
TEST_F(DownloadRoad, FileFactsThatNeverComeUsableFailTheJob)
{
  StartService();
  StartWorkers();
  const FactsFaultCase cases[] = {{"3", 0, false}, {"4", 0, false}, {"3", 3, true}, {"4", 3, true}};
  int installed = 0;
  for (const FactsFaultCase& c : cases)
    ASSERT_NO_FATAL_FAILURE(RunJobWithFactsFault("nofacts", c, installed));
  EXPECT_EQ(devices_.Calls().size(), 4u);  // two INF files tried for each installed job
}

// The service's reset fault: a name or packed-facts reply without a length,
// broken off by a reset before its last two bytes ("a.i" of "a.inf", 41 of
// 4123). Such a reply is no reply: a few of them are asked again and every
// file lands under its own name, its whole packed size in the cache; without
// end they fail the job as unusable facts do, and nothing stands under a cut
// name.
TEST_F(DownloadRoad, FactsBrokenOffByAResetAreAskedAgain)
{
  // Every packed size has three digits or more: a cut one is still a size.
  files_ = {
      {"x64/a.inf", "[Version]\r\n" + Noise(300, 3)},
      {"x64/b.inf", "[Version]\r\nClass=Net\r\n" + Noise(300, 4)},
      {"x64/drv.sys", Noise(9000, 7)},
      {"x64/copy.sys", Noise(9000, 7)},
      {"readme.txt", Noise(600, 5)},
  };
  StartService();
  StartWorkers();
  const FactsFaultCase cases[] = {
      {"3", 5, true},  // the first reply of each of the five names
      {"4", 4, true},  // the first of each of the four packed files
      {"3", 0, false},
      {"4", 0, false},
  };
  int installed = 0;
  for (const FactsFaultCase& c : cases) {
    SCOPED_TRACE(std::string("intOpt=") + c.intOpt + ", count " + std::to_string(c.count));
    ASSERT_NO_FATAL_FAILURE(RunJobWithFactsFault("reset", c, installed));
    ExpectNoCutNames();
    if (!c.installs)
      continue;
    TStringList nameCache, md5Cache, packCache;
    {
      std::lock_guard<std::mutex> hold(dl.StateLock);
      nameCache = dl.NameCache;
      md5Cache = dl.Md5Cache;
      packCache = dl.PackCache;
    }
    EXPECT_EQ(nameCache.size(), files_.size());  // every file's name is a name of its own
    // Each packed size cached is that of the packed file that verified.
    ASSERT_EQ(md5Cache.size(), 4u);
    for (const std::string& m : md5Cache) {
      const std::string rid = m.substr(0, m.find(','));
      const std::string md5 = m.substr(m.find(',') + 1);
      const auto facts = std::find_if(packCache.begin(), packCache.end(),
                                      [&](const std::string& p) { return p.rfind(md5 + ",", 0) == 0; });
      ASSERT_NE(facts, packCache.end()) << m;
      EXPECT_EQ(facts->substr(facts->rfind(',') + 1),
                std::to_string(test::ReadFileBytes(app_ + "tmp/case/" + rid).size()))
          << "packed facts cached: " << *facts;
    }
  }
  EXPECT_EQ(devices_.Calls().size(), 4u);  // two INF files tried for each installed job
}

// Every reply of the download server after interim heads ("100 Continue",
// "103 Early Hints"), or chunked with the connection held open after the
// last chunk for 75 s: each reply is read to its own end, and the job
// installs in seconds. Waiting for the close would hold every request until
// the client's idle time-out.
TEST_F(DownloadRoad, RepliesAfterInterimHeadsOrKeptOpenInstallInSeconds)
{
  StartService();
  StartWorkers();
  constexpr int kBoundMs = 20000;
  int installed = 0;
  for (const std::string kind : {"interim", "keepopen"}) {
    SCOPED_TRACE(kind);
    ForgetEverything();
    Control("fault?kind=" + kind + "&count=0&seconds=75&path=%2Fdownload.php");
    const size_t logBefore = Log().size();
    const auto start = std::chrono::steady_clock::now();
    dl.InstallState = 0;
    const int32_t prepared = Prepare("x64\\a.inf\n\\x64\\b.inf\n", kSign, kBoundMs);
    EXPECT_EQ(prepared, 1) << "after " << test::MsSince(start) << " ms";
    const bool ended = prepared == 1 && WaitFor([&] { return dl.InstallState == 2; }, kBoundMs);
    EXPECT_TRUE(ended) << "still at it after " << test::MsSince(start) << " ms";
    EXPECT_LT(test::MsSince(start), kBoundMs);
    Control("clear");
    if (!ended)
      continue;
    ExpectPackExpanded();
    EXPECT_EQ(ReadSlotStatus(dl, kStepSlot), kStepInstalled);
    EXPECT_EQ(posted_, ++installed);
    ExpectEveryReplySpoilt(Log().substr(logBefore), kind);
  }
}

// The DPRid of each row the driver-selection window lists for a device
// with the pack's hardware ID, as its query reads the service's reply;
// none when it found no valid reply.
std::vector<std::string> ListedPacks(TDriverPackDownLoad& dl, const std::string& serviceBase)
{
  ui::nogui::ScopedNoGui gui;
  auto device = std::make_unique<TScanDeviceInfo>();
  const std::string ids = test::MultiString({"PCI\\VEN_1234"});
  std::memcpy(device->Text[kSlotHardwareId], ids.data(), ids.size());
  TScanDeviceInfo* const saved = gScanDevices;
  gScanDevices = device.get();
  std::vector<std::string> rows;
  {
    TSelectDriverPackFrm window(dl);
    window.ServiceBase = serviceBase;
    window.PrepareForDevice(0);
    if (window.QueryDriverList() == 2)
      for (int32_t i = 0; i < window.ListViewSelectDriver->Count(); ++i)
        rows.push_back(window.ListViewSelectDriver->Item(i)->SubItems()[2]);
  }
  gScanDevices = saved;
  return rows;
}

// Every reply as a plain server hands on a script's output: an HTTP/1.0
// status line, the server's lines ended by CR LF, the script's lines and
// its blank line by a bare LF, the body to the close. The window lists
// both packs, and the job installs every file under its own name; a reader
// that looks for CR LF CR LF finds no head end, or one inside the body.
TEST_F(DownloadRoad, RepliesInTheCgiShapeListAndInstallThePack)
{
  test::MakeFolders(dir_.File("catalog/1002-other"));
  test::WriteFileBytes(dir_.File("catalog/1002-other/pack.ini"), "DPRid=1002\nhwId=PCI\\VEN_1234\ninfFile=x.inf\n");
  StartService();
  StartWorkers();
  Control("fault?kind=cgi&count=0");
  EXPECT_EQ(ListedPacks(dl, service_->Url("/")), (std::vector<std::string>{"1001", "1002"}));
  ASSERT_EQ(Prepare(), 1);
  ASSERT_TRUE(WaitFor([&] { return dl.InstallState == 2; }));
  ExpectPackExpanded();
  ExpectNoCutNames();
  EXPECT_EQ(ReadSlotStatus(dl, kStepSlot), kStepInstalled);
  EXPECT_EQ(posted_, 1);
  const std::string log = Log();
  EXPECT_EQ(CountLines(log, "GET /dldrivers.php?"), 1);
  ExpectEveryReplySpoilt(log, "cgi");
}

// The first reply of each name broken near its end by the service's
// badsize ("0 4" where a size line stands) or runon (a chunk's data run
// straight into the last chunk): a lenient reader takes "<md5>,big" for
// the name of big.bin. Such a reply is no reply: the job asks again and
// every file stands under its own name; broken without end, the names
// never come and the job fails.
TEST_F(DownloadRoad, NameRepliesWithBrokenChunksAreAskedAgain)
{
  files_.push_back({"x64/big.bin", Noise(5000, 9)});
  StartService();
  StartWorkers();
  const int names = static_cast<int>(files_.size());
  const FactsFaultCase cases[] = {{"3", names, true}, {"3", 0, false}};
  int installed = 0;
  for (const char* kind : {"badsize", "runon"}) {
    for (const FactsFaultCase& c : cases) {
      SCOPED_TRACE(std::string(kind) + ", count " + std::to_string(c.count));
      ASSERT_NO_FATAL_FAILURE(RunJobWithFactsFault(kind, c, installed));
      ExpectNoCutNames();
    }
  }
  EXPECT_EQ(devices_.Calls().size(), 4u);  // two INF files tried for each installed job
}

TEST(DownloadPaths, RelativeTextsFromTheServer)
{
  struct Case {
    const char* text;
    bool folderOk;
    bool nameOk;
  } cases[] = {
      {"\\x64\\", true, false},     {"x64\\sub\\", true, false}, {"", true, false},
      {"a.inf", true, true},        {"..", false, false},        {"\\..\\x\\", false, false},
      {"a/../b", false, false},     {"C:\\x", false, false},     {"c:x.inf", false, false},
      {"\\\\server\\share", false, false}, {"x\\\\y", false, false}, {"...", false, false},
      {"x\\. \\y", false, false},   {"a\rb", false, false},      {"/etc/passwd", true, false},
      {"name with blanks.sys", true, true},
      // Names Windows opens as devices, in any case, with an extension or
      // trailing dots and blanks, as a file or as a folder.
      {"CON", false, false},        {"prn", false, false},       {"AUX.inf", false, false},
      {"nul . ", false, false},     {"Nul.tar.gz", false, false}, {"COM1", false, false},
      {"com9.sys", false, false},   {"LPT1", false, false},      {"lpt9..", false, false},
      {"CONIN$", false, false},     {"conout$.txt", false, false}, {"x64\\AUX\\", false, false},
      {"\\x64\\con.inf\\", false, false}, {"COM\xB9", false, false}, {"AUX .inf", false, false},
      // Near misses stay ordinary names.
      {"COM0", true, true},         {"LPT10", true, true},       {"CONSOLE.inf", true, true},
      {"auxiliary.sys", true, true}, {"x.con", true, true},      {"NULL", true, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsSafePackRelativePath(c.text), c.folderOk) << c.text;
    EXPECT_EQ(IsSafePackFileName(c.text), c.nameOk) << c.text;
  }
  EXPECT_EQ(JoinPackPath("R", ""), "R");
  EXPECT_EQ(JoinPackPath("R", "\\x64\\"), "R\\x64\\");
  EXPECT_EQ(JoinPackPath("R", "x64\\a.inf"), "R\\x64\\a.inf");
}

std::string Md5Hex(const std::string& bytes)
{
  char digest[33] = {};
  MD5Buffer(bytes.data(), static_cast<uint32_t>(bytes.size()), digest);
  return digest;
}

// Replies to piece requests that bring no piece: each waits the workers'
// wait, and a run of them ends the download instead of asking forever.
TEST(DownloadPieces, RepliesThatBringNoPieceWaitAndEndTheDownload)
{
  const std::string page =
      "<html><head><title>502 Bad Gateway</title></head><body><h1>502 Bad Gateway</h1></body></html>";
  struct Case {
    const char* what;
    std::string reply;
  } cases[] = {
      {"an HTML error page", "HTTP/1.1 502 Bad Gateway\r\nContent-Length: " + std::to_string(page.size()) +
                                 "\r\nContent-Type: text/html\r\n\r\n" + page},
      {"an end reply without its zeros", test::HttpReplyWithBody("2" + std::string(32, 'f'))},
      {"a piece without data", test::HttpReplyWithBody("1" + Md5Hex(""))},
      {"a piece that misses its MD5", test::HttpReplyWithBody("1" + Md5Hex("other") + "data")},
      {"a short body", test::HttpReplyWithBody("Error")},
      {"no answer", ""},
  };
  constexpr int kWaitMs = 25;
  test::TempDir dir;
  std::vector<char> buffer(kPieceBufferSize);
  for (const Case& c : cases) {
    TDriverPackDownLoad dl;
    SetupDownloadState(dl, 0);
    dl.WakeMilliseconds = kWaitMs;
    dl.PauseFlag = 0;
    dl.DPRid = 1001;
    dl.ClientSign = kSign;
    test::HttpScriptPeer peer([&](const std::string&) { return c.reply; });
    dl.ServerUrl = peer.Url("/download.php");
    // Ends a download that would go on for ever.
    std::atomic<bool> returned{false};
    std::thread watchdog([&] {
      if (!WaitFor([&] { return returned.load(); }, 20000))
        dl.PauseFlag = 1;
    });
    const std::string partial = dir.File("7.tmp");
    const auto start = std::chrono::steady_clock::now();
    const bool ended = DownloadPackedFile(dl, partial, 7, 9, buffer.data(), kPieceBufferSize, 100, 1, "f.sys");
    const int64_t took = test::MsSince(start);
    returned = true;
    watchdog.join();
    EXPECT_FALSE(ended) << c.what;
    EXPECT_EQ(dl.PauseFlag, 0) << c.what << ": ended only by the pause";
    EXPECT_EQ(peer.Requests().size(), static_cast<size_t>(kPieceFailureLimit)) << c.what;
    EXPECT_GE(took, (kPieceFailureLimit - 1) * kWaitMs) << c.what;
    EXPECT_EQ(test::ReadFileBytes(partial), "") << c.what;
    std::remove(partial.c_str());
  }
}

TEST(DownloadPieces, OnlyFailuresInARowEndTheDownload)
{
  // A failure short of the limit, a piece, again, then the end.
  const std::string data = "0123456789";
  std::atomic<int> served{0};
  test::HttpScriptPeer peer([&](const std::string&) {
    const int n = served++;
    const int run = kPieceFailureLimit - 1;
    if (n == run)
      return test::HttpReplyWithBody("1" + Md5Hex(data) + data);
    if (n == 2 * run + 1)
      return test::HttpReplyWithBody("2" + std::string(32, '0'));
    return test::HttpReplyWithBody("2" + std::string(32, 'f'));
  });
  TDriverPackDownLoad dl;
  SetupDownloadState(dl, 0);
  dl.WakeMilliseconds = 5;
  dl.PauseFlag = 0;
  dl.DPRid = 1001;
  dl.ClientSign = kSign;
  dl.ServerUrl = peer.Url("/download.php");
  test::TempDir dir;
  std::vector<char> buffer(kPieceBufferSize);
  EXPECT_TRUE(DownloadPackedFile(dl, dir.File("7.tmp"), 7, 9, buffer.data(), kPieceBufferSize, 10, 1, "f.sys"));
  EXPECT_EQ(test::ReadFileBytes(dir.File("7.tmp")), data);
  EXPECT_EQ(served, 2 * kPieceFailureLimit);
}

// A record of the download state set up for DownloadPackedFile alone: a
// worker's pass (PauseFlag 0), short waits.
struct PieceJob {
  explicit PieceJob(const std::string& serverUrl, int32_t wakeMs = 5)
  {
    SetupDownloadState(dl, 0);
    dl.WakeMilliseconds = wakeMs;
    dl.PauseFlag = 0;
    dl.DPRid = 1001;
    dl.ClientSign = kSign;
    dl.ServerUrl = serverUrl;
  }
  TDriverPackDownLoad dl;
};

// The FilePointer of a piece request.
uint32_t FilePointerOf(const std::string& request)
{
  const size_t at = request.find("FilePointer=");
  return at == std::string::npos ? 0 : static_cast<uint32_t>(std::stoul(request.substr(at + 12)));
}

// A server that goes on sending valid pieces past the packed file's end
// never takes the partial file past the packed size: such a piece counts as a
// failed reply, and a run of them ends the download.
TEST(DownloadPieces, PiecesPastThePackedSizeAreNotWritten)
{
  const std::string data = Noise(400, 5);
  struct Case {
    const char* what;
    size_t pieceBytes;
    size_t leftBefore;  // bytes of a partial file an earlier call left
    std::string partial;
    bool ended;
  } cases[] = {
      {"pieces that go on past the end", 40, 0, data.substr(0, 80), false},
      {"a piece that would overshoot the end", 60, 0, data.substr(0, 60), false},
      {"a partial file longer than the packed file", 50, 150, data.substr(0, 100), true},
  };
  constexpr uint32_t kPackedSize = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const bool endsAtSize = c.leftBefore > 0;
    // Serves the bytes from FilePointer on; only the last case's server
    // knows where the file ends.
    test::HttpScriptPeer peer([&](const std::string& request) {
      const uint32_t at = FilePointerOf(request);
      if (endsAtSize && at >= kPackedSize) return test::HttpReplyWithBody("2" + std::string(32, '0'));
      const std::string piece = data.substr(at, c.pieceBytes);
      return test::HttpReplyWithBody("1" + Md5Hex(piece) + piece);
    });
    PieceJob job(peer.Url("/download.php"));
    test::TempDir dir;
    const std::string partial = dir.File("7.tmp");
    if (c.leftBefore > 0) test::WriteFileBytes(partial, Noise(c.leftBefore, 9));
    std::atomic<bool> returned{false};
    std::thread watchdog([&] {
      if (!WaitFor([&] { return returned.load(); }, 20000)) job.dl.PauseFlag = 1;
    });
    std::vector<char> buffer(kPieceBufferSize);
    const bool ended =
        DownloadPackedFile(job.dl, partial, 7, 9, buffer.data(), kPieceBufferSize, kPackedSize, 1, "f.sys");
    returned = true;
    watchdog.join();
    EXPECT_EQ(ended, c.ended);
    EXPECT_EQ(job.dl.PauseFlag, 0) << "ended only by the pause";
    EXPECT_EQ(test::ReadFileBytes(partial), c.partial);
    const std::vector<std::string> requests = peer.Requests();
    ASSERT_FALSE(requests.empty());
    if (endsAtSize) {
      EXPECT_EQ(FilePointerOf(requests.front()), 0u);  // started afresh
    } else {
      const size_t accepted = c.partial.size() / c.pieceBytes;
      EXPECT_EQ(requests.size(), accepted + kPieceFailureLimit);
    }
  }
}

// No clock cuts a piece that keeps coming: a 4 MiB piece on a line that
// brings 1.2 KB a second takes an hour. Fake time: 330 s of it pass here.
TEST(DownloadPieces, ASlowPieceThatKeepsComingIsTakenWhole)
{
  const std::string data = Noise(400000, 11);
  test::FixedClock clock;
  test::HttpSlowLineSockets sockets(clock,
                                 {test::HttpReplyWithBody("1" + Md5Hex(data) + data),
                                  test::HttpReplyWithBody("2" + std::string(32, '0'))},
                                 1229, 1000);
  test::HttpInstallSockets installed(&sockets);
  PieceJob job("http://127.0.0.1:1/download.php");
  test::TempDir dir;
  std::vector<char> buffer(kPieceBufferSize);
  const uint64_t start = clock.ticks;
  EXPECT_TRUE(DownloadPackedFile(job.dl, dir.File("7.tmp"), 7, 9, buffer.data(), kPieceBufferSize,
                                 static_cast<uint32_t>(data.size()), 1, "f.sys"));
  EXPECT_EQ(sockets.connectCount, 2);
  EXPECT_EQ(test::ReadFileBytes(dir.File("7.tmp")), data);
  EXPECT_GT(clock.ticks - start, static_cast<uint64_t>(kHttpDeadlineMs));
}

// The sockets of the system, watched: what a request is doing right now.
class WatchedSockets final : public test::SystemSocketsWrapper {
 public:
  std::atomic<int> connecting{0};
  std::atomic<int> waiting{0};
  platform::Socket Connect(const char* d, uint16_t p, int32_t t, const std::function<bool()>& stopped) override
  {
    ++connecting;
    return SystemSocketsWrapper::Connect(d, p, t, stopped);
  }
  int32_t WaitReadableMs(platform::Socket s, int32_t ms) override
  {
    ++waiting;
    return SystemSocketsWrapper::WaitReadableMs(s, ms);
  }
};

// Every request of a download worker ends soon after the job is paused,
// whatever it waits on: a connection that gets no answer, a silent reply, a
// reply that trickles. Cancel and close wait for none of them.
TEST(DownloadStops, EveryRequestOfTheWorkersEndsSoonAfterThePause)
{
  using Request = std::function<void(TDriverPackDownLoad&)>;
  test::TempDir dir;
  std::vector<char> buffer(kPieceBufferSize);
  const std::pair<const char*, Request> requests[] = {
      {"name and MD5",
       [](TDriverPackDownLoad& s) {
         char name[kNameFieldSize] = {};
         char md5[kMd5FieldSize] = {};
         GetDriverFileInfo(s, 4, name, 7, md5);
       }},
      {"packed facts",
       [](TDriverPackDownLoad& s) {
         char packed[kMd5FieldSize] = {};
         uint32_t size = 0;
         GetPackedFileInfo(s, "0123456789abcdef0123456789abcdef", packed, size);
       }},
      {"piece",
       [&](TDriverPackDownLoad& s) {
         DownloadPackedFile(s, dir.File("7.tmp"), 7, 9, buffer.data(), kPieceBufferSize, 100, 1, "f.sys");
       }},
  };
  const auto head = [](const std::string&) { return test::HttpStallingPeer::Stall{"HTTP/1.1 200 OK\r\n\r\n", ""}; };
  const auto trickle = [](const std::string&) {
    return test::HttpStallingPeer::Stall{"HTTP/1.1 200 OK\r\n\r\n", "x"};
  };
  for (const char* server : {"no answer to the connection", "silent", "trickling"}) {
    for (const auto& named : requests) {
      const Request& request = named.second;
      SCOPED_TRACE(std::string(named.first) + ", " + server);
      std::unique_ptr<test::HttpDroppingListener> dropping;
      std::unique_ptr<test::HttpStallingPeer> stalling;
      std::string url;
      if (std::string(server) == "no answer to the connection") {
        dropping = std::make_unique<test::HttpDroppingListener>();
        ASSERT_TRUE(dropping->Full());
        url = dropping->Url("/download.php");
      } else {
        stalling = std::make_unique<test::HttpStallingPeer>(std::string(server) == "silent" ? head : trickle, 20,
                                                            30000);
        url = stalling->Url("/download.php");
      }
      WatchedSockets sockets;
      test::HttpInstallSockets installed(&sockets);
      PieceJob job(url);
      std::atomic<bool> returned{false};
      std::thread worker([&] {
        request(job.dl);
        returned = true;
      });
      // Connecting, or waiting for the reply.
      const bool busy = WaitFor([&] { return dropping ? sockets.connecting > 0 : sockets.waiting > 2; }, 10000);
      EXPECT_TRUE(busy);
      EXPECT_FALSE(returned);
      const auto paused = std::chrono::steady_clock::now();
      job.dl.PauseFlag = 1;  // what Cancel and close do
      EXPECT_TRUE(WaitFor([&] { return returned.load(); }, 3000)) << "still waiting after 3 s";
      worker.join();
      EXPECT_LT(test::MsSince(paused), 3000);
    }
  }
}

// A name or packed-facts reply that declares no length and is cut off by a
// pause half-way is no reply: "setu" of "setup.exe" or 12 of 1234 would be
// served from the caches for the rest of the run. Nothing is kept, and the
// next ask goes to the server again.
TEST(DownloadCaches, FactsCutOffByAPauseAreNotKept)
{
  const std::string md5 = Md5Hex("setup.exe content");
  const std::string packedMd5 = Md5Hex("packed setup.exe");
  const std::string begun[] = {md5 + ",setu", packedMd5 + ",12"};
  for (int i = 0; i < 2; ++i) {
    const bool name = i == 0;
    SCOPED_TRACE(name ? "name and MD5" : "packed facts");
    test::HttpStallingPeer cut(
        [&](const std::string&) { return test::HttpStallingPeer::Stall{"HTTP/1.1 200 OK\r\n\r\n" + begun[i], ""}; },
        20, 30000);
    WatchedSockets sockets;
    test::HttpInstallSockets installed(&sockets);
    PieceJob job(cut.Url("/download.php"));
    char nameField[kNameFieldSize] = {};
    char md5Field[kMd5FieldSize] = {};
    char packedField[kMd5FieldSize] = {};
    uint32_t size = 0;
    const auto ask = [&] {
      if (name)
        GetDriverFileInfo(job.dl, 4, nameField, 7, md5Field);
      else
        GetPackedFileInfo(job.dl, md5.c_str(), packedField, size);
    };
    std::atomic<bool> returned{false};
    std::thread worker([&] {
      ask();
      returned = true;
    });
    // The reply has begun and the request waits for the rest.
    EXPECT_TRUE(WaitFor([&] { return sockets.waiting > 2; }, 10000));
    EXPECT_FALSE(returned);
    job.dl.PauseFlag = 1;  // Cancel
    worker.join();
    EXPECT_STREQ(nameField, "");
    EXPECT_STREQ(md5Field, "");
    EXPECT_STREQ(packedField, "");
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(job.dl.NameCache, TStringList{});
    EXPECT_EQ(job.dl.Md5Cache, TStringList{});
    EXPECT_EQ(job.dl.PackCache, TStringList{});

    // The next job asks again and takes the whole answer.
    test::HttpScriptPeer whole([&](const std::string&) {
      return test::HttpReplyWithBody(name ? md5 + ",setup.exe" : packedMd5 + ",1234");
    });
    job.dl.ServerUrl = whole.Url("/download.php");
    job.dl.PauseFlag = 0;
    ask();
    EXPECT_EQ(whole.Requests().size(), 1u);
    if (name) {
      EXPECT_STREQ(nameField, "setup.exe");
      EXPECT_EQ(job.dl.NameCache, TStringList{"4,setup.exe"});
    } else {
      EXPECT_EQ(size, 1234u);
      EXPECT_EQ(job.dl.PackCache, TStringList{md5 + "," + packedMd5 + ",1234"});
    }
  }
}

// A peer on 127.0.0.1 that takes each connection on a thread of its own and
// holds its answer back until the test lets it go, or at the latest `holdMs`
// after the request came (so that a client that is never let go still
// ends). Requests are numbered from 0 in the order they came.
class HeldPeer : public test::HttpLoopbackPeer {
 public:
  using Answer = std::function<std::string(int number, const std::string& request)>;
  HeldPeer(Answer answer, int holdMs) : answer_(std::move(answer)), holdMs_(holdMs)
  {
    Start([this](int fd) { served_.emplace_back([this, fd] { Serve(fd); }); });
  }
  ~HeldPeer()
  {
    ReleaseAll();
    Stop();
    for (std::thread& t : served_)
      t.join();
  }

  // Waits until `count` requests are held back at once; false when that does
  // not come within 10 s.
  bool WaitHeld(size_t count)
  {
    std::unique_lock<std::mutex> hold(lock_);
    return changed_.wait_for(hold, std::chrono::seconds(10), [&] { return held_.size() >= count; });
  }
  // Waits until a request that holds `part` is held back; its number, or -1
  // when none comes within 10 s.
  int WaitHeldWith(const std::string& part)
  {
    std::unique_lock<std::mutex> hold(lock_);
    int number = -1;
    changed_.wait_for(hold, std::chrono::seconds(10), [&] {
      for (const auto& [n, request] : held_)
        if (request.find(part) != std::string::npos)
          number = n;
      return number >= 0;
    });
    return number;
  }
  void Release(int number)
  {
    std::lock_guard<std::mutex> hold(lock_);
    released_.push_back(number);
    changed_.notify_all();
  }
  void ReleaseAll()
  {
    std::lock_guard<std::mutex> hold(lock_);
    all_ = true;
    changed_.notify_all();
  }

 private:
  void Serve(int fd)
  {
    const std::string request = TakeRequest(fd);
    int number = 0;
    {
      std::unique_lock<std::mutex> hold(lock_);
      number = next_++;
      held_[number] = request;
      changed_.notify_all();
      changed_.wait_for(hold, std::chrono::milliseconds(holdMs_), [&] {
        return all_ || std::find(released_.begin(), released_.end(), number) != released_.end();
      });
      held_.erase(number);
      changed_.notify_all();
    }
    const std::string reply = answer_(number, request);
    for (size_t at = 0; at < reply.size();) {
      const ssize_t n = send(fd, reply.data() + at, reply.size() - at, MSG_NOSIGNAL);
      if (n <= 0)
        break;
      at += static_cast<size_t>(n);
    }
    close(fd);
  }

  Answer answer_;
  int holdMs_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::map<int, std::string> held_;
  std::vector<int> released_;
  bool all_ = false;
  int next_ = 0;
  std::vector<std::thread> served_;
};

// Milliseconds a call takes.
int64_t MsFor(const std::function<void()>& call)
{
  const auto start = std::chrono::steady_clock::now();
  call();
  return test::MsSince(start);
}

// The window's calls that take StateLock (DownloadActiveCount on Cancel and at
// the close, DownloadThreadCount at shut-down) do not wait while a worker's
// name or packed-facts request waits for its server: the lock guards the
// caches, not the requests.
TEST(DownloadLock, TheWindowDoesNotWaitForAWorkersFactsRequest)
{
  const std::string md5 = Md5Hex("drv.sys content");
  HeldPeer peer(
      [&](int, const std::string& request) {
        return request.find("intOpt=3&") != std::string::npos ? test::HttpReplyWithBody(md5 + ",drv.sys")
                                                              : std::string();
      },
      10000);
  test::TempDir dir;
  const std::string savedAppPath = gAppPath;
  gAppPath = dir.File("app/");
  TDriverPackDownLoad dl;
  SetupDownloadState(dl, 0);
  dl.WakeMilliseconds = 10;
  ASSERT_TRUE(StorePackJob(dl, peer.Url("/download.php"), "1001", kSign, "x.inf", "PCI\\VEN_1234", {"PCI\\VEN_1234"}));
  dl.FileEntryList = {"7,107,"};
  dl.FileMd5RidList = {"7"};
  dl.TotalFiles = 1;
  StartDownloadWorkerThreads(dl, 1, 0);
  dl.PauseFlag = 0;
  for (const char* asked : {"intOpt=3&", "intOpt=4&"}) {
    SCOPED_TRACE(asked);
    const int held = peer.WaitHeldWith(asked);
    ASSERT_GE(held, 0);
    int32_t active = -1, threads = -1;
    EXPECT_LT(MsFor([&] { active = DownloadActiveCount(dl); }), 100);
    EXPECT_LT(MsFor([&] { threads = DownloadThreadCount(dl); }), 100);
    EXPECT_EQ(active, 1);
    EXPECT_EQ(threads, 1);
    // The name is let go; the packed facts are not answered.
    if (std::string(asked) == "intOpt=3&")
      peer.Release(held);
  }
  dl.PauseFlag = 1;  // what the window's cancel does
  EXPECT_TRUE(WaitFor([&] { return DownloadActiveCount(dl) == 0; }, 10000));
  StopDownloadWorkers(dl);
  EXPECT_TRUE(WaitFor([&] { return DownloadThreadCount(dl) == 0; }, 10000));
  JoinDownloadWorkerThreads(dl);
  gAppPath = savedAppPath;
}

// Two workers ask for the facts of one file at once, each without the lock:
// the answer cached first stays the only entry and is what both get.
TEST(DownloadLock, AFactThatAnotherWorkerCachedMeanwhileStays)
{
  const std::string md5[2] = {std::string(32, 'a'), std::string(32, 'b')};
  const std::string packed[2] = {std::string(32, 'c'), std::string(32, 'd')};
  HeldPeer peer(
      [&](int number, const std::string& request) {
        const int i = number % 2;
        if (request.find("intOpt=3&") != std::string::npos)
          return test::HttpReplyWithBody(md5[i] + (i == 0 ? ",first.sys" : ",second.sys"));
        return test::HttpReplyWithBody(packed[i] + (i == 0 ? ",100" : ",200"));
      },
      10000);
  TDriverPackDownLoad dl;
  SetupDownloadState(dl, 0);
  dl.PauseFlag = 0;  // as during a worker's pass
  dl.ServerUrl = peer.Url("/download.php");
  dl.DPRid = 1001;
  dl.ClientSign = kSign;
  struct Asked {
    char name[kNameFieldSize] = {};
    char md5[kMd5FieldSize] = {};
    char packed[kMd5FieldSize] = {};
    uint32_t size = 0;
  } asked[2];
  // Both requests are out before either is answered; the second one that came
  // is answered first.
  auto both = [&](const std::function<void(Asked&)>& request, int first, const TStringList& cache) {
    std::thread workers[2] = {std::thread([&] { request(asked[0]); }), std::thread([&] { request(asked[1]); })};
    const bool held = peer.WaitHeld(2);
    EXPECT_TRUE(held) << "the second request did not go out while the first waited";
    peer.Release(first + 1);
    // The first answer is cached before the other is let go.
    EXPECT_TRUE(WaitFor(
        [&] {
          std::lock_guard<std::mutex> hold(dl.StateLock);
          return !cache.empty();
        },
        10000));
    peer.Release(first);
    for (std::thread& t : workers)
      t.join();
  };
  both([&](Asked& a) { GetDriverFileInfo(dl, 4, a.name, 9, a.md5); }, 0, dl.Md5Cache);
  EXPECT_EQ(dl.NameCache, TStringList{"4,second.sys"});
  EXPECT_EQ(dl.Md5Cache, TStringList{"9," + md5[1]});
  for (const Asked& a : asked) {
    EXPECT_STREQ(a.name, "second.sys");
    EXPECT_EQ(std::string(a.md5), md5[1]);
  }
  both([&](Asked& a) { GetPackedFileInfo(dl, md5[1].c_str(), a.packed, a.size); }, 2, dl.PackCache);
  EXPECT_EQ(dl.PackCache, TStringList{md5[1] + "," + packed[1] + ",200"});
  for (const Asked& a : asked) {
    EXPECT_EQ(std::string(a.packed), packed[1]);
    EXPECT_EQ(a.size, 200u);
  }
}

// A server whose answers for a file's facts never come usable: each try is a
// failed reply, and kPieceFailureLimit of them in a row fail the job with the
// failure text. Nothing is installed and no installed message is posted.
TEST(DownloadFacts, FactsThatNeverComeUsableFailTheJob)
{
  const std::string md5 = Md5Hex("drv.sys content");
  const std::string packed = Md5Hex("packed drv.sys");
  const std::string name = test::HttpReplyWithBody(md5 + ",drv.sys");
  const std::string page =
      "<html><head><title>502 Bad Gateway</title></head><body><h1>502 Bad Gateway</h1></body></html>";
  const std::string errorPage = "HTTP/1.1 502 Bad Gateway\r\nContent-Length: " + std::to_string(page.size()) +
                                "\r\nContent-Type: text/html\r\n\r\n" + page;
  std::string cutPacked = packed;
  cutPacked[7] = '\0';
  struct Case {
    const char* what;
    std::string nameReply, packedReply;
    const char* asked;  // the request asked again and again
  } cases[] = {
      {"an empty name", test::HttpReplyWithBody(md5 + ","), "", "intOpt=3&"},
      {"a name of 512 bytes", test::HttpReplyWithBody(md5 + "," + std::string(512, 'n')), "", "intOpt=3&"},
      {"an MD5 that is not hexadecimal", test::HttpReplyWithBody(md5.substr(0, 31) + "g,drv.sys"), "", "intOpt=3&"},
      {"an MD5 of 31 digits", test::HttpReplyWithBody(md5.substr(0, 31) + ",,drv.sys"), "", "intOpt=3&"},
      {"an HTML error page for the name", errorPage, "", "intOpt=3&"},
      {"no answer to the name", "", "", "intOpt=3&"},
      {"a packed size of 0", name, test::HttpReplyWithBody(packed + ",0"), "intOpt=4&"},
      {"a packed size that is no number", name, test::HttpReplyWithBody(packed + ",12x"), "intOpt=4&"},
      {"a packed size past 31 bits", name, test::HttpReplyWithBody(packed + ",2147483648"), "intOpt=4&"},
      {"a packed MD5 cut by a zero byte", name, test::HttpReplyWithBody(cutPacked + ",100"), "intOpt=4&"},
      {"an HTML error page for the packed facts", name, errorPage, "intOpt=4&"},
      {"no answer to the packed facts", name, "", "intOpt=4&"},
  };
  test::InstallDevices devices;
  devices.SucceedFor = {".inf"};
  platform::ThePlatform().Devices = &devices;
  const std::string savedAppPath = gAppPath;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::HttpScriptPeer peer([&](const std::string& request) {
      if (request.find("intOpt=3&") != std::string::npos)
        return c.nameReply;
      return request.find("intOpt=4&") != std::string::npos ? c.packedReply : std::string();
    });
    test::TempDir dir;
    gAppPath = dir.File("app/");
    TDriverPackDownLoad dl;
    SetupDownloadState(dl, 0);
    dl.WakeMilliseconds = 5;
    std::atomic<int> posted{0};
    dl.PostDriverInstalled = [&](uintptr_t) { ++posted; };
    ASSERT_TRUE(
        StorePackJob(dl, peer.Url("/download.php"), "1001", kSign, "x.inf", "PCI\\VEN_1234", {"PCI\\VEN_1234"}));
    dl.FileEntryList = {"7,107,"};
    dl.FileMd5RidList = {"7"};
    dl.TotalFiles = 1;
    StartDownloadWorkerThreads(dl, 1, 0);
    dl.PauseFlag = 0;
    const bool ended = WaitFor([&] { return dl.InstallState == 2; }, 10000);
    EXPECT_TRUE(ended) << "still asking after 10 s";
    ExpectJobFailed(dl, devices, posted, c.what);
    StopDownloadWorkers(dl);
    EXPECT_TRUE(WaitFor([&] { return DownloadThreadCount(dl) == 0; }, 10000));
    JoinDownloadWorkerThreads(dl);
    int asked = 0;
    for (const std::string& r : peer.Requests())
      asked += r.find(c.asked) != std::string::npos ? 1 : 0;
    EXPECT_EQ(asked, kPieceFailureLimit);
  }
  gAppPath = savedAppPath;
  platform::ThePlatform().Devices = nullptr;
}

// The user's regional settings, as a test sets them.
class FakeLocale final : public platform::Locale {
 public:
  std::string separator = ".";
  std::string DecimalSeparator() override { return separator; }
};

TEST(DownloadProgress, PieceTextsUseTheUsersDecimalSeparator)
{
  FakeLocale locale;
  platform::ThePlatform().Locale = &locale;
  double fraction = 0;
  for (const char* sep : {",", "."}) {
    locale.separator = sep;
    EXPECT_EQ(PieceProgressText(1, 200, fraction), std::string("[") + sep + "50%] 1/200");
    EXPECT_EQ(PieceProgressText(100, 200, fraction), std::string("[50") + sep + "00%] 100/200");
  }
  platform::ThePlatform().Locale = nullptr;
}

TEST(DownloadProgress, PieceTexts)
{
  struct Case {
    uint32_t held, size;
    const char* text;
    double fraction;
  } cases[] = {
      {1, 200, "[.50%] 1/200", 0.005},
      {100, 200, "[50.00%] 100/200", 0.5},
      {200, 200, "[100.00%] 200/200", 1.0},
      {300, 200, "[100.00%] 300/200", 1.0},
  };
  for (const Case& c : cases) {
    double fraction = -1;
    EXPECT_EQ(PieceProgressText(c.held, c.size, fraction), c.text);
    EXPECT_DOUBLE_EQ(fraction, c.fraction);
  }
}

// Resident memory of this process in bytes (Linux).
long long ResidentBytes()
{
  long long pages = 0, resident = 0;
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return -1;
  const int got = std::fscanf(f, "%lld %lld", &pages, &resident);
  std::fclose(f);
  return got == 2 ? resident * sysconf(_SC_PAGESIZE) : -1;
}

// Six idle workers hold two 4 MiB buffers each from their start; touching
// all 48 MiB at once slowed the program's start-up by a third.
TEST(DownloadWorkers, IdleWorkersLeaveTheirBuffersUntouched)
{
  TDriverPackDownLoad dl;
  SetupDownloadState(dl, 0);
  dl.WakeMilliseconds = 20;
  const long long before = ResidentBytes();
  ASSERT_GT(before, 0);
  StartDownloadWorkerThreads(dl, kDownloadWorkerCount, 0);
  ASSERT_TRUE(WaitFor([&] { return DownloadThreadCount(dl) == kDownloadWorkerCount; }));
  // Past the first wake-ups: every worker has its buffers by now.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const long long grown = ResidentBytes() - before;
  StopDownloadWorkers(dl);
  EXPECT_TRUE(WaitFor([&] { return DownloadThreadCount(dl) == 0; }, 10000));
  JoinDownloadWorkerThreads(dl);
  EXPECT_LT(grown, 16ll << 20) << "resident memory grew by " << (grown >> 20) << " MiB";
}

TEST(DownloadCaches, AnswersFromTheCachesNeedNoServer)
{
  TDriverPackDownLoad dl;
  SetupDownloadState(dl, 0);
  TDriverPackDownLoad& s = dl;
  s.ServerUrl = "http://127.0.0.1:9/download.php";  // nothing listens there
  s.NameCache = {"12,", "12,driver.sys"};           // an empty name does not match
  s.Md5Cache = {"7,0123456789abcdef0123456789abcdef"};
  s.PackCache = {"0123456789ABCDEF0123456789ABCDEF,fedcba9876543210fedcba9876543210,4096"};
  char name[kNameFieldSize] = {};
  char md5[kMd5FieldSize] = {};
  GetDriverFileInfo(dl, 12, name, 7, md5);
  EXPECT_STREQ(name, "driver.sys");
  EXPECT_STREQ(md5, "0123456789abcdef0123456789abcdef");
  // The file MD5 key matches without regard to letter case.
  char packed[kMd5FieldSize] = {};
  uint32_t size = 0;
  GetPackedFileInfo(dl, md5, packed, size);
  EXPECT_STREQ(packed, "fedcba9876543210fedcba9876543210");
  EXPECT_EQ(size, 4096u);
  // A missing name asks the server; no answer leaves the outputs empty.
  char other[kNameFieldSize] = {};
  char md5b[kMd5FieldSize] = {};
  GetDriverFileInfo(dl, 13, other, 7, md5b);
  EXPECT_STREQ(other, "");
  EXPECT_EQ(s.NameCache.size(), 2u);
  SetupDownloadState(dl, 0);
}

// A file line holds two numbers from 1 to 2147483647; anything else on a
// line that begins with a digit makes the whole list unreadable, so that no
// file of the pack is left out without a word.
TEST(DownloadList, FileLinesHoldTwoPositive32BitNumbers)
{
  struct Case {
    const char* line;
    const char* entry;  // the line's entry; nullptr: the list is refused
  } cases[] = {
      {"2,11", "2,11,\\x64\\"},
      {"2, 11", "2,11,\\x64\\"},
      {"3 ,12", "3,12,\\x64\\"},
      {" 2 , 11 ", "2,11,\\x64\\"},
      {"2\t,\t11", "2,11,\\x64\\"},
      {"2,11,extra", "2,11,\\x64\\"},
      {"2,11,", "2,11,\\x64\\"},
      {"2,11,,x,y", "2,11,\\x64\\"},
      {"007,0011", "7,11,\\x64\\"},
      {"2147483647,2147483647", "2147483647,2147483647,\\x64\\"},
      // Blank lines and folder lines around it are no file lines.
      {"", ""},
      {"\\x64\\sub\\", ""},
      {"-1,5", ""},
      {"2147483648,13", nullptr},
      {"2,4294967307", nullptr},
      {"99999999999,1", nullptr},
      {"4", nullptr},
      {"2,", nullptr},
      {"2;11", nullptr},
      {"0,1", nullptr},
      {"1,0", nullptr},
      {"00,2", nullptr},
      {"1,-5", nullptr},
      {"1,+5", nullptr},
      {"2,1 1", nullptr},
      {"2x,11", nullptr},
      {"2,11x", nullptr},
      {"2,\x01"
       "11",
       nullptr},
      {"2,0x0B", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    TStringList entries, rids;
    const bool read = ReadPackFileList(std::string("\\x64\\\r\n5,5\r\n") + c.line + "\r\n5,6\n", entries, rids);
    if (c.entry == nullptr) {
      EXPECT_FALSE(read);
      EXPECT_TRUE(entries.empty());
      EXPECT_TRUE(rids.empty());
    } else if (*c.entry == 0) {
      EXPECT_TRUE(read);
      const std::string folder = *c.line ? c.line : "\\x64\\";
      EXPECT_EQ(entries, (TStringList{"5,5,\\x64\\", "5,6," + folder}));
      EXPECT_EQ(rids, TStringList{"5"});
    } else {
      EXPECT_TRUE(read);
      EXPECT_EQ(entries, (TStringList{"5,5,\\x64\\", c.entry, "5,6,\\x64\\"}));
      EXPECT_EQ(rids, (TStringList{"5", std::string(c.entry).substr(0, std::string(c.entry).find(','))}));
    }
  }
  // File lines before any folder line carry an empty folder; a list without
  // file lines is refused as well.
  TStringList entries, rids;
  EXPECT_TRUE(ReadPackFileList("  \t9,9 \r\n\\x64\\\n9,10", entries, rids));
  EXPECT_EQ(entries, (TStringList{"9,9,", "9,10,\\x64\\"}));
  EXPECT_FALSE(ReadPackFileList("\\x64\\\r\n\r\n", entries, rids));
}

TEST(DownloadList, ManyDistinctIdentifiersInLinearTime)
{
  // n distinct identifiers and each a second time: the queue keeps the order
  // of first appearance. Growth is judged, not seconds, so a slow or loaded
  // machine (or a sanitizer build) does not decide: sixteen times the lines
  // take about sixteen times as long when linear (up to twice that once the
  // tables outgrow the caches, as under a thread sanitizer), 256 times when
  // quadratic. The two sizes take turns and each keeps its fastest round, so
  // a burst of load on the machine falls on both alike.
  auto listOf = [](int n) {
    std::string text = "\\d\\\n";
    for (int i = 1; i <= n; ++i) text += std::to_string(i) + "," + std::to_string(i) + "\n";
    for (int i = n; i >= 1; --i) text += std::to_string(i) + ",1\n";
    return text;
  };
  auto timed = [](const std::string& text, TStringList& entries, TStringList& rids) {
    entries.clear();
    rids.clear();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(ReadPackFileList(text, entries, rids));
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  const std::string smallList = listOf(6250), largeList = listOf(100000);
  TStringList entries, rids;
  double small = 1e9, large = 1e9;
  for (int round = 0; round < 5; ++round) {
    small = std::min(small, timed(smallList, entries, rids));
    large = std::min(large, timed(largeList, entries, rids));
  }
  ASSERT_EQ(rids.size(), 100000u);
  EXPECT_EQ(entries.size(), 200000u);
  for (size_t i = 0; i < rids.size(); i += 9973) EXPECT_EQ(rids[i], std::to_string(i + 1));
  EXPECT_LT(large, 64 * small + 0.05) << "6,250 lines: " << small << " s, 100,000 lines: " << large << " s";
}

TEST(DownloadCaches, ReplyWithAZeroByteInItsMd5IsNotCached)
{
  TDriverPackDownLoad dl;
  SetupDownloadState(dl, 0);
  dl.PauseFlag = 0;  // as during a worker's pass
  TDriverPackDownLoad& s = dl;
  const std::string good = "fedcba9876543210fedcba9876543210";
  std::string spoilt = good;
  spoilt[5] = '\0';
  auto reply = [](const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  };
  const char md5[kMd5FieldSize] = "0123456789abcdef0123456789abcdef";
  for (const std::string& body : {spoilt, good}) {
    test::HttpTestPeer peer({{reply(body + ",4096")}});
    s.ServerUrl = peer.Url("/download.php");
    char packed[kMd5FieldSize] = {};
    uint32_t size = 0;
    GetPackedFileInfo(dl, md5, packed, size);
    if (body == spoilt) {
      // Not cached, so the next try asks the server again.
      EXPECT_TRUE(s.PackCache.empty());
      EXPECT_NE(strnlen(packed, kMd5FieldSize), 32u);
    } else {
      EXPECT_EQ(std::string(packed), good);
      EXPECT_EQ(size, 4096u);
      EXPECT_EQ(s.PackCache.size(), 1u);
    }
  }
  // The same for the file MD5 of a name reply.
  for (const std::string& body : {spoilt, good}) {
    test::HttpTestPeer peer({{reply(body + ",drv.sys")}});
    s.ServerUrl = peer.Url("/download.php");
    char name[kNameFieldSize] = {};
    char fileMd5[kMd5FieldSize] = {};
    GetDriverFileInfo(dl, 4, name, 9, fileMd5);
    EXPECT_STREQ(name, "drv.sys");
    if (body == spoilt) {
      EXPECT_TRUE(s.Md5Cache.empty());
    } else {
      EXPECT_EQ(std::string(fileMd5), good);
      EXPECT_EQ(s.Md5Cache, (TStringList{"9," + good}));
    }
  }
  SetupDownloadState(dl, 0);
}

TEST(DownloadConnect, PeerThatNeverAcceptsIsGivenUpAfterTheIdleTimeout)
{
  test::HttpDroppingListener listener;
  ASSERT_TRUE(listener.Full());
  const std::string url = listener.Url("/download.php");
  char reply[64] = {};
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(SendHttpRequest(url.c_str(), static_cast<int32_t>(url.size()), nullptr, 0, reply, 64, 1, kHttpGet), 0);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(seconds, 0.9);
  EXPECT_LT(seconds, 3.0);
}

}  // namespace
}  // namespace qv
