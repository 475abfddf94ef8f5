// The help upload of a 6 MiB request (an incompressible attachment) to the
// stand-in web service, against libcurl sending the same piece bodies as the
// same multipart POSTs and the same finishing request, one connection each.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/helprequest.h"
#include "core/helpupload.h"
#include "help_request.h"
#include "support/http_service_process.h"
#include "support/http_test_peer.h"
#include "support/temp_dir.h"

namespace {

// 6u << 20 is 6 × 1,048,576 = 6,291,456 bytes of attachment.
constexpr size_t kAttachmentBytes = 6u << 20;

// One request the client made during the capture upload, kept so that the curl benchmark can send
// it again.
struct CapturedRequest {
  std::string target;
  std::string contentType;  // empty for the finishing GET
  std::string body;
};

// The request file, the service, and the requests one upload makes (caught
// once by a loopback peer that answers like the service).
class Setup {
 public:
  // The function-local static is built on the first call, so the file writing, the service start
  // and the capture upload run once for both benchmarks, and the object lives until exit.
  static Setup& Get()
  {
    static Setup setup;
    return setup;
  }
  // False when the request file was not written, the service did not start, or the capture upload
  // failed. In each of these cases the constructor returns before requests_ is filled.
  bool Ready() const { return service_ && service_->Running() && !requests_.empty(); }
  const std::string& File() const { return file_; }
  uint64_t FileBytes() const { return fileBytes_; }
  std::string Url(const std::string& target) const { return service_->Url(target); }
  const std::vector<CapturedRequest>& Requests() const { return requests_; }

 private:
  Setup()
  {
    // The trailing slash matters because the help file path is built by joining this string with
    // "tmp/tmpfile.help".
    const std::string app = dir_.Path() + "/";
    std::string attachment(kAttachmentBytes, '\0');
    // The fixed seed gives the same attachment bytes on every run. Casting each 32-bit draw to
    // char keeps its low 8 bits.
    std::mt19937 random(12345);
    for (char& c : attachment)
      c = static_cast<char>(random());
    // The temporary stream is flushed and closed at the end of the statement, so the attachment is
    // whole on disk before the request names it.
    std::ofstream(dir_.File("attachment.bin"), std::ios::binary) << attachment;
    qv::THelpRequest request;
    request.Description = "The scanner is not found after the update.";
    request.AttachedFiles = {dir_.File("attachment.bin")};
    const qv::THelpWriteResult written = qv::WriteHelpRequestFile(app, request);
    // On failure service_ is never created, so Ready() is false and both benchmarks skip.
    if (written.Status != qv::THelpWriteStatus::Written)
      return;
    file_ = app + "tmp/tmpfile.help";
    fileBytes_ = written.FileSize;
    // With an empty argument list the service runs in the temporary folder with its defaults.
    service_ = std::make_unique<qv::test::HttpServiceProcess>(dir_.Path(), std::vector<std::string>{});

    // For the finishing GET it replies with the 32 characters after "FS=" plus 32 'a's, 64 in all.
    // For each POST it replies with the first 32 body bytes after the part headers. These are the
    // 64 and 32 byte lengths the curl benchmark checks.
    qv::test::HttpScriptPeer peer([](const std::string& r) {
      const std::string body = qv::test::HttpRequestBody(r);
      if (r.rfind("GET ", 0) == 0) {
        const size_t fs = r.find("FS=");
        return qv::test::HttpReplyWithBody(r.substr(fs + 3, 32) + std::string(32, 'a'));
      }
      return qv::test::HttpReplyWithBody(body.substr(body.find("\r\n\r\n") + 4, 32));
    });
    char work[qv::kHelpUploadAreaSize], pack[qv::kHelpUploadAreaSize], ticket[64] = {};
    int32_t running = 1, result = 0;
    // This capture run talks only to the peer, so the service sees none of these requests.
    if (qv::UploadHelpFile(file_, peer.Url("/help.php"), work, sizeof work, pack, sizeof pack, running, result,
                           ticket, {}) != qv::THelpUploadOutcome::Succeeded)
      return;
    // For each request, the target is the text between the first two spaces of the request line.
    // The whole "Content-Type: multipart…" header line is kept so that it can go straight into
    // curl's header list. An empty contentType marks the GET.
    for (const std::string& r : peer.Requests()) {
      CapturedRequest c;
      const size_t first = r.find(' ');
      c.target = r.substr(first + 1, r.find(' ', first + 1) - first - 1);
      const size_t type = r.find("Content-Type: multipart");
      if (type != std::string::npos)
        c.contentType = r.substr(type, r.find("\r\n", type) - type);
      c.body = qv::test::HttpRequestBody(r);
      requests_.push_back(std::move(c));
    }
  }

