/* gzip buffer compression over zlib. Every call owns its stream; no state
 * survives a call, so both functions may run on several threads at once. */
#define LUMPRESS_BUILD
#include "lumpress.h"

#include <string.h>
#include <zlib.h>

enum { kGzipWindowBits = 31, kDefaultMemLevel = 8 };

static unsigned char GzipCompressBuffer(const void* src, uint32_t srcLen, void* dst, uint32_t* len)
{
  if (dst == NULL || len == NULL || src == NULL || srcLen == 0)
    return 0;

  z_stream zs;
  memset(&zs, 0, sizeof zs);
  /* The init macros pass this zlib's own version and stream size; a fixed
   * 32-bit size would make every 64-bit initialisation fail. */
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kGzipWindowBits, kDefaultMemLevel,
                   Z_DEFAULT_STRATEGY) != Z_OK)
    return 0;

  const uLong capacity = *len;
  zs.next_in = (Bytef*)src;
  zs.avail_in = srcLen;
  zs.next_out = (Bytef*)dst;
  zs.avail_out = (uInt)capacity;

  int failed = 0;
  while (zs.avail_in > 0 && zs.total_out < capacity) {
    if (deflate(&zs, Z_NO_FLUSH) != Z_OK) {
      failed = 1;
      break;
    }
    if (zs.avail_in == 0)
      break;
  }
  if (zs.avail_in > 0) {
    /* Destination full (or deflate failed) before all input was taken. */
    deflateEnd(&zs);
    return 0;
  }

  for (;;) {
    int rc = deflate(&zs, Z_FINISH);
    if (rc == Z_STREAM_END)
      break;
    if (rc != Z_OK) {
      failed = 1;
      break;
    }
  }
  deflateEnd(&zs);
  *len = (uint32_t)zs.total_out;
  return failed ? 0 : 1;
}

static unsigned char GzipUnCompressBuffer(const void* src, uint32_t srcLen, void* dst, uint32_t* len)
{
  if (src == NULL || srcLen == 0 || dst == NULL || len == NULL)
    return 0;

  z_stream zs;
  memset(&zs, 0, sizeof zs);
  zs.next_in = (Bytef*)src;
  zs.next_out = (Bytef*)dst;
  if (inflateInit2(&zs, kGzipWindowBits) != Z_OK) /* gzip wrapper only */
    return 0;

  /* One call over the whole input and output: it yields every byte that a
   * byte-at-a-time feed yields, in the same order, and stops at the capacity,
   * at the end of the first member, or at the damage. */
  zs.avail_in = srcLen;
  zs.avail_out = *len;
  unsigned char result = 1;
  if (zs.avail_out > 0) {
    int rc = inflate(&zs, Z_NO_FLUSH);
    if (rc == Z_STREAM_END) {
      result = 0;
    } else if (rc == Z_DATA_ERROR) {
      /* A damaged stream stays damaged: one more call on the same stream
       * with a two-byte zlib header either recovers or confirms it. */
      static const Bytef kZlibHeader[2] = {0x78, 0x01};
      zs.next_in = (Bytef*)kZlibHeader;
      zs.avail_in = 2;
      result = inflate(&zs, Z_NO_FLUSH) == Z_OK ? 1 : 0;
    }
  }
  inflateEnd(&zs);
  *len = (uint32_t)zs.total_out;
  return result;
}

LUMPRESS_API uint32_t LUMPRESS_CALL gzipCompress(const void* src, uint32_t srcLen, void* dst, uint32_t* len)
{
  return GzipCompressBuffer(src, srcLen, dst, len);
}

LUMPRESS_API uint32_t LUMPRESS_CALL gzipUnCompress(const void* src, uint32_t srcLen, void* dst, uint32_t* len)
{
  return GzipUnCompressBuffer(src, srcLen, dst, len);
}
