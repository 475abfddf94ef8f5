// The help page's rules, apart from its controls: which row a device or an
// attached file takes, the device lines shown in step 2, the question asked
// when no device is ticked, and which files may be attached with which
// picture. The window reads its rows' state, asks here, and shows the result.
//
// The order of the step change, for the window:
//   step 1 -> 2: plan = PlanEnterStep2(ticked captions in row-list order);
//                fill the device memo with plan.MemoLines; when
//                plan.AskNoDevice ask kNoDeviceQuestion (caption "Help",
//                Yes/No) and stop on No; hide every attached-file row (each
//                entry to step 2 starts with no attachments); show step 2.
//                The description and the ticks are left as they are.
//   step 2 -> 1: show step 1; attachments, description and ticks stay.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/devicescan.h"
#include "core/types.h"

namespace qv {

// The number of attached-file rows and the most files one request carries.
inline constexpr int32_t kUploadFileMax = 6;
// The largest file that may be attached: 6 MiB.
inline constexpr int64_t kUploadFileLimit = 6291456;
// The blank document page of the main window's image list, shown for a file
// without a thumbnail.
inline constexpr int32_t kBlankPageImageIndex = 3;

inline constexpr char kNoDeviceQuestionCaption[] = "Help";
// Four paragraphs separated by an empty line, no line end after the last.
extern const char kNoDeviceQuestion[];
inline constexpr char kDeviceListLine[] = "Device List: ";
inline constexpr char kCancelUploadCaption[] = "Cancel Upload File";
inline constexpr char kCancelUploadQuestion[] = "Whether to cancel uploading this file?";

// "The file size must not exceed 6MB".
std::string UploadSizeMessage();
// "You can upload a maximum of 6 files".
std::string UploadMaxMessage();

// The first row, in list order, that is not in use; -1 when all are.
int32_t FirstFreeRow(const std::vector<bool>& inUse);

// The device's name as the help page shows it: the friendly name, or the
// device description when that is empty, decoded.
std::string HelpDeviceCaption(const TScanDeviceInfo& device);

// One device row to fill: show the class image and the caption, unticked.
struct THelpDeviceFill {
  int32_t Row = -1;          // index in the row list
  int32_t DeviceIndex = -1;  // index in the device table
  std::string Caption;
  uint32_t ClassImageIndex = 0;
};

// The rows one result group fills. groupDevices holds device-table indexes as
// decimal texts; each takes the first free row (rowInUse is updated), and a
// device left without a free row is not shown. Entries outside the table are
// skipped. Throws EConvertError for an entry that is not an integer.
std::vector<THelpDeviceFill> PlanHelpDeviceRows(const TStringList& groupDevices, const TScanDeviceInfo* devices,
                                                int32_t deviceCount, std::vector<bool>& rowInUse);

struct THelpStep2Entry {
  bool AskNoDevice = false;  // no device ticked: ask kNoDeviceQuestion first
  TStringList MemoLines;     // empty when no device is ticked
};

// tickedCaptions: the captions of the shown and ticked device rows, in row
// list order. The memo reads "Device List: ", an empty line, then "#1 " and
// the first caption, "#2 " and the second, and so on.
THelpStep2Entry PlanEnterStep2(const TStringList& tickedCaptions);

// True when the text after the last "." of the path (the whole path when it
// holds none) is "jpg", "bmp", "gif", "png" or "jpeg", letters in any case.
bool HasThumbnailExtension(const std::string& path);

enum class TAttachAction {
  None,         // missing, unopenable or empty file: nothing, no message
  SizeMessage,  // above the limit: show Message (OK only)
  MaxMessage,   // every row in use: show Message (OK only)
  Attach,       // fill Row: name label := the path, picture, show the row
};

struct TAttachPlan {
  TAttachAction Action = TAttachAction::None;
  std::string Message;
  int32_t Row = -1;
  // Load the picture from the file itself; otherwise draw image
  // kBlankPageImageIndex. A picture that fails to load ends the attach
  // before the row is shown.
  bool Thumbnail = false;
  int64_t Size = 0;
};

// The attach rule for the file the open dialog returned; rowInUse: the
// attached-file rows in list order, true where the row is shown.
TAttachPlan PlanAttachFile(const std::string& path, const std::vector<bool>& rowInUse);

}  // namespace qv
