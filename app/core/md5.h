// MD5 (RFC 1321). Every digest is written as 32 lower-case hexadecimal digits
// and no terminator; callers pass a zero-filled area of at least 33 bytes.
#pragma once
#include <cstdint>

namespace qv {

// Caller-held state of an incremental digest.
struct TMD5Context {
  uint8_t Block[128];
  int32_t Fill;
  uint32_t A, B, C, D;
  uint64_t ByteCount;
};

// Starting values of a new digest.
void MD5Init(TMD5Context& ctx);
void MD5Buffer(const void* data, uint32_t length, char* digest);
// The empty text (32 zero bytes) when the file cannot be opened or a read
// fails or comes short.
void MD5File(const char* path, char* digest);
// Feeds data; with last == 1 finishes and writes the digest text.
void MD5Update(const void* data, uint32_t length, TMD5Context& ctx, char* digest, int32_t last);
// The four words as 32 hexadecimal digits, upper-case letters.
void MD5DigestToHex(uint32_t a, uint32_t b, uint32_t c, uint32_t d, char* text);
void MD5Transform(const uint8_t* block, uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d);

}  // namespace qv
