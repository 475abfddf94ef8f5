// A device scan of 1,000 devices through the fake device platform, and the
// same scan with the whole 2 MiB property buffer and 3 MiB text buffer
// cleared before every property read (what the scan no longer does).
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/devicescan.h"
#include "platform/platform.h"
// The benchmark binary does not link the test support library; the fake is
// compiled in here.
#include "support/devices_fake.h"

namespace {

using qv::test::Dword;
using qv::test::FakeDevice;
using qv::test::FakeDevices;
using qv::test::FakeDriver;
using qv::test::MultiSz;
using qv::test::Sz;

// The scan must record exactly this many devices, or RunScans reports an error.
constexpr int kDevices = 1000;
constexpr int kClasses = 24;

std::string ClassGuidText(int c)
{
  char text[64];
  // The class GUIDs differ only in the first field: c = 3 gives
  // {4d36e963-e325-11ce-bfc1-08002be10318}.
  std::snprintf(text, sizeof text, "{%08x-e325-11ce-bfc1-08002be10318}", 0x4d36e960 + c);
  return text;
}

// Devices shaped like a desktop's: properties of every kind, a third with
// compatible drivers, a class description per class.
FakeDevices& Machine()
{
  // Built once on the heap and never freed; every benchmark and the ClearingDevices wrapper share
  // this one instance.
  static FakeDevices* fake = [] {
    auto* f = new FakeDevices;
    for (int c = 0; c < kClasses; ++c)
      f->SetClassDescription(qv::test::ParseGuid(ClassGuidText(c)), "Device class number " + std::to_string(c));
    for (int i = 0; i < kDevices; ++i) {
      // Classes repeat every 24 devices, so device 25 falls in class 1 alongside device 1.
      const int c = i % kClasses;
      const std::string n = std::to_string(i);
      FakeDevice d;
      d.ClassGuid = qv::test::ParseGuid(ClassGuidText(c));
      d.MiniIconIndex = c % 17;
      auto& p = d.Properties;
      p[qv::platform::kSpdrpDeviceDesc] = Sz("Standard device number " + n);
      // Only odd-numbered devices get a friendly name, so half the reads of this property find
      // nothing.
      if (i % 2)
        p[qv::platform::kSpdrpFriendlyName] = Sz("Friendly device " + n);
      p[qv::platform::kSpdrpHardwareId] =
          MultiSz({"PCI\\VEN_8086&DEV_" + n + "&SUBSYS_00000000&REV_01", "PCI\\VEN_8086&DEV_" + n});
      p[qv::platform::kSpdrpCompatibleIds] = MultiSz({"PCI\\VEN_8086", "PCI\\CC_0C0330", "PCI\\CC_0C03"});
      p[qv::platform::kSpdrpClass] = Sz("Class" + std::to_string(c));
      p[qv::platform::kSpdrpClassGuid] = Sz(ClassGuidText(c));
      p[qv::platform::kSpdrpDriver] = Sz(ClassGuidText(c) + "\\" + n);
      p[qv::platform::kSpdrpMfg] = Sz("Maker of things");
      p[qv::platform::kSpdrpService] = Sz("svc" + std::to_string(c));
      p[qv::platform::kSpdrpLocationInformation] = Sz("PCI bus 0, device " + n + ", function 0");
      p[qv::platform::kSpdrpPhysicalDeviceObjectName] = Sz("\\Device\\NTPNP_PCI" + n);
      p[qv::platform::kSpdrpEnumeratorName] = Sz("PCI");
      p[qv::platform::kSpdrpLocationPaths] = MultiSz({"PCIROOT(0)#PCI(" + n + ")"});
      p[qv::platform::kSpdrpCapabilities] = Dword(0x84);
      p[qv::platform::kSpdrpInstallState] = Dword(0);
      p[qv::platform::kSpdrpAddress] = Dword(static_cast<uint32_t>(i));
      p[qv::platform::kSpdrpBusNumber] = Dword(0);
      p[qv::platform::kSpdrpUiNumberDescFormat] = Dword(0);
      p[qv::platform::kSpdrpBusTypeGuid] = qv::test::Binary(std::string(16, '\x5A'));
      p[qv::platform::kSpdrpDevicePowerData] = qv::test::Binary(std::string(56, '\x01'));
      // Devices 0, 3, 6 and so on, 334 of the 1,000, get three drivers each.
      if (i % 3 == 0) {
        for (int k = 0; k < 3; ++k) {
          FakeDriver drv;
          drv.Description = "Driver " + std::to_string(k) + " for device " + n;
          drv.MfgName = "Maker of things";
          drv.ProviderName = "Provider";
          drv.Version = qv::test::DriverVersion(10, 0, 19041, static_cast<uint16_t>(k));
          drv.SectionName = "Install_" + std::to_string(k);
          // Only the third driver points at a per-device oem INF; the store path mapped below
          // exists only for that file, not for the shared machine.inf.
          drv.InfFileName = k == 2 ? "C:\\Windows\\INF\\oem" + n + ".inf" : "C:\\Windows\\INF\\machine.inf";
          drv.DrvDescription = drv.Description;
          drv.InfDate = qv::test::FileTimeOf(2006, 6, 21);
          d.Drivers.push_back(drv);
        }
        f->StorePaths["C:\\Windows\\INF\\oem" + n + ".inf"] =
            "C:\\Windows\\System32\\DriverStore\\FileRepository\\oem" + n + ".inf_amd64_1\\oem" + n + ".inf";
      }
      f->Add(d);
    }
    return f;
  }();
  return *fake;
}

class QuietObserver : public qv::ScanObserver {
 public:
  // Hands out consecutive image indices from 0 and keeps no icon, so the observer adds almost
  // nothing to the timing.
  uint32_t AddClassIcon(qv::platform::IconHandle) override { return images++; }
  uint32_t images = 0;
};

// The same devices, with both work buffers cleared in full before every
// property read.
class ClearingDevices final : public qv::platform::Devices {
 public:
  // text_ is a 3 MiB block that is cleared on every property read alongside the caller's buffer.
  explicit ClearingDevices(qv::platform::Devices& inner) : inner_(inner), text_(3u * 1024 * 1024) {}

