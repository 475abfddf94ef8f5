// A whole download job against the stand-in service (file list, ready poll,
// pieces with their MD5, partial files, whole-file MD5, expansion; the
// installation faked) for a 64 MiB pack of one 48 MiB and sixteen 1 MiB
// incompressible files, at two piece sizes, against the anchor: libcurl
// fetching the same packed bytes one request per piece, zlib expanding the
// records and MD5 of the expanded data, on one thread.
#include <curl/curl.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/downloadjob.h"
#include "core/downloadrequests.h"
#include "core/downloadstate.h"
#include "core/http.h"
#include "core/md5.h"
#include "core/packfile.h"
#include "core/sysinfo.h"
#include "platform/devices.h"
#include "platform/platform.h"
#include "platform/socket.h"
#include "support/download_support.h"
#include "support/http_service_process.h"
#include "support/temp_dir.h"

using namespace qv;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kSign = "b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0";

double Since(Clock::time_point t)
{
  return std::chrono::duration<double>(Clock::now() - t).count();
}

std::string Noise(size_t n, uint64_t seed)
{
  std::string s(n, '\0');
  for (size_t i = 0; i + 8 <= n; i += 8) {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    std::memcpy(&s[i], &seed, 8);
  }
  return s;
}

size_t Collect(char* data, size_t size, size_t n, void* user)
{
  static_cast<std::string*>(user)->append(data, size * n);
  return size * n;
}

// The anchor: every packed file piece by piece with libcurl, each record
// inflated with zlib and the expanded bytes hashed, on one thread.
double Anchor(const std::string& url, const std::vector<std::pair<int, size_t>>& packed, size_t& expandedBytes)
{
  CURL* curl = curl_easy_init();
  std::string body;
  body.reserve(8 << 20);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
  std::vector<unsigned char> out(4 << 20);
  expandedBytes = 0;
  const auto start = Clock::now();
  for (const auto& [rid, size] : packed) {
    std::string file;
    while (file.size() < size) {
      const std::string u = url + "?intOpt=5&driverpackrid=1001&clientsign=" + kSign + "&FileMd5Rid=" +
                            std::to_string(rid) + "&FileNameRid=1&FilePointer=" + std::to_string(file.size());
      body.clear();
      curl_easy_setopt(curl, CURLOPT_URL, u.c_str());
      if (curl_easy_perform(curl) != CURLE_OK || body.size() <= 33 || body[0] != '1') return -1;
      file.append(body, 33, std::string::npos);
    }
    EVP_MD_CTX* md5 = EVP_MD_CTX_new();
    EVP_DigestInit_ex(md5, EVP_md5(), nullptr);
    for (size_t pos = 0; pos + 5 <= file.size();) {
      uint32_t n = 0;
      std::memcpy(&n, &file[pos], 4);
      z_stream z{};
      inflateInit2(&z, 16 + MAX_WBITS);
      z.next_in = reinterpret_cast<Bytef*>(&file[pos + 5]);
      z.avail_in = n;
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      inflate(&z, Z_FINISH);
      EVP_DigestUpdate(md5, out.data(), z.total_out);
      expandedBytes += z.total_out;
      inflateEnd(&z);
      pos += 5 + n;
    }
    unsigned char digest[16];
    EVP_DigestFinal_ex(md5, digest, nullptr);
    EVP_MD_CTX_free(md5);
  }
  const double t = Since(start);
  curl_easy_cleanup(curl);
  return t;
}

}  // namespace

