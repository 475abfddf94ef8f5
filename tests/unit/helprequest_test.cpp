// The help request file: header and index byte for byte, item order and
// offsets, attachments that are gone or fail, the header's limit, the device
// document, and the ticket's Time and Title texts.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/devicescan.h"
#include "core/helprequest.h"
#include "core/sysinfo.h"
#include "help_request.h"
#include "platform/file.h"
#include "support/download_support.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

// SetUp writes this into helpUser.id, so every index built in these tests carries it as its
// userticket.
const std::string kUserId = "0123456789abcdef0123456789ABCDEF";
// Both the request index and each device document begin with this prolog, followed by a CRLF and
// <Document>.
const std::string kProlog =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" ?> <!DOCTYPE root [<!ENTITY nbsp \"&#160;\">]>";

// Each test gets its own application folder holding a known user id, with the OS-bit and
// file-version globals set to fixed values; those globals are shared, so TearDown puts back what
// SetUp saved.
class HelpRequestTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    app_ = dir_.Path() + "/";
    test::WriteFileBytes(app_ + "helpUser.id", kUserId);
    // TearDown restores these by position, so this order must match the order used there.
    saved_ = {gUser32Ver, gKernel32Ver, gUser64Ver, gKernel64Ver};
    savedBits_ = gOSBits;
    gOSBits = 64;
    // Stored with %20 while the expected index shows a space, so the writer decodes it; the empty
    // 64-bit user version gives an empty element.
    gUser32Ver = "10.0.19041.1%20(WinBuild.160101.0800)";
    gKernel32Ver = "10.0.19041.2";
    gUser64Ver = "";
    gKernel64Ver = "6.1";
    // The array is value-initialised, so all ten records are zeroed; a Count and Capacity of 10
    // make indexes 0 to 9 valid, and 10 the first index outside the table.
    scan.Devices = new TScanDeviceInfo[10]();
    scan.Capacity = scan.Count = 10;
  }
  void TearDown() override
  {
    gUser32Ver = saved_[0];
    gKernel32Ver = saved_[1];
    gUser64Ver = saved_[2];
    gKernel64Ver = saved_[3];
    gOSBits = savedBits_;
  }
  // The file is read through a forward slash, while the result reports the same file with a
  // backslash before its name.
  std::string RequestPath() const { return app_ + "tmp/tmpfile.help"; }

  test::TempDir dir_;
  std::string app_;
  std::vector<std::string> saved_;
  int32_t savedBits_ = 0;
  // A fresh scan of ten empty records for each test.
  TScanState scan;
};

TEST_F(HelpRequestTest, ShortDescriptionGivesHeaderIndexAndTextByteForByte)
{
  const std::string text = "Sound stopped after boot.";  // 25 bytes
  ASSERT_EQ(text.size(), 25u);
  const THelpWriteResult r = WriteHelpRequestFile(scan, app_, THelpRequest{text, {}, {}});
  ASSERT_EQ(r.Status, THelpWriteStatus::Written) << r.Message;
  EXPECT_EQ(r.FilePath, app_ + "tmp\\tmpfile.help");

  // Index layout: prolog, user ticket and OS facts, then one items block per item giving type,
  // offset (fpointe), size (dsize) and name, with each element on its own CRLF line.
  const std::string index = kProlog + "\r\n<Document>" + "\r\n<userticket>" + kUserId + "</userticket>" +
                            "\r\n<LocalSysOSBit>64</LocalSysOSBit>" +
                            "\r\n<LocalUser32FileVer>10.0.19041.1 (WinBuild.160101.0800)</LocalUser32FileVer>" +
                            "\r\n<LocalKernel32FileVer>10.0.19041.2</LocalKernel32FileVer>" +
                            "\r\n<LocalUser64FileVer></LocalUser64FileVer>" +
                            "\r\n<LocalKernel64FileVer>6.1</LocalKernel64FileVer>" +
                            "\r\n<items>\r\n<type>1</type>\r\n<fpointe>4096</fpointe>\r\n<dsize>25</dsize>"
                            "\r\n<strfilename>Text.txt</strfilename>\r\n</items>" +
                            "\r\n</Document>";
  std::string expected = index;
  // The index is padded with NULs to a fixed 4096-byte header and the first item starts at offset
  // 4096, so here the file is 4096 + 25 = 4121 bytes.
  expected.resize(4096, '\0');
  expected += text;
  const std::string file = test::ReadFileBytes(RequestPath());
  EXPECT_EQ(file.size(), 4121u);
  EXPECT_EQ(file, expected);
  EXPECT_EQ(r.FileSize, 4121u);
}

