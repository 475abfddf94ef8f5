/*
 * Makes a unique folder for each test with mkdtemp, under a non-empty $QV_TMP or else the system
 * temporary folder, and removes it with its content on destruction.
 */
#include "support/temp_dir.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include <unistd.h>

namespace qv::test {

TempDir::TempDir()
{
  namespace fs = std::filesystem;
  const char* base = std::getenv("QV_TMP");
  fs::path root = base && *base ? fs::path(base) : fs::temp_directory_path();
  std::error_code ec;
  // Errors are ignored here; if the root is still missing, mkdtemp fails and the constructor
  // throws.
  fs::create_directories(root, ec);
  std::string pattern = (root / "qvtest-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr)
    throw std::runtime_error("cannot make a temporary folder under " + root.string());
  path_ = pattern;
}

TempDir::~TempDir()
{
  std::error_code ec;
  // Errors are swallowed so the destructor cannot throw.
  std::filesystem::remove_all(path_, ec);
}

}  // namespace qv::test
