// The state a driver-pack job shares between the driver-selection window,
// the preparing worker and the six download workers.
//
// The flags and counters that are read without StateLock are atomics. The
// worker and job counters (ThreadCount, ActiveCount, NextFileIndex) are
// guarded by StateLock. The progress slots are written by the workers and
// read by the window's timer; SlotLock (held only for the copy) keeps a text
// from tearing, so StateLock, which an installation holds for long, is never
// needed to show progress.
//
// The record owns the threads that work on it: the program's one is
// gDriverPackDownLoad, handed down by the program body; a test makes its own.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/types.h"

namespace qv {

inline constexpr int32_t kDownloadSlotCount = 7;  // six workers and the step line
inline constexpr int32_t kSlotFileNameSize = 1024;
inline constexpr int32_t kSlotStatusSize = 2048;
inline constexpr int32_t kHwIdBufSize = 1024;
inline constexpr int32_t kStepSlot = 6;

struct TDriverPackDownLoad {
  TDriverPackDownLoad() = default;
  TDriverPackDownLoad(const TDriverPackDownLoad&) = delete;
  TDriverPackDownLoad& operator=(const TDriverPackDownLoad&) = delete;
  // Stops and joins the threads still working on it.
  ~TDriverPackDownLoad();

  int32_t ThreadCount = 0;  // under StateLock
  std::atomic<int32_t> TerminateFlag{0};
  int32_t ActiveCount = 0;  // under StateLock
  std::atomic<int32_t> PauseFlag{1};
  std::atomic<int32_t> SignState{0};  // 0 preparing, 1 ready, 2 failed
  std::atomic<int32_t> TotalFiles{0};
  std::atomic<int32_t> DoneFiles{0};
  // Under StateLock, as are the work lists, the job fields, InfList and
  // HwIdBuf when a job is stored or published (the workers read the lists
  // and job fields during a pass, when no job can be stored).
  int32_t NextFileIndex = 0;
  TStringList FileMd5RidList;
  TStringList FileEntryList;
  TStringList NameCache;
  TStringList Md5Cache;
  TStringList PackCache;
  TStringList InfList;
  char HwIdBuf[kHwIdBufSize] = {};
  // The chosen device's hardware and compatible IDs: the installation takes
  // only a HwIdBuf that is one of them.
  TStringList DeviceIdList;
  std::mutex StateLock;
  int32_t SlotCount = 0;
  int32_t SlotFileNameSize = 0;
  int32_t SlotStatusSize = 0;
  std::unique_ptr<char[]> SlotFileName[kDownloadSlotCount];
  std::unique_ptr<char[]> SlotStatus[kDownloadSlotCount];
  std::atomic<double> SlotFraction[kDownloadSlotCount] = {};
  std::atomic<int32_t> InstallState{0};  // 0 idle, 1 installing, 2 finished
  // Under StateLock: a file of the current job could not be fetched or
  // expanded, so the job ended without installing.
  bool JobFailed = false;
  uintptr_t MainWindowHandle = 0;
  // The job.
  std::string ServerUrl;
  int32_t DPRid = 0;
  std::string ClientSign;

  // Guards the slot texts for the length of one copy.
  std::mutex SlotLock;

  // How long the workers sleep between turns and retries (tests shorten it).
  std::atomic<int32_t> WakeMilliseconds{1000};
  // Posts WM_DRIVERINSTALLED to MainWindowHandle; the main window sets it
  // before the workers start. Called by the installing worker.
  std::function<void(uintptr_t)> PostDriverInstalled;
  // Preparing workers that have not ended yet.
  std::atomic<int32_t> PreparingCount{0};
  // Moved on under StateLock: the number of the job a preparing worker may
  // publish. A new job and an abandoned preparation move it on, so a worker
  // that outlives its job touches nothing shared; its requests read it
  // without the lock to learn that they may give up.
  std::atomic<uint32_t> JobGeneration{0};
  // How long the ready poll goes on before the preparation fails (tests
  // shorten it).
  std::atomic<int32_t> ReadyPollLimitMilliseconds{10 * 60 * 1000};
  // How many download workers the main window starts (a window that is not
  // meant to download starts none).
  int32_t StartUpWorkers = 6;

