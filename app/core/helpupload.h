// The help upload: the help request file goes to the service's "help.php" in
// pieces of 4,096 bytes, each compressed into one record (4-byte length, a 0
// byte, one gzip stream) and POSTed with the MD5 of its body in front; the
// service echoes that MD5. The file name of each POST is the record's offset
// in the record stream. A finishing request with the file's MD5 (FS) and the
// record stream's MD5 (SFM) returns FS followed by the 32-character ticket.
// Runs on the main thread, inside the upload window's timer event; the
// window's messages go through while each request waits (the Stop below).
#pragma once
#include <cstdint>
#include <functional>
#include <string>

namespace qv {

inline constexpr int32_t kHelpUploadAreaSize = 8192;
inline constexpr int32_t kHelpPieceSize = 4096;
inline constexpr int32_t kHelpReplyCapacity = 2047;

// The window's side of an upload. Every member may be left empty.
struct THelpUploadCallbacks {
  // Lets the framework process pending messages (before each piece).
  std::function<void()> ProcessMessages;
  // The upload's progress, 0 to 100 (FProgress), after each piece and at the end.
  std::function<void(int32_t)> Progress;
  // A pause of `ms` between two tries; the window keeps processing messages
  // meanwhile. Empty: the thread sleeps.
  std::function<void(uint32_t ms)> Pause;
  // Asked every kHttpStopCheckMs while a request connects or waits for its
  // reply (the window lets its messages through there); true ends the
  // request and the upload, as the running flag going to 0 does.
  std::function<bool()> Stop;
};

// The upload runs on the window's thread, so every wait is bounded: each
// request by its idle timeout and its deadline, the upload by its tries and
// passes and by the go-on flag, which the window clears when it closes. The
// whole upload has no clock of its own: a large request on a slow service
// takes as long as its pieces do, and the user can still close the window.
struct THelpUploadLimits {
  int32_t PieceTries = 5;   // sends of one piece before the pass is given up
  int32_t FinishTries = 6;  // finishing requests of one pass
  int32_t Passes = 3;       // passes over the whole file before the upload gives up
  uint32_t PauseMs = 1000;  // between two tries
  int32_t PieceTimeoutSeconds = 60;
  int32_t FinishTimeoutSeconds = 180;
  int32_t PieceDeadlineMs = 20 * 1000;
  int32_t FinishDeadlineMs = 30 * 1000;
};

enum class THelpUploadOutcome {
  Succeeded,          // result -1, the ticket written
  Stopped,            // the running flag went to 0
  GaveUp,             // every pass failed within the limits
  FileUnreadable,     // the file could not be opened or read
  CompressionFailed,  // a piece did not compress into the work area
};

// Uploads `fileName` to `url`. `work` and `pack` are the work and
// compression areas (8,192 bytes each in the window); `running` is the
// window's go-on flag, read before each pass, each piece and each try, and
// while a request waits. On
// success writes the ticket (the 32 bytes as the service sent them) into
// `ticket` (64 bytes, zeroed by the caller) and sets `result` to -1; every
// other outcome leaves both alone. A finishing reply that names the file
// succeeds whatever its ticket holds: the service has the request, and the
// caller refuses to record a ticket that is not letters and digits.
// The window closes after any outcome: its caller reads only `result`.
THelpUploadOutcome UploadHelpFile(const std::string& fileName, const std::string& url, char* work, int32_t workSize,
                                  char* pack, int32_t packSize, const int32_t& running, int32_t& result, char* ticket,
                                  const THelpUploadCallbacks& callbacks,
                                  const THelpUploadLimits& limits = THelpUploadLimits());

// Progress after `position` of `size` bytes: the share times 100, rounded
// to the nearest whole number (halves to the even one), at most 100.
int32_t HelpUploadProgress(uint64_t position, uint64_t size);

}  // namespace qv