  long GetDeviceRegistryProperty(qv::platform::DevInfoList list, const qv::platform::DevInfoData& device,
                                 uint32_t property, uint32_t* type, uint8_t* buffer, uint32_t bufferSize,
                                 uint32_t* requiredSize) override
  {
    // The caller's whole buffer is cleared, however little the property needs. ClobberMemory stops
    // the compiler from discarding the memsets as dead stores.
    std::memset(buffer, 0, bufferSize);
    std::memset(text_.data(), 0, text_.size());
    benchmark::ClobberMemory();
    return inner_.GetDeviceRegistryProperty(list, device, property, type, buffer, bufferSize, requiredSize);
  }

  // Every other call forwards unchanged, so the timing differs from BM_DeviceScan only by the
  // clearing.
  long GetClassDevs(const qv::platform::Guid* g, const char* e, uint32_t f, qv::platform::DevInfoList* l) override
  {
    return inner_.GetClassDevs(g, e, f, l);
  }
  long EnumDeviceInfo(qv::platform::DevInfoList l, uint32_t i, qv::platform::DevInfoData* d) override
  {
    return inner_.EnumDeviceInfo(l, i, d);
  }
  long DestroyDeviceInfoList(qv::platform::DevInfoList l) override { return inner_.DestroyDeviceInfoList(l); }
  long GetDeviceInstanceId(qv::platform::DevInfoList l, const qv::platform::DevInfoData& d, char* b, uint32_t s,
                           uint32_t* r) override
  {
    return inner_.GetDeviceInstanceId(l, d, b, s, r);
  }
  long GetClassDescription(const qv::platform::Guid& g, char* b, uint32_t s, uint32_t* r) override
  {
    return inner_.GetClassDescription(g, b, s, r);
  }
  long LoadClassIcon(const qv::platform::Guid& g, qv::platform::IconHandle* i, int32_t* m) override
  {
    return inner_.LoadClassIcon(g, i, m);
  }
  void DestroyIcon(qv::platform::IconHandle i) override { inner_.DestroyIcon(i); }
  long BuildDriverInfoList(qv::platform::DevInfoList l, const qv::platform::DevInfoData& d, uint32_t t) override
  {
    return inner_.BuildDriverInfoList(l, d, t);
  }
  long EnumDriverInfo(qv::platform::DevInfoList l, const qv::platform::DevInfoData& d, uint32_t t, uint32_t i,
                      qv::platform::DriverInfo* o) override
  {
    return inner_.EnumDriverInfo(l, d, t, i, o);
  }
  long GetDriverInfoDetail(qv::platform::DevInfoList l, const qv::platform::DevInfoData& d,
                           const qv::platform::DriverInfo& i, uint8_t* b, uint32_t s, uint32_t* r,
                           qv::platform::DriverInfoDetail* o) override
  {
    return inner_.GetDriverInfoDetail(l, d, i, b, s, r, o);
  }
  long GetInfDriverStoreLocation(void* f, const char* n, char* b, uint32_t s, uint32_t* r) override
  {
    return inner_.GetInfDriverStoreLocation(f, n, b, s, r);
  }
  int32_t FormatShortDate(uint64_t t, char* b, int32_t s) override { return inner_.FormatShortDate(t, b, s); }
  long CallClassInstaller(uint32_t f, qv::platform::DevInfoList l, const qv::platform::DevInfoData& d) override
  {
    return inner_.CallClassInstaller(f, l, d);
  }
  long UpdateDriverForPlugAndPlayDevices(const char* h, const char* p, uint32_t f, bool* r) override
  {
    return inner_.UpdateDriverForPlugAndPlayDevices(h, p, f, r);
  }

