/*
 * Loads the catalog by listing the directories directly below root, sorting them, and parsing each
 * one's pack.ini into a DriverPack. ReadPack reads key=value lines and skips blank lines, comments
 * and section headers. It returns the text of the first bad line or failed check. LoadCatalog then
 * drops that pack and records the text in errors, prefixed by the folder. A listing error left in
 * ec is reported once for root, and any folders already found are still read.
 */
#include "catalog.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace qvs {

namespace {

std::string Trim(const std::string& s)
{
  size_t b = 0, e = s.size();
  // Only spaces, tabs and '\r' are stripped; '\r' matters because getline in binary mode leaves it
  // on CRLF lines.
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r'))
    ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r'))
    --e;
  return s.substr(b, e - b);
}

bool AllDigits(const std::string& s)
{
  // An empty string fails, so a pack.ini without DPRid is rejected.
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool IsHex32(const std::string& s)
{
  return s.size() == 32 && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

// Returns an error text, or empty when the pack is usable.
std::string ReadPack(const std::filesystem::path& folder, DriverPack& pack)
{
  std::ifstream in(folder / "pack.ini", std::ios::binary);
  if (!in)
    return "no pack.ini";
  pack.folder = folder.string();
  std::string line;
  // Skipped lines are counted too, so messages give the line as it stands in the file.
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    line = Trim(line);
    if (line.empty() || line[0] == '#' || line[0] == ';' || line[0] == '[')
      continue;
    const size_t eq = line.find('=');
    if (eq == std::string::npos)
      return "line " + std::to_string(number) + ": no '='";
    const std::string key = Trim(line.substr(0, eq));
    const std::string value = Trim(line.substr(eq + 1));
    // A repeated single-value key keeps its last value; hwId, infFile and DriverTimeVer
    // accumulate.
    if (key == "DPRid")
      pack.dprId = value;
    else if (key == "hwId")
      pack.hwIds.push_back(value);
    else if (key == "DriverType")
      pack.driverType = value;
    else if (key == "Recommend")
      pack.recommend = value;
    else if (key == "HaveMaxOSVer")
      pack.haveMaxOsVer = value;
    else if (key == "Language")
      pack.language = value;
    else if (key == "DriverTimeVer") {
      // Splits at the first comma only: "a, 1.0,2" gives ("a", "1.0,2").
      const size_t comma = value.find(',');
      if (comma == std::string::npos)
        return "line " + std::to_string(number) + ": DriverTimeVer needs date,version";
      pack.timeVers.emplace_back(Trim(value.substr(0, comma)), Trim(value.substr(comma + 1)));
    } else if (key == "infFile")
      pack.infFiles.push_back(value);
    else if (key == "ServerIP")
      pack.serverUrl = value;
    else if (key == "ClientSign")
      pack.clientSign = value;
    else
      return "line " + std::to_string(number) + ": unknown key " + key;
  }
  if (!AllDigits(pack.dprId))
    return "DPRid must be decimal";
  if (pack.hwIds.empty())
    return "no hwId";
  // The defaults "1" and "0" pass when the keys are absent; an explicit empty value fails.
  if (!AllDigits(pack.recommend) || !AllDigits(pack.haveMaxOsVer))
    return "Recommend and HaveMaxOSVer must be decimal";
  if (!pack.clientSign.empty() && !IsHex32(pack.clientSign))
    return "ClientSign must be 32 hexadecimal digits";
  return {};
}

}  // namespace

Catalog LoadCatalog(const std::string& root)
{
  Catalog catalog;
  std::error_code ec;
  std::vector<std::filesystem::path> folders;
  for (const auto& entry : std::filesystem::directory_iterator(root, ec))
    if (entry.is_directory(ec))
      folders.push_back(entry.path());
  if (ec)
    catalog.errors.push_back(root + ": " + ec.message());
  // All paths share root, so this orders packs by folder name.
  std::sort(folders.begin(), folders.end());
  for (const auto& folder : folders) {
    DriverPack pack;
    const std::string error = ReadPack(folder, pack);
    if (error.empty())
      catalog.packs.push_back(std::move(pack));
    else
      catalog.errors.push_back(folder.string() + ": " + error);
  }
  return catalog;
}

}  // namespace qvs
