// The help page's rules: attaching files, the device rows and the entry to
// step 2.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/helppage.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

// Opening with ofstream makes or empties the file, and resize_file then grows it to the wanted
// size with zero bytes, so a test gets a file of any length without writing its content.
std::string MakeFile(const test::TempDir& dir, const std::string& name, uintmax_t size)
{
  const std::string path = dir.File(name);
  std::ofstream(path, std::ios::binary).close();
  std::filesystem::resize_file(path, size);
  return path;
}

// Every upload row is free, so an accepted file plans for row 0.
const std::vector<bool> kNoRowUsed(kUploadFileMax, false);

TEST(HelpAttach, SizeLimitIsSixMebibytes)
{
  test::TempDir dir;
  struct Case {
    const char* name;
    uintmax_t size;
    TAttachAction action;
  };
  // 6291456 is 6 × 1024 × 1024: a file of exactly that size is attached, one byte more gets the
  // size message, and an empty file is neither attached nor refused with a message.
  const Case cases[] = {
      {"empty", 0, TAttachAction::None},
      {"one byte", 1, TAttachAction::Attach},
      {"exactly the limit", 6291456, TAttachAction::Attach},
      {"one byte over", 6291457, TAttachAction::SizeMessage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TAttachPlan plan = PlanAttachFile(MakeFile(dir, "f.txt", c.size), kNoRowUsed);
    EXPECT_EQ(plan.Action, c.action);
    if (c.action == TAttachAction::SizeMessage) {
      EXPECT_EQ(plan.Message, "The file size must not exceed 6MB");
    }
    if (c.action == TAttachAction::Attach) {
      EXPECT_EQ(plan.Row, 0);
      EXPECT_EQ(plan.Size, static_cast<int64_t>(c.size));
    }
  }
  // A path that is missing, empty or names a folder plans nothing, and gives no message either.
  EXPECT_EQ(PlanAttachFile(dir.File("missing.png"), kNoRowUsed).Action, TAttachAction::None);
  EXPECT_EQ(PlanAttachFile("", kNoRowUsed).Action, TAttachAction::None);
  std::filesystem::create_directory(dir.File("folder.png"));
  EXPECT_EQ(PlanAttachFile(dir.File("folder.png"), kNoRowUsed).Action, TAttachAction::None);
}

TEST(HelpAttach, ThumbnailByExtension)
{
  struct Case {
    const char* path;
    bool thumbnail;
  };
  // Case by case: letter case does not matter, jpe and tiff do not count, only the name's last
  // extension matters, a dot in a folder name does not count, and a bare "png" with no dot counts.
  const Case cases[] = {
      {"C:\\shots\\screen.JPG", true}, {"C:\\shots\\screen.JpEg", true}, {"a.png", true},
      {"a.bmp", true},                 {"a.gif", true},                  {"a.jpe", false},
      {"a.tiff", false},               {"C:\\shots\\screen", false},     {"C:\\shots.png\\readme", false},
      {"a.png.txt", false},            {"a.", false},                    {"png", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(HasThumbnailExtension(c.path), c.thumbnail) << c.path;

  // The plan carries the rule: the file's own picture or the blank page.
  test::TempDir dir;
  EXPECT_TRUE(PlanAttachFile(MakeFile(dir, "s.JPG", 10), kNoRowUsed).Thumbnail);
  EXPECT_FALSE(PlanAttachFile(MakeFile(dir, "s.tiff", 10), kNoRowUsed).Thumbnail);
  EXPECT_FALSE(PlanAttachFile(MakeFile(dir, "noext", 10), kNoRowUsed).Thumbnail);
}

TEST(HelpAttach, FirstFreeRowAndTheMaximum)
{
  test::TempDir dir;
  const std::string file = MakeFile(dir, "log.txt", 100);
  // The second of three attachments removed: the next file takes its row.
  std::vector<bool> rows = {true, false, true, false, false, false};
  // Rows 0 and 2 are taken, so the first free row, 1, is chosen over the later free ones.
  EXPECT_EQ(PlanAttachFile(file, rows).Row, 1);

  rows.assign(kUploadFileMax, true);
  TAttachPlan plan = PlanAttachFile(file, rows);
  EXPECT_EQ(plan.Action, TAttachAction::MaxMessage);
  EXPECT_EQ(plan.Message, "You can upload a maximum of 6 files");
  // Size goes before the free row.
  plan = PlanAttachFile(MakeFile(dir, "big.bin", 6291457), rows);
  EXPECT_EQ(plan.Action, TAttachAction::SizeMessage);
}

TEST(HelpStep2, MemoLinesAndTheNoDeviceQuestion)
{
  // With no devices ticked, the step asks the no-device question and fills no memo lines.
  THelpStep2Entry entry = PlanEnterStep2({});
  EXPECT_TRUE(entry.AskNoDevice);
  EXPECT_TRUE(entry.MemoLines.empty());

  entry = PlanEnterStep2({"Realtek PCIe GbE", "USB Mass Storage"});
  EXPECT_FALSE(entry.AskNoDevice);
  // A header line and a blank line come first, then one line per device, numbered from 1 in the
  // order given.
  EXPECT_EQ(entry.MemoLines, (TStringList{"Device List: ", "", "#1 Realtek PCIe GbE", "#2 USB Mass Storage"}));

  const std::string question = kNoDeviceQuestion;
  // The question is checked by its length and three fragments, with its paragraphs separated by
  // CRLF pairs.
  EXPECT_EQ(question.size(), 317u);
  EXPECT_EQ(question.rfind("You haven't selected any devices.\r\n\r\n1. ", 0), 0u);
  EXPECT_NE(question.find("problem.\r\n\r\n2. If your issue is not related"), std::string::npos);
  EXPECT_EQ(question.substr(question.size() - 56), "\r\n\r\nAre you sure you want to proceed with the next step?");
  EXPECT_STREQ(kNoDeviceQuestionCaption, "Help");
}

// The slot is cleared first so the copied text ends in NUL; that holds only while the text is
// shorter than kScanSlotSize.
void SetSlot(TScanDeviceInfo& d, int32_t slot, const std::string& text)
{
  std::memset(d.Text[slot], 0, kScanSlotSize);
  std::memcpy(d.Text[slot], text.data(), text.size());
}

TEST(HelpDeviceRows, GroupsFillFreeRowsInListOrder)
{
  std::vector<TScanDeviceInfo> devices(3);
  // All records start zeroed, so every slot that is not set reads as empty text.
  std::memset(devices.data(), 0, sizeof(TScanDeviceInfo) * devices.size());
  SetSlot(devices[0], kSlotFriendlyName, "Intel%28R%29%20Ethernet");
  SetSlot(devices[0], kSlotDeviceDesc, "Network%20adapter");
  SetSlot(devices[1], kSlotDeviceDesc, "USB%20Root%20Hub");
  SetSlot(devices[2], kSlotDeviceDesc, "Virtual%20Device");
  devices[0].ClassImageIndex = 4;
  devices[2].ClassImageIndex = 9;

  std::vector<bool> rows = {false, true, false};
  // Trace: device 2 takes free row 0, device 0 takes free row 2, and device 1 then finds no free
  // row, so two fills come back and each fill's row is marked used in rows.
  const std::vector<THelpDeviceFill> fills =
      PlanHelpDeviceRows({"2", "0", "1", "7"}, devices.data(), 3, rows);
  ASSERT_EQ(fills.size(), 2u) << "three rows, one in use: the third device gets none";
  EXPECT_EQ(fills[0].Row, 0);
  EXPECT_EQ(fills[0].DeviceIndex, 2);
  EXPECT_EQ(fills[0].Caption, "Virtual Device");
  EXPECT_EQ(fills[0].ClassImageIndex, 9u);
  EXPECT_EQ(fills[1].Row, 2);
  // Captions are stored percent-encoded and come back decoded; device 0 has both a friendly name
  // and a description.
  EXPECT_EQ(fills[1].Caption, "Intel(R) Ethernet") << "the friendly name goes before the description";
  EXPECT_EQ(rows, (std::vector<bool>{true, true, true}));

  rows = {false, false, false};
  // Device 1 has only a description, so the description becomes its caption.
  EXPECT_EQ(PlanHelpDeviceRows({"1"}, devices.data(), 3, rows)[0].Caption, "USB Root Hub");
  // An index that is not a number throws EConvertError.
  EXPECT_THROW(PlanHelpDeviceRows({"x"}, devices.data(), 3, rows), EConvertError);
}

}  // namespace
}  // namespace qv
