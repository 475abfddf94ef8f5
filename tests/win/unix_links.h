// Symbolic links for the Windows tests, made as another program on the
// machine would make them: wine cannot (CreateSymbolicLinkA reports success
// and makes nothing), so a Unix shell started through wine makes them. Wine
// shows a link to a folder as a reparse point, and a link to a file as that
// file.
#pragma once
#include <windows.h>

#include <string>
#include <utility>
#include <vector>

namespace qv::wintest {

// The Unix path of a Windows path under wine; "" elsewhere.
inline std::string UnixPath(const std::string& path)
{
  using UnixFileName = char*(CDECL*)(const WCHAR*);
  const auto unixFileName = reinterpret_cast<UnixFileName>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
  if (!unixFileName)
    return std::string();
  std::vector<WCHAR> wide(path.size() + 1);
  if (MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, wide.data(), static_cast<int>(wide.size())) == 0)
    return std::string();
  char* unix = unixFileName(wide.data());
  if (!unix)
    return std::string();
  std::string text = unix;
  HeapFree(GetProcessHeap(), 0, unix);
  return text;
}

// Runs a shell command line (Unix paths in single quotes) and waits until it
// has run: a Unix process gives no handle to wait on, so the line ends by
// making `marker` (a Windows path), which is removed again.
inline bool RunUnixShell(const std::string& command, const std::string& marker)
{
  const std::string unixMarker = UnixPath(marker);
  if (unixMarker.empty() || GetFileAttributesA(marker.c_str()) != INVALID_FILE_ATTRIBUTES)
    return false;
  std::string line = "sh -c \"" + command + " && : > '" + unixMarker + "'\"";
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessA("Z:\\bin\\sh", &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
    return false;
  if (process.hProcess)
    CloseHandle(process.hProcess);
  if (process.hThread)
    CloseHandle(process.hThread);
  const ULONGLONG deadline = GetTickCount64() + 30000;
  while (GetFileAttributesA(marker.c_str()) == INVALID_FILE_ATTRIBUTES) {
    if (GetTickCount64() > deadline)
      return false;
    Sleep(10);
  }
  DeleteFileA(marker.c_str());
  return true;
}

// Links made for one test, each (link, what it leads to) as Windows paths;
// removed (the links, not what they lead to) when it ends. Wine's own
// DeleteFileA would remove what a link to a file leads to.
class UnixLinks {
 public:
  UnixLinks(std::vector<std::pair<std::string, std::string>> links, const std::string& marker)
      : links_(std::move(links)), marker_(marker)
  {
    std::string command = "true";
    for (const auto& link : links_) {
      const std::string from = UnixPath(link.first), to = UnixPath(link.second);
      if (from.empty() || to.empty() || from.find('\'') != std::string::npos || to.find('\'') != std::string::npos)
        return;
      command += " && ln -s '" + to + "' '" + from + "'";
    }
    made_ = RunUnixShell(command, marker_);
  }
  ~UnixLinks()
  {
    std::string command = "true";
    for (const auto& link : links_)
      command += " && rm -f '" + UnixPath(link.first) + "'";
    RunUnixShell(command, marker_);
  }
  UnixLinks(const UnixLinks&) = delete;
  UnixLinks& operator=(const UnixLinks&) = delete;
  bool Made() const { return made_; }

 private:
  std::vector<std::pair<std::string, std::string>> links_;
  std::string marker_;
  bool made_ = false;
};

}  // namespace qv::wintest