struct ItemCase {
  const char* what;
  size_t descriptionBytes;
  std::vector<std::pair<std::string, size_t>> files;  // name, size; size 0: not on disk
  std::vector<int32_t> devices;
  // type, offset, name; the size follows from the content
  std::vector<std::tuple<int, uint64_t, std::string>> items;
};

TEST_F(HelpRequestTest, ItemsFollowInOrderWithConsecutiveOffsets)
{
  // Offsets are running sums from 4096: 100 description bytes put a.b at 4196, and its 3000 bytes
  // put device 7 at 7196. A missing file gives no item, devices keep the given order, index 99
  // lies outside the table, and names are percent-encoded down to '.' and '-'.
  const std::vector<ItemCase> cases = {
      {"description, a.b and device 7", 100, {{"a.b", 3000}}, {7},
       {{1, 4096, "Text.txt"}, {2, 4196, "a%2Eb"}, {3, 7196, "7.xml"}}},
      {"a file deleted after attaching", 10, {{"gone.txt", 0}, {"c.d", 50}}, {},
       {{1, 4096, "Text.txt"}, {2, 4106, "c%2Ed"}}},
      {"two devices, rows order kept", 1, {}, {3, 0}, {{1, 4096, "Text.txt"}, {3, 4097, "3.xml"}, {3, 0, "0.xml"}}},
      {"index outside the table gives no item", 5, {{"x y-z", 7}}, {99, 2},
       {{1, 4096, "Text.txt"}, {2, 4101, "x%20y%2Dz"}, {3, 4108, "2.xml"}}},
  };
  // These distinct slot texts make the documents of devices 7 and 3 differ from those of empty
  // records.
  std::strcpy(scan.Devices[7].Text[kSlotHardwareId], "PCI%5CVEN%5F1234%00");
  std::strcpy(scan.Devices[3].Text[kSlotDeviceDesc], "Audio");
  for (const ItemCase& c : cases) {
    SCOPED_TRACE(c.what);
    THelpRequest request;
    request.Description = test::Noise(c.descriptionBytes, 1);
    std::vector<std::string> contents;
    for (const auto& [name, size] : c.files) {
      const std::string path = dir_.File(name);
      // Removing the file first keeps a size-0 file absent, even if an earlier case left a file of
      // that name.
      unlink(path.c_str());
      if (size > 0)
        test::WriteFileBytes(path, test::Noise(size, static_cast<unsigned>(size)));
      request.AttachedFiles.push_back(path);
      // Only files on disk get an expected content, so contents lines up in order with the type-2
      // items.
      if (size > 0)
        contents.push_back(test::Noise(size, static_cast<unsigned>(size)));
    }
    request.DeviceIndexes = c.devices;
    const THelpWriteResult r = WriteHelpRequestFile(scan, app_, request);
    ASSERT_EQ(r.Status, THelpWriteStatus::Written);

    const std::string file = test::ReadFileBytes(RequestPath());
    qvs::HelpRequestFile parsed;
    // The request is read back with the service side's parser, so the writer and that reader must
    // agree on the format.
    ASSERT_TRUE(qvs::ParseHelpRequestFile(file, parsed));
    ASSERT_EQ(parsed.items.size(), c.items.size());
    uint64_t next = 4096;
    size_t fileNo = 0;
    for (size_t k = 0; k < c.items.size(); ++k) {
      const qvs::HelpItem& item = parsed.items[k];
      auto [type, offset, name] = c.items[k];
      EXPECT_EQ(item.type, type);
      // A table offset of 0 means the offset depends on a device document's length, so only the
      // running check below applies to it.
      if (offset != 0) {
        EXPECT_EQ(item.offset, offset);
      }
      EXPECT_EQ(item.offset, next) << "item " << k;
      EXPECT_EQ(item.name, name);
      // std::stoi reads the digits of a name such as "7.xml" and stops at the dot, which gives the
      // record's index.
      const std::string expected = type == 1   ? request.Description
                                   : type == 2 ? contents[fileNo++]
                                               : CreateDeviceInfoXml(scan.Devices[std::stoi(name)]);
      EXPECT_EQ(item.data, expected);
      next = item.offset + item.size;
    }
    // No padding follows the last item: the file ends where that item ends.
    EXPECT_EQ(file.size(), next) << "the file ends with the last item";
    EXPECT_EQ(r.FileSize, next);
  }
}

