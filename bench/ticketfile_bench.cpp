// The ticket list's work on a ticket file of 20,000 tickets: open the file,
// read its sections, read each one's Time, Title and State as the list does,
// then write one ticket's state (the whole file is written again).
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/inifile.h"
#include "core/md5.h"
#include "core/tickets.h"
#include "support/temp_dir.h"

namespace {

constexpr int kTickets = 20000;

class TicketFile {
 public:
  static TicketFile& Get()
  {
    static TicketFile file;
    return file;
  }
  const std::string& Path() const { return path_; }
  const std::string& Ticket(int i) const { return tickets_[static_cast<size_t>(i)]; }

 private:
  TicketFile() : path_(dir_.File("helpTicket.ini"))
  {
    std::string text;
    for (int i = 0; i < kTickets; ++i) {
      // Tickets are 32 hexadecimal digits, as the service hands them out.
      char digest[33] = {};
      const std::string seed = "ticket " + std::to_string(i);
      qv::MD5Buffer(seed.data(), static_cast<uint32_t>(seed.size()), digest);
      tickets_.emplace_back(digest, 32);
      text += "[" + tickets_.back() + "]\r\nTime=2026-12-14 9:" + std::to_string(i / 60 % 60) + ":" +
              std::to_string(i % 60) + "\r\nTitle=The%20scanner%20is%20not%20found%20after%20update%20" +
              std::to_string(i) + "\r\nState=" + std::to_string(i % 4) + "\r\n";
    }
    std::ofstream(path_, std::ios::binary) << text;
  }
  qv::test::TempDir dir_;
  std::string path_;
  std::vector<std::string> tickets_;
};

void BM_TicketFile20000(benchmark::State& state)
{
  TicketFile& file = TicketFile::Get();
  int round = 0;
  for (auto _ : state) {
    qv::TIniFile ini(file.Path());
    qv::TStringList sections;
    ini.ReadSections(sections);
    int64_t open = 0;
    for (const std::string& section : sections) {
      const qv::TTicketRow row = qv::ReadTicketRow(ini, section);
      open += qv::TicketStateAsked(row.State) ? 1 : 0;
    }
    benchmark::DoNotOptimize(open);
    // A ticket near the end, set to the value it already has on every other
    // round, so that the file stays the same size.
    const bool written = ini.WriteString(file.Ticket(kTickets - 2), "State", round++ % 2 ? "2" : "1");
    if (!written || sections.size() != kTickets) {
      state.SkipWithError("the ticket file was not read or written whole");
      break;
    }
  }
}
BENCHMARK(BM_TicketFile20000)->Unit(benchmark::kMillisecond);

}  // namespace
