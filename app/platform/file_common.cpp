#include "platform/file.h"

#include <algorithm>
#include <atomic>

namespace qv::platform {

namespace {

// Bytes that writes may still put out while a WriteFaultScope lives; -1
// when none does.
std::atomic<int64_t> gWriteBudget{-1};

}  // namespace

File& File::operator=(File&& other) noexcept
{
  if (this != &other) {
    Close();
    handle_ = other.handle_;
    other.handle_ = kInvalid;
  }
  return *this;
}

bool File::Write(const void* data, uint32_t count)
{
  int64_t budget = gWriteBudget.load();
  if (budget < 0)
    return SystemWrite(data, count);
  int64_t allowed = 0;
  do
    allowed = std::min<int64_t>(budget, count);
  while (!gWriteBudget.compare_exchange_weak(budget, budget - allowed));
  return SystemWrite(data, static_cast<uint32_t>(allowed)) && allowed == count;
}

bool ReplaceFileContent(const std::string& path, const void* data, size_t size)
{
  // The names are easy to guess: whatever another program put at one (a file
  // or a link to somewhere else) is left alone and the next name tried.
  constexpr int kNamesTried = 100;
  std::string temp;
  File out;
  for (int tried = 0; !out.IsOpen() && tried < kNamesTried; ++tried) {
    temp = TempPathBeside(path);
    bool exists = false;
    out = File::CreateNew(temp, &exists);
    if (!out.IsOpen() && !exists)
      return false;
  }
  if (!out.IsOpen())
    return false;
  bool ok = true;
  const auto* bytes = static_cast<const char*>(data);
  for (size_t done = 0; ok && done < size;) {
    const uint32_t part = static_cast<uint32_t>(std::min<size_t>(size - done, 1u << 30));
    ok = out.Write(bytes + done, part);
    done += part;
  }
  ok = ok && out.Flush();
  ok = out.Close() && ok;
  if (ok && MoveFileReplace(temp, path))
    return true;
  RemoveFile(temp);
  return false;
}

WriteFaultScope::WriteFaultScope(int64_t budget)
{
  gWriteBudget = std::max<int64_t>(budget, 0);
}

WriteFaultScope::~WriteFaultScope()
{
  gWriteBudget = -1;
}

}  // namespace qv::platform
