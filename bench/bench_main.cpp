// The benchmarks' entry. Without --qv_sequence it is Google Benchmark's own
// main. With --qv_sequence=A,B,B,A,... it runs the named benchmarks one after
// another in that order, all in this one process (the data each makes stays
// made), and prints one line per run: "NAME REAL_NS CPU_NS", or "NAME error
// TEXT". scripts/bench pairs ours with its anchor this way, taking turns at
// going first, so that neither always meets a cold process.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

class LineReporter : public benchmark::BenchmarkReporter {
 public:
  bool ReportContext(const Context&) override { return true; }
  void ReportRuns(const std::vector<Run>& runs) override
  {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration)
        continue;
      const std::string& name = run.run_name.function_name;
      if (run.error_occurred) {
        std::printf("%s error %s\n", name.c_str(), run.error_message.c_str());
      } else {
        const double toNs = 1e9 / benchmark::GetTimeUnitMultiplier(run.time_unit);
        std::printf("%s %.1f %.1f\n", name.c_str(), run.GetAdjustedRealTime() * toNs,
                    run.GetAdjustedCPUTime() * toNs);
      }
      std::fflush(stdout);
    }
  }
};

}  // namespace

int main(int argc, char** argv)
{
  static const char kFlag[] = "--qv_sequence=";
  std::string sequence;
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    if (i > 0 && std::strncmp(argv[i], kFlag, sizeof kFlag - 1) == 0)
      sequence = argv[i] + sizeof kFlag - 1;
    else
      rest.push_back(argv[i]);
  }
  int n = static_cast<int>(rest.size());
  benchmark::Initialize(&n, rest.data());
  if (sequence.empty()) {
    if (benchmark::ReportUnrecognizedArguments(n, rest.data()))
      return 1;
    benchmark::RunSpecifiedBenchmarks();
  } else {
    LineReporter reporter;
    size_t from = 0;
    while (from <= sequence.size()) {
      size_t comma = sequence.find(',', from);
      if (comma == std::string::npos)
        comma = sequence.size();
      const std::string name = sequence.substr(from, comma - from);
      from = comma + 1;
      if (!name.empty() && benchmark::RunSpecifiedBenchmarks(&reporter, "^" + name + "(/|$)") == 0)
        std::printf("%s error no such benchmark\n", name.c_str());
    }
  }
  benchmark::Shutdown();
  return 0;
}
