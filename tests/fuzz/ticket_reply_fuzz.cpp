// Any ticket-state reply bytes: applying them reads nothing outside the
// reply, and leaves a ticket file whose every State still converts, so the
// next refresh cannot stop on it.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/downloadstate.h"
#include "core/inifile.h"
#include "core/tickets.h"
#include "core/types.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  static const std::string path = "/tmp/qv-ticket-fuzz-" + std::to_string(getpid()) + ".ini";
  std::remove(path.c_str());
  // An exact-size copy, so ASan sees any read past the reply.
  std::vector<char> reply(data, data + size);
  {
    qv::TIniFile ini(path);
    const qv::TTicketReplyResult r =
        qv::ApplyTicketStateReply(ini, reply.data(), static_cast<int32_t>(reply.size()));
    if (r.Written + r.Refused > r.Items || (!r.Valid && r.Items != 0))
      __builtin_trap();
  }
  const qv::TIniFile reread(path);
  qv::TStringList sections;
  reread.ReadSections(sections);
  try {
    for (const std::string& section : sections)
      qv::StrToInt32(reread.ReadString(section, "State", "0"));
  } catch (const qv::EConvertError&) {
    __builtin_trap();
  }
  std::remove(path.c_str());
  return 0;
}
