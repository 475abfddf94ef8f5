#include <string>

namespace qv::platform {

// Native builds are test builds: one fixed format on every machine.
std::string SysDecimalSeparator()
{
  return ".";
}

}  // namespace qv::platform
