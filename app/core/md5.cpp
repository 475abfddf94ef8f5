/*
 * Computes MD5 digests as 32 lowercase hex characters, with no terminating NUL, over a buffer, a
 * file, or data given in pieces through a context. Each path feeds whole 64-byte blocks to
 * TransformBlocks and hands the last partial block to FinishTail, which adds the padding and bit
 * length. MD5Update keeps a partial block in the context between calls, so MD5Init must come
 * first, and the call with last set to 1 ends the message.
 */
#include "core/md5.h"

#include <cstring>

#include "platform/file.h"

namespace qv {

namespace {

constexpr uint32_t kInitA = 0x67452301u;
constexpr uint32_t kInitB = 0xEFCDAB89u;
constexpr uint32_t kInitC = 0x98BADCFEu;
constexpr uint32_t kInitD = 0x10325476u;
constexpr uint32_t kFileChunk = 131072;

inline uint32_t Load32(const uint8_t* p)
{
  // Message words are little-endian. memcpy reads them without alignment needs, and big-endian
  // hosts swap the bytes, so every host gets the same digest.
  uint32_t v;
  std::memcpy(&v, p, 4);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap32(v);
#endif
  return v;
}

inline void Store64(uint8_t* p, uint64_t v)
{
  // The bit count is stored low byte first, like the message words.
  for (int i = 0; i < 8; ++i)
    p[i] = static_cast<uint8_t>(v >> (8 * i));
}

inline uint32_t Rotl(uint32_t x, int s)
{
  // Every call passes a shift between 4 and 23, so neither shift reaches 32, which would be
  // undefined.
  return (x << s) | (x >> (32 - s));
}

// The four steps. Message word and constant are added first, off the chain
// that runs through the newest state word (b). In GG the two terms of G never
// share a set bit, so their sum equals their OR and the term without b can be
// added early.
inline void FF(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, int s, uint32_t ac)
{
  a += x + ac;
  // d ^ (b & (c ^ d)) takes c's bit where b is set and d's bit elsewhere.
  a += d ^ (b & (c ^ d));
  a = Rotl(a, s) + b;
}

inline void GG(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, int s, uint32_t ac)
{
  a += x + ac;
  a += c & ~d;
  a += b & d;
  a = Rotl(a, s) + b;
}

inline void HH(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, int s, uint32_t ac)
{
  a += x + ac;
  a += b ^ (c ^ d);
  a = Rotl(a, s) + b;
}

inline void II(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, int s, uint32_t ac)
{
  a += x + ac;
  a += c ^ (b | ~d);
  a = Rotl(a, s) + b;
}

// Runs the 64 steps over `blocks` consecutive 64-byte blocks.
inline void TransformBlocks(const uint8_t* p, size_t blocks, uint32_t& sa, uint32_t& sb, uint32_t& sc, uint32_t& sd)
{
  // Works on copies and stores the state back once, after the last block; zero blocks leave it
  // unchanged.
  uint32_t a = sa, b = sb, c = sc, d = sd;
  for (; blocks > 0; --blocks, p += 64) {
    const uint32_t x0 = Load32(p), x1 = Load32(p + 4), x2 = Load32(p + 8), x3 = Load32(p + 12);
    const uint32_t x4 = Load32(p + 16), x5 = Load32(p + 20), x6 = Load32(p + 24), x7 = Load32(p + 28);
    const uint32_t x8 = Load32(p + 32), x9 = Load32(p + 36), x10 = Load32(p + 40), x11 = Load32(p + 44);
    const uint32_t x12 = Load32(p + 48), x13 = Load32(p + 52), x14 = Load32(p + 56), x15 = Load32(p + 60);
    const uint32_t oa = a, ob = b, oc = c, od = d;

    FF(a, b, c, d, x0, 7, 0xd76aa478);
    FF(d, a, b, c, x1, 12, 0xe8c7b756);
    FF(c, d, a, b, x2, 17, 0x242070db);
    FF(b, c, d, a, x3, 22, 0xc1bdceee);
    FF(a, b, c, d, x4, 7, 0xf57c0faf);
    FF(d, a, b, c, x5, 12, 0x4787c62a);
    FF(c, d, a, b, x6, 17, 0xa8304613);
    FF(b, c, d, a, x7, 22, 0xfd469501);
    FF(a, b, c, d, x8, 7, 0x698098d8);
    FF(d, a, b, c, x9, 12, 0x8b44f7af);
    FF(c, d, a, b, x10, 17, 0xffff5bb1);
    FF(b, c, d, a, x11, 22, 0x895cd7be);
    FF(a, b, c, d, x12, 7, 0x6b901122);
    FF(d, a, b, c, x13, 12, 0xfd987193);
    FF(c, d, a, b, x14, 17, 0xa679438e);
    FF(b, c, d, a, x15, 22, 0x49b40821);

    GG(a, b, c, d, x1, 5, 0xf61e2562);
    GG(d, a, b, c, x6, 9, 0xc040b340);
    GG(c, d, a, b, x11, 14, 0x265e5a51);
    GG(b, c, d, a, x0, 20, 0xe9b6c7aa);
    GG(a, b, c, d, x5, 5, 0xd62f105d);
    GG(d, a, b, c, x10, 9, 0x02441453);
    GG(c, d, a, b, x15, 14, 0xd8a1e681);
    GG(b, c, d, a, x4, 20, 0xe7d3fbc8);
    GG(a, b, c, d, x9, 5, 0x21e1cde6);
    GG(d, a, b, c, x14, 9, 0xc33707d6);
    GG(c, d, a, b, x3, 14, 0xf4d50d87);
    GG(b, c, d, a, x8, 20, 0x455a14ed);
    GG(a, b, c, d, x13, 5, 0xa9e3e905);
    GG(d, a, b, c, x2, 9, 0xfcefa3f8);
    GG(c, d, a, b, x7, 14, 0x676f02d9);
    GG(b, c, d, a, x12, 20, 0x8d2a4c8a);

    HH(a, b, c, d, x5, 4, 0xfffa3942);
    HH(d, a, b, c, x8, 11, 0x8771f681);
    HH(c, d, a, b, x11, 16, 0x6d9d6122);
    HH(b, c, d, a, x14, 23, 0xfde5380c);
    HH(a, b, c, d, x1, 4, 0xa4beea44);
    HH(d, a, b, c, x4, 11, 0x4bdecfa9);
    HH(c, d, a, b, x7, 16, 0xf6bb4b60);
    HH(b, c, d, a, x10, 23, 0xbebfbc70);
    HH(a, b, c, d, x13, 4, 0x289b7ec6);
    HH(d, a, b, c, x0, 11, 0xeaa127fa);
    HH(c, d, a, b, x3, 16, 0xd4ef3085);
    HH(b, c, d, a, x6, 23, 0x04881d05);
    HH(a, b, c, d, x9, 4, 0xd9d4d039);
    HH(d, a, b, c, x12, 11, 0xe6db99e5);
    HH(c, d, a, b, x15, 16, 0x1fa27cf8);
    HH(b, c, d, a, x2, 23, 0xc4ac5665);

    II(a, b, c, d, x0, 6, 0xf4292244);
    II(d, a, b, c, x7, 10, 0x432aff97);
    II(c, d, a, b, x14, 15, 0xab9423a7);
    II(b, c, d, a, x5, 21, 0xfc93a039);
    II(a, b, c, d, x12, 6, 0x655b59c3);
    II(d, a, b, c, x3, 10, 0x8f0ccc92);
    II(c, d, a, b, x10, 15, 0xffeff47d);
    II(b, c, d, a, x1, 21, 0x85845dd1);
    II(a, b, c, d, x8, 6, 0x6fa87e4f);
    II(d, a, b, c, x15, 10, 0xfe2ce6e0);
    II(c, d, a, b, x6, 15, 0xa3014314);
    II(b, c, d, a, x13, 21, 0x4e0811a1);
    II(a, b, c, d, x4, 6, 0xf7537e82);
    II(d, a, b, c, x11, 10, 0xbd3af235);
    II(c, d, a, b, x2, 15, 0x2ad7d2bb);
    II(b, c, d, a, x9, 21, 0xeb86d391);

    // Each block's result is its 64 steps added to the state it started from.
    a += oa;
    b += ob;
    c += oc;
    d += od;
  }
  sa = a;
  sb = b;
  sc = c;
  sd = d;
}

// Pads `tailLen` (< 64) bytes held at the start of `tail` (128 bytes) for a
// message of `totalBytes` and processes the one or two last blocks.
void FinishTail(uint8_t* tail, uint32_t tailLen, uint64_t totalBytes, uint32_t& a, uint32_t& b, uint32_t& c,
                uint32_t& d)
{
  // The 0x80 marker follows the data and the length takes the last 8 bytes, so one block is enough
  // while data and marker fit in 56. Example: 55 bytes plus the marker make 56, end is 64 and the
  // length lands at 56. 56 bytes make 57 and need a second block, so end is 128.
  tail[tailLen++] = 0x80;
  const uint32_t end = tailLen <= 56 ? 64 : 128;
  // The zeros fill every byte between the marker and the length, so bytes left in the tail past
  // tailLen never change the result.
  std::memset(tail + tailLen, 0, end - 8 - tailLen);
  // The count is in bits, kept modulo 2^64 by the unsigned multiply.
  Store64(tail + end - 8, totalBytes * 8);
  TransformBlocks(tail, end / 64, a, b, c, d);
}

// Digest text with letters lowered.
void WriteDigest(uint32_t a, uint32_t b, uint32_t c, uint32_t d, char* digest)
{
  MD5DigestToHex(a, b, c, d, digest);
  // MD5DigestToHex writes uppercase; adding 32 turns 'A' to 'F' into 'a' to 'f' and leaves digits
  // alone.
  for (int i = 0; i < 32; ++i)
    if (digest[i] < '0' || digest[i] > '9')
      digest[i] = static_cast<char>(digest[i] + 32);
}

}  // namespace

void MD5Init(TMD5Context& ctx)
{
  ctx.Fill = 0;
  ctx.A = kInitA;
  ctx.B = kInitB;
  ctx.C = kInitC;
  ctx.D = kInitD;
  ctx.ByteCount = 0;
}

void MD5Transform(const uint8_t* block, uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d)
{
  TransformBlocks(block, 1, a, b, c, d);
}

void MD5DigestToHex(uint32_t a, uint32_t b, uint32_t c, uint32_t d, char* text)
{
  static constexpr char kHex[] = "0123456789ABCDEF";
  const uint32_t words[4] = {a, b, c, d};
  for (int w = 0; w < 4; ++w)
    for (int i = 0; i < 4; ++i) {
      // Each word is written low byte first, high nibble before low: a = 0x01234567 starts the
      // text with "67452301".
      const uint8_t byte = static_cast<uint8_t>(words[w] >> (8 * i));
      text[w * 8 + i * 2] = kHex[byte >> 4];
      text[w * 8 + i * 2 + 1] = kHex[byte & 0x0F];
    }
}

void MD5Buffer(const void* data, uint32_t length, char* digest)
{
  const auto* p = static_cast<const uint8_t*>(data);
  uint32_t a = kInitA, b = kInitB, c = kInitC, d = kInitD;
  // Whole blocks are read straight from the caller's data; only the rest, under 64 bytes, is
  // copied into the zeroed tail.
  TransformBlocks(p, length / 64, a, b, c, d);
  uint8_t tail[128] = {};
  const uint32_t rest = length % 64;
  if (rest > 0)
    std::memcpy(tail, p + (length - rest), rest);
  FinishTail(tail, rest, length, a, b, c, d);
  WriteDigest(a, b, c, d, digest);
}

void MD5File(const char* path, char* digest)
{
  // Zeroed first, so each early return below leaves no partial digest.
  std::memset(digest, 0, 32);
  platform::File file = platform::File::OpenRead(path);
  if (!file.IsOpen())
    return;
  const int64_t size = file.Size();
  if (size < 0 || !file.Seek(0))
    return;
  uint32_t a = kInitA, b = kInitB, c = kInitC, d = kInitD;
  static_assert(kFileChunk % 64 == 0, "pieces hold whole blocks");
  uint8_t area[kFileChunk];
  // The size taken here bounds the reading: whole blocks first, in pieces of at most kFileChunk,
  // then size % 64 bytes into the tail. Example: 131272 bytes give pieces of 131072 and 192, then
  // a rest of 8.
  uint64_t whole = static_cast<uint64_t>(size) & ~uint64_t{63};
  while (whole > 0) {
    const uint32_t piece = whole < kFileChunk ? static_cast<uint32_t>(whole) : kFileChunk;
    // A read that fails or comes short would give a wrong digest; the empty
    // text matches nothing instead.
    if (file.Read(area, piece) != piece)
      return;
    TransformBlocks(area, piece / 64, a, b, c, d);
    whole -= piece;
  }
  const uint32_t rest = static_cast<uint32_t>(size % 64);
  uint8_t tail[128] = {};
  if (rest > 0 && file.Read(tail, rest) != rest)
    return;
  file.Close();
  FinishTail(tail, rest, static_cast<uint64_t>(size), a, b, c, d);
  WriteDigest(a, b, c, d, digest);
}

void MD5Update(const void* data, uint32_t length, TMD5Context& ctx, char* digest, int32_t last)
{
  const auto* p = static_cast<const uint8_t*>(data);
  // ByteCount takes every byte given, for the length that FinishTail stores.
  ctx.ByteCount += length;
  if (ctx.Fill > 0 && length > 0) {
    // take is the smaller of the room left in the block and the data: Fill 60 with 10 bytes takes
    // 4, completes the block and leaves 6 for below.
    const uint32_t take = static_cast<uint32_t>(64 - ctx.Fill) < length ? 64 - ctx.Fill : length;
    std::memcpy(ctx.Block + ctx.Fill, p, take);
    ctx.Fill += static_cast<int32_t>(take);
    p += take;
    length -= take;
    if (ctx.Fill == 64) {
      TransformBlocks(ctx.Block, 1, ctx.A, ctx.B, ctx.C, ctx.D);
      ctx.Fill = 0;
    }
  }
  if (length >= 64) {
    TransformBlocks(p, length / 64, ctx.A, ctx.B, ctx.C, ctx.D);
    p += length & ~uint32_t{63};
    length %= 64;
  }
  if (length > 0) {
    // Only reached with an empty block buffer: a partly filled one took all
    // the data or was completed above.
    std::memcpy(ctx.Block, p, length);
    ctx.Fill = static_cast<int32_t>(length);
  }
  // Only last == 1 finishes. Nothing here resets the context, so a new message needs MD5Init
  // again.
  if (last == 1) {
    FinishTail(ctx.Block, static_cast<uint32_t>(ctx.Fill), ctx.ByteCount, ctx.A, ctx.B, ctx.C, ctx.D);
    WriteDigest(ctx.A, ctx.B, ctx.C, ctx.D, digest);
  }
}

}  // namespace qv
