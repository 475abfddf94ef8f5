// The download server: a catalog pack's files as a file list, name and MD5
// look-ups, packed facts and pieces of chunked gzip pack files.
#pragma once
#include <cstddef>
#include <string>

#include "http_server.h"
#include "web_service.h"

namespace qvs {

struct DownloadSettings {
  std::string path = "/download.php";
  size_t pieceBytes = 64 * 1024;   // data bytes per "intOpt=5" piece
  size_t recordBytes = 64 * 1024;  // source bytes per gzip record of a packed file
  int readyAfter = 0;              // "Continue" replies before a pack is ready
};

// Builds the file tables of every catalog pack (files below the pack folder
// other than its pack.ini; empty files are left out) and registers the
// "intOpt" 6, 2, 3, 4 and 5 handlers on settings.path and on the root.
void AddDownloadServer(Router& router, const ServiceSettings& service, const DownloadSettings& settings);

// A packed file: the content in records of recordBytes, each one gzip
// stream behind its 4-byte little-endian length and a 0 byte.
std::string PackChunked(const std::string& content, size_t recordBytes);
// One gzip stream of the bytes.
std::string GzipBytes(const std::string& bytes);

}  // namespace qvs
