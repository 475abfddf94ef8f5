// Routines over byte buffers with explicit lengths and capacities. None of
// them writes a terminating NUL unless it says so; callers that need a text
// zero their destination and pass its size less one.
#pragma once
#include <cstdint>
#include <string>

namespace qv {

// Case-insensitive modes fold only 'A'..'Z'; every other byte must match.
inline constexpr int32_t kMatchNoCase = 1;
inline constexpr int32_t kMatchExact = 0;

// Letters and digits kept, every other byte as "%XX" (upper-case hex). The
// destination is zero-filled first; encoding stops at the first byte that
// does not fit, and a UTF-8 sequence cut by that stop is taken back whole.
int32_t UrlEncodeBuf(const char* src, int32_t srcLen, char* dst, int32_t capacity);
// Decodes "%XX" (either case); stops when the destination is full or at a "%"
// with fewer than two bytes after it. Throws EConvertError on non-hex digits.
int32_t UrlDecodeBuf(const std::string& src, char* dst, int32_t capacity);
bool SameTextBuf(const char* a, const char* b, int32_t count);
// `pos` holds the pattern length on entry and the match position on success.
bool FindInBuf(const char* buf, int32_t len, const char* pattern, int32_t& pos, int32_t mode);
int32_t ReplaceInBuf(const char* src, int32_t srcLen, const char* pattern, const char* replacement, char* dst,
                     int32_t capacity, int32_t mode);
// Copies the first line (through its line feed) when it fits; else 0.
int32_t CopyLineBuf(const char* src, int32_t srcLen, char* dst, int32_t capacity);
bool FindXmlElement(const char* buf, int32_t len, const char* tag, int32_t& start, int32_t& length);
bool GetXmlElementValue(const char* buf, int32_t len, const char* tag, int32_t& openPos, int32_t& endPos, char* dst,
                        int32_t capacity, int32_t& valueLen);
// Throws EConvertError on a byte that is not a hexadecimal digit.
int64_t HexToInt64(const char* digits, int32_t count);
// A decimal signed 32-bit integer (optional sign); EConvertError otherwise.
int32_t StrToInt32(const std::string& text);
// 32 hexadecimal digits, as MD5 texts and job tokens are.
bool IsHex32(const std::string& text);

}  // namespace qv
