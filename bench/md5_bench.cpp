// MD5Buffer against OpenSSL's MD5 over the same 64 MiB.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <benchmark/benchmark.h>
#include <openssl/md5.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "core/md5.h"

namespace {

// 64u << 20 is 67,108,864 bytes, a multiple of 8, so the 8-byte fill loop writes every byte.
constexpr size_t kSize = 64u << 20;

const std::vector<uint8_t>& Data()
{
  // The data is generated on the first call, before any timed loop, and then shared by all three
  // benchmarks.
  static const std::vector<uint8_t> data = [] {
    std::vector<uint8_t> out(kSize);
    std::mt19937_64 rng(1321);
    for (size_t i = 0; i < kSize; i += 8) {
      const uint64_t v = rng();
      std::memcpy(out.data() + i, &v, 8);
    }
    return out;
  }();
  return data;
}

void BM_MD5Buffer(benchmark::State& state)
{
  const auto& data = Data();
  char digest[33] = {};
  for (auto _ : state) {
    qv::MD5Buffer(data.data(), static_cast<uint32_t>(data.size()), digest);
    // Keeping the digest observable stops the compiler from dropping the hashing as unused work.
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
}

void BM_OpenSSL_MD5(benchmark::State& state)
{
  const auto& data = Data();
  unsigned char md[MD5_DIGEST_LENGTH];
  for (auto _ : state) {
    MD5(data.data(), data.size(), md);
    benchmark::DoNotOptimize(md);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
}

// Both give the same digest, or the comparison means nothing.
void BM_MD5_SameDigest(benchmark::State& state)
{
  const auto& data = Data();
  char ours[33] = {};
  qv::MD5Buffer(data.data(), static_cast<uint32_t>(data.size()), ours);
  unsigned char md[MD5_DIGEST_LENGTH];
  MD5(data.data(), data.size(), md);
  char theirs[33] = {};
  // OpenSSL's 16 digest bytes become 32 lowercase hex characters, so the check holds only if
  // MD5Buffer writes the same form.
  for (int i = 0; i < MD5_DIGEST_LENGTH; ++i)
    std::snprintf(theirs + 2 * i, 3, "%02x", md[i]);
  if (std::memcmp(ours, theirs, 32) != 0)
    state.SkipWithError("digests differ");
  for (auto _ : state)
    benchmark::DoNotOptimize(ours);
}

}  // namespace

// The check runs once and is listed first. The two timed benchmarks each run for at least 2 s.
BENCHMARK(BM_MD5_SameDigest)->Iterations(1);
BENCHMARK(BM_MD5Buffer)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_OpenSSL_MD5)->Unit(benchmark::kMillisecond)->MinTime(2.0);
