// The driver packs the service offers, read from a catalog folder: one
// folder per pack, each with a pack.ini (see README.md).
#pragma once
#include <string>
#include <vector>

namespace qvs {

struct DriverPack {
  std::string folder;  // the pack's folder
  std::string dprId;   // decimal
  std::vector<std::string> hwIds;
  std::string driverType;
  std::string recommend = "1";
  std::string haveMaxOsVer = "0";
  std::string language = "English";
  std::vector<std::pair<std::string, std::string>> timeVers;  // DriverTime, DriverVer
  std::vector<std::string> infFiles;  // paths inside the pack, "\" or "/" separated
  std::string serverUrl;   // empty: the service's own download address
  std::string clientSign;  // empty: derived from DPRid
};

struct Catalog {
  std::vector<DriverPack> packs;  // in folder-name order
  std::vector<std::string> errors;
};

// Reads every pack folder below root; packs with errors are left out and
// reported in errors.
Catalog LoadCatalog(const std::string& root);

}  // namespace qvs
