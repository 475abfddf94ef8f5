// The device scan against a bare loop of the same SetupAPI calls, on the
// machine's real devices. Prints both times and the ratio (bare / scan).
#include <windows.h>
#include <setupapi.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "bare_loop.h"
#include "core/devicescan.h"

namespace {

using qv::bench::BareLoop;

double Millis(std::chrono::steady_clock::duration d)
{
  return std::chrono::duration<double, std::milli>(d).count();
}

}  // namespace

int main(int argc, char** argv)
{
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  std::vector<BYTE> buffer(2u << 20);
  qv::ScanObserver quiet;
  qv::platform::ModuleHandle setupApi = 0;
  void* storeLocation = qv::LookUpInfDriverStoreLocation(qv::platform::TheProcess(), setupApi);
  qv::TScanState state;
  qv::ScanDriver(state, quiet, storeLocation);  // the first scan sizes the table
  BareLoop(buffer);
  std::vector<double> scan, bare;
  for (int r = 0; r < rounds; ++r) {
    // Alternate the order so that neither side always runs on warm caches.
    for (int side = 0; side < 2; ++side) {
      const bool scanFirst = (r + side) % 2 == 0;
      auto t0 = std::chrono::steady_clock::now();
      if (scanFirst)
        qv::ScanDriver(state, quiet, storeLocation);
      else
        BareLoop(buffer);
      (scanFirst ? scan : bare).push_back(Millis(std::chrono::steady_clock::now() - t0));
    }
  }
  std::sort(scan.begin(), scan.end());
  std::sort(bare.begin(), bare.end());
  const double s = scan[scan.size() / 2], b = bare[bare.size() / 2];
  std::printf("devices %d, rounds %d\n", state.Count, rounds);
  std::printf("scan (median)      %8.3f ms\n", s);
  std::printf("bare loop (median) %8.3f ms\n", b);
  std::printf("scan / bare loop   %8.3f\n", s / b);
  return 0;
}