  qv::test::TempDir dir_;
  std::string file_;
  uint64_t fileBytes_ = 0;
  std::unique_ptr<qv::test::HttpServiceProcess> service_;
  std::vector<CapturedRequest> requests_;
};

// Each iteration makes a full upload against the service. The two areas are reused, while the
// ticket, running and result values are reset for every round.
void BM_HelpUpload6MiB_Client(benchmark::State& state)
{
  Setup& s = Setup::Get();
  if (!s.Ready()) {
    state.SkipWithError("no service or no request");
    return;
  }
  const std::string url = s.Url("/help.php");
  char work[qv::kHelpUploadAreaSize], pack[qv::kHelpUploadAreaSize];
  for (auto _ : state) {
    char ticket[64] = {};
    int32_t running = 1, result = 0;
    if (qv::UploadHelpFile(s.File(), url, work, sizeof work, pack, sizeof pack, running, result, ticket, {}) !=
        qv::THelpUploadOutcome::Succeeded) {
      state.SkipWithError("upload failed");
      return;
    }
  }
  // Counting the help file size rather than the bytes on the wire makes the MB/s figures of both
  // benchmarks comparable.
  state.SetBytesProcessed(static_cast<int64_t>(s.FileBytes()) * state.iterations());
}

// Returning size * count tells libcurl that every byte was taken. Any other value would end the
// transfer with an error.
size_t CurlKeep(char* ptr, size_t size, size_t count, void* user)
{
  static_cast<std::string*>(user)->append(ptr, size * count);
  return size * count;
}

void BM_HelpUpload6MiB_Curl(benchmark::State& state)
{
  Setup& s = Setup::Get();
  if (!s.Ready()) {
    state.SkipWithError("no service or no request");
    return;
  }
  // One easy handle serves every request and iteration, and FORBID_REUSE still gives each perform
  // a new connection.
  CURL* curl = curl_easy_init();
  std::string reply;
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "Vekton");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, CurlKeep);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
  curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);  // one connection per request, as the client
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // The URLs are built before the timed loop, so string building is not measured.
  std::vector<std::string> urls;
  for (const CapturedRequest& r : s.Requests())
    urls.push_back(s.Url(r.target));
  for (auto _ : state) {
    for (size_t k = 0; k < s.Requests().size(); ++k) {
      const CapturedRequest& r = s.Requests()[k];
      reply.clear();
      curl_easy_setopt(curl, CURLOPT_URL, urls[k].c_str());
      curl_slist* headers = nullptr;
      if (!r.contentType.empty()) {
        headers = curl_slist_append(headers, r.contentType.c_str());
        // An empty Expect header stops libcurl from adding "Expect: 100-continue" to large POST
        // bodies, so it does not wait for a 100 reply before sending.
        headers = curl_slist_append(headers, "Expect:");
        // libcurl uses the body in place, which works because the static Setup outlives the
        // handle. The explicit size lets bodies containing NUL bytes go out whole.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, r.body.data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(r.body.size()));
      } else {
        // This sets the reused handle back to GET after the POSTs that came before.
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
      }
      curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
      const CURLcode rc = curl_easy_perform(curl);
      curl_slist_free_all(headers);
      // Clearing the option keeps the handle from holding the list that was just freed.
      curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
      const size_t expect = r.contentType.empty() ? 64 : 32;
      if (rc != CURLE_OK || reply.size() != expect) {
        state.SkipWithError("curl request failed");
        // The early return skips the cleanup at the end, so the handle is freed here.
        curl_easy_cleanup(curl);
        return;
      }
    }
  }
  curl_easy_cleanup(curl);
  state.SetBytesProcessed(static_cast<int64_t>(s.FileBytes()) * state.iterations());
}

}  // namespace

BENCHMARK(BM_HelpUpload6MiB_Client)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HelpUpload6MiB_Curl)->Unit(benchmark::kMillisecond)->UseRealTime();