// The document of a record comes from the scan handed over; indexes outside
// its table, or a scan without a table, give none.
TEST_F(HelpRequestTest, DeviceDocumentOfARecordOfTheScanItIsGiven)
{
  // The percent sequences stay as stored; the document does not decode them.
  std::strcpy(scan.Devices[3].Text[kSlotHardwareId], "PCI%5CVEN_1%00%00");
  std::string xml;
  CreateDeviceInfoXml(scan, 3, xml);
  // The scan-and-index form gives the same document as the form that takes the record itself.
  EXPECT_EQ(xml, CreateDeviceInfoXml(scan.Devices[3]));
  EXPECT_NE(xml.find("PCI%5CVEN_1%00%00"), std::string::npos);
  TScanState none;
  const struct {
    const TScanState* scan;
    int32_t index;
  } outside[] = {{&scan, -1}, {&scan, 10}, {&none, 0}};
  for (const auto& c : outside) {
    xml = "stale";
    CreateDeviceInfoXml(*c.scan, c.index, xml);
    EXPECT_EQ(xml, "") << c.index;
  }
}

TEST_F(HelpRequestTest, DeviceDocumentHasItsElementsInOrderEvenWhenEmpty)
{
  // These are the 35 elements every document has, in this order; an all-zero record gives each of
  // them empty.
  static const char* const kNames[35] = {
      "SPDRP_ADDRESS", "SPDRP_BUSNUMBER", "SPDRP_BUSTYPEGUID", "SPDRP_CLASS", "SPDRP_CLASSGUID",
      "SPDRP_COMPATIBLEIDS", "SPDRP_DEVICE_POWER_DATA", "SPDRP_DEVICEDESC", "SPDRP_DEVTYPE", "SPDRP_DRIVER",
      "SPDRP_ENUMERATOR_NAME", "SPDRP_EXCLUSIVE", "SPDRP_FRIENDLYNAME", "SPDRP_HARDWAREID", "SPDRP_INSTALL_STATE",
      "SPDRP_LOCATION_INFORMATION", "SPDRP_LOCATION_PATHS", "SPDRP_LOWERFILTERS", "SPDRP_MFG",
      "SPDRP_PHYSICAL_DEVICE_OBJECT_NAME", "SPDRP_SECURITY_SDS", "SPDRP_SERVICE", "SPDRP_UI_NUMBER_DESC_FORMAT",
      "SPDRP_UPPERFILTERS", "SPDRP_CAPABILITIES", "ClassGuidName", "DriverInf_SectionName",
      "DriverInf_InfFileName", "DriverInf_DrvDescription", "DriverInf_Description", "DriverInf_MfgName",
      "DriverInf_ProviderName", "DriverInf_DriverDate", "DriverInf_DriverVersion", "DriverInf_DriverBackInfPath"};
  TScanDeviceInfo device{};
  std::string empty = kProlog + "\r\n<Document>";
  for (const char* n : kNames)
    empty += std::string("\r\n<") + n + "></" + n + ">";
  empty += "\r\n</Document>";
  EXPECT_EQ(CreateDeviceInfoXml(device), empty);

  // Values as stored, up to the first NUL; a full slot with no NUL is taken
  // whole; slot 35 and the integers stay out.
  std::strcpy(device.Text[kSlotHardwareId], "ROOT%5CQVVIRT%00%00");
  // Five bytes with a NUL after "ab": only "ab" is taken.
  std::memcpy(device.Text[kSlotDeviceDesc], "ab\0cd", 5);
  // A slot filled with no NUL is taken whole, kScanSlotSize bytes, and nothing past it.
  std::memset(device.Text[kSlotDriverInfDriverBackInfPath], 'z', kScanSlotSize);
  std::strcpy(device.Text[kSlotBackupInfFileName], "backup.inf");
  device.DeviceNumber = 12345;
  const std::string xml = CreateDeviceInfoXml(device);
  EXPECT_NE(xml.find("\r\n<SPDRP_HARDWAREID>ROOT%5CQVVIRT%00%00</SPDRP_HARDWAREID>\r\n"), std::string::npos);
  EXPECT_NE(xml.find("<SPDRP_DEVICEDESC>ab</SPDRP_DEVICEDESC>"), std::string::npos);
  EXPECT_NE(xml.find("<DriverInf_DriverBackInfPath>" + std::string(kScanSlotSize, 'z') +
                     "</DriverInf_DriverBackInfPath>\r\n</Document>"),
            std::string::npos);
  EXPECT_EQ(xml.find("backup.inf"), std::string::npos);
  EXPECT_EQ(xml.find("12345"), std::string::npos);
}

