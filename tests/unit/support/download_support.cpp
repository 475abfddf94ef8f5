/*
 * Supports the download-path tests. InstallDevices passes every platform call except driver
 * installation unchanged to its own FakeDevices. It answers installation itself: each INF path and
 * hardware ID is recorded under a mutex, and the result depends on how the INF path ends. The free
 * functions make repeatable filler bytes and read, write, create and list real files and folders.
 */
#include "download_support.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>


namespace qv::test {

// The copy is made while the lock is held, so a caller gets a consistent snapshot even while
// installations are being recorded.
std::vector<std::string> InstallDevices::Calls() const
{
  std::lock_guard<std::mutex> hold(lock_);
  return calls_;
}

// Runs parallel to Calls(): entry i is the hardware ID passed in the same call as Calls()[i], and
// a null ID is recorded as an empty string.
std::vector<std::string> InstallDevices::HardwareIds() const
{
  std::lock_guard<std::mutex> hold(lock_);
  return hwIds_;
}

// This and the forwarders below hand each call to inner_ unchanged, so FakeDevices' behaviour and
// counters apply to it; none of them take the lock.
long InstallDevices::GetClassDevs(const platform::Guid* g, const char* e, uint32_t f, platform::DevInfoList* l)
{
  return inner_.GetClassDevs(g, e, f, l);
}
long InstallDevices::EnumDeviceInfo(platform::DevInfoList l, uint32_t i, platform::DevInfoData* d)
{
  return inner_.EnumDeviceInfo(l, i, d);
}
long InstallDevices::DestroyDeviceInfoList(platform::DevInfoList l)
{
  return inner_.DestroyDeviceInfoList(l);
}
long InstallDevices::GetDeviceRegistryProperty(platform::DevInfoList l, const platform::DevInfoData& d, uint32_t p,
                                               uint32_t* t, uint8_t* b, uint32_t s, uint32_t* r)
{
  return inner_.GetDeviceRegistryProperty(l, d, p, t, b, s, r);
}
long InstallDevices::GetDeviceInstanceId(platform::DevInfoList l, const platform::DevInfoData& d, char* b, uint32_t s,
                                         uint32_t* r)
{
  return inner_.GetDeviceInstanceId(l, d, b, s, r);
}
long InstallDevices::GetClassDescription(const platform::Guid& g, char* b, uint32_t s, uint32_t* r)
{
  return inner_.GetClassDescription(g, b, s, r);
}
long InstallDevices::LoadClassIcon(const platform::Guid& g, platform::IconHandle* i, int32_t* m)
{
  return inner_.LoadClassIcon(g, i, m);
}
void InstallDevices::DestroyIcon(platform::IconHandle i)
{
  inner_.DestroyIcon(i);
}
long InstallDevices::BuildDriverInfoList(platform::DevInfoList l, const platform::DevInfoData& d, uint32_t t)
{
  return inner_.BuildDriverInfoList(l, d, t);
}
long InstallDevices::EnumDriverInfo(platform::DevInfoList l, const platform::DevInfoData& d, uint32_t t, uint32_t i,
                                    platform::DriverInfo* v)
{
  return inner_.EnumDriverInfo(l, d, t, i, v);
}
long InstallDevices::GetDriverInfoDetail(platform::DevInfoList l, const platform::DevInfoData& d,
                                         const platform::DriverInfo& v, uint8_t* b, uint32_t s, uint32_t* r,
                                         platform::DriverInfoDetail* x)
{
  return inner_.GetDriverInfoDetail(l, d, v, b, s, r, x);
}
long InstallDevices::GetInfDriverStoreLocation(void* f, const char* n, char* b, uint32_t s, uint32_t* r)
{
  return inner_.GetInfDriverStoreLocation(f, n, b, s, r);
}
int32_t InstallDevices::FormatShortDate(uint64_t t, char* b, int32_t s)
{
  return inner_.FormatShortDate(t, b, s);
}
long InstallDevices::CallClassInstaller(uint32_t f, platform::DevInfoList l, const platform::DevInfoData& d)
{
  return inner_.CallClassInstaller(f, l, d);
}

// The flags are ignored. Both strings are recorded inside one lock, so the two logs stay aligned
// index by index.
long InstallDevices::UpdateDriverForPlugAndPlayDevices(const char* hardwareId, const char* fullInfPath, uint32_t,
                                                       bool* rebootRequired)
{
  const std::string inf = fullInfPath ? fullInfPath : "";
  {
    std::lock_guard<std::mutex> hold(lock_);
    calls_.push_back(inf);
    hwIds_.push_back(hardwareId ? hardwareId : "");
  }
  // Set on every call, whether the installation then succeeds or fails.
  if (rebootRequired) *rebootRequired = true;
  // The match is a case-sensitive suffix test. With SucceedFor {"b.inf"}, both "C:\\d\\b.inf" and
  // "C:\\d\\ab.inf" succeed, but "C:\\d\\B.INF" does not.
  for (const std::string& end : SucceedFor)
    if (inf.size() >= end.size() && inf.compare(inf.size() - end.size(), end.size(), end) == 0) return 0;
  return 2;  // ERROR_FILE_NOT_FOUND
}

// Each byte is the top 8 bits of the seed after one update step, so the same n and seed always
// give the same bytes; n of 0 gives an empty string.
std::string Noise(size_t n, uint32_t seed)
{
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    s[i] = static_cast<char>(seed >> 24);
  }
  return s;
}

std::string ReadFileBytes(const std::string& path)
{
  // Binary mode prevents newline translation. If the open fails, the stream is bad and the
  // iterator range is empty, which gives "".
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::string& path, const std::string& bytes)
{
  // trunc replaces any existing content; open and write failures are not reported.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void MakeFolders(const std::string& path)
{
  std::error_code ec;
  // The error_code overload keeps an existing folder or a failure silent instead of throwing.
  std::filesystem::create_directories(path, ec);
}

std::vector<std::string> ListFiles(const std::string& root)
{
  std::vector<std::string> files;
  std::error_code ec;
  // An iteration error stops the loop and returns the files found so far, so a missing root gives
  // an empty list.
  for (std::filesystem::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file()) files.push_back(std::filesystem::relative(it->path(), root).string());
  // Sorting makes the result independent of the order the file system returns entries in.
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace qv::test
