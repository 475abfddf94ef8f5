// The driver list query of the web service: the request address for one
// device and the reader of the reply's DriverItem elements.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace qv {

// One offered driver pack, its values as the list shows and the download
// workers use them.
struct TDriverItem {
  std::string DPRid;          // as sent
  std::string hwId;           // percent-decoded
  std::string DriverType;     // percent-decoded
  std::string Recommend;      // as sent
  std::string HaveMaxOSVer;   // as sent
  std::string Language;       // percent-decoded
  std::string ServerIP;       // percent-decoded: the download server's URL prefix
  std::string ClientSign;     // as sent
  std::string DriverTimeVer;  // "time version\r\n" per DriverTimeVer element
  std::string infFiles;       // "path+name\n" per infFiles element
};

// Reply buffer size and the capacity of one element value.
inline constexpr int32_t kDriverListReplySize = 10240;
inline constexpr int32_t kDriverItemValueSize = 2048;

// The request address: service base + "dldrivers.php?intOpt=1&hwId=" + the
// stored (already percent-encoded) hardware IDs, "%00", the compatible IDs,
// then the four version texts decoded and unencoded, and the bitness. When
// the request target would be longer than kHttpTargetMax, whole compatible
// IDs are left out from the end of their list until it fits (or none is
// left); the hardware IDs and the Windows facts are always kept.
std::string BuildDriverListUrl(const std::string& serviceBase, const std::string& hardwareIds,
                               const std::string& compatibleIds, const std::string& kernel32Ver,
                               const std::string& user32Ver, const std::string& kernel64Ver,
                               const std::string& user64Ver, int32_t osBits);

// 0: not a valid reply (it must be longer than 11 bytes and end with
// "</Document>", letters in any case); 1: valid, no item listed; 2: items
// read. An item ends at its closing tag or where the next item begins; one
// without its closing tag, or with a value that does not percent-decode, is
// left out and the others are read.
int32_t ReadDriverListReply(const char* reply, int32_t length, std::vector<TDriverItem>& items);

}  // namespace qv
