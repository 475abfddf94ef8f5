/*
 * Turns the help page's state into plans that the window carries out. Device rows are handed out
 * from the first free row, and step 2's memo lines and no-device question are planned from the
 * ticked captions. An attached file is checked for existence, then size, then a free row, in that
 * order. The functions share no state: the window passes in its rows' in-use flags and applies the
 * plans it gets back.
 */
#include "core/helppage.h"

#include <cstring>

#include "core/strtools.h"
#include "core/systools.h"
#include "platform/file.h"

namespace qv {

const char kNoDeviceQuestion[] =
    "You haven't selected any devices.\r\n\r\n"
    "1. If your issue is related to specific devices, please check the corresponding devices so that we can "
    "better address the problem.\r\n\r\n"
    "2. If your issue is not related to devices, you can also choose not to select any devices.\r\n\r\n"
    "Are you sure you want to proceed with the next step?";

std::string UploadSizeMessage()
{
  // Integer division of the byte limit by one MiB: 6291456 / 1048576 gives the 6 in the text.
  return "The file size must not exceed " + std::to_string(kUploadFileLimit / (1024 * 1024)) + "MB";
}

std::string UploadMaxMessage()
{
  return "You can upload a maximum of " + std::to_string(kUploadFileMax) + " files";
}

int32_t FirstFreeRow(const std::vector<bool>& inUse)
{
  for (size_t i = 0; i < inUse.size(); ++i)
    if (!inUse[i])
      return static_cast<int32_t>(i);
  return -1;
}

std::string HelpDeviceCaption(const TScanDeviceInfo& device)
{
  // A friendly name whose first byte is NUL counts as empty and falls back to the device
  // description slot.
  const int32_t slot = device.Text[kSlotFriendlyName][0] ? kSlotFriendlyName : kSlotDeviceDesc;
  const char* text = device.Text[slot];
  // strnlen stops at the slot size, so a slot filled to its end without a NUL is not read past.
  return UrlDecodeStr(std::string(text, strnlen(text, kScanSlotSize)));
}

std::vector<THelpDeviceFill> PlanHelpDeviceRows(const TStringList& groupDevices, const TScanDeviceInfo* devices,
                                                int32_t deviceCount, std::vector<bool>& rowInUse)
{
  std::vector<THelpDeviceFill> fills;
  for (const std::string& entry : groupDevices) {
    // The text is converted before the range check, and an index outside the table is skipped
    // without taking a row.
    const int32_t index = StrToInt32(entry);
    if (devices == nullptr || index < 0 || index >= deviceCount)
      continue;
    const int32_t row = FirstFreeRow(rowInUse);
    // Once every row is taken the loop still runs, so the rest of the group is dropped as well.
    if (row < 0)
      continue;
    rowInUse[static_cast<size_t>(row)] = true;
    THelpDeviceFill fill;
    fill.Row = row;
    fill.DeviceIndex = index;
    fill.Caption = HelpDeviceCaption(devices[index]);
    fill.ClassImageIndex = devices[index].ClassImageIndex;
    fills.push_back(std::move(fill));
  }
  return fills;
}

THelpStep2Entry PlanEnterStep2(const TStringList& tickedCaptions)
{
  THelpStep2Entry entry;
  entry.AskNoDevice = tickedCaptions.empty();
  int32_t n = 0;
  for (const std::string& caption : tickedCaptions) {
    // The heading and its blank line go in only before the first caption, so with nothing ticked
    // the memo stays empty. Captions A and B give the heading, a blank line, "#1 A" and "#2 B".
    if (++n == 1) {
      entry.MemoLines.push_back(kDeviceListLine);
      entry.MemoLines.push_back("");
    }
    entry.MemoLines.push_back("#" + std::to_string(n) + " " + caption);
  }
  return entry;
}

bool HasThumbnailExtension(const std::string& path)
{
  const size_t dot = path.rfind('.');
  const std::string ext = dot == std::string::npos ? path : path.substr(dot + 1);
  const int32_t len = static_cast<int32_t>(ext.size());
  if (len == 3)
    return SameTextBuf(ext.data(), "jpg", 3) || SameTextBuf(ext.data(), "bmp", 3) ||
           SameTextBuf(ext.data(), "gif", 3) || SameTextBuf(ext.data(), "png", 3);
  return len == 4 && SameTextBuf(ext.data(), "jpeg", 4);
}

TAttachPlan PlanAttachFile(const std::string& path, const std::vector<bool>& rowInUse)
{
  TAttachPlan plan;
  if (path.empty() || !platform::FileExists(path))
    return plan;
  {
    platform::File file = platform::File::OpenRead(path);
    // A file that cannot be opened counts as size 0, so like an empty file it returns None with no
    // message.
    plan.Size = file.IsOpen() ? file.Size() : 0;
  }
  if (plan.Size <= 0) {
    plan.Size = 0;
    return plan;
  }
  // The limit itself is allowed: 6291456 bytes attach and 6291457 get the size message, which wins
  // even when every row is taken.
  if (plan.Size > kUploadFileLimit) {
    plan.Action = TAttachAction::SizeMessage;
    plan.Message = UploadSizeMessage();
    return plan;
  }
  plan.Thumbnail = HasThumbnailExtension(path);
  plan.Row = FirstFreeRow(rowInUse);
  if (plan.Row < 0) {
    plan.Action = TAttachAction::MaxMessage;
    plan.Message = UploadMaxMessage();
    return plan;
  }
  plan.Action = TAttachAction::Attach;
  return plan;
}

}  // namespace qv
