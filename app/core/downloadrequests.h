// The download server's file requests: a file's name and MD5 ("intOpt=3")
// and its packed facts ("intOpt=4"), answered from the run-long caches of the
// download state where they can be, and the pieces of a packed file
// ("intOpt=5"); with the request form and the client settings that every
// download-server request shares.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "core/downloadstate.h"

namespace qv {

inline constexpr int32_t kInfoReplySize = 2048;
inline constexpr int32_t kPieceBufferSize = 4 * 1024 * 1024;
inline constexpr int32_t kNameFieldSize = 512;
inline constexpr int32_t kMd5FieldSize = 33;
// This many piece requests in a row without a piece end a file's download;
// as many tries in a row without a usable name and MD5, or packed facts, fail
// the file's job.
inline constexpr int32_t kPieceFailureLimit = 20;
// The least a download-server reply must bring on average after its first
// minute (kHttpFloorGraceMs); a slower one is given up as failed.
inline constexpr int32_t kDownloadFloorBytesPerSecond = 1024;

// ServerUrl + "?intOpt=" + intOpt + "&driverpackrid=" + DPRid +
// "&clientsign=" + ClientSign.
std::string RequestHead(const std::string& serverUrl, int32_t dprid, const std::string& clientSign, const char* intOpt);
// The same for the job of the download state.
std::string RequestHead(TDriverPackDownLoad& s, const char* intOpt);
// A GET to the download server into `reply`; the body length, 0 on failure.
// `stopped` ends it at once.
int32_t DownloadServerGet(const std::string& url, char* reply, int32_t capacity, int32_t timeoutSeconds,
                          std::function<bool()> stopped);
// True once the job is paused: the download workers' requests end then.
std::function<bool()> JobPaused(TDriverPackDownLoad& s);

// Name and MD5 of a file (Name: 512 zeroed bytes, Md5: 33 zeroed bytes),
// from the caches or the server. Takes StateLock for the caches only, not
// for the request; the caller holds no lock. Of two answers for one file the
// first cached stays.
void GetDriverFileInfo(TDriverPackDownLoad& s, int32_t FileNameRid, char* Name, int32_t FileMd5Rid, char* Md5);
// Packed MD5 (33 zeroed bytes) and packed size of a file, with StateLock as
// for GetDriverFileInfo.
void GetPackedFileInfo(TDriverPackDownLoad& s, const char* Md5, char* PackedMd5, uint32_t& PackedSize);
// Whether the outputs of GetDriverFileInfo can be used: a name, and an MD5
// of 32 characters.
bool FileFactsUsable(const char* Name, const char* Md5);
// Whether the outputs of GetPackedFileInfo can be used: a packed MD5 of 32
// characters and a size above 0.
bool PackedFactsUsable(const char* PackedMd5, uint32_t PackedSize);
// Appends verified pieces to the partial file until the server sends the
// end or PauseFlag is set. Every request that brings no piece (no answer, a
// short body, a piece that misses its MD5 or holds no data, a reply of
// another kind) waits the workers' wait; kPieceFailureLimit of them in a row
// give up. True when the end came; false when it gave up, was paused, or the
// partial file could not be opened or written. Runs without StateLock.
bool DownloadPackedFile(TDriverPackDownLoad& s, const std::string& PartialPath, int32_t FileMd5Rid, int32_t FileNameRid,
                        char* Buffer, int32_t Capacity, uint32_t PackedSize, int32_t SlotNumber,
                        const std::string& FileName);
// The progress text of a piece download: "[" + percent (".00", with the
// user's decimal separator) + "%] " + held + "/" + size; fraction gets
// held / size capped at 1.
std::string PieceProgressText(uint32_t held, uint32_t packedSize, double& fraction);

}  // namespace qv
