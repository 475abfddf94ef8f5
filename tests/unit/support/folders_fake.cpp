/*
 * Wraps the system folder calls. Patterns and copy sources are suffix-matched against the
 * configured sets and fail or throw before the system is called. Each successful search gets an
 * entry counter, which FindNext uses to inject NextError. OpenSearches tracks searches that were
 * opened and not yet closed.
 */
#include "support/folders_fake.h"

#include <stdexcept>

namespace qv::test {

namespace {
constexpr long kErrorAccessDenied = 5;

bool EndsWithOneOf(const std::string& text, const std::set<std::string>& ends)
{
  for (const std::string& e : ends)
    if (text.size() >= e.size() && text.compare(text.size() - e.size(), e.size(), e) == 0)
      return true;
  return false;
}
}  // namespace

long FailingFolders::FindFirst(const char* pattern, platform::FindHandle* search, platform::FindData* data)
{
  // A refused search never reaches the system and is not counted as open.
  if (EndsWithOneOf(pattern, FailSearch)) {
    *search = platform::kInvalidFindHandle;
    return kErrorAccessDenied;
  }
  const long rc = system_.FindFirst(pattern, search, data);
  if (rc == platform::kErrorSuccess) {
    ++OpenSearches;
    // The count starts at 1 because FindFirst already returned an entry.
    seen_.emplace_back(*search, 1);
  }
  return rc;
}

long FailingFolders::FindNext(platform::FindHandle search, platform::FindData* data)
{
  for (auto& [handle, count] : seen_) {
    if (handle != search)
      continue;
    // With NextErrorAfter 3, two FindNext calls succeed (count 2, then 3) and the third fails. The
    // count does not advance, so every later call fails too. Handles not tracked here go straight
    // to the system.
    if (NextError && count >= NextErrorAfter)
      return NextError;
    ++count;
  }
  return system_.FindNext(search, data);
}

long FailingFolders::FindClose(platform::FindHandle search)
{
  for (auto it = seen_.begin(); it != seen_.end(); ++it) {
    if (it->first == search) {
      seen_.erase(it);
      break;
    }
  }
  const long rc = system_.FindClose(search);
  // The count drops only when the system close succeeds, while tracking is dropped regardless.
  if (rc == platform::kErrorSuccess)
    --OpenSearches;
  return rc;
}

long FailingFolders::Copy(const char* source, const char* target, bool failIfExists)
{
  // FailCopy is checked first, so a source listed in both sets fails instead of throwing.
  if (EndsWithOneOf(source, FailCopy))
    return kErrorAccessDenied;
  if (EndsWithOneOf(source, ThrowCopy))
    throw std::runtime_error(std::string("copy of ") + source);
  const long rc = system_.Copy(source, target, failIfExists);
  if (rc == platform::kErrorSuccess)
    Copied.push_back(target);
  return rc;
}

}  // namespace qv::test
