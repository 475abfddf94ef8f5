#include "core/inifile.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/file.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

std::string Slurp(const std::string& path)
{
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

void Put(const std::string& path, const std::string& text)
{
  std::ofstream(path, std::ios::binary) << text;
}

TEST(IniFile, MissingFileReadsEmptyAndFirstWriteCreatesIt)
{
  test::TempDir dir;
  std::string path = dir.File("new.ini");
  TIniFile ini(path);
  TStringList sections{"stale"};
  ini.ReadSections(sections);
  EXPECT_TRUE(sections.empty());
  EXPECT_EQ("dflt", ini.ReadString("A", "k", "dflt"));
  EXPECT_TRUE(ini.WriteString("BackUpDriver", "Time", "2024-3-7 9:5:2"));
  EXPECT_EQ("[BackUpDriver]\r\nTime=2024-3-7 9:5:2\r\n", Slurp(path));
}

TEST(IniFile, NamesMatchWithoutCaseAndValuesAreTrimmed)
{
  test::TempDir dir;
  std::string path = dir.File("t.ini");
  Put(path, "[Ticket1]\nTime = 2024-1-2 3:4:5 \r\n  State=2\n[ticket2]\nstate=1\n");
  TIniFile ini(path);
  EXPECT_EQ("2024-1-2 3:4:5", ini.ReadString("TICKET1", "time", ""));
  EXPECT_EQ("2", ini.ReadString("ticket1", "STATE", "0"));
  EXPECT_EQ("1", ini.ReadString("Ticket2", "State", "0"));
  EXPECT_EQ("0", ini.ReadString("Ticket2", "Title", "0"));
  EXPECT_TRUE(ini.SectionExists("TICKET2"));
  EXPECT_FALSE(ini.SectionExists("Ticket3"));
  EXPECT_TRUE(ini.ValueExists("ticket1", "time"));
  EXPECT_FALSE(ini.ValueExists("ticket2", "time"));
  TStringList sections, keys;
  ini.ReadSections(sections);
  EXPECT_EQ((TStringList{"Ticket1", "ticket2"}), sections);
  ini.ReadSection("TICKET1", keys);
  EXPECT_EQ((TStringList{"Time", "State"}), keys);
}

TEST(IniFile, WritesReplaceInPlaceAppendToTheSectionAndKeepTheRest)
{
  test::TempDir dir;
  std::string path = dir.File("t.ini");
  Put(path,
      "; kept comment\n"
      "[A]\n"
      "One=1\n"
      "Two=2\n"
      "\n"
      "; about B\n"
      "[B]\n"
      "x=y\n");
  TIniFile ini(path);
  ASSERT_TRUE(ini.WriteString("a", "two", "22"));   // in place, the file's spelling kept
  ASSERT_TRUE(ini.WriteString("A", "Three", "3"));  // after A's last key
  ASSERT_TRUE(ini.WriteString("C", "z", "w"));      // new section at the end
  EXPECT_EQ(
      "; kept comment\r\n"
      "[A]\r\n"
      "One=1\r\n"
      "Two=22\r\n"
      "Three=3\r\n"
      "\r\n"
      "; about B\r\n"
      "[B]\r\n"
      "x=y\r\n"
      "[C]\r\n"
      "z=w\r\n",
      Slurp(path));
  // A second object reads what the first wrote.
  TIniFile again(path);
  EXPECT_EQ("22", again.ReadString("A", "Two", ""));
  EXPECT_EQ("w", again.ReadString("c", "Z", ""));
}

TEST(IniFile, CommentsAndKeylessLinesAreNotKeys)
{
  test::TempDir dir;
  std::string path = dir.File("t.ini");
  Put(path, "[S]\n;k=commented\n#h=hashed\nloose line\n=novalue\nk=real\n");
  TIniFile ini(path);
  TStringList keys;
  ini.ReadSection("S", keys);
  EXPECT_EQ((TStringList{"k"}), keys);
  EXPECT_EQ("real", ini.ReadString("S", "k", ""));
}

TEST(IniFile, FirstOfTwoSameNamedSectionsAndKeysWins)
{
  test::TempDir dir;
  std::string path = dir.File("t.ini");
  Put(path, "[S]\nk=1\nk=2\n[s]\nk=3\n");
  TIniFile ini(path);
  EXPECT_EQ("1", ini.ReadString("S", "k", ""));
  ASSERT_TRUE(ini.WriteString("S", "K", "9"));
  EXPECT_EQ("[S]\r\nk=9\r\nk=2\r\n[s]\r\nk=3\r\n", Slurp(path));
}

TEST(IniFile, AnUnwritableFileReportsFailureButKeepsTheValue)
{
  test::TempDir dir;
  TIniFile ini(dir.File("no-such-folder/t.ini"));
  EXPECT_FALSE(ini.WriteString("S", "k", "v"));
  EXPECT_EQ("v", ini.ReadString("S", "k", ""));
}

// The folder's file names, to see that no temporary file is left behind.
std::vector<std::string> Names(const std::string& folder)
{
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string TwentyTickets()
{
  std::string text;
  for (int i = 0; i < 20; ++i)
    text += "[" + std::string(31, 'a') + static_cast<char>('a' + i) +
            "]\r\nTime=2026-1-2 3:4:5\r\nTitle=t\r\nState=0\r\n";
  return text;
}

// A disk that fills up while the file is written: the old file stays as it
// was, and nothing is left beside it.
TEST(IniFile, AWriteThatFailsPartWayKeepsTheOldFile)
{
  test::TempDir dir;
  const std::string path = dir.File("helpTicket.ini");
  const std::string old = TwentyTickets();
  for (int64_t budget : {int64_t{0}, int64_t{1}, int64_t{600}, static_cast<int64_t>(old.size())}) {
    SCOPED_TRACE(budget);
    Put(path, old);
    TIniFile ini(path);
    {
      platform::WriteFaultScope full(budget);
      EXPECT_FALSE(ini.WriteString("0123456789abcdef0123456789abcdef", "State", "0"));
    }
    EXPECT_EQ(Slurp(path), old);
    EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"helpTicket.ini"});
    // With room again the same object writes its values and the old ones.
    ASSERT_TRUE(ini.WriteString("0123456789abcdef0123456789abcdef", "Title", "x"));
    EXPECT_EQ(Slurp(path), old + "[0123456789abcdef0123456789abcdef]\r\nState=0\r\nTitle=x\r\n");
    EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"helpTicket.ini"});
  }
}

