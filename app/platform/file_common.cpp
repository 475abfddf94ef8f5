#include "platform/file.h"

namespace qv::platform {

File& File::operator=(File&& other) noexcept
{
  if (this != &other) {
    Close();
    handle_ = other.handle_;
    other.handle_ = kInvalid;
  }
  return *this;
}

}  // namespace qv::platform
