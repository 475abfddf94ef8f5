#include "core/helpupload.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "core/downloadjob.h"
#include "core/http.h"
#include "core/md5.h"
#include "core/strtools.h"
#include "lumpress.h"
#include "platform/file.h"

namespace qv {

using platform::File;

namespace {

constexpr int32_t kDigestLength = 32;
constexpr int32_t kRecordHead = 5;  // 4-byte length and the 0 byte

enum class PassEnd { Finished, Retry, Stop };

struct Upload {
  const std::string& fileName;
  const std::string& url;
  char* work;
  int32_t workSize;
  char* pack;
  int32_t packSize;
  const int32_t& running;
  const THelpUploadCallbacks& callbacks;
  const THelpUploadLimits& limits;
  char fs[33] = {};
  THelpUploadOutcome failure = THelpUploadOutcome::GaveUp;
  // The window's stop answered true once: nothing more is sent.
  bool stopped = false;
  // The stop of every request: the window's, and the running flag.
  const std::function<bool()> stop = [this] {
    if (!stopped && callbacks.Stop && callbacks.Stop())
      stopped = true;
    return Stopped();
  };

  bool Stopped() const { return stopped || running == 0; }

  void Pause() const
  {
    if (limits.PauseMs == 0)
      return;
    if (callbacks.Pause)
      callbacks.Pause(limits.PauseMs);
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(limits.PauseMs));
  }

  // Sends one piece body until the reply echoes its MD5; false when the
  // tries ran out or the upload was stopped. `whileWaiting` runs while the
  // service answers.
  bool SendPiece(int32_t bodyLength, const char* offsetText, int32_t offsetLength, char* reply,
                 const std::function<void()>& whileWaiting) const
  {
    for (int32_t attempt = 1;; ++attempt) {
      const int32_t n = PostUploadFile(url.data(), static_cast<int32_t>(url.size()), work, bodyLength, offsetText,
                                       offsetLength, reply, kHelpReplyCapacity, limits.PieceTimeoutSeconds,
                                       whileWaiting, HttpLimits(limits.PieceDeadlineMs, stop));
      if (n == kDigestLength && SameTextBuf(reply, work, kDigestLength))
        return true;
      if (attempt >= limits.PieceTries || Stopped())
        return false;
      Pause();
      if (Stopped())
        return false;
    }
  }