// A file that is there but cannot be read (held open by another program;
// here a folder in its place) reads as empty and is never written over,
// also when it has become readable or gone by the time of the write.
TEST(IniFile, AFileThatCouldNotBeReadIsNotWritten)
{
  test::TempDir dir;
  const std::string path = dir.File("helpTicket.ini");
  std::filesystem::create_directory(path);
  TIniFile ini(path);
  EXPECT_FALSE(ini.ReadOk());
  TStringList sections{"stale"};
  ini.ReadSections(sections);
  EXPECT_TRUE(sections.empty());
  std::filesystem::remove(path);
  EXPECT_FALSE(ini.WriteString("S", "k", "v"));
  EXPECT_FALSE(std::filesystem::exists(path));
  Put(path, TwentyTickets());
  EXPECT_FALSE(ini.WriteString("S", "k", "v"));
  EXPECT_EQ(Slurp(path), TwentyTickets());

  // Only a missing file reads as empty and may be written.
  std::filesystem::remove(path);
  TIniFile missing(path);
  EXPECT_TRUE(missing.ReadOk());
  EXPECT_TRUE(missing.WriteString("S", "k", "v"));
}

// The temporary file of a save has a name another program can guess: what
// it put there first (a link to an outside file, a dangling link, a file of
// its own) is neither written nor removed, and the ini stays a plain file.
TEST(IniFile, ASaveNeverWritesThroughWhatStandsAtATemporaryName)
{
  test::TempDir dir;
  const std::string path = dir.File("helpTicket.ini");
  Put(path, TwentyTickets());
  Put(dir.File("outside.txt"), "outside");
  // The save takes the names after this one.
  const std::string probe = platform::TempPathBeside(path);
  const std::string stem = probe.substr(0, probe.rfind('-') + 1);
  const int next = std::stoi(probe.substr(stem.size())) + 1;
  auto name = [&](int i) { return stem + std::to_string(next + i) + ".tmp"; };
  std::filesystem::create_symlink(dir.File("outside.txt"), name(0));
  std::filesystem::create_symlink(dir.File("made.txt"), name(1));
  Put(name(2), "planted");

  TIniFile ini(path);
  ASSERT_TRUE(ini.WriteString("0123456789abcdef0123456789abcdef", "State", "1"));
  EXPECT_EQ(Slurp(dir.File("outside.txt")), "outside");
  EXPECT_FALSE(std::filesystem::exists(dir.File("made.txt")));
  EXPECT_EQ(Slurp(name(2)), "planted");
  EXPECT_TRUE(std::filesystem::is_symlink(name(0)));
  EXPECT_TRUE(std::filesystem::is_symlink(name(1)));
  EXPECT_FALSE(std::filesystem::is_symlink(path));
  EXPECT_EQ(Slurp(path), TwentyTickets() + "[0123456789abcdef0123456789abcdef]\r\nState=1\r\n");
  EXPECT_EQ(Names(dir.Path()).size(), 5u) << "nothing of the save is left beside";

  // Every name it would try is taken: the save fails and changes nothing.
  const std::string before = Slurp(path);
  for (int i = 4; i < 4 + 200; ++i)
    std::filesystem::create_symlink(dir.File("outside.txt"), name(i));
  EXPECT_FALSE(ini.WriteString("0123456789abcdef0123456789abcdef", "State", "2"));
  EXPECT_EQ(Slurp(path), before);
  EXPECT_EQ(Slurp(dir.File("outside.txt")), "outside");
}

