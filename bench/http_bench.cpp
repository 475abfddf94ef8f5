// The HTTP client against libcurl, both asking the stand-in web service
// (started here on a free loopback port) one request at a time, each on a new
// connection: body throughput on 4 MiB replies, and requests per second for a
// driver list.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/http.h"

// environ is passed to posix_spawn so that the service inherits this process's environment.
extern char** environ;

namespace {

// 4 << 20 is 4,194,304 bytes per reply body.
constexpr int32_t kBlobBytes = 4 << 20;

// The service process, started on first use and ended at exit.
class Service {
 public:
  // Built on the first call. The static is destroyed at exit, which stops the child process.
  static Service& Get()
  {
    static Service service;
    return service;
  }
  // A port of 0 means the service was not spawned or never reported a port, and each run function
  // checks for it before timing.
  int Port() const { return port_; }
  std::string Url(const std::string& pathAndQuery) const
  {
    return "http://127.0.0.1:" + std::to_string(port_) + pathAndQuery;
  }
  ~Service()
  {
    // pid_ stays -1 when readlink or the spawn failed. Otherwise the process is sent SIGTERM, then
    // waited for so that it is reaped.
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
  }

 private:
  Service()
  {
    char self[4096];
    // readlink does not add a terminating NUL, so the string is built from the returned length n.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
      return;
    std::string dir(self, static_cast<size_t>(n));
    dir = dir.substr(0, dir.find_last_of('/'));             // <build>/bench
    // Removing one more path part gives the build folder, one level above bench.
    const std::string build = dir.substr(0, dir.find_last_of('/'));
    // QV_SERVICE_BIN, when set, replaces the default binary path under the build folder.
    const char* env = std::getenv("QV_SERVICE_BIN");
    const std::string binary = env ? env : build + "/service/qv_service";
    // __FILE__ is fixed at compile time, so the catalog is only found while the source tree is
    // still at that path.
    std::string source = __FILE__;
    source = source.substr(0, source.find_last_of('/'));   // <source>/bench
    const std::string catalog = source + "/../service/sample-catalog";
    const std::string portFile = dir + "/http_bench.port";
    // Removing the old port file keeps a port written by an earlier run from being read before the
    // new service writes its own.
    std::remove(portFile.c_str());
    std::vector<std::string> args = {binary, "--port", "0", "--port-file", portFile, "--catalog", catalog};
    std::vector<char*> argv;
    // argv points into the strings in args, which stay alive through the posix_spawn call.
    for (std::string& a : args)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard output goes to /dev/null, while its standard error is left as it is.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const int rc = posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
      pid_ = -1;
      return;
    }
    // The loop polls the port file every 10 ms for at most 500 tries, about 5 s. A file that is
    // missing or holds no number yet reads as 0 and is polled again.
    for (int i = 0; i < 500 && port_ == 0; ++i) {
      std::ifstream in(portFile);
      if (!(in >> port_))
        port_ = 0;
      if (port_ == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  pid_t pid_ = -1;
  int port_ = 0;
};

std::string DriverListUrl()
{
  return Service::Get().Url(
      "/dldrivers.php?intOpt=1&hwId=PCI%5CVEN%5F8086%26DEV%5F100E%26SUBSYS%5F001E8086%26REV%5F02%00"
      "PCI%5CVEN%5F8086%26DEV%5F100E%00%00%00PCI%5CCC%5F020000%00%00"
      "&k32=10.0.19041.1 (WinBuild.160101.0800)&u32=10.0.19041.1&k64=&u64=&bit=64");
}

// The driver list request as the program sends it has blanks in its target;
// curl sends the same target with them encoded.
std::string ForCurl(std::string url)
{
  // Only blanks and parentheses are encoded; every other character passes through unchanged.
  std::string out;
  for (char c : url) {
    if (c == ' ')
      out += "%20";
    else if (c == '(')
      out += "%28";
    else if (c == ')')
      out += "%29";
    else
      out += c;
  }
  return out;
}

void RunClient(benchmark::State& state, const std::string& url, int32_t capacity, int32_t expect)
{
  if (Service::Get().Port() == 0) {
    state.SkipWithError("qv_service did not start");
    return;
  }
  // The reply buffer is allocated once, outside the timed loop. Any reply whose length differs
  // from expect makes the benchmark skip rather than report.
  std::vector<char> reply(static_cast<size_t>(capacity));
  int64_t bytes = 0;
  for (auto _ : state) {
    const int32_t n = qv::SendHttpRequest(url.data(), static_cast<int32_t>(url.size()), nullptr, 0, reply.data(),
                                          capacity, 60, qv::kHttpGet);
    if (n != expect) {
      state.SkipWithError("unexpected body length");
      return;
    }
    bytes += n;
  }
  state.SetBytesProcessed(bytes);
  // kIsRate divides the iteration count by the elapsed time, which gives requests per second.
  state.counters["requests/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// A fixed-size target for the reply: data has capacity bytes, and length grows with each callback.
struct CurlSink {
  char* data;
  size_t capacity;
  size_t length;
};

size_t CurlWrite(char* ptr, size_t size, size_t count, void* user)
{
  auto* sink = static_cast<CurlSink*>(user);
  const size_t n = size * count;
  // Returning 0 instead of n makes libcurl stop with a write error, so an oversized reply fails
  // the check instead of overrunning the buffer.
  if (sink->length + n > sink->capacity)
    return 0;
  std::memcpy(sink->data + sink->length, ptr, n);
  sink->length += n;
  return n;
}

void RunCurl(benchmark::State& state, const std::string& url, int32_t capacity, int32_t expect)
{
  if (Service::Get().Port() == 0) {
    state.SkipWithError("qv_service did not start");
    return;
  }
  std::vector<char> reply(static_cast<size_t>(capacity));
  int64_t bytes = 0;
  for (auto _ : state) {
    CurlSink sink{reply.data(), reply.size(), 0};
    // A new handle is created for each iteration, so its setup and cleanup are timed along with
    // the request.
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "Vekton");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, CurlWrite);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    const CURLcode rc = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    if (rc != CURLE_OK || static_cast<int32_t>(sink.length) != expect) {
      state.SkipWithError("curl request failed");
      return;
    }
    bytes += static_cast<int64_t>(sink.length);
  }
  state.SetBytesProcessed(bytes);
  state.counters["requests/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

int32_t DriverListLength()
{
  // The first answer of the client is taken once as the expected length for both driver list
  // benchmarks, so curl must return the same number of bytes.
  static const int32_t length = [] {
    std::vector<char> reply(10240);
    const std::string url = DriverListUrl();
    return qv::SendHttpRequest(url.data(), static_cast<int32_t>(url.size()), nullptr, 0, reply.data(), 10240, 60,
                               qv::kHttpGet);
  }();
  return length;
}

void BM_HttpBody4MiB_Client(benchmark::State& state)
{
  // The buffer is 65,536 bytes larger than the 4 MiB body it is expected to receive.
  RunClient(state, Service::Get().Url("/_control/blob?bytes=" + std::to_string(kBlobBytes)), kBlobBytes + 65536,
            kBlobBytes);
}

void BM_HttpBody4MiB_Curl(benchmark::State& state)
{
  RunCurl(state, Service::Get().Url("/_control/blob?bytes=" + std::to_string(kBlobBytes)), kBlobBytes + 65536,
          kBlobBytes);
}

void BM_HttpDriverList_Client(benchmark::State& state)
{
  RunClient(state, DriverListUrl(), 10240, DriverListLength());
}

void BM_HttpDriverList_Curl(benchmark::State& state)
{
  // curl gets the target with blanks and parentheses encoded, while the client sends it as it
  // stands.
  RunCurl(state, ForCurl(DriverListUrl()), 10240, DriverListLength());
}

}  // namespace

BENCHMARK(BM_HttpBody4MiB_Client)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HttpBody4MiB_Curl)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HttpDriverList_Client)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_HttpDriverList_Curl)->Unit(benchmark::kMicrosecond)->UseRealTime();
