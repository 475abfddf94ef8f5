// Helpers for the download-road tests: a device platform whose driver
// installation succeeds only for chosen INF files, and file helpers.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "devices_fake.h"
#include "platform/devices.h"

namespace qv::test {

// Forwards everything to a FakeDevices but answers the driver installation
// itself: success for an INF path that ends with one of SucceedFor.
class InstallDevices final : public platform::Devices {
 public:
  std::vector<std::string> SucceedFor;
  // INF paths handed to the installation, in call order.
  std::vector<std::string> Calls() const;
  std::vector<std::string> HardwareIds() const;

  long GetClassDevs(const platform::Guid* g, const char* e, uint32_t f, platform::DevInfoList* l) override;
  long EnumDeviceInfo(platform::DevInfoList l, uint32_t i, platform::DevInfoData* d) override;
  long DestroyDeviceInfoList(platform::DevInfoList l) override;
  long GetDeviceRegistryProperty(platform::DevInfoList l, const platform::DevInfoData& d, uint32_t p, uint32_t* t,
                                 uint8_t* b, uint32_t s, uint32_t* r) override;
  long GetDeviceInstanceId(platform::DevInfoList l, const platform::DevInfoData& d, char* b, uint32_t s,
                           uint32_t* r) override;
  long GetClassDescription(const platform::Guid& g, char* b, uint32_t s, uint32_t* r) override;
  long LoadClassIcon(const platform::Guid& g, platform::IconHandle* i, int32_t* m) override;
  void DestroyIcon(platform::IconHandle i) override;
  long BuildDriverInfoList(platform::DevInfoList l, const platform::DevInfoData& d, uint32_t t) override;
  long EnumDriverInfo(platform::DevInfoList l, const platform::DevInfoData& d, uint32_t t, uint32_t i,
                      platform::DriverInfo* v) override;
  long GetDriverInfoDetail(platform::DevInfoList l, const platform::DevInfoData& d, const platform::DriverInfo& v,
                           uint8_t* b, uint32_t s, uint32_t* r, platform::DriverInfoDetail* x) override;
  long GetInfDriverStoreLocation(void* f, const char* n, char* b, uint32_t s, uint32_t* r) override;
  int32_t FormatShortDate(uint64_t t, char* b, int32_t s) override;
  long CallClassInstaller(uint32_t f, platform::DevInfoList l, const platform::DevInfoData& d) override;
  long UpdateDriverForPlugAndPlayDevices(const char* hardwareId, const char* fullInfPath, uint32_t flags,
                                         bool* rebootRequired) override;

 private:
  FakeDevices inner_;
  mutable std::mutex lock_;
  std::vector<std::string> calls_;
  std::vector<std::string> hwIds_;
};

// Bytes that gzip does not shrink much (a fixed pseudo-random sequence).
std::string Noise(size_t n, uint32_t seed);
// Whole file, or empty when it cannot be read.
std::string ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::string& bytes);
// Creates the folder and its missing parents ("/" separated).
void MakeFolders(const std::string& path);
// Every regular file below root, as paths relative to it, sorted.
std::vector<std::string> ListFiles(const std::string& root);

}  // namespace qv::test
