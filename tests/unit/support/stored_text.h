// Device texts in their stored form, written out independently of the
// program's encoder so that tests can check it.
#pragma once
#include <string>
#include <vector>

namespace qv::test {

// Letters and digits kept, every other byte as "%XX" (upper-case hex).
std::string Encode(const std::string& text);
// A stored multi-string: every ID followed by "%00", one more at the end; an
// empty list is the empty text.
std::string MultiString(const std::vector<std::string>& ids);

}  // namespace qv::test
