// Any bytes: HexToInt64 raises the conversion error exactly when a byte is
// not a hexadecimal digit, and otherwise gives the value of the last 16
// digits.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/strtools.h"
#include "core/types.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  std::vector<char> digits(reinterpret_cast<const char*>(data), reinterpret_cast<const char*>(data) + size);
  bool allHex = true;
  for (char c : digits)
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f')))
      allHex = false;
  int64_t value = 0;
  bool raised = false;
  try {
    value = qv::HexToInt64(digits.data(), static_cast<int32_t>(digits.size()));
  } catch (const qv::EConvertError&) {
    raised = true;
  }
  if (raised == allHex)
    __builtin_trap();
  if (allHex) {
    const size_t keep = digits.size() < 16 ? digits.size() : 16;
    const std::string tail(digits.end() - keep, digits.end());
    const uint64_t expected = tail.empty() ? 0 : std::strtoull(tail.c_str(), nullptr, 16);
    if (static_cast<uint64_t>(value) != expected)
      __builtin_trap();
  }
  return 0;
}
