// gzipCompress / gzipUnCompress against raw zlib on the same data and buffers,
// and the byte-at-a-time expansion the library no longer uses.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <vector>

#include "lumpress.h"

namespace {

// 4 MiB of text-like data: words from a small vocabulary, so it compresses
// about as well as driver files do.
const std::vector<uint8_t>& Plain()
{
  // Built on the first call and kept for the life of the process, so the first benchmark that
  // touches it pays for building it and every later one reuses the same bytes.
  static const std::vector<uint8_t> data = [] {
    static const char* words[] = {"driver", "device ", "PCI\\VEN_8086&DEV_", "0x0000", "inf ", "\r\n", "Service",
                                  "[Manufacturer]", "=", "%DeviceDesc%", "Copy", "Files"};
    // A fixed seed makes the data identical from run to run, so timings of different runs compare
    // the same input.
    std::mt19937 rng(7);
    std::vector<uint8_t> out;
    out.reserve(4u << 20);
    // The loop can overshoot by up to one word and one extra byte; the resize below trims the
    // result to exactly 4u << 20 = 4,194,304 bytes.
    while (out.size() < (4u << 20)) {
      const char* w = words[rng() % 12];
      out.insert(out.end(), w, w + std::strlen(w));
      // About one word in five is followed by a byte drawn from the generator, mixing arbitrary
      // values into the text.
      if (rng() % 5 == 0)
        out.push_back(static_cast<uint8_t>(rng()));
    }
    out.resize(4u << 20);
    return out;
  }();
  return data;
}

const std::vector<uint8_t>& Packed()
{
  static const std::vector<uint8_t> data = [] {
    // The output buffer is the plain size plus 64 KiB of slack; len goes in as that capacity and
    // comes back as the compressed length, which the resize keeps.
    std::vector<uint8_t> out(Plain().size() + 65536);
    uint32_t len = static_cast<uint32_t>(out.size());
    gzipCompress(Plain().data(), static_cast<uint32_t>(Plain().size()), out.data(), &len);
    out.resize(len);
    return out;
  }();
  return data;
}

void RawInflate(const std::vector<uint8_t>& in, std::vector<uint8_t>& out)
{
  z_stream zs{};
  // A windowBits of 31 is 15 plus 16, which zlib reads as a gzip wrapper, matching what
  // gzipCompress produced.
  inflateInit2(&zs, 31);
  zs.next_in = const_cast<Bytef*>(in.data());
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  inflate(&zs, Z_NO_FLUSH);
  inflateEnd(&zs);
}

// The expansion as first written: one input byte and one output byte per call.
uint32_t ByteAtATimeInflate(const std::vector<uint8_t>& in, std::vector<uint8_t>& out)
{
  z_stream zs{};
  inflateInit2(&zs, 31);
  zs.next_in = const_cast<Bytef*>(in.data());
  zs.next_out = out.data();
  // Each pass offers one input byte and one output byte; the loop ends when the output is full,
  // all input is consumed, or inflate returns anything but Z_OK, including Z_STREAM_END.
  while (zs.total_out < out.size() && zs.total_in < in.size()) {
    zs.avail_in = 1;
    zs.avail_out = 1;
    if (inflate(&zs, Z_NO_FLUSH) != Z_OK)
      break;
  }
  inflateEnd(&zs);
  return static_cast<uint32_t>(zs.total_out);
}

void RawDeflate(const std::vector<uint8_t>& in, std::vector<uint8_t>& out)
{
  z_stream zs{};
  // Gzip wrapper (31), default level, memLevel 8, and a single Z_FINISH call over the whole input.
  deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
  zs.next_in = const_cast<Bytef*>(in.data());
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  deflateEnd(&zs);
}

void BM_GzipUnCompress(benchmark::State& state)
{
  std::vector<uint8_t> out(Plain().size());
  for (auto _ : state) {
    // len is reset every iteration because the call overwrites it with the length it produced.
    uint32_t len = static_cast<uint32_t>(out.size());
    gzipUnCompress(Packed().data(), static_cast<uint32_t>(Packed().size()), out.data(), &len);
    benchmark::DoNotOptimize(len);
  }
  // Both directions count the uncompressed size, so bytes per second compare across the inflate
  // and deflate benchmarks.
  state.SetBytesProcessed(state.iterations() * Plain().size());
}
BENCHMARK(BM_GzipUnCompress)->Unit(benchmark::kMillisecond);

void BM_ZlibInflate(benchmark::State& state)
{
  std::vector<uint8_t> out(Plain().size());
  for (auto _ : state) {
    RawInflate(Packed(), out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * Plain().size());
}
BENCHMARK(BM_ZlibInflate)->Unit(benchmark::kMillisecond);

void BM_ByteAtATimeInflate(benchmark::State& state)
{
  std::vector<uint8_t> out(Plain().size());
  for (auto _ : state)
    benchmark::DoNotOptimize(ByteAtATimeInflate(Packed(), out));
  state.SetBytesProcessed(state.iterations() * Plain().size());
}
BENCHMARK(BM_ByteAtATimeInflate)->Unit(benchmark::kMillisecond);

void BM_GzipCompress(benchmark::State& state)
{
  std::vector<uint8_t> out(Plain().size() + 65536);
  for (auto _ : state) {
    uint32_t len = static_cast<uint32_t>(out.size());
    gzipCompress(Plain().data(), static_cast<uint32_t>(Plain().size()), out.data(), &len);
    benchmark::DoNotOptimize(len);
  }
  state.SetBytesProcessed(state.iterations() * Plain().size());
}
BENCHMARK(BM_GzipCompress)->Unit(benchmark::kMillisecond);

void BM_ZlibDeflate(benchmark::State& state)
{
  std::vector<uint8_t> out(Plain().size() + 65536);
  for (auto _ : state) {
    RawDeflate(Plain(), out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * Plain().size());
}
BENCHMARK(BM_ZlibDeflate)->Unit(benchmark::kMillisecond);

}  // namespace