TEST_F(HelpRequestTest, IndexOfExactly4095BytesFitsAndOneMoreIsRefusedBeforeWriting)
{
  // With gUser32Ver empty, base holds the shortest index for this request, and the version can
  // then be grown to fill the header.
  gUser32Ver.clear();
  const THelpRequest request{"x", {}, {1}};
  const THelpWriteResult base = WriteHelpRequestFile(scan, app_, request);
  ASSERT_EQ(base.Status, THelpWriteStatus::Written);
  // For example, a base index of 900 bytes leaves room = 3195: a version of 3195 'v's makes the
  // index exactly 4095 bytes, and one more makes it 4096.
  const size_t room = 4095 - base.IndexText.size();

  gUser32Ver = std::string(room, 'v');
  const THelpWriteResult full = WriteHelpRequestFile(scan, app_, request);
  ASSERT_EQ(full.Status, THelpWriteStatus::Written);
  ASSERT_EQ(full.IndexText.size(), 4095u);
  const std::string file = test::ReadFileBytes(RequestPath());
  EXPECT_EQ(file.substr(0, 4095), full.IndexText);
  EXPECT_EQ(file[4095], '\0') << "the header's last byte holds the NUL";
  EXPECT_EQ(file.substr(4096, 1), "x");

  // The earlier file is removed so the stat below can only see a file that this call wrote.
  unlink(RequestPath().c_str());
  gUser32Ver = std::string(room + 1, 'v');
  const THelpWriteResult over = WriteHelpRequestFile(scan, app_, request);
  EXPECT_EQ(over.Status, THelpWriteStatus::IndexTooLong);
  EXPECT_EQ(over.Message, kHelpIndexTooLongMessage);
  struct stat st;
  EXPECT_NE(stat(RequestPath().c_str(), &st), 0) << "nothing written";
}

