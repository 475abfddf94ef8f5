#include "core/inifile.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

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
  ASSERT_TRUE(ini.WriteString("a", "two", "22"));  // in place, the file's spelling kept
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

}  // namespace
}  // namespace qv
