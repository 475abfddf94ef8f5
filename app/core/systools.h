// Text, list, folder and registry routines of the program.
#pragma once
#include <cstdint>
#include <string>

#include "core/types.h"
#include "platform/registry.h"

namespace qv {

// System ANSI code page to UTF-8; 0 when empty, too long or not fitting.
int32_t AnsiToUtf8Buf(const char* src, int32_t srcLen, char* dst, int32_t capacity);
// Percent-decoded text up to its first NUL (at most 10,240 bytes).
std::string UrlDecodeStr(const std::string& src);
void SplitToStrings(const std::string& s, char delimiter, TStringList& list);
bool StringsContain(const std::string& s, const TStringList& list);
// Creates every missing folder of the path before its last separator
// ("\" or "/"); the drive part is never created.
void CreateFolderPath(const std::string& path);
bool OpenRegKeyRead(platform::RegKey root, const std::string& subKey, platform::RegKey& opened);
void ListRegValueNames(TStringList& list, platform::RegKey key);
void BytesToDecimalText(const uint8_t* bytes, int32_t count, std::string& result, char separator);

}  // namespace qv
