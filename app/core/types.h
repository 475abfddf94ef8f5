// Types shared across the program.
#pragma once
#include <stdexcept>
#include <string>
#include <vector>

namespace qv {

// An ordered list of byte strings (entries may hold any byte, NUL included).
using TStringList = std::vector<std::string>;

// A malformed number in a text that should hold one. Not caught by the
// routines that raise it; the main window's exception box shows it.
class EConvertError : public std::runtime_error {
 public:
  explicit EConvertError(const std::string& text) : std::runtime_error("\"" + text + "\" is an invalid integer") {}
};

}  // namespace qv