 private:
  qv::platform::Devices& inner_;
  std::vector<uint8_t> text_;
};

void RunScans(benchmark::State& state, qv::platform::Devices& devices, bool firstScan)
{
  // The scan reaches devices through this platform global; it is set back to nullptr after the
  // loop.
  qv::platform::ThePlatform().Devices = &devices;
  QuietObserver observer;
  qv::TScanState scan;
  // In the repeated-scan case one untimed scan fills the state first, so timed iterations rescan
  // into a populated state. In the first-scan case the state is reset outside the timer before
  // each iteration instead.
  if (!firstScan)
    qv::ScanDriver(scan, observer, nullptr);
  for (auto _ : state) {
    if (firstScan) {
      state.PauseTiming();
      scan = qv::TScanState();
      state.ResumeTiming();
    }
    qv::ScanDriver(scan, observer, nullptr);
    benchmark::DoNotOptimize(scan.Devices);
  }
  // Checked once after all iterations, so only the last scan's count is compared with kDevices.
  if (scan.Count != kDevices)
    state.SkipWithError("scan did not record every device");
  state.counters["devices"] = scan.Count;
  qv::platform::ThePlatform().Devices = nullptr;
}

void BM_DeviceScan(benchmark::State& state)
{
  RunScans(state, Machine(), false);
}
BENCHMARK(BM_DeviceScan)->Unit(benchmark::kMillisecond);

void BM_DeviceScanFirst(benchmark::State& state)
{
  RunScans(state, Machine(), true);
}
BENCHMARK(BM_DeviceScanFirst)->Unit(benchmark::kMillisecond);

void BM_DeviceScanClearingWholeBuffers(benchmark::State& state)
{
  // The wrapper lives on the stack for this one benchmark and forwards to the shared fake.
  ClearingDevices clearing(Machine());
  RunScans(state, clearing, false);
}
// Runs exactly two iterations instead of letting the library choose the count.
BENCHMARK(BM_DeviceScanClearingWholeBuffers)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