// An editor may save the file as UTF-8 with a byte-order mark: the first
// section is still found, and the mark stays when the file is written back.
TEST(IniFile, AByteOrderMarkIsSkippedAndKept)
{
  const std::string bom = "\xEF\xBB\xBF";
  const std::string tickets =
      "[0123456789abcdef0123456789abcdef]\r\nTime=2026-1-2 3:4:5\r\nState=1\r\n"
      "[fedcba9876543210fedcba9876543210]\r\nState=3\r\n";
  test::TempDir dir;
  const std::string path = dir.File("helpTicket.ini");
  for (const std::string& mark : {bom, std::string()}) {
    SCOPED_TRACE(mark.empty() ? "without a mark" : "with a mark");
    Put(path, mark + tickets);
    TIniFile ini(path);
    TStringList sections;
    ini.ReadSections(sections);
    EXPECT_EQ(sections, (TStringList{"0123456789abcdef0123456789abcdef", "fedcba9876543210fedcba9876543210"}));
    EXPECT_EQ(ini.ReadString("0123456789ABCDEF0123456789ABCDEF", "Time", ""), "2026-1-2 3:4:5");
    ASSERT_TRUE(ini.WriteString("0123456789abcdef0123456789abcdef", "State", "2"));
    std::string expected = tickets;
    expected.replace(expected.find("State=1"), 7, "State=2");
    EXPECT_EQ(Slurp(path), mark + expected);
  }
  // Only a whole mark at the very start is one.
  Put(path, "\xEF\xBB[A]\r\nk=1\r\n");
  EXPECT_FALSE(TIniFile(path).SectionExists("A"));
  Put(path, "\r\n" + bom + "[A]\r\nk=1\r\n");
  EXPECT_FALSE(TIniFile(path).SectionExists("A"));
}

