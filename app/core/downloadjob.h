// The driver-pack download road: the preparing worker that asks the download
// server for a pack's file list and waits until the pack is ready, and the
// six download workers that fetch (through the request routines of
// core/downloadrequests.h), verify, expand and install the pack. All share
// the download state (core/downloadstate.h).
#pragma once
#include <cstdint>
#include <string>

#include "core/downloadstate.h"
#include "core/types.h"

namespace qv {

// Download-server replies (the file requests' are in core/downloadrequests.h).
inline constexpr int32_t kFileListReplySize = 2 * 1024 * 1024;
inline constexpr int32_t kListExpandSize = 4 * 1024 * 1024;
inline constexpr int32_t kDownloadWorkerCount = 6;
// More unexpected ready-poll replies than this fail the preparation.
inline constexpr int32_t kReadyPollOtherLimit = 20;
// Downloads of a packed file from its start before a file that never
// verifies fails the job.
inline constexpr int32_t kPackedFileAttempts = 3;

// Step texts of the installation.
extern const char* const kStepDownloading;
extern const char* const kStepInstalling;
extern const char* const kStepInstalled;
extern const char* const kStepInstallFailed;

// The program's paths are written with backslashes; elsewhere (native test
// runs) they are turned into the local form before a file is touched.
std::string LocalPath(const std::string& path);

// A folder text or INF entry sent by the server, relative to the pack folder:
// no drive or stream colon, no control bytes, no "..", no component of dots
// and blanks only, no empty component inside the path, no device name (CON,
// NUL, COM1, AUX.inf, "nul . " and the like).
bool IsSafePackRelativePath(const std::string& text);
// A file name sent by the server: one path component that IsSafePackRelativePath
// accepts and that holds no separator.
bool IsSafePackFileName(const std::string& name);
// The pack folder root joined with a relative text; a separator is put in
// between when the text does not start with one, so nothing lands beside the
// pack folder. An empty text gives the root itself; a text that
// IsSafePackRelativePath refuses gives an empty result. A file goes to
// JoinPackPath(root, folder + name): a name under the empty folder (file lines
// before any folder line) lies in the pack folder itself.
std::string JoinPackPath(const std::string& root, const std::string& relative);
// A download-server address that can go into a request line as it is: any
// URL the client reads (a scheme or none, a host, a port of 1 to 65535, a
// path or none, a query) in printable ASCII without blanks, and with no user
// part ("@") before the host.
bool IsPackServerUrl(const std::string& url);
// A job token: 32 hexadecimal digits.
bool IsPackClientSign(const std::string& sign);
// The IDs of a scan slot that holds a percent-encoded multi-string (each ID
// followed by "%00"), in order; none when the text does not decode.
TStringList DeviceIdsOfSlot(const std::string& encoded);
// Reads the list text of a pack into empty lists: one entry per file line
// (FileMd5Rid, a comma, FileNameRid, a comma, the folder text) and each
// FileMd5Rid once, in order of first appearance. A file line holds two
// numbers from 1 to 2147483647 (blanks and tabs around each may stand, and
// so may leading zeros; further fields are ignored); they are kept in plain
// decimal. A file under a folder text that IsSafePackRelativePath refuses is
// kept, so that its job fails rather than install the pack without it. True
// when a file line was taken; false, with both lists empty, for a list
// without file lines or with a file line that does not hold two such
// numbers.
bool ReadPackFileList(const std::string& text, TStringList& entries, TStringList& md5Rids);
// gAppPath + "tmp\" + DPRid.
std::string PackFolderRoot(TDriverPackDownLoad& s);

// The preparing worker of one job. The constructor stores the job in the
// download state (EConvertError for a DPRid that is not an integer; then no
// thread starts; a job that StorePackJob refuses sets SignState to 2) and
// starts the thread unless asked to suspend; the state
// holds the thread (the outcome is SignState) and joins it once it has
// ended, at the next job or at shut-down.
class TThreadCreateClientSign {
 public:
  TThreadCreateClientSign(TDriverPackDownLoad& s, const char* ServerUrl, const char* DPRid, const char* ClientSign,
                          const char* InfText, const char* HwId, const TStringList& DeviceIds, bool CreateSuspended);
  // The preparation itself, on the calling thread.
  static void Execute(TDriverPackDownLoad& s);
};

// One download worker: the constructor starts its thread, held by the state,
// unless asked to suspend (then Execute may be run by the caller).
class TThreadDownLoadDriverFile {
 public:
  // staggerMs: the worker in slot N waits (N - 1) x staggerMs before its
  // first wake-up, so that the workers' wake-ups are spread.
  TThreadDownLoadDriverFile(TDriverPackDownLoad& s, bool CreateSuspended, int32_t staggerMs = 0);
  static void Execute(TDriverPackDownLoad& s, int32_t staggerMs = 0);
};

// Start-up: `count` workers (at most six) whose wake-ups fall waitMs apart;
// returns at once.
void StartDownloadWorkerThreads(TDriverPackDownLoad& s, int32_t count, int32_t waitMs = 100);
// After StopDownloadWorkers: joins the worker threads and the preparing
// ones (a preparing worker gives up at its next check).
void JoinDownloadWorkerThreads(TDriverPackDownLoad& s);
// Preparing workers still running.
int32_t PreparingWorkerCount(TDriverPackDownLoad& s);
// Worker threads started and not yet joined.
int32_t DownloadWorkerThreadsHeld(TDriverPackDownLoad& s);

}  // namespace qv
