// The requests the service answers, registered on a router.
#pragma once
#include <string>

#include "catalog.h"
#include "http_server.h"

namespace qvs {

struct ServiceSettings {
  Catalog catalog;
  // Download-server URL prefix given to packs without a ServerIP of their own.
  std::string downloadUrl;
};

// Largest driver-list body the service sends: the program reads the reply
// into 10,240 bytes, head included.
inline constexpr size_t kDriverListLimit = 9216;

// The hardware and compatible IDs of a driver-list request, decoded, in
// request order.
std::vector<std::string> RequestedIds(const std::string& hwIdParam);
// The driver list for the IDs ("<Document>...</Document>").
std::string DriverListReply(const ServiceSettings& settings, const std::vector<std::string>& ids);
// The 32-digit token of a pack without a ClientSign of its own.
std::string DefaultClientSign(const std::string& dprId);

void AddWebService(Router& router, const ServiceSettings& settings);
// Test controls under /_control/: fault, clear, blob, ping.
void AddControls(Router& router, FaultPlan& faults, HttpServer& server);

}  // namespace qvs