TEST_F(HelpRequestTest, FailuresLeaveNoRequestFile)
{
  // The tmp folder cannot be made: a file stands in its place.
  {
    test::TempDir other;
    const std::string app = other.Path() + "/";
    test::WriteFileBytes(app + "tmp", "not a folder");
    const THelpWriteResult r = WriteHelpRequestFile(scan, app, THelpRequest{"text", {}, {}});
    EXPECT_EQ(r.Status, THelpWriteStatus::CannotWrite);
    EXPECT_EQ(r.Message, kHelpCannotWriteMessage);
  }
  // Writes fail part way (the request file leads to a full device).
  {
    mkdir((app_ + "tmp").c_str(), 0755);
    // Opening /dev/full through the link succeeds but writes to it fail; lstat checks that the
    // link itself is gone, not its target.
    ASSERT_EQ(symlink("/dev/full", RequestPath().c_str()), 0);
    const THelpWriteResult r = WriteHelpRequestFile(scan, app_, THelpRequest{"text", {}, {}});
    EXPECT_EQ(r.Status, THelpWriteStatus::CannotWrite);
    struct stat st;
    EXPECT_NE(lstat(RequestPath().c_str(), &st), 0) << "the partly written request is removed";
  }
  // An attached file that opens but cannot be read (a folder, here).
  {
    const std::string folder = dir_.File("folder.bin");
    mkdir(folder.c_str(), 0755);
    const THelpWriteResult r = WriteHelpRequestFile(scan, app_, THelpRequest{"text", {folder}, {}});
    EXPECT_EQ(r.Status, THelpWriteStatus::AttachmentFailed);
    // The message is the fixed text followed directly by the attachment's path.
    EXPECT_EQ(r.Message, kHelpAttachmentFailedMessage + folder);
    struct stat st;
    EXPECT_NE(stat(RequestPath().c_str(), &st), 0);
  }
}

