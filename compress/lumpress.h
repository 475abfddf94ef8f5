// The compression library's two exports: a memory buffer to one gzip stream and
// a gzip stream back into a memory buffer. The caller owns every buffer; *len
// holds the destination capacity on entry and the bytes produced on return.
#pragma once
#include <stdint.h>

#if defined(_WIN32) && !defined(_WIN64)
#define LUMPRESS_CALL __stdcall
#else
#define LUMPRESS_CALL
#endif

#if defined(_WIN32)
#if defined(LUMPRESS_BUILD)
#define LUMPRESS_API __declspec(dllexport)
#else
#define LUMPRESS_API __declspec(dllimport)
#endif
#else
#define LUMPRESS_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

// 1 when a complete gzip stream was written, 0 otherwise (then *len is untouched
// for bad arguments, or the capacity when the destination filled up).
LUMPRESS_API uint32_t LUMPRESS_CALL gzipCompress(const void* src, uint32_t srcLen, void* dst, uint32_t* len);

// Callers judge the result by *len, the bytes produced; the returned value is
// 0 when the stream's end was reached (or the data is damaged), 1 when the
// output filled up or the input ran out first.
LUMPRESS_API uint32_t LUMPRESS_CALL gzipUnCompress(const void* src, uint32_t srcLen, void* dst, uint32_t* len);

#ifdef __cplusplus
}
#endif
