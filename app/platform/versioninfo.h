// Version resources of files, shaped like GetFileVersionInfoA and
// VerQueryValueA. The block is the caller's buffer; what it holds is the
// implementation's business, and only QueryValue of the same implementation
// reads it. Native builds find no version resource unless a test installs a
// fake.
#pragma once
#include <cstdint>

namespace qv::platform {

class VersionInfo {
 public:
  virtual ~VersionInfo() = default;
  // GetFileVersionInfoA(path, 0, size, block): fills at most size bytes.
  virtual bool ReadBlock(const char* path, uint32_t size, uint8_t* block) = 0;
  // VerQueryValueA over a block that ReadBlock filled: value points
  // into the block, length is as VerQueryValueA gives it.
  virtual bool QueryValue(uint8_t* block, const char* subBlock, const uint8_t** value, uint32_t* length) = 0;
};

VersionInfo& TheVersionInfo();

}  // namespace qv::platform