// Sections are found by name without regard to ASCII case, whether read
// from the file or added since, and also in a copy; the first of two
// same-named sections is the one found and written.
TEST(IniFile, SectionsAreFoundByNameAfterAddsAndCopies)
{
  test::TempDir dir;
  const std::string path = dir.File("t.ini");
  // "@" and "`" differ in the bit that tells an ASCII letter's case, as do
  // the two bytes of the non-ASCII pair; only letters fold.
  Put(path, "[Alpha]\nk=first\n[a@]\nk=at\n[\xC4x]\nk=upper\n[alpha]\nk=second\n[a`]\nk=grave\n");
  TIniFile ini(path);
  const struct {
    const char* name;
    const char* value;
  } kRead[] = {{"ALPHA", "first"}, {"alpha", "first"}, {"A@", "at"}, {"a`", "grave"},
               {"\xC4X", "upper"}, {"\xE4x", "-"},     {"a", "-"},   {"alpha ", "-"}};
  for (const auto& c : kRead)
    EXPECT_EQ(ini.ReadString(c.name, "k", "-"), c.value) << c.name;

  // Enough new sections that their store grows many times over.
  for (int i = 0; i < 300; ++i)
    ini.SetString("Added" + std::to_string(i), "k", std::to_string(i));
  ini.SetString("ALPHA", "k", "changed");
  ini.SetString("ADDED7", "k", "seven");
  for (int i = 0; i < 300; ++i) {
    const std::string expected = i == 7 ? "seven" : std::to_string(i);
    ASSERT_EQ(ini.ReadString("aDDED" + std::to_string(i), "k", "-"), expected) << i;
  }
  EXPECT_EQ(ini.ReadString("Alpha", "k", "-"), "changed");
  EXPECT_FALSE(ini.SectionExists("Added300"));
  TStringList sections;
  ini.ReadSections(sections);
  ASSERT_EQ(sections.size(), 305u);
  EXPECT_EQ((TStringList(sections.begin(), sections.begin() + 6)),
            (TStringList{"Alpha", "a@", "\xC4x", "alpha", "a`", "Added0"}));
  EXPECT_EQ(sections.back(), "Added299");

  // A copy looks up in its own sections; the original is left as it was.
  TIniFile copy = ini;
  copy.SetString("added1", "k", "copy");
  copy.SetString("New", "k", "copy");
  EXPECT_EQ(copy.ReadString("ADDED1", "k", "-"), "copy");
  EXPECT_EQ(copy.ReadString("new", "k", "-"), "copy");
  EXPECT_EQ(ini.ReadString("Added1", "k", "-"), "1");
  EXPECT_FALSE(ini.SectionExists("NEW"));
  ini = std::move(copy);
  EXPECT_EQ(ini.ReadString("nEw", "k", "-"), "copy");

  ASSERT_TRUE(ini.UpdateFile());
  const std::string text = Slurp(path);
  const std::string head =
      "[Alpha]\r\nk=changed\r\n[a@]\r\nk=at\r\n[\xC4x]\r\nk=upper\r\n[alpha]\r\nk=second\r\n[a`]\r\nk=grave\r\n"
      "[Added0]\r\nk=0\r\n";
  EXPECT_EQ(text.substr(0, head.size()), head);
  EXPECT_NE(text.find("[Added7]\r\nk=seven\r\n[Added8]"), std::string::npos);
  const std::string tail = "[Added299]\r\nk=299\r\n[New]\r\nk=copy\r\n";
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}

// Values set in memory reach the file together.
TEST(IniFile, SetValuesAreWrittenOnceByUpdateFile)
{
  test::TempDir dir;
  const std::string path = dir.File("t.ini");
  Put(path, "[A]\nState=0\n");
  TIniFile ini(path);
  ini.SetString("A", "State", "1");
  ini.SetString("B", "State", "2");
  EXPECT_EQ(Slurp(path), "[A]\nState=0\n");
  ASSERT_TRUE(ini.UpdateFile());
  EXPECT_EQ(Slurp(path), "[A]\r\nState=1\r\n[B]\r\nState=2\r\n");
}

}  // namespace
}  // namespace qv
