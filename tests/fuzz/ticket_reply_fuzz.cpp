// Any ticket-state reply bytes applied to a ticket file that already holds
// open, closed and odd tickets: applying them reads nothing outside the
// reply, adds no section, changes no value but the State of an asked ticket,
// and leaves every State convertible, so the next refresh cannot stop on it.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/inifile.h"
#include "core/strtools.h"
#include "core/tickets.h"
#include "core/types.h"

namespace {

constexpr char kTicketFile[] =
    "; kept\r\n"
    "[A]\r\nTime=2026-1-2 3:4:5\r\nTitle=first\r\nState=0\r\n"
    "[b1]\r\nTime=2026-1-3 3:4:5\r\nState=1\r\n"
    "[C]\r\nState=3\r\n"
    "[ \tpad ]\r\nTitle=x%20y\r\n"
    "[D]\r\nState=2\r\n; note\r\n"
    "[E]\r\nState=7\r\n"
    "[a b]\r\nState=0\r\n";

std::string Slurp(const std::string& path)
{
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

bool Contains(const qv::TStringList& list, const std::string& name)
{
  for (const std::string& item : list)
    if (item == name)
      return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  static const std::string path = "/tmp/qv-ticket-fuzz-" + std::to_string(getpid()) + ".ini";
  std::ofstream(path, std::ios::binary | std::ios::trunc) << kTicketFile;
  const qv::TIniFile before(path);
  qv::TStringList sections;
  before.ReadSections(sections);
  const qv::TStringList asked = qv::AskedTicketSections(before, sections);

  // An exact-size copy, so ASan sees any read past the reply.
  std::vector<char> reply(data, data + size);
  {
    qv::TIniFile ini(path);
    const qv::TTicketReplyResult r = qv::ApplyTicketStateReply(ini, asked, reply.data(),
                                                               static_cast<int32_t>(reply.size()));
    if (r.Written + r.Refused > r.Items || (!r.Valid && r.Items != 0) || r.Saved != (r.Written > 0))
      __builtin_trap();
    if (r.Written == 0 && Slurp(path) != kTicketFile)
      __builtin_trap();
  }

  const qv::TIniFile after(path);
  qv::TStringList sectionsAfter;
  after.ReadSections(sectionsAfter);
  if (sectionsAfter != sections)
    __builtin_trap();
  for (const std::string& section : sections) {
    qv::TStringList keys, keysAfter;
    before.ReadSection(section, keys);
    after.ReadSection(section, keysAfter);
    const bool isAsked = Contains(asked, section);
    // An asked ticket without a State may gain one; nothing else is added.
    if (keysAfter != keys &&
        !(isAsked && !Contains(keys, "State") && keysAfter.size() == keys.size() + 1 && keysAfter.back() == "State"))
      __builtin_trap();
    for (const std::string& key : keys) {
      if (isAsked && key == "State")
        continue;
      if (after.ReadString(section, key, "") != before.ReadString(section, key, ""))
        __builtin_trap();
    }
    try {
      qv::StrToInt32(after.ReadString(section, "State", "0"));
    } catch (const qv::EConvertError&) {
      __builtin_trap();
    }
  }
  std::remove(path.c_str());
  return 0;
}