  // The workers' and the ready poll's waits end early at shut-down.
  std::mutex WakeLock;
  std::condition_variable WakeSignal;

  // The threads, joined at shut-down (preparing ones also once finished,
  // when the next job starts).
  struct TPreparingThread {
    std::thread Thread;
    std::atomic<bool> Finished{false};
  };
  std::mutex ThreadsLock;
  std::vector<std::thread> WorkerThreads;
  std::list<TPreparingThread> PreparingThreads;
};

// The program's one download record.
extern TDriverPackDownLoad gDriverPackDownLoad;

// Start-up set-up: the lists empty, counters and flags at their first values
// (PauseFlag 1), and the seven slots allocated and zero-filled.
void SetupDownloadState(TDriverPackDownLoad& s, uintptr_t mainWindowHandle);

// A slot text: the whole slot zero-filled, then the text copied to its start
// (cut so that a NUL always follows it). Out-of-range slots are ignored.
void WriteSlotFileName(TDriverPackDownLoad& s, int32_t slot, const std::string& text);
void WriteSlotStatus(TDriverPackDownLoad& s, int32_t slot, const std::string& text);
// A slot's share done; out-of-range slots are ignored.
void WriteSlotFraction(TDriverPackDownLoad& s, int32_t slot, double value);
// The slot's text up to its first NUL; empty before the set-up.
std::string ReadSlotFileName(TDriverPackDownLoad& s, int32_t slot);
std::string ReadSlotStatus(TDriverPackDownLoad& s, int32_t slot);
// Zero-fills every slot's name and status texts and sets its fraction to 0.
void ClearDownloadSlots(TDriverPackDownLoad& s);

// ActiveCount, read under StateLock.
int32_t DownloadActiveCount(TDriverPackDownLoad& s);
// ThreadCount, read under StateLock.
int32_t DownloadThreadCount(TDriverPackDownLoad& s);
// Shut-down: the workers leave their loops and give up their retries; their
// waits end at once.
void StopDownloadWorkers(TDriverPackDownLoad& s);
// The workers' wait between turns and retries: WakeMilliseconds, or less when
// shut-down comes first.
void WaitForWake(TDriverPackDownLoad& s);
// Waits `ms`, or less when shut-down comes first.
void WaitUnlessStopped(TDriverPackDownLoad& s, int32_t ms);

// The job as the preparing worker gets it.
struct TPackJob {
  std::string ServerUrl;
  int32_t DPRid = 0;
  std::string ClientSign;
  uint32_t Generation = 0;
};

// Starts a job for the chosen pack: stores the server address, the pack
// identifier (EConvertError when it is not an integer; then nothing else is
// stored and no worker starts), the token, the INF paths (one per LF), the
// hardware ID and the chosen device's IDs, and starts the preparing worker.
// The caller sets SignState to 0 first and waits until it leaves 0. A job
// starts only while PauseFlag is 1 and ActiveCount is 0, and only with a
// server address and token that IsPackServerUrl and IsPackClientSign accept:
// otherwise nothing is stored and SignState becomes 2.
void StartPackPreparation(TDriverPackDownLoad& s, const std::string& serverUrl, const std::string& dprid,
                          const std::string& clientSign, const std::string& infFiles, const std::string& hwId,
                          const TStringList& deviceIds);
// The job part of StartPackPreparation without starting a worker, under
// StateLock; false (nothing stored) while a job's workers may still run or
// when the address or token is refused.
bool StorePackJob(TDriverPackDownLoad& s, const std::string& serverUrl, const std::string& dprid,
                  const std::string& clientSign, const std::string& infFiles, const std::string& hwId,
                  const TStringList& deviceIds, TPackJob* job = nullptr);
// Gives up the preparation of the current job: its worker publishes nothing,
// and SignState becomes 2 when it was still 0.
void AbandonPackPreparation(TDriverPackDownLoad& s);
// Whether a preparing worker of job `generation` may still publish.
bool PackJobIsCurrent(TDriverPackDownLoad& s, uint32_t generation);

}  // namespace qv
