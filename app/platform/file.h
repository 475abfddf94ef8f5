// Files and folders with the sharing and creation modes the program asks of
// Windows. Real on both systems: Win32 calls on Windows, POSIX elsewhere, so
// the portable core is tested natively on real files.
#pragma once
#include <cstddef>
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

  // GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING. When it fails, `missing`
  // (if given) tells whether the file or a folder of its path does not exist,
  // as against a file that is there but cannot be opened.
  static File OpenRead(const std::string& path, bool* missing = nullptr);
  // GENERIC_ALL, FILE_SHARE_READ | FILE_SHARE_WRITE, CREATE_ALWAYS: replaces
  // an existing file.
  static File CreateAlways(const std::string& path);
  // Read and write, no sharing, CREATE_NEW: makes a new file and fails when
  // anything (a file, folder or link, even a dangling one) has that name;
  // `exists` (if given) then tells that case from other failures.
  static File CreateNew(const std::string& path, bool* exists = nullptr);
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
  // The written bytes reach the disk (FlushFileBuffers, fsync).
  bool Flush();
  // False when the system reports an error on closing.
  bool Close();

 private:
  static constexpr intptr_t kInvalid = -1;
  explicit File(intptr_t handle) : handle_(handle) {}
  bool SystemWrite(const void* data, uint32_t count);
  intptr_t handle_ = kInvalid;
};

bool FileExists(const std::string& path);       // a file, not a folder
// Whether the entry at `path` is a link: a symbolic link, junction or other
// reparse point, or an entry that, opened, turns out to be somewhere else
// than in its own folder under its own name (wine shows a Unix link to a
// file as that file). False when nothing is there.
bool IsLinkAt(const std::string& path);
bool DirectoryExists(const std::string& path);  // links followed
// One folder level; the parent must exist. False when it could not be made
// (an existing folder also gives false, as CreateDirectoryA does).
bool MakeDirectory(const std::string& path);
bool RemoveFile(const std::string& path);
// Puts `from` in the place of `to`, replacing it in one step (MoveFileExA
// with replace-existing and write-through; rename with the folder synced).
bool MoveFileReplace(const std::string& from, const std::string& to);

// A name beside `path` that no other call of this program uses. Another
// program may have put something there: create it with File::CreateNew.
std::string TempPathBeside(const std::string& path);
// Writes `size` bytes to a new file beside `path`, flushes and closes it,
// and only then puts it in the place of `path`. The new file is made under
// a name nothing holds yet (never through an existing file or link there).
// On any failure the new file is removed and `path` keeps what it held.
bool ReplaceFileContent(const std::string& path, const void* data, size_t size);

// Test seam: while one lives, writes through File fail once `budget` bytes
// have been written in all (the bytes before the limit are written, as on a
// full disk). One at a time.
class WriteFaultScope {
 public:
  explicit WriteFaultScope(int64_t budget);
  ~WriteFaultScope();
  WriteFaultScope(const WriteFaultScope&) = delete;
  WriteFaultScope& operator=(const WriteFaultScope&) = delete;
};

}  // namespace qv::platform
