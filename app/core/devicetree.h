// What the uninstall and backup pages put into their device trees, and how a
// clicked node leads back to its device record.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "core/devicescan.h"
#include "core/types.h"

namespace qv {

// The stored (percent-encoded) text of a slot, up to its NUL.
std::string StoredText(const TScanDeviceInfo& record, int32_t slot);
// The stored display name: the friendly name, or the description when the
// friendly name is empty.
std::string StoredDisplayName(const TScanDeviceInfo& record);
// Characters below 33 cut from both ends.
std::string TrimControls(const std::string& text);

// Appends one node and returns its absolute index (its position in the
// tree's flat order). parent is the absolute index of the group node, or -1
// for a top-level node.
using AppendTreeNode = std::function<int32_t(int32_t parent, const std::string& text, int32_t imageIndex)>;
// Which records a tree takes, and which record field keeps their node index.
using TreeDeviceFilter = std::function<bool(const TScanDeviceInfo& record)>;

// Adds one result group to a device tree: the group node (the decoded title,
// or the decoded group name of its first device when title is empty, see
// StoredClassGroupName) before the first device taken, then one child per device with its
// decoded display name, all with the device's class image. Each device's
// node index goes into record.*nodeField. Entries that are not a record
// index of the last scan are skipped. A group without a device taken adds
// nothing. filter may be empty (every device taken).
void FillDeviceTreeGroup(TScanState& scan, const TStringList& devices, const std::string& title,
                         const TreeDeviceFilter& filter, int32_t TScanDeviceInfo::*nodeField,
                         const AppendTreeNode& append);
// The same on the program's scan (gScanState).
void FillDeviceTreeGroup(const TStringList& devices, const std::string& title, const TreeDeviceFilter& filter,
                         int32_t TScanDeviceInfo::*nodeField, const AppendTreeNode& append);

// The record whose *nodeField equals nodeIndex, or -1. Index 0 (always the
// first group node) matches nothing.
int32_t FindRecordByNode(const TScanState& scan, int32_t nodeIndex, int32_t TScanDeviceInfo::*nodeField);
// The same on the program's scan (gScanState).
int32_t FindRecordByNode(int32_t nodeIndex, int32_t TScanDeviceInfo::*nodeField);

}  // namespace qv