// The attach limit holds when the file is copied too: a file that grew past
// it after it was attached refuses the request, and nothing is written.
TEST_F(HelpRequestTest, AttachmentThatGrewPastTheLimitIsNotCopied)
{
  const std::string small = dir_.File("small.txt");
  test::WriteFileBytes(small, "small");
  struct {
    int64_t size;
    bool refused;
  } cases[] = {{6291456, false}, {6291457, true}, {64 << 20, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    unlink(RequestPath().c_str());
    const std::string grown = dir_.File("grown.log");
    test::WriteFileBytes(grown, "was small when attached");
    // truncate grows the file to the case's size with zero bytes, past the text written just
    // before.
    ASSERT_EQ(truncate(grown.c_str(), c.size), 0);
    // small comes before grown, so when grown is refused even the earlier valid item must not
    // reach the disk.
    const THelpWriteResult r = WriteHelpRequestFile(scan, app_, THelpRequest{"text", {small, grown}, {1}});
    struct stat st;
    if (c.refused) {
      EXPECT_EQ(r.Status, THelpWriteStatus::AttachmentTooLarge);
      EXPECT_EQ(r.Message, "The file size must not exceed 6MB");
      EXPECT_NE(stat(RequestPath().c_str(), &st), 0) << "nothing written";
    } else {
      ASSERT_EQ(r.Status, THelpWriteStatus::Written);
      ASSERT_EQ(stat(RequestPath().c_str(), &st), 0);
      EXPECT_EQ(static_cast<uint64_t>(st.st_size), r.FileSize);
      // 4096 header bytes, 4 for "text", 5 for "small", the grown size and device 1's document.
      EXPECT_EQ(r.FileSize,
                4096u + 4 + 5 + static_cast<uint64_t>(c.size) + CreateDeviceInfoXml(scan.Devices[1]).size());
    }
  }
}

TEST_F(HelpRequestTest, UserTicketIsMadeOnceAndKept)
{
  test::TempDir other;
  const std::string app = other.Path() + "/";
  // The first call makes a ticket of 32 lowercase hex digits and stores it in helpUser.id; later
  // calls read that ticket back.
  const std::string first = HelpUserTicket(app);
  ASSERT_EQ(first.size(), 32u);
  for (char c : first)
    EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << first;
  EXPECT_EQ(HelpUserTicket(app), first);
  EXPECT_EQ(test::ReadFileBytes(app + "helpUser.id"), first);

  test::TempDir third;
  // A fresh folder has no id file, so it gets a ticket of its own.
  EXPECT_NE(HelpUserTicket(third.Path() + "/"), first) << "another installation, other digits";
  // A damaged id file is replaced.
  test::WriteFileBytes(app + "helpUser.id", "not 32 hexadecimal digits at all");
  // The damaged content is 32 characters long, so its length alone does not reject it; its
  // characters that are not hex digits do.
  const std::string fresh = HelpUserTicket(app);
  EXPECT_NE(fresh, first);
  EXPECT_EQ(test::ReadFileBytes(app + "helpUser.id"), fresh);
}

TEST(HelpTicketTexts, TimeAndTitle)
{
  // Fields are joined without zero padding, so month 3 and minute 5 stay single digits.
  EXPECT_EQ(HelpTicketTimeText({2024, 3, 7, 9, 5, 2}), "2024-3-7 9:5:2");
  EXPECT_EQ(HelpTicketTimeText({2025, 12, 31, 23, 59, 0}), "2025-12-31 23:59:0");

  // For 300 bytes, the title keeps the first 128 (127 'a's and the dot) and only then encodes
  // them, so the dot becomes %2E and the title grows past 128.
  const std::string long300 = std::string(127, 'a') + "." + std::string(172, 'b');
  EXPECT_EQ(HelpTicketTitle(long300), std::string(127, 'a') + "%2E");
  // Ü is two bytes in UTF-8, so the text is 11 bytes, all within the cut; blanks, '!' and
  // non-ASCII bytes are encoded, while plain letters are kept.
  EXPECT_EQ(HelpTicketTitle("Hello Ürs!"), "Hello%20%C3%9Crs%21");  // 11 bytes, all of them
  EXPECT_EQ(HelpTicketTitle("ten bytes."), "ten%20bytes%2E");
  EXPECT_EQ(HelpTicketTitle(""), "");

  // The 128-byte cut never splits a character: one cut inside it drops it whole.
  struct {
    std::string description;
    std::string title;
  } cuts[] = {
      {std::string(127, 'a') + "\xC3\xA9" + "b", std::string(127, 'a')},
      {std::string(126, 'a') + "\xC3\xA9" + "b", std::string(126, 'a') + "%C3%A9"},
      {std::string(126, 'a') + "\xE2\x82\xAC", std::string(126, 'a')},
      {std::string(125, 'a') + "\xF0\x9F\x98\x80", std::string(125, 'a')},
      {std::string(124, 'a') + "\xF0\x9F\x98\x80" + "b", std::string(124, 'a') + "%F0%9F%98%80"},
  };
  // Cut at 128 bytes: 127 'a's plus a two-byte character would end at 129, so that character goes,
  // while 126 plus the same character ends at 128 and stays; the three-byte and four-byte
  // characters follow the same rule.
  for (const auto& c : cuts)
    EXPECT_EQ(HelpTicketTitle(c.description), c.title) << c.title.size();
}

TEST(HelpTicketRecordTest, NewTicketWrittenOnceAndRepeatedTicketLeftAlone)
{
  test::TempDir dir;
  const std::string ini = dir.File("helpTicket.ini");
  // The existing section's name has blanks and a tab around it and its letters in mixed case, and
  // the section has no Title.
  test::WriteFileBytes(ini, "[  0123456789ABCDEF0123456789abcdef\t]\r\nTime=2020-1-1 0:0:0\r\nState=3\r\n");
  char ticket[64] = {};
  std::memcpy(ticket, "fedcba9876543210fedcba9876543210", 32);
  const std::string description = std::string(300, 'd');

  // A new section is added with the time text, the first 128 description bytes as Title ('d' needs
  // no encoding) and State=0.
  EXPECT_EQ(RecordHelpTicket(ini, ticket, description, {2024, 3, 7, 9, 5, 2}), THelpTicketRecord::Written);
  const std::string once = test::ReadFileBytes(ini);
  EXPECT_NE(once.find("[fedcba9876543210fedcba9876543210]\r\nTime=2024-3-7 9:5:2\r\nTitle=" +
                      std::string(128, 'd') + "\r\nState=0\r\n"),
            std::string::npos)
      << once;

  // The same ticket again, and a ticket that is already there in other
  // letter case and with blanks around its name: nothing written.
  EXPECT_EQ(RecordHelpTicket(ini, ticket, "other", {2025, 1, 1, 1, 1, 1}), THelpTicketRecord::AlreadyRecorded);
  std::memcpy(ticket, "0123456789abcdef0123456789ABCDEF", 32);
  EXPECT_EQ(RecordHelpTicket(ini, ticket, "other", {2025, 1, 1, 1, 1, 1}), THelpTicketRecord::AlreadyRecorded);
  EXPECT_EQ(test::ReadFileBytes(ini), once);

  // Not a ticket: refused before the file is touched.
  std::memcpy(ticket, "0123456789abcdef0123456789ABCD]\n", 32);
  EXPECT_EQ(RecordHelpTicket(ini, ticket, "x", {}), THelpTicketRecord::Refused);
  EXPECT_EQ(test::ReadFileBytes(ini), once);

  // A file that cannot be written.
  std::memcpy(ticket, "11112222333344445555666677778888", 32);
  // The folder does not exist, so the save fails.
  EXPECT_EQ(RecordHelpTicket(dir.File("no/such/folder/helpTicket.ini"), ticket, "x", {}),
            THelpTicketRecord::WriteFailed);
}

// A save that fails on a full disk, at whichever byte, leaves the file as it
// was: no section with a Time and without its Title or State to be listed.
TEST(HelpTicketRecordTest, FailedSaveLeavesNoPartTicket)
{
  test::TempDir dir;
  const std::string ini = dir.File("helpTicket.ini");
  const std::string before = "[0123456789ABCDEF0123456789abcdef]\r\nTime=2020-1-1 0:0:0\r\nTitle=old\r\nState=3\r\n";
  test::WriteFileBytes(ini, before);
  char ticket[64] = {};
  std::memcpy(ticket, "fedcba9876543210fedcba9876543210", 32);
  // The whole file with only the new ticket's Time added.
  const int64_t withTime = static_cast<int64_t>(
      before.size() + std::string("[fedcba9876543210fedcba9876543210]\r\nTime=2024-3-7 9:5:2\r\n").size());
  // Budgets of 0, 7, exactly up to the new Time line and 20 bytes past it each make the save fail,
  // and each time the file must read back unchanged.
  for (const int64_t budget : {int64_t{0}, int64_t{7}, withTime, withTime + 20}) {
    SCOPED_TRACE(budget);
    {
      platform::WriteFaultScope fault(budget);
      EXPECT_EQ(RecordHelpTicket(ini, ticket, "A new request", {2024, 3, 7, 9, 5, 2}), THelpTicketRecord::WriteFailed);
    }
    EXPECT_EQ(test::ReadFileBytes(ini), before);
  }
  // Once the fault scope has ended, the same call writes the whole section.
  EXPECT_EQ(RecordHelpTicket(ini, ticket, "A new request", {2024, 3, 7, 9, 5, 2}), THelpTicketRecord::Written);
  EXPECT_EQ(
      test::ReadFileBytes(ini),
      before + "[fedcba9876543210fedcba9876543210]\r\nTime=2024-3-7 9:5:2\r\nTitle=A%20new%20request\r\nState=0\r\n");
}

TEST(HelpTicketTexts, TicketIsLettersAndDigitsOnly)
{
  // Any letters count, not just hex ones, and the length must be exactly 32.
  EXPECT_TRUE(IsHelpTicket("0123456789abcdefABCDEFxyzXYZ0000", 32));
  EXPECT_FALSE(IsHelpTicket("0123456789abcdefABCDEFxyzXYZ000", 31));
  for (const char* bad : {"0123456789abcdef0123456789abcde]", "0123456789abcdef0123456789abcde\n",
                          "0123456789abcdef/123456789abcdef", "0123456789abcdef 123456789abcdef"})
    EXPECT_FALSE(IsHelpTicket(bad, 32)) << bad;
  // A NUL in the middle of the 32 bytes makes the ticket refused.
  EXPECT_FALSE(IsHelpTicket(std::string("0123456789abcdef\0" "123456789abcdef", 32).data(), 32));
}

}  // namespace
}  // namespace qv
