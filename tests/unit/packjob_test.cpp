// A driver-pack job against what a hostile or broken download service can
// send: where the pack's files land, which reply fields may go into a
// request, and onto which device the pack is installed.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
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
#include "lumpress.h"
#include "platform/platform.h"
#include "support/download_support.h"
#include "support/http_service_process.h"
#include "support/http_test_peer.h"
#include "support/stored_text.h"
#include "support/temp_dir.h"
#include "support/ui_fakes.h"
#include "ui/nogui/nogui.h"

namespace qv {
namespace {

constexpr const char* kSign = "0123456789abcdef0123456789ABCDEF";
constexpr const char* kHwId = "PCI\\VEN_51AB&DEV_0001";
// The chosen device's IDs, hardware IDs first.
const TStringList kDeviceIds = {kHwId, "PCI\\VEN_51AB", "PCI\\CC_0200"};

bool WaitFor(const std::function<bool()>& done, int ms = 30000)
{
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// A whole job against the stand-in service with the six workers; a device
// platform whose installation succeeds for any INF and records its calls.
class PackJob : public ::testing::Test {
 protected:
  std::vector<std::pair<std::string, std::string>> files_ = {
      {"hidden.inf", "[Version]\r\nSignature=\"$Windows NT$\"\r\n"},
      {"x64/drv.sys", test::Noise(5000, 3)},
  };

  void StartService(const std::vector<std::string>& extra = {})
  {
    const std::string pack = dir_.File("catalog/2077-pack");
    test::MakeFolders(pack + "/x64");
    test::WriteFileBytes(pack + "/pack.ini", std::string("DPRid=2077\nhwId=") + kHwId + "\ninfFile=hidden.inf\n" +
                                                 "ClientSign=" + kSign + "\n");
    for (const auto& [name, bytes] : files_)
      test::WriteFileBytes(pack + "/" + name, bytes);
    std::vector<std::string> args = {
        "--catalog", dir_.File("catalog"), "--log", dir_.File("service.log"), "--piece-bytes", "1500"};
    args.insert(args.end(), extra.begin(), extra.end());
    service_ = std::make_unique<test::HttpServiceProcess>(dir_.Path(), args);
    ASSERT_TRUE(service_->Running());
    StartDownloadWorkerThreads(dl, kDownloadWorkerCount, 0);
    ASSERT_TRUE(WaitFor([&] { return DownloadThreadCount(dl) == kDownloadWorkerCount; }));
  }

  void SetUp() override
  {
    if (test::HttpServiceBinary().empty())
      GTEST_SKIP() << "qv_service is not built";
    app_ = dir_.File("app/");
    test::MakeFolders(app_);
    savedAppPath_ = gAppPath;
    gAppPath = app_;
    SetupDownloadState(dl, 0x55);
    dl.WakeMilliseconds = 20;
    dl.PostDriverInstalled = [this](uintptr_t) { ++posted_; };
    platform::ThePlatform().Devices = &devices_;
    devices_.SucceedFor = {".inf"};
  }

  void TearDown() override
  {
    if (IsSkipped())
      return;
    StopDownloadWorkers(dl);
    EXPECT_TRUE(WaitFor([&] { return DownloadThreadCount(dl) == 0; }, 10000));
    JoinDownloadWorkerThreads(dl);
    platform::ThePlatform().Devices = nullptr;
    gAppPath = savedAppPath_;
  }

  // A job as the driver-selection window starts it; true when it ended with
  // an installation attempt.
  bool RunJob(const std::string& hwId, const TStringList& deviceIds = kDeviceIds)
  {
    // A worker that saw the last job's work may still be leaving its pass.
    if (!WaitFor([&] { return DownloadActiveCount(dl) == 0; }))
      return false;
    dl.SignState = 0;
    dl.InstallState = 0;
    StartPackPreparation(dl, service_->Url("/download.php"), "2077", kSign, "hidden.inf\n", hwId, deviceIds);
    if (!WaitFor([&] { return dl.SignState != 0; }) || dl.SignState != 1)
      return false;
    return WaitFor([&] { return dl.InstallState == 2; });
  }

  void Control(const std::string& query)
  {
    const std::string url = service_->Url("/_control/" + query);
    char reply[256] = {};
    ASSERT_GT(SendHttpRequest(url.c_str(), static_cast<int32_t>(url.size()), nullptr, 0, reply, 255, 10, kHttpGet), 0);
  }

  test::TempDir dir_;
  std::string app_;
  std::string savedAppPath_;
  std::unique_ptr<test::HttpServiceProcess> service_;
  test::InstallDevices devices_;
  TDriverPackDownLoad dl;
  std::atomic<int> posted_{0};
};

// ---- where the files land ----

TEST_F(PackJob, FileLinesBeforeAnyFolderLineLandInThePackFolder)
{
  // The list starts with "hidden.inf"'s line, before any folder line.
  ASSERT_NO_FATAL_FAILURE(StartService({"--fault", "nofolder:0:/download.php?intOpt=6"}));
  ASSERT_TRUE(RunJob(kHwId));
  ASSERT_NE(test::ReadFileBytes(dir_.File("service.log")).find("fault=nofolder"), std::string::npos);
  EXPECT_EQ(test::ReadFileBytes(app_ + "tmp/2077/hidden.inf"), files_[0].second);
  EXPECT_EQ(test::ReadFileBytes(app_ + "tmp/2077/x64/drv.sys"), files_[1].second);
  // Nothing beside the pack folder (tmp/2077hidden.inf was written before).
  for (const std::string& f : test::ListFiles(app_))
    EXPECT_TRUE(f.rfind("tmp/2077/", 0) == 0 || f.rfind("tmp/case/", 0) == 0) << f;
  // The installation got the file that is there.
  EXPECT_EQ(devices_.Calls(), (std::vector<std::string>{app_ + "tmp/2077/hidden.inf"}));
  EXPECT_EQ(ReadSlotStatus(dl, kStepSlot), kStepInstalled);
  EXPECT_EQ(posted_, 1);
}

// A job whose every fact comes from the run-long caches and the case folder,
// so that no request is made: what is seen is only what the workers do with
// the folder and name of each file. Two files: "x.inf" in the pack folder and
// one whose folder and name a case chooses.
class CachedPackJob : public ::testing::Test {
 protected:
  void SetUp() override
  {
    app_ = dir_.File("app/");
    test::MakeFolders(app_ + "tmp/case");
    savedAppPath_ = gAppPath;
    gAppPath = app_;
    platform::ThePlatform().Devices = &devices_;
    devices_.SucceedFor = {".inf"};
  }

  void TearDown() override
  {
    platform::ThePlatform().Devices = nullptr;
    gAppPath = savedAppPath_;
  }

  // Runs the job to its end; the step text. `queued`, when given, is a
  // further work queue entry without a file line.
  std::string Run(const std::string& folder, const std::string& name, const std::string& queued = "")
  {
    TDriverPackDownLoad dl;
    SetupDownloadState(dl, 0x55);
    dl.WakeMilliseconds = 10;
    dl.PostDriverInstalled = [this](uintptr_t) { ++posted_; };
    // Nothing listens there: a request would fail, and show in the outcome.
    const std::string nowhere = "http://127.0.0.1:" + std::to_string(test::HttpClosedPort()) + "/download.php";
    if (!StorePackJob(dl, nowhere, "2077", kSign, "x.inf", kHwId, kDeviceIds))
      return "job refused";
    const struct {
      int id;
      std::string folder, name, bytes;
    } files[] = {{7, "", "x.inf", "[Version]\r\n"}, {8, folder, name, "driver bytes"}};
    for (const auto& f : files) {
      const std::string packed = PackedForm(f.bytes);
      const std::string md5 = Md5Of(f.bytes + "file"), packedMd5 = Md5Of(packed);
      test::WriteFileBytes(app_ + "tmp/case/" + std::to_string(f.id), packed);
      dl.NameCache.push_back(std::to_string(f.id + 100) + "," + f.name);
      dl.Md5Cache.push_back(std::to_string(f.id) + "," + md5);
      dl.PackCache.push_back(md5 + "," + packedMd5 + "," + std::to_string(packed.size()));
      dl.FileEntryList.push_back(std::to_string(f.id) + "," + std::to_string(f.id + 100) + "," + f.folder);
      dl.FileMd5RidList.push_back(std::to_string(f.id));
    }
    if (!queued.empty())
      dl.FileMd5RidList.push_back(queued);
    dl.TotalFiles = static_cast<int32_t>(dl.FileMd5RidList.size());
    StartDownloadWorkerThreads(dl, kDownloadWorkerCount, 0);
    dl.PauseFlag = 0;
    const bool ended = WaitFor([&] { return dl.InstallState == 2; }, 10000);
    WaitFor([&] { return DownloadActiveCount(dl) == 0; }, 10000);
    StopDownloadWorkers(dl);
    JoinDownloadWorkerThreads(dl);
    return ended ? ReadSlotStatus(dl, kStepSlot) : "no end";
  }

  static std::string Md5Of(const std::string& bytes)
  {
    char digest[33] = {};
    MD5Buffer(bytes.data(), static_cast<uint32_t>(bytes.size()), digest);
    return digest;
  }

  // One record of a chunked pack file.
  static std::string PackedForm(const std::string& bytes)
  {
    std::vector<char> gz(bytes.size() + 128);
    uint32_t n = static_cast<uint32_t>(gz.size());
    gzipCompress(bytes.data(), static_cast<uint32_t>(bytes.size()), gz.data(), &n);
    std::string record(5, '\0');
    for (int i = 0; i < 4; ++i)
      record[static_cast<size_t>(i)] = static_cast<char>((n >> (8 * i)) & 0xFF);
    return record + std::string(gz.data(), n);
  }

  test::TempDir dir_;
  std::string app_;
  std::string savedAppPath_;
  test::InstallDevices devices_;
  std::atomic<int> posted_{0};
};

// A folder or a name that cannot be placed in the pack folder fails the whole
// job: the pack is not installed without the file, and nothing is written
// for it, beside the pack folder or in it.
TEST_F(CachedPackJob, AFileThatCannotBePlacedFailsTheJob)
{
  const struct {
    const char* folder;
    const char* name;
  } refused[] = {
      {"x64\\", "drv.sys\r"},          {"x64\\", "drv\tx.sys"},     {"", "..\\drv.sys"},
      {"", "x64\\drv.sys"},            {"", "sub/drv.sys"},           {"", "CON"},
      {"", "nul.sys"},                  {"", "c:drv.sys"},             {"", ".."},
      {"..\\up\\", "drv.sys"},          {"C:\\Windows\\", "drv.sys"}, {"x\\\\y\\", "drv.sys"},
      {"x64\\AUX\\", "drv.sys"},        {"\\\\server\\share\\", "drv.sys"},
      // Each passes alone; joined they name a device.
      {"\\x64\\CO", "N"},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(std::string("folder \"") + r.folder + "\", name \"" + r.name + "\"");
    EXPECT_EQ(Run(r.folder, r.name), kStepInstallFailed);
    EXPECT_TRUE(devices_.Calls().empty());
    EXPECT_EQ(posted_, 0);
    for (const std::string& f : test::ListFiles(app_))
      EXPECT_TRUE(f == "tmp/2077/x.inf" || f.rfind("tmp/case/", 0) == 0) << f;
  }
  // The same job with a name and folder that fit installs.
  EXPECT_EQ(Run("x64\\", "drv.sys"), kStepInstalled);
  EXPECT_EQ(test::ReadFileBytes(app_ + "tmp/2077/x64/drv.sys"), "driver bytes");
  EXPECT_EQ(devices_.Calls(), (std::vector<std::string>{app_ + "tmp/2077/x.inf"}));
  EXPECT_EQ(posted_, 1);
}

// The list reader queues only identifiers from 1 to 2147483647. Any other
// entry of the work queue names no file that can be had: the job fails
// rather than install without it.
TEST_F(CachedPackJob, AQueueEntryThatIsNoIdentifierFailsTheJob)
{
  for (const char* queued : {"0", "-3", "x", "2147483648", ""}) {
    SCOPED_TRACE(std::string("queued \"") + queued + "\"");
    const bool refused = *queued != 0;
    EXPECT_EQ(Run("x64\\", "drv.sys", queued), refused ? kStepInstallFailed : kStepInstalled);
    EXPECT_EQ(devices_.Calls().size(), refused ? 0u : 1u);
    EXPECT_EQ(posted_, refused ? 0 : 1);
  }
}

TEST(PackPaths, JoinedPathsNeverLeaveTheRoot)
{
  struct Case {
    std::string relative;
    const char* joined;  // "" when refused
  } cases[] = {
      {"", "R"},  // the pack folder itself (an empty INF entry)
      {"hidden.inf", "R\\hidden.inf"},
      {"\\x64\\a.inf", "R\\x64\\a.inf"},
      {"x64\\a.inf", "R\\x64\\a.inf"},
      {"\\x64\\", "R\\x64\\"},
      {"..\\a.inf", ""},
      {"\\x64\\..\\..\\a.inf", ""},
      {"x64/../../a.inf", ""},
      {"C:\\Windows\\inf\\a.inf", ""},
      {"\\\\server\\share\\a.inf", ""},
      // A folder and a name that pass alone but not together.
      {std::string("\\x64\\CO") + "N", ""},
      {std::string("\\x64\\.") + ".", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(JoinPackPath("R", c.relative), c.joined) << c.relative;
}

// ---- reply fields that go into requests ----

TEST(PackJobFields, AddressAndTokenMustFitARequestLine)
{
  const std::string url = "http://127.0.0.1:8780/download.php";
  struct Case {
    std::string server, sign;
    bool taken;
  } cases[] = {
      {url, kSign, true},
      {"HTTP://dl-1.example_host.test/d/x.php", "ffffffffffffffffffffffffffffffff", true},
      {"http://h:65535/", kSign, true},
      // Blanks and control bytes would end the request line or add lines.
      {url + "\r\nX-Smuggled: 1", kSign, false},
      {url + "\n", kSign, false},
      {"http://127.0.0.1:8780/down load.php", kSign, false},
      {"http://127.0.0.1:8780/d.php\t", kSign, false},
      {"http://127.0.0.1:8780/d.php\x7f", kSign, false},
      {"http://127.0.0.1:8780/d\xe9.php", kSign, false},
      {url, "0123456789abcdef\r\nX-Smuggled: 12", false},
      {url, "0123456789abcdef 123456789abcdef", false},
      // Every address the client reads: any scheme (sent as plain HTTP) or
      // none, a port or none, a path or none, a query.
      {"https://127.0.0.1/d.php", kSign, true},
      {"https://dl.example.com:8443/dl.php", kSign, true},
      {"127.0.0.1:8780/d.php", kSign, true},
      {"dl.example.com/dl.php", kSign, true},
      {"http://127.0.0.1:8780", kSign, true},
      {"http://dl.example.com?x=1", kSign, true},
      {"http://dl.example.com/d.php?x=1&y=%20", kSign, true},
      {"ftp://h/x", kSign, true},
      // No host, a user part, a port outside 1 to 65535.
      {"http:///d.php", kSign, false},
      {"/d.php", kSign, false},
      {"http://:8780/d.php", kSign, false},
      {"http://user@host/d.php", kSign, false},
      {"http://user:pw@host:80/d.php", kSign, false},
      {"user@host/d.php", kSign, false},
      {"http://h:0/d.php", kSign, false},
      {"http://h:65536/d.php", kSign, false},
      {"http://h:/d.php", kSign, false},
      {"http://h:123456/d.php", kSign, false},
      {"", kSign, false},
      // Not the 32 hexadecimal digits of a token.
      {url, "0123456789abcdef0123456789abcdeg", false},
      {url, "0123456789abcdef0123456789abcde", false},
      {url, "0123456789abcdef0123456789abcdef0", false},
      {url, "", false},
  };
  for (const Case& c : cases) {
    TDriverPackDownLoad dl;
    SetupDownloadState(dl, 0);
    EXPECT_EQ(StorePackJob(dl, c.server, "7", c.sign, "a.inf", kHwId, kDeviceIds), c.taken)
        << c.server << " " << c.sign;
    // A refused row stores nothing.
    EXPECT_EQ(dl.ServerUrl, c.taken ? c.server : "") << c.server;
    EXPECT_EQ(dl.DPRid, c.taken ? 7 : 0) << c.server;
  }
}

TEST(PackJobFields, RefusedRowSendsNoRequest)
{
  test::HttpScriptPeer peer([](const std::string&) { return std::string(); });
  const std::string url = peer.Url("/download.php");
  const struct {
    std::string server, sign;
  } rows[] = {
      {url + "\r\nX-Smuggled: 1\r\n\r\nGET /second HTTP/1.1", kSign},
      {url, std::string("0123456789abcdef\r\nX-Smuggled: 1")},
      {url + " HTTP/1.0", kSign},
  };
  for (const auto& row : rows) {
    TDriverPackDownLoad dl;
    SetupDownloadState(dl, 0);
    dl.SignState = 0;
    StartPackPreparation(dl, row.server, "7", row.sign, "a.inf", kHwId, kDeviceIds);
    EXPECT_TRUE(WaitFor([&] { return dl.SignState != 0; }));
    EXPECT_EQ(dl.SignState, 2);
    StopDownloadWorkers(dl);
    JoinDownloadWorkerThreads(dl);
  }
  for (const std::string& r : peer.Requests())
    ADD_FAILURE() << "request sent: " << r;
}

TEST(PackJobFields, FileMd5ThatIsNotHexadecimalIsNotTaken)
{
  // The MD5 goes into the packed-facts request as it is.
  const std::string md5 = "0123456789abcdef0123456789ab\r\nXY";
  ASSERT_EQ(md5.size(), 32u);
  test::HttpTestPeer peer({{test::HttpReplyWithBody(md5 + ",drv.sys")}});
  TDriverPackDownLoad dl;
  SetupDownloadState(dl, 0);
  dl.PauseFlag = 0;  // as during a worker's pass
  dl.ServerUrl = peer.Url("/download.php");
  dl.ClientSign = kSign;
  char name[kNameFieldSize] = {};
  char fileMd5[kMd5FieldSize] = {};
  GetDriverFileInfo(dl, 4, name, 9, fileMd5);
  EXPECT_STREQ(fileMd5, "");
  EXPECT_TRUE(dl.Md5Cache.empty());
  EXPECT_STREQ(name, "drv.sys");
}

// A name that cannot be placed fails its job, but the next job asks for it
// again: one spoilt reply does not fail the file for the rest of the run.
TEST(PackJobFields, NameThatCannotBePlacedIsNotKept)
{
  const std::string md5 = "0123456789abcdef0123456789abcdef";
  test::HttpScriptPeer peer([&, asked = 0](const std::string&) mutable {
    return test::HttpReplyWithBody(md5 + "," + (asked++ == 0 ? "drv.sys\r" : "drv.sys"));
  });
  TDriverPackDownLoad dl;
  SetupDownloadState(dl, 0);
  dl.PauseFlag = 0;  // as during a worker's pass
  dl.ServerUrl = peer.Url("/download.php");
  dl.ClientSign = kSign;
  for (const char* expected : {"drv.sys\r", "drv.sys", "drv.sys"}) {
    char name[kNameFieldSize] = {};
    char fileMd5[kMd5FieldSize] = {};
    GetDriverFileInfo(dl, 4, name, 9, fileMd5);
    EXPECT_STREQ(name, expected);
    EXPECT_EQ(std::string(fileMd5), md5);
  }
  EXPECT_EQ(dl.NameCache, (TStringList{"4,drv.sys"}));
  EXPECT_EQ(peer.Requests().size(), 2u);
}

// The driver-selection window with a row whose fields cannot go into a
// request: the row is not downloaded and the window is back to choosing.
TEST(PackJobFields, WindowReturnsToChoosingForARefusedRow)
{
  ui::nogui::ScopedNoGui gui;
  test::FakeProcess sys;
  test::HttpScriptPeer peer([](const std::string&) { return std::string(); });
  std::unique_ptr<TScanDeviceInfo[]> devices(new TScanDeviceInfo[1]);
  std::memset(devices.get(), 0, sizeof(TScanDeviceInfo));
  std::memcpy(devices[0].Text[kSlotHardwareId], test::MultiString({kHwId, "PCI\\VEN_51AB"}).c_str(),
              test::MultiString({kHwId, "PCI\\VEN_51AB"}).size());
  std::memcpy(devices[0].Text[kSlotCompatibleIds], test::MultiString({"PCI\\CC_0200"}).c_str(),
              test::MultiString({"PCI\\CC_0200"}).size());
  TScanDeviceInfo* savedDevices = gScanDevices;
  gScanDevices = devices.get();
  TDriverPackDownLoad dl;
  SetupDownloadState(dl, 0);
  {
    TSelectDriverPackFrm frm(dl);
    const std::string url = peer.Url("/download.php");
    frm.AddDriverItem(1, "1001", kHwId, "System devices", "1", "0", "English", "", "a.inf\n", url + "\r\nX-Smuggled: 1",
                      kSign);
    frm.AddDriverItem(2, "1002", kHwId, "System devices", "1", "0", "English", "", "a.inf\n", url,
                      "0123456789abcdef 123456789abcdef");
    frm.AddDriverItem(3, "1003", "pci\\cc_0200", "System devices", "1", "0", "English", "", "a.inf\n", url, kSign);
    for (int row = 0; row < 2; ++row) {
      frm.ButDownLoadDriver->SetEnabled(true);
      frm.ListViewSelectDriver->SelectedFromUser(row);
      frm.ListViewSelectDriver->Click();
      frm.ButDownLoadDriver->Click();
      EXPECT_EQ(dl.SignState, 2) << row;
      EXPECT_TRUE(frm.ButDownLoadDriver->Enabled()) << row;
      EXPECT_FALSE(frm.ButCancel->Enabled()) << row;
      EXPECT_TRUE(frm.ListViewSelectDriver->Enabled()) << row;
      EXPECT_EQ(ReadSlotStatus(dl, kStepSlot), "") << row;
    }
    EXPECT_TRUE(gui->Boxes.empty());
    EXPECT_TRUE(peer.Requests().empty());
    // A good row is started with the IDs the device's list was asked for.
    frm.ListViewSelectDriver->SelectedFromUser(2);
    frm.ListViewSelectDriver->Click();
    frm.ButDownLoadDriver->Click();
    EXPECT_EQ(dl.DPRid, 1003);
    EXPECT_EQ(dl.DeviceIdList, kDeviceIds);
    EXPECT_EQ(peer.Requests().size(), 1u);
    StopDownloadWorkers(dl);
    JoinDownloadWorkerThreads(dl);
  }
  gScanDevices = savedDevices;
}

// ---- onto which device ----

TEST(PackJobDevice, IdsOfAStoredSlot)
{
  EXPECT_EQ(DeviceIdsOfSlot(test::MultiString({kHwId, "PCI\\VEN_51AB"})), (TStringList{kHwId, "PCI\\VEN_51AB"}));
  EXPECT_EQ(DeviceIdsOfSlot(""), TStringList{});
  // Not what a scan writes: nothing is trusted.
  EXPECT_EQ(DeviceIdsOfSlot("PCI%5CVEN%00%zz%00%00"), TStringList{});
}

TEST_F(PackJob, OnlyAnIdOfTheChosenDeviceIsInstalledOnto)
{
  ASSERT_NO_FATAL_FAILURE(StartService());
  struct Case {
    const char* hwId;
    bool installs;
  } cases[] = {
      {kHwId, true},
      {"pci\\ven_51ab&dev_0001", true},   // letter case ignored
      {"PCI\\CC_0200", true},             // a compatible ID
      {"PCI\\VEN_9999&DEV_0001", false},  // another device's ID
      {"PCI\\VEN_51AB&DEV_0001&SUBSYS_1", false},
      {"PCI\\VEN_51AB&DEV_000", false},
      {"", false},
  };
  int calls = 0;
  for (const Case& c : cases) {
    ASSERT_TRUE(RunJob(c.hwId)) << c.hwId;
    if (c.installs)
      ++calls;
    ASSERT_EQ(devices_.HardwareIds().size(), static_cast<size_t>(calls)) << c.hwId;
    if (c.installs) {
      EXPECT_EQ(devices_.HardwareIds().back(), c.hwId);
    }
    EXPECT_EQ(ReadSlotStatus(dl, kStepSlot), c.installs ? kStepInstalled : kStepInstallFailed) << c.hwId;
  }
  EXPECT_EQ(posted_, calls);
  // A job started without the device's IDs installs onto nothing.
  ASSERT_TRUE(RunJob(kHwId, {}));
  EXPECT_EQ(devices_.HardwareIds().size(), static_cast<size_t>(calls));
  EXPECT_EQ(ReadSlotStatus(dl, kStepSlot), kStepInstallFailed);
}

}  // namespace
}  // namespace qv