  // One pass over the file: every piece, then the finishing tries.
  PassEnd Pass(int32_t& result, char* ticket)
  {
    const int32_t pieceSize = workSize < kHelpPieceSize ? workSize : kHelpPieceSize;
    TMD5Context md5;
    MD5Init(md5);
    char sfm[33] = {};
    uint64_t recordOffset = 0;
    uint32_t requestNumber = 0;
    uint64_t position = 0;
    char reply[kHelpReplyCapacity + 1];

    File file = File::OpenRead(LocalPath(fileName));
    const int64_t sizeRead = file.IsOpen() ? file.Size() : -1;
    if (sizeRead < 0 || !file.Seek(0)) {
      failure = THelpUploadOutcome::FileUnreadable;
      return PassEnd::Stop;
    }
    const uint64_t size = static_cast<uint64_t>(sizeRead);

    // The next piece is read and compressed into the compression area while
    // the service answers the current one; its body is built only once the
    // current piece is accepted, so the requests and their order stay the same.
    char piece[kHelpPieceSize];
    uint64_t readPosition = 0;
    struct {
      bool ready = false;
      bool readFailed = false;
      bool compressed = false;
      uint32_t count = 0;
      uint32_t n = 0;
    } next;
    const std::function<void()> prepare = [&] {
      if (next.ready || readPosition >= size)
        return;
      next = {};
      next.ready = true;
      const uint64_t left = size - readPosition;
      next.count = left < static_cast<uint64_t>(pieceSize) ? static_cast<uint32_t>(left)
                                                           : static_cast<uint32_t>(pieceSize);
      if (file.Read(piece, next.count) != next.count) {
        next.readFailed = true;
        return;
      }
      readPosition += next.count;
      next.n = static_cast<uint32_t>(packSize);
      next.compressed = gzipCompress(piece, next.count, pack, &next.n) == 1;
    };

    while (position < size) {
      if (callbacks.ProcessMessages)
        callbacks.ProcessMessages();
      if (Stopped())
        break;
      prepare();
      if (next.readFailed) {
        failure = THelpUploadOutcome::FileUnreadable;
        return PassEnd::Stop;
      }
      const uint32_t count = next.count;
      const uint32_t n = next.n;

      // Body: MD5 of the rest, "number,FS,", N, 0, the N compressed bytes.
      ++requestNumber;
      const std::string number = std::to_string(requestNumber);
      const int32_t t = static_cast<int32_t>(number.size()) + 2 + kDigestLength;
      // A failed compression (a partial stream, or a length that does not
      // leave room for the head in the work area) ends the upload.
      if (!next.compressed || n == 0 ||
          static_cast<int64_t>(n) > static_cast<int64_t>(workSize) - kDigestLength - t - kRecordHead) {
        failure = THelpUploadOutcome::CompressionFailed;
        return PassEnd::Stop;
      }
      char* text = work + kDigestLength;
      std::memcpy(text, number.data(), number.size());
      text[number.size()] = ',';
      std::memcpy(text + number.size() + 1, fs, kDigestLength);
      text[t - 1] = ',';
      char* record = work + kDigestLength + t;
      record[0] = static_cast<char>(n & 0xFF);
      record[1] = static_cast<char>((n >> 8) & 0xFF);
      record[2] = static_cast<char>((n >> 16) & 0xFF);
      record[3] = static_cast<char>((n >> 24) & 0xFF);
      record[4] = 0;
      std::memcpy(record + kRecordHead, pack, n);
      next.ready = false;
      const int32_t recordLength = static_cast<int32_t>(n) + kRecordHead;
      const int32_t bodyLength = kDigestLength + t + recordLength;
      MD5Buffer(work + kDigestLength, static_cast<uint32_t>(bodyLength - kDigestLength), work);

      const std::string offsetText = std::to_string(recordOffset);
      if (!SendPiece(bodyLength, offsetText.c_str(), static_cast<int32_t>(offsetText.size()), reply, prepare))
        return Stopped() ? PassEnd::Stop : PassEnd::Retry;
      recordOffset += static_cast<uint64_t>(recordLength);
      position += count;
      if (callbacks.Progress)
        callbacks.Progress(HelpUploadProgress(position, size));
      // The record is the body behind its text: fed as it stands.
      MD5Update(record, static_cast<uint32_t>(recordLength), md5, sfm, position >= size ? 1 : 0);
    }
    file.Close();
    if (Stopped())
      return PassEnd::Stop;

    std::string finish = url + "?intOpt=2&FS=";
    finish.append(fs, strnlen(fs, kDigestLength));
    finish += "&SFM=";
    finish.append(sfm, strnlen(sfm, kDigestLength));
    for (int32_t attempt = 1; attempt <= limits.FinishTries; ++attempt) {
      std::memset(reply, 0, sizeof reply);
      const int32_t n = SendHttpRequest(finish.data(), static_cast<int32_t>(finish.size()), nullptr, 0, reply,
                                        kHelpReplyCapacity, limits.FinishTimeoutSeconds, kHttpGet,
                                        HttpLimits(limits.FinishDeadlineMs, stop));
      if (n == 2 * kDigestLength) {
        if (!SameTextBuf(reply, fs, kDigestLength))
          return PassEnd::Retry;  // the service took another request: a new pass
        // The service has the request: sending it again would only make a
        // duplicate. A ticket that is not letters and digits is handed on as
        // sent, and the caller declines to record it.
        std::memcpy(ticket, reply + kDigestLength, kDigestLength);
        result = -1;
        return PassEnd::Finished;
      }
      if (attempt >= limits.FinishTries || Stopped())
        break;
      Pause();
      if (Stopped())
        return PassEnd::Stop;
    }
    return Stopped() ? PassEnd::Stop : PassEnd::Retry;
  }
};

}  // namespace

int32_t HelpUploadProgress(uint64_t position, uint64_t size)
{
  if (size == 0 || position >= size)
    return 100;
  // Exact: position * 100 fits 64 bits for any file this upload sends.
  const uint64_t scaled = position * 100;
  uint64_t whole = scaled / size;
  const uint64_t rest = scaled % size;
  if (rest * 2 > size || (rest * 2 == size && whole % 2 == 1))
    ++whole;
  return whole > 100 ? 100 : static_cast<int32_t>(whole);
}

THelpUploadOutcome UploadHelpFile(const std::string& fileName, const std::string& url, char* work, int32_t workSize,
                                  char* pack, int32_t packSize, const int32_t& running, int32_t& result, char* ticket,
                                  const THelpUploadCallbacks& callbacks, const THelpUploadLimits& limits)
{
  if (work == nullptr || pack == nullptr || ticket == nullptr || workSize < 1 || packSize < 1)
    return THelpUploadOutcome::GaveUp;
  Upload upload{fileName, url, work, workSize, pack, packSize, running, callbacks, limits};
  MD5File(LocalPath(fileName).c_str(), upload.fs);
  if (upload.fs[0] == 0)
    return THelpUploadOutcome::FileUnreadable;

  for (int32_t pass = 1; pass <= limits.Passes; ++pass) {
    if (upload.Stopped())
      return THelpUploadOutcome::Stopped;
    switch (upload.Pass(result, ticket)) {
      case PassEnd::Finished:
        if (callbacks.Progress)
          callbacks.Progress(100);
        return THelpUploadOutcome::Succeeded;
      case PassEnd::Stop:
        return upload.Stopped() ? THelpUploadOutcome::Stopped : upload.failure;
      case PassEnd::Retry:
        if (pass < limits.Passes) {
          upload.Pause();
        }
        break;
    }
  }
  return THelpUploadOutcome::GaveUp;
}

}  // namespace qv
