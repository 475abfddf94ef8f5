// Folder search and file copy for native tests: the system's calls on real
// files, with chosen searches and copies made to fail (or throw), and a log
// of the copies. Installed for its lifetime.
#pragma once
#include <set>
#include <string>
#include <vector>

#include "platform/folders.h"
#include "platform/platform.h"

namespace qv::test {

class FailingFolders final : public platform::Folders {
 public:
  FailingFolders() : system_(platform::TheFolders()) { platform::ThePlatform().Folders = this; }
  ~FailingFolders() override { platform::ThePlatform().Folders = nullptr; }
  FailingFolders(const FailingFolders&) = delete;
  FailingFolders& operator=(const FailingFolders&) = delete;

  // Searches whose pattern ends with one of these texts fail with 5.
  std::set<std::string> FailSearch;
  // Copies whose source ends with one of these texts fail with 5.
  std::set<std::string> FailCopy;
  // Non-zero: FindNextFileA fails with it after this many entries of a search.
  long NextError = 0;
  int NextErrorAfter = 0;
  // Copies whose source ends with one of these texts throw.
  std::set<std::string> ThrowCopy;
  std::vector<std::string> Copied;  // target of every copy that succeeded
  int OpenSearches = 0;

  long FindFirst(const char* pattern, platform::FindHandle* search, platform::FindData* data) override;
  long FindNext(platform::FindHandle search, platform::FindData* data) override;
  long FindClose(platform::FindHandle search) override;
  long Copy(const char* source, const char* target, bool failIfExists) override;
  uint32_t GetAttributes(const char* path) override { return system_.GetAttributes(path); }
  long SetAttributes(const char* path, uint32_t attributes) override { return system_.SetAttributes(path, attributes); }

 private:
  platform::Folders& system_;
  std::vector<std::pair<platform::FindHandle, int>> seen_;  // entries handed out per search
};

}  // namespace qv::test
