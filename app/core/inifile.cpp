/*
 * Loads the file into memory once, at construction, and keeps every line: lines before the first
 * section go in head_, the rest in each section's list, each with its raw text and its trimmed
 * key. Lookups go through index_ to a section, then scan its lines in order. Writes change or
 * insert a Line, and UpdateFile rebuilds the whole text from head_ and sections_. Whether the read
 * succeeded, held in readOk_, decides whether UpdateFile writes at all.
 */
#include "core/inifile.h"

#include <cstring>

#include "platform/file.h"

namespace qv {

namespace {

const char kUtf8Bom[] = "\xEF\xBB\xBF";

bool IsBlank(char c)
{
  return c == ' ' || c == '\t';
}

std::string TrimBlanks(const std::string& s)
{
  size_t b = 0, e = s.size();
  while (b < e && IsBlank(s[b]))
    ++b;
  while (e > b && IsBlank(s[e - 1]))
    --e;
  return s.substr(b, e - b);
}

unsigned char UpperAscii(char c)
{
  const unsigned char x = static_cast<unsigned char>(c);
  return x >= 'a' && x <= 'z' ? static_cast<unsigned char>(x - 32) : x;
}

bool SameName(const std::string& a, const std::string& b)
{
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (UpperAscii(a[i]) != UpperAscii(b[i]))
      return false;
  return true;
}

// The file's text; false when it exists but could not be read whole.
bool ReadWholeFile(const std::string& path, std::string& text)
{
  // An unopened file counts as read, and empty, only when OpenRead reports it missing. Any other
  // open failure, or a read failing midway, gives false with the text emptied, so none of it is
  // parsed.
  text.clear();
  bool missing = false;
  platform::File f = platform::File::OpenRead(path, &missing);
  if (!f.IsOpen())
    return missing;
  char buf[4096];
  for (;;) {
    int64_t n = f.Read(buf, sizeof buf);
    if (n < 0) {
      text.clear();
      return false;
    }
    if (n == 0)
      return true;
    text.append(buf, static_cast<size_t>(n));
  }
}

}  // namespace

TIniFile::TIniFile(std::string fileName) : fileName_(std::move(fileName))
{
  std::string text;
  readOk_ = ReadWholeFile(fileName_, text);
  // An editor may save the file as UTF-8 with a byte-order mark, which would
  // otherwise hide the first section's name.
  if (text.compare(0, sizeof kUtf8Bom - 1, kUtf8Bom) == 0) {
    byteOrderMark_ = true;
    text.erase(0, sizeof kUtf8Bom - 1);
  }
  Parse(text);
}

void TIniFile::Parse(const std::string& text)
{
  size_t pos = 0;
  while (pos < text.size()) {
    // Splits at LF only and drops a CR before it, so CRLF and LF files parse alike; UpdateFile
    // ends every line with CRLF.
    size_t end = text.find('\n', pos);
    if (end == std::string::npos)
      end = text.size();
    std::string raw = text.substr(pos, end - pos);
    pos = end + 1;
    if (!raw.empty() && raw.back() == '\r')
      raw.pop_back();

    std::string trimmed = TrimBlanks(raw);
    // A section line only has to begin with '[' and hold a ']' somewhere. The name is what lies
    // before the first ']', so "[Main] ; note" gives "Main", and the text after the bracket is
    // lost when the file is written back.
    if (trimmed.size() >= 2 && trimmed.front() == '[' && trimmed.find(']') != std::string::npos) {
      AddSection(trimmed.substr(1, trimmed.find(']') - 1));
      continue;
    }
    Line line{raw, {}, false};
    size_t eq = raw.find('=');
    bool comment = !trimmed.empty() && (trimmed[0] == ';' || trimmed[0] == '#');
    // The key is the trimmed text before the first '='. A line like "=x" has an empty key and
    // stays a plain line that FindKey never finds.
    if (!comment && eq != std::string::npos) {
      line.key = TrimBlanks(raw.substr(0, eq));
      line.isKey = !line.key.empty();
    }
    (sections_.empty() ? head_ : sections_.back().lines).push_back(std::move(line));
  }
}

size_t TIniFile::NameHash::operator()(const std::string& name) const
{
  // FNV-1a over the name as SameName sees it.
  uint64_t h = 14695981039346656037ull;
  // Hashing upper-cased letters keeps index_ consistent with NameEqual: names that SameName calls
  // equal must hash alike.
  for (char c : name)
    h = (h ^ UpperAscii(c)) * 1099511628211ull;
  return static_cast<size_t>(h);
}

bool TIniFile::NameEqual::operator()(const std::string& a, const std::string& b) const
{
  return SameName(a, b);
}

TIniFile::Section* TIniFile::FindSection(const std::string& name)
{
  const auto found = index_.find(name);
  return found == index_.end() ? nullptr : &sections_[found->second];
}

const TIniFile::Section* TIniFile::FindSection(const std::string& name) const
{
  return const_cast<TIniFile*>(this)->FindSection(name);
}

TIniFile::Section& TIniFile::AddSection(std::string name)
{
  // A later section of the same name stays in the file but is never found.
  index_.emplace(name, sections_.size());
  // index_ holds positions rather than pointers because push_back may move every Section. For the
  // same reason, any Section* taken earlier from FindSection is stale after this call.
  sections_.push_back({std::move(name), {}});
  return sections_.back();
}

TIniFile::Line* TIniFile::FindKey(Section& section, const std::string& ident)
{
  // The first key of that name wins; later duplicates in the section are kept in the file but
  // never read or changed.
  for (Line& l : section.lines)
    if (l.isKey && SameName(l.key, ident))
      return &l;
  return nullptr;
}

const TIniFile::Line* TIniFile::FindKey(const Section& section, const std::string& ident)
{
  return FindKey(const_cast<Section&>(section), ident);
}

std::string TIniFile::ReadString(const std::string& section, const std::string& ident, const std::string& def) const
{
  const Section* s = FindSection(section);
  const Line* l = s ? FindKey(*s, ident) : nullptr;
  if (!l)
    return def;
  // Key lines always hold '=', so the value is what follows the first one, trimmed: "Path = a=b "
  // reads as "a=b".
  return TrimBlanks(l->text.substr(l->text.find('=') + 1));
}

void TIniFile::ReadSections(TStringList& sections) const
{
  sections.clear();
  for (const Section& s : sections_)
    sections.push_back(s.name);
}

void TIniFile::ReadSection(const std::string& section, TStringList& idents) const
{
  idents.clear();
  if (const Section* s = FindSection(section))
    for (const Line& l : s->lines)
      if (l.isKey)
        idents.push_back(l.key);
}

bool TIniFile::SectionExists(const std::string& section) const
{
  return FindSection(section) != nullptr;
}

bool TIniFile::ValueExists(const std::string& section, const std::string& ident) const
{
  const Section* s = FindSection(section);
  return s && FindKey(*s, ident);
}

bool TIniFile::WriteString(const std::string& section, const std::string& ident, const std::string& value)
{
  SetString(section, ident, value);
  return UpdateFile();
}

void TIniFile::SetString(const std::string& section, const std::string& ident, const std::string& value)
{
  Section* s = FindSection(section);
  if (!s)
    s = &AddSection(section);
  Line* l = FindKey(*s, ident);
  if (l) {
    // Keep the key as the file spells it.
    l->text = l->key + "=" + value;
  } else {
    // After the section's last key, so blank lines and comments that
    // separate it from the next section stay where they are.
    size_t at = s->lines.size();
    // Example: lines k1, k2, blank, comment give at = 2, so the new key lands after k2; in a
    // section without keys it goes first.
    while (at > 0 && !s->lines[at - 1].isKey)
      --at;
    s->lines.insert(s->lines.begin() + static_cast<std::ptrdiff_t>(at), Line{ident + "=" + value, ident, true});
  }
}

bool TIniFile::UpdateFile() const
{
  // With readOk_ false the lines held are not the file's, and writing them would replace content
  // never seen.
  if (!readOk_)
    return false;
  std::string text = byteOrderMark_ ? kUtf8Bom : "";
  for (const Line& l : head_)
    text += l.text + "\r\n";
  for (const Section& s : sections_) {
    text += "[" + s.name + "]\r\n";
    for (const Line& l : s.lines)
      text += l.text + "\r\n";
  }
  return platform::ReplaceFileContent(fileName_, text.data(), text.size());
}

}  // namespace qv
