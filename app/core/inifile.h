// A Windows ini file as the framework's ini class handles it: "[section]"
// lines, then "key=value" lines. Section and key names match without regard
// to ASCII case; the file's order, comments and unknown lines are kept; a
// write replaces a value in place or appends the key to its section (a new
// section goes at the end) and writes the whole file at once. A missing
// file reads as empty. A write never truncates the file in place: the new
// text goes to a file beside it, which replaces the old one only when it is
// complete. A file that exists but could not be read also reads as empty,
// and then is never written: its content is unknown, and writing would put
// the one new value in the place of all of it. A leading UTF-8 byte-order
// mark (an editor's) is not part of the first line; a file that had one
// keeps it.
//
// Values are stored as given: callers that take names or values from outside
// refuse line breaks, NULs and brackets where they would break the file.
#pragma once
#include <string>
#include <unordered_map>
#include <vector>

#include "core/types.h"

namespace qv {

class TIniFile {
 public:
  explicit TIniFile(std::string fileName);

  const std::string& FileName() const { return fileName_; }

  // The value with blanks trimmed at both ends, or `def` when the key is missing.
  std::string ReadString(const std::string& section, const std::string& ident, const std::string& def) const;
  // Section names in file order, as written between the brackets.
  void ReadSections(TStringList& sections) const;
  // Key names of one section in file order (none when it is missing).
  void ReadSection(const std::string& section, TStringList& idents) const;
  bool SectionExists(const std::string& section) const;
  bool ValueExists(const std::string& section, const std::string& ident) const;
  // Sets the value and writes the file; false when the file could not be
  // written or was not read (the value is kept in memory all the same).
  bool WriteString(const std::string& section, const std::string& ident, const std::string& value);
  // Sets the value in memory only; UpdateFile writes all such values at once.
  void SetString(const std::string& section, const std::string& ident, const std::string& value);
  bool UpdateFile() const;
  // False when the file was there but could not be read.
  bool ReadOk() const { return readOk_; }

 private:
  struct Line {
    std::string text;  // the line as read, or as made by a write
    std::string key;   // trimmed key; empty for comments and other lines
    bool isKey = false;
  };
  struct Section {
    std::string name;
    std::vector<Line> lines;
  };

  // Names hashed and compared without regard to ASCII case.
  struct NameHash {
    size_t operator()(const std::string& name) const;
  };
  struct NameEqual {
    bool operator()(const std::string& a, const std::string& b) const;
  };

  Section* FindSection(const std::string& name);
  const Section* FindSection(const std::string& name) const;
  // Appends a section and indexes it unless an earlier one has its name.
  Section& AddSection(std::string name);
  static Line* FindKey(Section& section, const std::string& ident);
  static const Line* FindKey(const Section& section, const std::string& ident);
  void Parse(const std::string& text);

  std::string fileName_;
  bool readOk_ = true;
  bool byteOrderMark_ = false;  // the file began with a UTF-8 one, kept on writing
  std::vector<Line> head_;  // lines before the first section
  std::vector<Section> sections_;
  // The place in sections_ of the first section of each name: a ticket file
  // holds thousands of sections, and the ticket list looks each one up for
  // every key.
  std::unordered_map<std::string, size_t, NameHash, NameEqual> index_;
};

}  // namespace qv