int main()
{
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  platform::TheSockets().StartUp();
  curl_global_init(CURL_GLOBAL_ALL);
  test::TempDir dir;
  const std::string pack = dir.File("catalog/1001-pack");
  test::MakeFolders(pack + "/x64");
  test::WriteFileBytes(pack + "/pack.ini",
                       std::string("DPRid=1001\nhwId=PCI\\VEN_1234\ninfFile=x64\\big.sys\nClientSign=") + kSign + "\n");
  test::WriteFileBytes(pack + "/x64/big.sys", Noise(48u << 20, 1));
  for (int i = 0; i < 16; ++i) test::WriteFileBytes(pack + "/x64/f" + std::to_string(i) + ".bin", Noise(1u << 20, 100 + i));
  const double mib = 64.0;

  test::InstallDevices devices;
  devices.SucceedFor = {"big.sys"};
  platform::ThePlatform().Devices = &devices;
  gAppPath = dir.File("app/");
  TDriverPackDownLoad dl;
  SetupDownloadState(dl, 0);
  StartDownloadWorkerThreads(dl, kDownloadWorkerCount, 100);

  std::printf("%-10s %9s %9s %9s %9s %9s %8s %8s\n", "piece", "job s", "waits s", "transfer", "anchor s", "anch MB/s",
              "job/anc", "xfer/anc");
  // The largest piece whose reply still fits the worker's 4 MiB buffer with
  // its head is 4 MiB less a little: 4 MiB - 4 KiB stands for 4 MiB.
  for (const size_t piece : {size_t(1) << 20, (size_t(4) << 20) - 4096}) {
    test::HttpServiceProcess service(dir.Path(), {"--catalog", dir.File("catalog"), "--piece-bytes",
                                                  std::to_string(piece), "--record-bytes", std::to_string(1 << 20)});
    if (!service.Running()) return 1;
    const std::string url = service.Url("/download.php");
    // Five jobs; the median of each figure. The wait before the workers see
    // the pack depends on where their one-second sleep stands.
    TDriverPackDownLoad& s = dl;
    std::vector<double> jobs, fixed, transfers;
    for (int r = 0; r < 5; ++r) {
      std::filesystem::remove_all(gAppPath + "tmp");
      s.InstallState = 0;
      s.SignState = 0;
      {
        std::lock_guard<std::mutex> hold(s.StateLock);
        s.NameCache.clear();
        s.Md5Cache.clear();
        s.PackCache.clear();
      }
      const auto start = Clock::now();
      StartPackPreparation(dl, url, "1001", kSign, "x64\\big.sys\n", "PCI\\VEN_1234", {"PCI\\VEN_1234"});
      while (s.SignState == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
      while (DownloadActiveCount(dl) == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
      const double firstActive = Since(start);
      while (s.InstallState != 2) std::this_thread::sleep_for(std::chrono::microseconds(200));
      jobs.push_back(Since(start));
      // Fixed waits: the list, the ready poll and the workers' wake-up.
      fixed.push_back(firstActive);
      transfers.push_back(jobs.back() - firstActive);
    }
    auto median = [](std::vector<double> v) {
      std::sort(v.begin(), v.end());
      return v[v.size() / 2];
    };
    const double job = median(jobs), waits = median(fixed), transfer = median(transfers);

    // The packed files as the service hands them out: one per FileMd5Rid.
    std::vector<std::pair<int, size_t>> packed;
    for (int rid = 1; rid <= 17; ++rid) {
      const std::string c = gAppPath + "tmp/case/" + std::to_string(rid);
      packed.push_back({rid, static_cast<size_t>(std::filesystem::file_size(c))});
    }
    size_t expanded = 0;
    double anchor = 1e9;
    for (int r = 0; r < 3; ++r) anchor = std::min(anchor, Anchor(url, packed, expanded));
    std::printf("%-10zu %9.3f %9.3f %9.3f %9.3f %9.1f %8.3f %8.3f\n", piece, job, waits, transfer, anchor,
                mib / anchor, anchor / job, anchor / transfer);
    std::printf("  jobs: %.3f .. %.3f s (waits %.3f .. %.3f s)\n", *std::min_element(jobs.begin(), jobs.end()),
                *std::max_element(jobs.begin(), jobs.end()), *std::min_element(fixed.begin(), fixed.end()),
                *std::max_element(fixed.begin(), fixed.end()));

    // Where the transfer goes: the same steps one after the other on one
    // thread for the 48 MiB file.
    const std::string big = gAppPath + "tmp/case/1";
    std::vector<char> buf(kPieceBufferSize);
    std::vector<uint8_t> bufA(kPackBufferSize);
    const size_t bigSize = std::filesystem::file_size(big);
    auto t = Clock::now();
    size_t held = 0;
    double pieceMd5 = 0;
    while (held < bigSize) {
      const std::string u = url + "?intOpt=5&driverpackrid=1001&clientsign=" + kSign +
                            "&FileMd5Rid=1&FileNameRid=1&FilePointer=" + std::to_string(held);
      const int32_t n = SendHttpRequest(u.c_str(), static_cast<int32_t>(u.size()), nullptr, 0, buf.data(),
                                        kPieceBufferSize, 60, kHttpGet);
      if (n <= 33) break;
      const auto m = Clock::now();
      char digest[33] = {};
      MD5Buffer(buf.data() + 33, static_cast<uint32_t>(n - 33), digest);
      pieceMd5 += Since(m);
      held += static_cast<size_t>(n - 33);
    }
    const double fetch = Since(t) - pieceMd5;
    t = Clock::now();
    char whole[33] = {};
    MD5File(big.c_str(), whole);
    const double fileMd5 = Since(t);
    t = Clock::now();
    uint32_t total = 0;
    UnpackChunkedGzipFile(big, dir.File("expanded.bin"), bufA.data(), kPackBufferSize,
                          reinterpret_cast<uint8_t*>(buf.data()), kPackBufferSize, total);
    const double expand = Since(t);
    std::printf("  48 MiB file on one worker: requests %.3f s, piece MD5 %.3f s, whole-file MD5 %.3f s, "
                "expansion %.3f s\n",
                fetch, pieceMd5, fileMd5, expand);
  }
  StopDownloadWorkers(dl);
  while (DownloadThreadCount(dl) > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  JoinDownloadWorkerThreads(dl);
  platform::ThePlatform().Devices = nullptr;
  curl_global_cleanup();
  return 0;
}
