// The ini file's safe replace against the real Windows file calls: the new
// text goes in through MoveFileExA, a file another program holds is neither
// read as empty nor written over, and a failed write leaves the old file.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/inifile.h"
#include "platform/file.h"
#include "unix_links.h"
#include "win_support.h"

namespace qv {
namespace {

constexpr char kTickets[] =
    "[0123456789abcdef0123456789abcdef]\r\nTime=2026-1-2 3:4:5\r\nTitle=first\r\nState=1\r\n"
    "[fedcba9876543210fedcba9876543210]\r\nTime=2026-1-3 3:4:5\r\nTitle=second\r\nState=3\r\n";

std::vector<std::string> Names(const std::string& folder)
{
  std::vector<std::string> names;
  WIN32_FIND_DATAA fd;
  HANDLE h = FindFirstFileA((folder + "*").c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE)
    return names;
  do {
    const std::string name = fd.cFileName;
    if (name != "." && name != "..")
      names.push_back(name);
  } while (FindNextFileA(h, &fd));
  FindClose(h);
  return names;
}

HANDLE Hold(const std::string& path, DWORD share)
{
  return CreateFileA(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

TEST(IniFileReplaceWin, AWriteReplacesTheWholeFileAndLeavesNothingBeside)
{
  wintest::TempFolder dir("qvinirep");
  const std::string file = dir.Path() + "helpTicket.ini";
  wintest::PutFile(file, std::string(kTickets) + std::string(5000, ';') + "\r\n");
  TIniFile ini(file);
  ASSERT_TRUE(ini.ReadOk());
  ASSERT_TRUE(ini.WriteString("0123456789ABCDEF0123456789ABCDEF", "State", "2"));
  std::string expected = kTickets;
  expected.replace(expected.find("State=1"), 7, "State=2");
  EXPECT_EQ(wintest::FileText(file), expected + std::string(5000, ';') + "\r\n");
  EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"helpTicket.ini"});
}

TEST(IniFileReplaceWin, AFileHeldByAnotherProgramIsNotTakenAsEmpty)
{
  wintest::TempFolder dir("qvinihold");
  const std::string file = dir.Path() + "helpTicket.ini";
  wintest::PutFile(file, kTickets);
  HANDLE holder = Hold(file, 0);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  TIniFile ini(file);
  EXPECT_FALSE(ini.ReadOk());
  CloseHandle(holder);
  // Released by the time of the write: still not written over.
  EXPECT_FALSE(ini.WriteString("00000000000000000000000000000001", "State", "0"));
  EXPECT_EQ(wintest::FileText(file), kTickets);
  EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"helpTicket.ini"});
}

TEST(IniFileReplaceWin, AFailedWriteOrReplaceKeepsTheOldFile)
{
  wintest::TempFolder dir("qvinifail");
  const std::string file = dir.Path() + "qvl_driverbackup.ini";
  wintest::PutFile(file, kTickets);
  TIniFile ini(file);
  {
    platform::WriteFaultScope full(40);
    EXPECT_FALSE(ini.WriteString("BackUpDriver", "Time", "2026-3-7 9:5:2"));
  }
  EXPECT_EQ(wintest::FileText(file), kTickets);
  EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"qvl_driverbackup.ini"});

  // Open elsewhere without leave to delete it: the file cannot be replaced.
  HANDLE holder = Hold(file, FILE_SHARE_READ | FILE_SHARE_WRITE);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(ini.WriteString("BackUpDriver", "Time", "2026-3-7 9:5:2"));
  CloseHandle(holder);
  EXPECT_EQ(wintest::FileText(file), kTickets);
  EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"qvl_driverbackup.ini"});

  EXPECT_TRUE(ini.WriteString("BackUpDriver", "Time", "2026-3-7 9:5:2"));
  EXPECT_EQ(wintest::FileText(file), std::string(kTickets) + "[BackUpDriver]\r\nTime=2026-3-7 9:5:2\r\n");
}

// The temporary file's name is easy to guess (the process ID and a count):
// a file or a link another program put at it is neither written, nor moved
// into the ini's place, nor removed.
TEST(IniFileReplaceWin, ASaveNeverWritesThroughWhatStandsAtATemporaryName)
{
  wintest::TempFolder dir("qvinitmp");
  wintest::TempFolder elsewhere("qvinielse");
  const std::string file = dir.Path() + "helpTicket.ini";
  wintest::PutFile(file, kTickets);
  const std::string outside = elsewhere.Path() + "outside.txt";
  wintest::PutFile(outside, "outside");
  // The save takes the names after this one.
  const std::string probe = platform::TempPathBeside(file);
  const std::string stem = probe.substr(0, probe.rfind('-') + 1);
  const int next = std::stoi(probe.substr(stem.size())) + 1;
  auto name = [&](int i) { return stem + std::to_string(next + i) + ".tmp"; };
  wintest::UnixLinks links({{name(0), outside}, {name(1), elsewhere.Path() + "made.txt"}}, dir.Path() + "links.done");
  ASSERT_TRUE(links.Made());
  ASSERT_EQ(wintest::FileText(name(0)), "outside") << "wine shows the link as the file it leads to";
  wintest::PutFile(name(2), "planted");

  TIniFile ini(file);
  ASSERT_TRUE(ini.WriteString("0123456789ABCDEF0123456789ABCDEF", "State", "2"));
  std::string expected = kTickets;
  expected.replace(expected.find("State=1"), 7, "State=2");
  EXPECT_EQ(wintest::FileText(file), expected);
  EXPECT_EQ(wintest::FileText(outside), "outside");
  EXPECT_EQ(Names(elsewhere.Path()), std::vector<std::string>{"outside.txt"}) << "nothing made or moved there";
  EXPECT_EQ(wintest::FileText(name(0)), "outside");
  EXPECT_EQ(wintest::FileText(name(2)), "planted");
}

}  // namespace
}  // namespace qv
