/*
 * Builds the uninstall and backup device trees from lists of decimal record indexes, and finds a
 * record again from a clicked node. FillDeviceTreeGroup appends nodes through the caller's
 * callback and stores each child's node index in the record field that nodeField names.
 * FindRecordByNode then looks through records 0 to Count - 1 for that stored index.
 */
#include "core/devicetree.h"

#include <cstring>

#include "core/scangroups.h"
#include "core/systools.h"

namespace qv {

std::string StoredText(const TScanDeviceInfo& record, int32_t slot)
{
  // strnlen caps the copy at kScanSlotSize, so a slot without a NUL gives all 1024 bytes.
  return std::string(record.Text[slot], strnlen(record.Text[slot], kScanSlotSize));
}

std::string StoredDisplayName(const TScanDeviceInfo& record)
{
  return StoredText(record, record.Text[kSlotFriendlyName][0] ? kSlotFriendlyName : kSlotDeviceDesc);
}

std::string TrimControls(const std::string& text)
{
  size_t b = 0, e = text.size();
  // The unsigned cast keeps bytes from 128 up, so only space and control bytes are cut.
  while (b < e && static_cast<unsigned char>(text[b]) < 33)
    ++b;
  while (e > b && static_cast<unsigned char>(text[e - 1]) < 33)
    --e;
  return text.substr(b, e - b);
}

namespace {

// A decimal record index of the last scan, or -1.
int32_t RecordIndex(const TScanState& scan, const std::string& entry)
{
  // At most 9 digits, so the largest value, 999999999, cannot overflow int32_t.
  if (entry.empty() || entry.size() > 9)
    return -1;
  int32_t value = 0;
  for (char c : entry) {
    if (c < '0' || c > '9')
      return -1;
    value = value * 10 + (c - '0');
  }
  return scan.Devices && value < scan.Count ? value : -1;
}

}  // namespace

void FillDeviceTreeGroup(const TStringList& devices, const std::string& title, const TreeDeviceFilter& filter,
                         int32_t TScanDeviceInfo::*nodeField, const AppendTreeNode& append)
{
  FillDeviceTreeGroup(gScanState, devices, title, filter, nodeField, append);
}

void FillDeviceTreeGroup(TScanState& scan, const TStringList& devices, const std::string& title,
                         const TreeDeviceFilter& filter, int32_t TScanDeviceInfo::*nodeField,
                         const AppendTreeNode& append)
{
  int32_t group = -1;
  for (const std::string& entry : devices) {
    const int32_t index = RecordIndex(scan, entry);
    if (index < 0)
      continue;
    TScanDeviceInfo& record = scan.Devices[index];
    if (filter && !filter(record))
      continue;
    const int32_t image = static_cast<int32_t>(record.ClassImageIndex);
    // The group node is made just before the first device taken, so a group with no device taken
    // adds nothing.
    if (group < 0) {
      const std::string text = title.empty() ? StoredClassGroupName(record) : title;
      group = append(-1, UrlDecodeStr(text), image);
    }
    record.*nodeField = append(group, UrlDecodeStr(StoredDisplayName(record)), image);
  }
}

int32_t FindRecordByNode(int32_t nodeIndex, int32_t TScanDeviceInfo::*nodeField)
{
  return FindRecordByNode(gScanState, nodeIndex, nodeField);
}

int32_t FindRecordByNode(const TScanState& scan, int32_t nodeIndex, int32_t TScanDeviceInfo::*nodeField)
{
  // Records hold 0 after a scan, so a node index of 0 would match every record not yet placed in a
  // tree.
  if (nodeIndex <= 0 || !scan.Devices)
    return -1;
  for (int32_t i = 0; i < scan.Count; ++i)
    if (scan.Devices[i].*nodeField == nodeIndex)
      return i;
  return -1;
}

}  // namespace qv
