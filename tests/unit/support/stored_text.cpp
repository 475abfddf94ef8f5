/*
 * Writes device texts in their stored form: Encode keeps ASCII letters and digits and turns each
 * other byte into "%" plus two upper-case hex digits, and MultiString builds its lists from it.
 */
#include "support/stored_text.h"

namespace qv::test {

std::string Encode(const std::string& text)
{
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      out.push_back(static_cast<char>(c));
    } else {
      // The high nibble comes first, then the low one, so '-' (0x2D) becomes "%2D".
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string MultiString(const std::vector<std::string>& ids)
{
  if (ids.empty())
    return std::string();
  std::string s;
  for (const std::string& id : ids)
    s += Encode(id) + "%00";
  // For {"A", "B"} the result is "A%00B%00%00".
  return s + "%00";
}

}  // namespace qv::test
