// Files and folders with the sharing and creation modes the program asks of
// Windows. Real on both systems: Win32 calls on Windows, POSIX elsewhere, so
// the portable core is tested natively on real files.
#pragma once
#include <cstdint>
#include <string>

namespace qv::platform {

class File {
 public:
  File() = default;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  File(File&& other) noexcept : handle_(other.handle_) { other.handle_ = kInvalid; }
  File& operator=(File&& other) noexcept;
  ~File() { Close(); }

  // GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING.
  static File OpenRead(const std::string& path);
  // GENERIC_ALL, FILE_SHARE_READ | FILE_SHARE_WRITE, CREATE_ALWAYS: replaces
  // an existing file.
  static File CreateAlways(const std::string& path);
  // Read and write, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_ALWAYS: keeps the
  // content of an existing file.
  static File OpenAlways(const std::string& path);

  bool IsOpen() const { return handle_ != kInvalid; }
  // Size in bytes, or -1 when it cannot be read.
  int64_t Size() const;
  bool Seek(uint64_t offset);
  // Bytes read (0 at the end), or -1 on error.
  int64_t Read(void* buffer, uint32_t count);
  // True when all bytes were written.
  bool Write(const void* data, uint32_t count);
  void Close();

 private:
  static constexpr intptr_t kInvalid = -1;
  explicit File(intptr_t handle) : handle_(handle) {}
  intptr_t handle_ = kInvalid;
};

bool FileExists(const std::string& path);       // a file, not a folder
bool DirectoryExists(const std::string& path);  // links followed
// One folder level; the parent must exist. False when it could not be made
// (an existing folder also gives false, as CreateDirectoryA does).
bool MakeDirectory(const std::string& path);
bool RemoveFile(const std::string& path);

}  // namespace qv::platform
