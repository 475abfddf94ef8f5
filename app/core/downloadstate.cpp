/*
 * The shared download state: one global instance, per-slot text buffers that workers write and the
 * window reads under SlotLock, the stop and wake-up signalling that every worker wait hangs on,
 * and the storing of a job under StateLock. SetupDownloadState must run first. It allocates the
 * slot buffers, so slot writes and reads before it find no buffer and do nothing, and it leaves
 * PauseFlag at 1. StorePackJob takes a job only while paused with no active worker. Storing or
 * abandoning a job bumps JobGeneration, which PackJobIsCurrent compares against.
 */
#include "core/downloadstate.h"

#include <chrono>
#include <cstring>

#include "core/downloadjob.h"
#include "core/strtools.h"
#include "core/systools.h"

namespace qv {

TDriverPackDownLoad gDriverPackDownLoad;

// Workers are stopped before they are joined, so the join does not wait on workers that are still
// looping and waking.
TDriverPackDownLoad::~TDriverPackDownLoad()
{
  StopDownloadWorkers(*this);
  JoinDownloadWorkerThreads(*this);
}

namespace {

// Clears the whole buffer, then copies at most size - 1 bytes, so the text always stays
// zero-terminated. For example, size 8 and a 10-byte text keep 7 bytes and a terminator. An index
// outside 0 to kDownloadSlotCount - 1, or an unallocated buffer, is ignored.
void WriteSlot(TDriverPackDownLoad& s, std::unique_ptr<char[]>* slots, int32_t size, int32_t slot, const std::string& text)
{
  if (slot < 0 || slot >= kDownloadSlotCount) return;
  std::lock_guard<std::mutex> hold(s.SlotLock);
  char* p = slots[slot].get();
  if (!p || size <= 0) return;
  std::memset(p, 0, static_cast<size_t>(size));
  size_t n = text.size() < static_cast<size_t>(size) ? text.size() : static_cast<size_t>(size) - 1;
  std::memcpy(p, text.data(), n);
}

// The copy is made under SlotLock, so a reader never sees a text that WriteSlot has half written.
// strnlen keeps the read within the buffer even without a terminator.
std::string ReadSlot(TDriverPackDownLoad& s, const std::unique_ptr<char[]>* slots, int32_t size, int32_t slot)
{
  if (slot < 0 || slot >= kDownloadSlotCount) return std::string();
  std::lock_guard<std::mutex> hold(s.SlotLock);
  const char* p = slots[slot].get();
  if (!p || size <= 0) return std::string();
  return std::string(p, strnlen(p, static_cast<size_t>(size)));
}

}  // namespace

void SetupDownloadState(TDriverPackDownLoad& s, uintptr_t mainWindowHandle)
{
  std::lock_guard<std::mutex> state(s.StateLock);
  s.MainWindowHandle = mainWindowHandle;
  s.NextFileIndex = 0;
  s.FileMd5RidList.clear();
  s.FileEntryList.clear();
  s.NameCache.clear();
  s.Md5Cache.clear();
  s.PackCache.clear();
  s.InfList.clear();
  s.DeviceIdList.clear();
  s.TotalFiles = 0;
  s.DoneFiles = 0;
  s.SignState = 0;
  s.ThreadCount = 0;
  s.TerminateFlag = 0;
  s.ActiveCount = 0;
  // Paused, with no active worker, is the only state in which StorePackJob accepts a job.
  s.PauseFlag = 1;
  // StateLock is a ready mutex from construction; there is nothing to
  // initialise and no thread uses it yet.
  s.InstallState = 0;
  s.JobGeneration = 0;
  s.SlotFileNameSize = kSlotFileNameSize;
  s.SlotStatusSize = kSlotStatusSize;
  s.SlotCount = kDownloadSlotCount;
  // SlotLock is taken while StateLock is still held, so both stay locked for the buffer
  // allocation.
  std::lock_guard<std::mutex> hold(s.SlotLock);
  for (int32_t i = 0; i < s.SlotCount; ++i) {
    s.SlotFileName[i] = std::make_unique<char[]>(static_cast<size_t>(s.SlotFileNameSize));
    s.SlotStatus[i] = std::make_unique<char[]>(static_cast<size_t>(s.SlotStatusSize));
    s.SlotFraction[i] = 0.0;
  }
}

void WriteSlotFileName(TDriverPackDownLoad& s, int32_t slot, const std::string& text)
{
  WriteSlot(s, s.SlotFileName, s.SlotFileNameSize, slot, text);
}

void WriteSlotStatus(TDriverPackDownLoad& s, int32_t slot, const std::string& text)
{
  WriteSlot(s, s.SlotStatus, s.SlotStatusSize, slot, text);
}

void WriteSlotFraction(TDriverPackDownLoad& s, int32_t slot, double value)
{
  if (slot >= 0 && slot < kDownloadSlotCount)
    s.SlotFraction[slot] = value;
}

std::string ReadSlotFileName(TDriverPackDownLoad& s, int32_t slot)
{
  return ReadSlot(s, s.SlotFileName, s.SlotFileNameSize, slot);
}

std::string ReadSlotStatus(TDriverPackDownLoad& s, int32_t slot)
{
  return ReadSlot(s, s.SlotStatus, s.SlotStatusSize, slot);
}

void ClearDownloadSlots(TDriverPackDownLoad& s)
{
  std::lock_guard<std::mutex> hold(s.SlotLock);
  for (int32_t i = 0; i < s.SlotCount && i < kDownloadSlotCount; ++i) {
    if (s.SlotFileName[i]) std::memset(s.SlotFileName[i].get(), 0, static_cast<size_t>(s.SlotFileNameSize));
    if (s.SlotStatus[i]) std::memset(s.SlotStatus[i].get(), 0, static_cast<size_t>(s.SlotStatusSize));
    s.SlotFraction[i] = 0.0;
  }
}

int32_t DownloadActiveCount(TDriverPackDownLoad& s)
{
  std::lock_guard<std::mutex> hold(s.StateLock);
  return s.ActiveCount;
}

int32_t DownloadThreadCount(TDriverPackDownLoad& s)
{
  std::lock_guard<std::mutex> hold(s.StateLock);
  return s.ThreadCount;
}

void StopDownloadWorkers(TDriverPackDownLoad& s)
{
  // PauseFlag goes first, so requests built on JobPaused end at once, before the waiting workers
  // are woken.
  s.PauseFlag = 1;
  {
    // Set under WakeLock so that a worker between its check and its wait
    // cannot miss the wake-up.
    std::lock_guard<std::mutex> hold(s.WakeLock);
    s.TerminateFlag = 1;
  }
  s.WakeSignal.notify_all();
}

void WaitUnlessStopped(TDriverPackDownLoad& s, int32_t ms)
{
  std::unique_lock<std::mutex> hold(s.WakeLock);
  // The predicate is checked before waiting, so an already set TerminateFlag returns at once.
  // Otherwise the wait lasts at most ms milliseconds.
  s.WakeSignal.wait_for(hold, std::chrono::milliseconds(ms), [&s] { return s.TerminateFlag.load() != 0; });
}

void WaitForWake(TDriverPackDownLoad& s)
{
  WaitUnlessStopped(s, s.WakeMilliseconds.load());
}

void StartPackPreparation(TDriverPackDownLoad& s, const std::string& serverUrl, const std::string& dprid,
                          const std::string& clientSign, const std::string& infFiles, const std::string& hwId,
                          const TStringList& deviceIds)
{
  TThreadCreateClientSign(s, serverUrl.c_str(), dprid.c_str(), clientSign.c_str(), infFiles.c_str(), hwId.c_str(),
                          deviceIds, false);
}

bool StorePackJob(TDriverPackDownLoad& s, const std::string& serverUrl, const std::string& dprid,
                  const std::string& clientSign, const std::string& infFiles, const std::string& hwId,
                  const TStringList& deviceIds, TPackJob* job)
{
  // A DPRid that is not an integer throws here, before any field is stored or the lock is taken.
  const int32_t id = StrToInt32(dprid);
  // Both go into every request line as they are: a blank or a line break
  // in them would end the line or add one.
  if (!IsPackServerUrl(serverUrl) || !IsPackClientSign(clientSign)) return false;
  TStringList infList;
  SplitToStrings(infFiles, '\n', infList);
  std::lock_guard<std::mutex> hold(s.StateLock);
  // The workers read the job fields during a pass without the lock.
  if (s.PauseFlag != 1 || s.ActiveCount != 0) return false;
  s.ServerUrl = serverUrl;
  s.DPRid = id;
  s.ClientSign = clientSign;
  s.InfList.swap(infList);
  // The installation reads a terminated hardware ID: a longer one is cut.
  std::memset(s.HwIdBuf, 0, sizeof(s.HwIdBuf));
  size_t n = hwId.size() < sizeof(s.HwIdBuf) ? hwId.size() : sizeof(s.HwIdBuf) - 1;
  std::memcpy(s.HwIdBuf, hwId.data(), n);
  s.DeviceIdList = deviceIds;
  s.InstallState = 0;
  // Anyone still holding the previous generation number now finds its job no longer current
  // through PackJobIsCurrent.
  ++s.JobGeneration;
  if (job) {
    job->ServerUrl = s.ServerUrl;
    job->DPRid = s.DPRid;
    job->ClientSign = s.ClientSign;
    job->Generation = s.JobGeneration;
  }
  return true;
}

void AbandonPackPreparation(TDriverPackDownLoad& s)
{
  std::lock_guard<std::mutex> hold(s.StateLock);
  ++s.JobGeneration;
  int32_t preparing = 0;
  // Only a preparation still running (SignState 0) is marked failed (2). An outcome already
  // reached, 1 or 2, is left as it is.
  s.SignState.compare_exchange_strong(preparing, 2);
}

bool PackJobIsCurrent(TDriverPackDownLoad& s, uint32_t generation)
{
  return s.JobGeneration == generation;
}

}  // namespace qv
