// Chunked pack files: records of a 4-byte little-endian length N, one
// separator byte, then N bytes of one gzip stream. Each record expands on its
// own; the expanded file is the records' expansions in order.
#pragma once
#include <cstdint>
#include <string>

namespace qv {

// Expands every record of `source` into `destination` (replaced when it
// exists). `packBuffer` holds the largest accepted record: `packCapacity`
// bytes; `output` has `outputCapacity` bytes. True when at least one record
// was expanded and every record was whole. False, with the walk stopped and
// nothing of that record written, for a record that runs past the end of the
// file, has N = 0 or N above the pack buffer, is damaged (its gzip stream does
// not end, or its bytes miss the stream's CRC-32 and length), or expands to
// more than the output buffer; also when a write to the destination fails.
// Records expanded before it stay in the destination.
bool UnpackChunkedGzipFile(const std::string& source, const std::string& destination, uint8_t* packBuffer,
                           uint32_t packCapacity, uint8_t* output, uint32_t outputCapacity, uint32_t& total);

// Size of each of a download worker's two buffers.
inline constexpr uint32_t kPackBufferSize = 4u * 1024 * 1024;

}  // namespace qv
