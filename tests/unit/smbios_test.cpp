/*
 * Tests SMBIOS decoding by building raw firmware data byte by byte: Structure lays out one
 * structure's formatted part and string set, and Table puts those structures behind an 8-byte
 * header whose bytes 4 to 7 state the data length. Decode feeds a table to DecodeSmbiosTable from
 * an exact-size heap copy, and Zeroed supplies a zero-filled record so that any field left
 * unwritten reads back as "". The tests cover the table walk, each type decoder by structure
 * length, string lookup by number, reading through a faked firmware call, and the text layout of a
 * decoded record.
 */
#include "core/smbios.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "support/sys_fakes.h"

namespace qv {
namespace {

using Bytes = std::vector<uint8_t>;
using test::SysFakeFirmwareTable;

// One structure: the formatted part (type, length and handle are filled in)
// and its string set.
Bytes Structure(uint8_t type, uint8_t length, std::vector<std::pair<uint8_t, uint8_t>> bytes,
                std::vector<std::string> strings, uint16_t handle = 0)
{
  // The formatted part starts as length zero bytes; bytes 0 to 3 are the header: type, length,
  // then the handle in little-endian order.
  Bytes s(length, 0);
  s[0] = type;
  s[1] = length;
  // Handle 0x1234, for example, is stored as 34 12.
  s[2] = handle & 0xFF;
  s[3] = handle >> 8;
  // Pairs are (offset, value) and are applied in order, so a later pair for the same offset
  // overwrites an earlier one; Bios relies on this for its extra bytes.
  for (const auto& [at, value] : bytes)
    if (at < length)  // fields past the formatted part do not exist
      s[at] = value;
  // Each string is followed by its own NUL.
  for (const std::string& str : strings) {
    s.insert(s.end(), str.begin(), str.end());
    s.push_back(0);
  }
  // An empty set still needs two NULs. With strings, the last string's NUL plus the one pushed
  // below form the double NUL.
  if (strings.empty())
    s.push_back(0);
  s.push_back(0);
  return s;
}

// Type 127 with a 4-byte formatted part and an empty set: 6 bytes in all.
Bytes EndOfTable()
{
  return Structure(127, 4, {}, {});
}

// The raw table as the firmware call returns it: header, then the structures.
Bytes Table(std::vector<Bytes> structures, uint8_t major = 3, uint8_t minor = 2)
{
  // Structures are packed back to back with no padding, as the walk expects.
  Bytes data;
  for (const Bytes& s : structures)
    data.insert(data.end(), s.begin(), s.end());
  // Byte 0 and byte 3 stay zero, bytes 1 and 2 carry the version, and bytes 4 to 7 hold the data
  // length in little-endian order. For example, 300 bytes of data gives 2C 01 00 00.
  Bytes t = {0, major, minor, 0, 0, 0, 0, 0};
  const uint32_t l = static_cast<uint32_t>(data.size());
  for (int i = 0; i < 4; ++i)
    t[4 + i] = (l >> (8 * i)) & 0xFF;
  // The header comes first and the structure data follows directly after it.
  t.insert(t.end(), data.begin(), data.end());
  return t;
}

// Each decode gets its own heap copy of exactly the table's bytes, so that
// the sanitizer build sees any read past the end.
bool Decode(const Bytes& table, TSmbiosInfo& info)
{
  // new[0] is valid for an empty table; memcpy is skipped there because data() of an empty vector
  // may be null.
  std::unique_ptr<uint8_t[]> copy(new uint8_t[table.size()]);
  if (!table.empty())
    std::memcpy(copy.get(), table.data(), table.size());
  return DecodeSmbiosTable(copy.get(), static_cast<uint32_t>(table.size()), info);
}

// The memset clears the whole object byte by byte, padding included. The tests can then compare
// any field that no decoder touched against "" or 0.
std::unique_ptr<TSmbiosInfo> Zeroed()
{
  auto info = std::make_unique<TSmbiosInfo>();
  std::memset(info.get(), 0, sizeof *info);
  return info;
}

// Reads a fixed char array up to its first NUL, or up to N bytes if it has none, so an
// unterminated field is never read past its end.
template <size_t N>
std::string S(const char (&field)[N])
{
  return std::string(field, strnlen(field, N));
}

// Structures shaped like those of real machines.
Bytes Bios(uint8_t length, std::vector<std::pair<uint8_t, uint8_t>> extra = {})
{
  // Offsets 4, 5 and 8 name strings 1 to 3 (vendor, version, release date). Bytes 0x0A to 0x0C are
  // the low bytes of the 64-bit characteristics field.
  std::vector<std::pair<uint8_t, uint8_t>> b = {{0x04, 1}, {0x05, 2}, {0x08, 3}, {0x09, 0xFF},
                                                {0x0A, 0x80}, {0x0B, 0x88}, {0x0C, 0x09}};  // PCI, Flash, CD, selectable, EDD
  // The extras are appended after the defaults, so any of them at offsets 0x0A to 0x0C replace the
  // default bytes.
  b.insert(b.end(), extra.begin(), extra.end());
  return Structure(0, length, b, {"Quill Firmware Ltd.", "F.42", "03/14/2019"});
}

Bytes System(uint8_t length)
{
  // Strings 1 to 4 are the manufacturer, product name, version and serial number.
  std::vector<std::pair<uint8_t, uint8_t>> b = {{0x04, 1}, {0x05, 2}, {0x06, 3}, {0x07, 4}};
  // The wakeup byte is pushed only when it lies inside the formatted part; Structure would drop it
  // otherwise anyway.
  if (length > 0x18)
    b.push_back({0x18, 6});  // power switch
  // The UUID bytes at 0x08 to 0x17 become 00, 11, 22 … FF (0x10*i + i), and only those below
  // length are written. The decoded text {33221100-5544-7766-8899-AABBCCDDEEFF} shows the first
  // three groups reversed.
  for (uint8_t i = 0; i < 16 && 0x08 + i < length; ++i)
    b.push_back({static_cast<uint8_t>(0x08 + i), static_cast<uint8_t>(0x10 * (i & 0xF) + i)});
  // The SKU is string 5 at 0x19 and the family is string 6 at 0x1A; a shorter length drops them.
  b.push_back({0x19, 5});
  b.push_back({0x1A, 6});
  return Structure(1, length, b,
                   {"Larkspur Systems", "LS-9000", "Rev 2", "SN12345", "SKU-77", "LS Family"});
}

// The default flags 0x09 set bits 0 and 3 (hosting board, replaceable), and board type 0x0A is the
// motherboard name the tests expect.
Bytes Baseboard(uint8_t length = 0x0F, uint8_t flags = 0x09, uint8_t boardType = 0x0A,
                std::vector<std::string> strings = {"Larkspur Systems", "LSB-1", "1.0", "BSN9", "Tag 1",
                                                    "Back panel"})
{
  // Offsets 4 to 8 name strings 1 to 5, 0x09 holds the flags, 0x0A names the location string, and
  // 0x0D holds the board type. Baseboard(0x08), for example, keeps only offsets 4 to 7, up to the
  // serial number.
  return Structure(2, length,
                   {{0x04, 1}, {0x05, 2}, {0x06, 3}, {0x07, 4}, {0x08, 5}, {0x09, flags}, {0x0A, 6},
                    {0x0D, boardType}},
                   strings);
}

Bytes Processor(uint8_t length, const std::string& version = "Quill Core 7 @ 3.4GHz")
{
  // The socket is at 0x04, the manufacturer at 0x07, the version at 0x10, and the serial number,
  // asset tag and part number at 0x20 to 0x22. The processor length decides which of these exist.
  return Structure(4, length,
                   {{0x04, 1}, {0x07, 2}, {0x10, 3}, {0x20, 4}, {0x21, 5}, {0x22, 6}},
                   {"CPU0", "QuillChip", version, "PSN1", "PAT1", "PN-77"});
}

// ---------------------------------------------------------------- whole tables

TEST(DecodeSmbiosTable, Smbios3TableFillsEveryField)
{
  // BIOS length 0x1A holds all extension and release bytes. 0x12=03 adds ACPI and USB Legacy, and
  // 0x13=0D adds the next three lines. The release bytes are 5 and 17, and the two FFh controller
  // bytes must read as 0. The chassis (type 3) is passed over.
  const Bytes t = Table({Bios(0x1A, {{0x12, 0x03}, {0x13, 0x0D}, {0x14, 5}, {0x15, 17}, {0x16, 0xFF}, {0x17, 0xFF}}),
                         System(0x1B), Baseboard(), Structure(3, 0x16, {}, {"Chassis"}), Processor(0x30),
                         EndOfTable()});
  auto info = Zeroed();
  ASSERT_TRUE(Decode(t, *info));

  EXPECT_EQ(S(info->Bios.Vendor), "Quill Firmware Ltd.");
  EXPECT_EQ(S(info->Bios.BIOSVersion), "F.42");
  EXPECT_EQ(S(info->Bios.ReleaseDate), "03/14/2019");
  EXPECT_EQ(info->Bios.SystemBiosMajorRelease, 5);
  EXPECT_EQ(info->Bios.SystemBiosMinorRelease, 17);
  EXPECT_EQ(info->Bios.EmbeddedControllerMajorRelease, 0) << "FFh: not supported";
  EXPECT_EQ(info->Bios.EmbeddedControllerMinorRelease, 0);
  EXPECT_EQ(S(info->Bios.Characteristics),
            "PCI is supported\r\n"
            "BIOS is upgradeable (Flash)\r\n"
            "Boot from CD is supported\r\n"
            "Selectable boot is supported\r\n"
            "EDD specification is supported\r\n"
            "ACPI is supported\r\n"
            "USB Legacy is supported\r\n"
            "BIOS Boot Specification is supported\r\n"
            "Enable targeted content distribution\r\n"
            "UEFI Specification is supported\r\n");

  EXPECT_EQ(S(info->System.Manufacturer), "Larkspur Systems");
  EXPECT_EQ(S(info->System.ProductName), "LS-9000");
  EXPECT_EQ(S(info->System.Version), "Rev 2");
  EXPECT_EQ(S(info->System.SerialNumber), "SN12345");
  // Source bytes 00 11 … FF: the first 4, next 2 and next 2 bytes print reversed, and the last 8
  // print in order.
  EXPECT_EQ(S(info->System.UUID), "{33221100-5544-7766-8899-AABBCCDDEEFF}");
  EXPECT_EQ(S(info->System.WakeupType), "Power Switch");
  EXPECT_EQ(S(info->System.SKUNumber), "SKU-77");
  EXPECT_EQ(S(info->System.Family), "LS Family");

  EXPECT_EQ(S(info->Baseboard.Manufacturer), "Larkspur Systems");
  EXPECT_EQ(S(info->Baseboard.Product), "LSB-1");
  EXPECT_EQ(S(info->Baseboard.Version), "1.0");
  EXPECT_EQ(S(info->Baseboard.SerialNumber), "BSN9");
  EXPECT_EQ(S(info->Baseboard.AssetTag), "Tag 1");
  EXPECT_EQ(S(info->Baseboard.FeatureFlags),
            "board is a hosting board (for example, a motherboard)\r\n"
            "board is replaceable; it is possible to replace (either as a field repair or as an upgrade) the board "
            "with a physically different board. The board is inherently removable\r\n");
  EXPECT_EQ(S(info->Baseboard.LocationInChassis), "Back panel");
  EXPECT_EQ(S(info->Baseboard.BoardType), "Motherboard (includes processor, memory, and I/O)");

  EXPECT_EQ(S(info->Processor.SocketDesignation), "CPU0");
  EXPECT_EQ(S(info->Processor.ProcessorManufacturer), "QuillChip");
  EXPECT_EQ(S(info->Processor.ProcessorVersion), "Quill Core 7 @ 3.4GHz");
  EXPECT_EQ(S(info->Processor.SerialNumber), "PSN1");
  EXPECT_EQ(S(info->Processor.AssetTag), "PAT1");
  EXPECT_EQ(S(info->Processor.PartNumber), "PN-77");
}

TEST(DecodeSmbiosTable, Smbios23TableLeavesLaterFieldsEmpty)
{
  // SMBIOS 2.3: BIOS without release bytes, system of 19h, short baseboard,
  // processor of 1Ah.
  const Bytes t = Table({Bios(0x13, {{0x12, 0x01}, {0x13, 0x01}, {0x14, 9}}), System(0x19), Baseboard(0x08),
                         Processor(0x1A), EndOfTable()},
                        2, 3);
  auto info = Zeroed();
  ASSERT_TRUE(Decode(t, *info));
  EXPECT_EQ(info->Bios.SystemBiosMajorRelease, 0) << "length 13h has no release bytes";
  // Byte 12h is inside the formatted part (f > 18); byte 13h is not.
  EXPECT_NE(S(info->Bios.Characteristics).find("ACPI is supported\r\n"), std::string::npos);
  EXPECT_EQ(S(info->Bios.Characteristics).find("BIOS Boot Specification"), std::string::npos);
  EXPECT_EQ(S(info->System.SerialNumber), "SN12345");
  EXPECT_EQ(S(info->System.WakeupType), "Power Switch");
  // System length 0x19 holds the wakeup byte at 0x18 but not the SKU string number at 0x19.
  EXPECT_EQ(S(info->System.SKUNumber), "");
  EXPECT_EQ(S(info->Baseboard.SerialNumber), "BSN9");
  EXPECT_EQ(S(info->Baseboard.AssetTag), "");
  // Baseboard(0x08) ends before the flags at 0x09, the location and the board type, so all three
  // stay empty.
  EXPECT_EQ(S(info->Baseboard.FeatureFlags), "");
  EXPECT_EQ(S(info->Baseboard.BoardType), "");
  EXPECT_EQ(S(info->Processor.ProcessorVersion), "Quill Core 7 @ 3.4GHz");
  // Processor length 0x1A includes the version at 0x10 but none of 0x20 to 0x22.
  EXPECT_EQ(S(info->Processor.SerialNumber), "");
  EXPECT_EQ(S(info->Processor.PartNumber), "");
}

TEST(DecodeSmbiosTable, StopsAtFirstProcessorWhenAllFourAreDecoded)
{
  // SMBIOS 2.7 shapes.
  const Bytes t = Table({Bios(0x18), System(0x1B), Baseboard(), Processor(0x2A, "first"), Processor(0x2A, "second"),
                         EndOfTable()},
                        2, 7);
  auto info = Zeroed();
  ASSERT_TRUE(Decode(t, *info));
  EXPECT_EQ(S(info->Processor.ProcessorVersion), "first");
}

TEST(DecodeSmbiosTable, LaterStructureOfSameTypeDecodesAgain)
{
  // A second processor before the baseboard: the walk goes on and the
  // second one overwrites the first.
  const Bytes t = Table({Bios(0x18), System(0x1B), Processor(0x2A, "first"), Processor(0x2A, "second"), Baseboard(),
                         Processor(0x2A, "third"), EndOfTable()},
                        2, 4);
  auto info = Zeroed();
  ASSERT_TRUE(Decode(t, *info));
  // The third processor is not reached: after the baseboard all four parts are decoded, so the
  // walk has already stopped.
  EXPECT_EQ(S(info->Processor.ProcessorVersion), "second");
  EXPECT_EQ(S(info->Baseboard.Product), "LSB-1");
}

TEST(DecodeSmbiosTable, EndOfTableStopsTheWalk)
{
  // No baseboard before type 127: what follows it is not looked at.
  const Bytes t = Table({Bios(0x18), System(0x1B), Processor(0x2A), EndOfTable(), Baseboard()});
  auto info = Zeroed();
  ASSERT_TRUE(Decode(t, *info));
  EXPECT_EQ(S(info->Processor.SocketDesignation), "CPU0");
  EXPECT_EQ(S(info->Baseboard.Manufacturer), "");
}

TEST(DecodeSmbiosTable, WalkWithoutEndStructureEndsAtDataEnd)
{
  // With no type 127, the walk ends where the stated data ends. Types 3 and 9 decode nothing, and
  // the BIOS part stays empty.
  const Bytes t = Table({Structure(3, 0x16, {}, {"Chassis"}), System(0x1B), Structure(9, 0x11, {}, {"Slot"})});
  auto info = Zeroed();
  ASSERT_TRUE(Decode(t, *info));
  EXPECT_EQ(S(info->System.ProductName), "LS-9000");
  EXPECT_EQ(S(info->Bios.Vendor), "");
}

TEST(DecodeSmbiosTable, ResultTellsWhetherAStructureWasPassed)
{
  auto info = Zeroed();
  // True means at least one structure was passed. A leading end structure gives false even though
  // a system structure follows it, and that structure is never decoded.
  EXPECT_FALSE(Decode(Table({EndOfTable(), System(0x1B)}), *info)) << "end structure first";
  EXPECT_EQ(S(info->System.Manufacturer), "");
  EXPECT_FALSE(Decode(Table({}), *info)) << "no structure data";
  // A lone chassis structure counts as passed and gives true, even though no part is filled.
  EXPECT_TRUE(Decode(Table({Structure(3, 0x16, {}, {})}), *info));
}

TEST(DecodeSmbiosTable, BadHeadersAreRefused)
{
  // Byte 4 is the low byte of the stated data length, so bumping it by one changes the length by
  // one.
  Bytes good = Table({System(0x1B), EndOfTable()});
  struct Case {
    const char* name;
    Bytes table;
  };
  Bytes longer = good;
  longer[4] += 1;  // states one byte more than there is
  Bytes shorter = good;
  shorter[4] -= 1;
  const std::vector<Case> cases = {
      {"empty", {}},
      {"header only", Bytes(8, 0)},
      {"stated length too long", longer},
      {"stated length too short", shorter},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto info = Zeroed();
    // Every bad header returns false before any structure is decoded, so the caller's zeros
    // survive.
    EXPECT_FALSE(Decode(c.table, *info));
    EXPECT_EQ(S(info->System.Manufacturer), "");
  }
}

TEST(DecodeSmbiosTable, BrokenStructuresEndTheWalkCleanly)
{
  struct Case {
    const char* name;
    Bytes data;  // structure data after the BIOS structure
    bool systemDecoded;
  };
  Bytes system = System(0x1B);
  Bytes lengthPastEnd = system;
  lengthPastEnd[1] = 0xF0;  // formatted part runs past the data
  Bytes cutHeader = {1, 0x1B, 0};  // fewer than four header bytes
  Bytes noDoubleNul = system;
  noDoubleNul.pop_back();
  noDoubleNul.pop_back();  // strings end without the set's terminator
  // A system structure of length 0: the walk reads its "string set" from
  // its own type byte on (01, 00, 'x', 00, 00) and meets the real one after.
  Bytes zeroLength = {0x01, 0x00, 'x', 0x00, 0x00};
  zeroLength.insert(zeroLength.end(), system.begin(), system.end());
  const std::vector<Case> cases = {
      {"formatted part past the end", lengthPastEnd, false},
      {"header cut short", cutHeader, false},
      {"string set without double NUL", noDoubleNul, true},
      {"length byte 0 is skipped with its string set", zeroLength, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each broken case follows a well-formed BIOS structure, so the walk has passed one structure
    // and must return true.
    Bytes t = Table({Bios(0x18), c.data});
    auto info = Zeroed();
    EXPECT_TRUE(Decode(t, *info));
    EXPECT_EQ(S(info->Bios.Vendor), "Quill Firmware Ltd.") << "decoded before the fault";
    // A formatted part past the end or a cut header stops the walk before the system part. The
    // other two faults still let it decode.
    EXPECT_EQ(S(info->System.Manufacturer), c.systemDecoded ? "Larkspur Systems" : "");
  }
}

// ---------------------------------------------------------------- decoders

TEST(SmbiosDecoders, LengthByteZeroLeavesPartUntouched)
{
  // A type 0 header with length byte 0, then three bytes and a double NUL.
  const Bytes s = {0, 0, 0, 0, 1, 2, 3, 0, 0};
  TSmbiosInfo info;
  // 'x' everywhere exposes any byte a decoder writes.
  std::memset(&info, 'x', sizeof info);
  // Each decoder returns false for length 0 and writes nothing, not even its zero fill.
  EXPECT_FALSE(DecodeSmbiosBiosInfo(s.data(), s.size(), info.Bios));
  EXPECT_FALSE(DecodeSmbiosSystemInfo(s.data(), s.size(), info.System));
  EXPECT_FALSE(DecodeSmbiosBaseboardInfo(s.data(), s.size(), info.Baseboard));
  EXPECT_FALSE(DecodeSmbiosProcessorInfo(s.data(), s.size(), info.Processor));
  for (size_t i = 0; i < sizeof info; ++i)
    ASSERT_EQ(reinterpret_cast<const char*>(&info)[i], 'x') << "byte " << i;
}

TEST(SmbiosDecoders, ZeroFillWholePartBeforeDecoding)
{
  // Length 5 holds only the manufacturer's string number. A successful decode zero-fills the whole
  // part first, so every byte after Manufacturer is 0 rather than 'x'.
  const Bytes s = Structure(2, 0x05, {{0x04, 1}}, {"Board maker"});
  TSmbiosBaseboardInfo part;
  std::memset(&part, 'x', sizeof part);
  ASSERT_TRUE(DecodeSmbiosBaseboardInfo(s.data(), s.size(), part));
  EXPECT_EQ(S(part.Manufacturer), "Board maker");
  const char* bytes = reinterpret_cast<const char*>(&part);
  // The loop starts at sizeof part.Manufacturer, so it treats Manufacturer as the part's first
  // member.
  for (size_t i = sizeof part.Manufacturer; i < sizeof part; ++i)
    ASSERT_EQ(bytes[i], 0) << "byte " << i;
}

TEST(SmbiosDecoders, SystemFieldsByLength)
{
  struct Case {
    uint8_t length;
    bool serial, uuid, wakeup, sku, family;
  };
  // A field exists only when its offset is below the length. The serial number at 0x07 fits in
  // 0x08, the UUID up to 0x17 needs 0x18, the wakeup byte needs 0x19, the SKU needs 0x1A and the
  // family needs 0x1B.
  const std::vector<Case> cases = {
      {0x08, true, false, false, false, false},   // SMBIOS 2.0
      {0x18, true, true, false, false, false},    // UUID only
      {0x19, true, true, true, false, false},     // SMBIOS 2.1 to 2.3
      {0x1A, true, true, true, true, false},
      {0x1B, true, true, true, true, true},       // SMBIOS 2.4 and later
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.length));
    const Bytes s = System(c.length);
    auto info = Zeroed();
    ASSERT_TRUE(DecodeSmbiosSystemInfo(s.data(), s.size(), info->System));
    EXPECT_EQ(S(info->System.Manufacturer), "Larkspur Systems");
    EXPECT_EQ(S(info->System.SerialNumber), c.serial ? "SN12345" : "");
    // The UUID text is 38 characters: 32 hex digits, 4 dashes and 2 braces.
    EXPECT_EQ(S(info->System.UUID).size(), c.uuid ? 38u : 0u);
    EXPECT_EQ(S(info->System.WakeupType), c.wakeup ? "Power Switch" : "");
    EXPECT_EQ(S(info->System.SKUNumber), c.sku ? "SKU-77" : "");
    EXPECT_EQ(S(info->System.Family), c.family ? "LS Family" : "");
  }
}

TEST(SmbiosDecoders, ProcessorFieldsByLength)
{
  struct Case {
    uint8_t length;
    bool version, serialAndTag, part;
  };
  // Length 0x10 ends just before the version at 0x10. Length 0x22 holds 0x20 and 0x21 but not the
  // part number at 0x22.
  const std::vector<Case> cases = {
      {0x10, false, false, false},
      {0x1A, true, false, false},  // before SMBIOS 2.3
      {0x22, true, true, false},
      {0x23, true, true, true},    // SMBIOS 2.3
      {0x30, true, true, true},    // SMBIOS 3.0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.length));
    const Bytes s = Processor(c.length);
    auto info = Zeroed();
    ASSERT_TRUE(DecodeSmbiosProcessorInfo(s.data(), s.size(), info->Processor));
    EXPECT_EQ(S(info->Processor.SocketDesignation), "CPU0");
    EXPECT_EQ(S(info->Processor.ProcessorManufacturer), "QuillChip");
    EXPECT_EQ(S(info->Processor.ProcessorVersion), c.version ? "Quill Core 7 @ 3.4GHz" : "");
    EXPECT_EQ(S(info->Processor.SerialNumber), c.serialAndTag ? "PSN1" : "");
    EXPECT_EQ(S(info->Processor.AssetTag), c.serialAndTag ? "PAT1" : "");
    EXPECT_EQ(S(info->Processor.PartNumber), c.part ? "PN-77" : "");
  }
}

TEST(SmbiosDecoders, ReleaseBytes)
{
  struct Case {
    uint8_t length;
    uint8_t bytes[4];
    uint8_t expect[4];
  };
  // Release bytes sit at 0x14 to 0x17, and each is read only when its offset is below the length.
  // FFh reads as 0, while FEh and 00 are kept as they are.
  const std::vector<Case> cases = {
      {0x18, {2, 8, 1, 3}, {2, 8, 1, 3}},
      {0x18, {0xFF, 0xFF, 0xFF, 0xFF}, {0, 0, 0, 0}},
      {0x18, {0xFE, 0xFF, 0x00, 0x01}, {0xFE, 0, 0, 1}},
      {0x16, {2, 8, 1, 3}, {2, 8, 0, 0}},  // f > 20, f > 21 only
      {0x15, {2, 8, 1, 3}, {2, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    // These extras come after the defaults and so win over them.
    const Bytes full =
        Bios(c.length, {{0x14, c.bytes[0]}, {0x15, c.bytes[1]}, {0x16, c.bytes[2]}, {0x17, c.bytes[3]}});
    auto info = Zeroed();
    ASSERT_TRUE(DecodeSmbiosBiosInfo(full.data(), full.size(), info->Bios));
    const uint8_t got[4] = {info->Bios.SystemBiosMajorRelease, info->Bios.SystemBiosMinorRelease,
                            info->Bios.EmbeddedControllerMajorRelease, info->Bios.EmbeddedControllerMinorRelease};
    for (int i = 0; i < 4; ++i)
      EXPECT_EQ(got[i], c.expect[i]) << "length " << int(c.length) << " byte " << i;
  }
}

TEST(SmbiosDecoders, CharacteristicsBits)
{
  struct Case {
    const char* name;
    uint8_t length;
    uint64_t field;
    uint8_t ext1, ext2;
    std::string expect;
  };
  // Bits 0 to 3 print nothing, so 0x94 (bits 2, 4, 7) yields only the bit 4 line (ISA) and the bit
  // 7 line (PCI).
  const std::vector<Case> cases = {
      {"bits 2, 4, 7", 0x14, 0x94, 0, 0, "ISA is supported\r\nPCI is supported\r\n"},
      {"bits 0 to 3 and 32 to 63 add nothing", 0x14, 0xFFFFFFFF0000000Full, 0, 0, ""},
      {"UTF-8 floppy texts", 0x14, 3ull << 20, 0, 0,
       "Floppy for NEC 9800 1.2 MB (3.5\xE2\x80\x9D, 1K bytes/sector, 360 RPM) is supporte\r\n"
       "Floppy for Toshiba 1.2 MB (3.5\xE2\x80\x9D, 360 RPM) is supported\r\n"},
      {"plain quotes", 0x14, 1ull << 22 | 1ull << 31, 0, 0,
       "5.25\" / 360 KB floppy services are supported (Int 13h)\r\nNEC PC-98\r\n"},
      {"extension bytes ignored when 12h is outside", 0x12, 0, 0xFF, 0xFF, ""},
      {"byte 12h but not 13h", 0x13, 0, 0x80, 0x10, "Smart battery is supported\r\n"},
      {"byte 13h bits 5 to 7 add nothing", 0x14, 0, 0, 0xF0, "SMBIOS table describes a virtual machine\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::pair<uint8_t, uint8_t>> b;
    // The 64-bit field is stored low byte first at 0x0A to 0x11.
    for (int i = 0; i < 8; ++i)
      b.push_back({static_cast<uint8_t>(0x0A + i), static_cast<uint8_t>(c.field >> (8 * i))});
    // Where byte 12h or 13h lies outside the formatted part the strings sit
    // there; put the bytes after a short structure's formatted part instead.
    Bytes s = Structure(0, c.length, b, {});
    if (c.length > 0x12)
      s[0x12] = c.ext1;
    if (c.length > 0x13)
      s[0x13] = c.ext2;
    if (c.length <= 0x12) {
      // The two bytes land right after the formatted part, ahead of the empty set. The expected
      // empty text proves the decoder does not read them as extension bytes.
      s.insert(s.begin() + c.length, {c.ext1, c.ext2});
    }
    auto info = Zeroed();
    ASSERT_TRUE(DecodeSmbiosBiosInfo(s.data(), s.size(), info->Bios));
    EXPECT_EQ(S(info->Bios.Characteristics), c.expect);
  }
}

TEST(SmbiosDecoders, AllCharacteristicsFitAndKeepOrder)
{
  // Length 0x18 holds both extension bytes; every bit of all ten characteristic bytes is set
  // below.
  Bytes s = Structure(0, 0x18, {}, {});
  for (int i = 0; i < 8; ++i)
    s[0x0A + i] = 0xFF;
  s[0x12] = 0xFF;
  s[0x13] = 0xFF;
  auto info = Zeroed();
  ASSERT_TRUE(DecodeSmbiosBiosInfo(s.data(), s.size(), info->Bios));
  const std::string text = S(info->Bios.Characteristics);
  size_t lines = 0;
  for (size_t p = text.find("\r\n"); p != std::string::npos; p = text.find("\r\n", p + 2))
    ++lines;
  // Bits 4 to 31 of the main field give 28 lines, byte 0x12 gives 8, and bits 0 to 4 of byte 0x13
  // give 5. All of them must fit in Characteristics, with none dropped.
  EXPECT_EQ(lines, 28u + 8u + 5u);
  // rfind with position 0 checks that the text starts with this prefix.
  EXPECT_EQ(text.rfind("ISA is supported\r\nMCA is supported\r\n", 0), 0u);
  EXPECT_NE(text.find("NEC PC-98\r\nACPI is supported\r\n"), std::string::npos);
  EXPECT_NE(text.find("Smart battery is supported\r\nBIOS Boot Specification is supported\r\n"), std::string::npos);
  // The last line is the 40-character virtual machine text plus CR LF, 42 bytes in all.
  EXPECT_EQ(text.substr(text.size() - 42), "SMBIOS table describes a virtual machine\r\n");
}

TEST(SmbiosDecoders, UuidByteOrder)
{
  Bytes s = Structure(1, 0x1B, {}, {});
  for (int i = 0; i < 16; ++i)
    s[0x08 + i] = static_cast<uint8_t>(i == 0 ? 0xA0 : i);
  auto info = Zeroed();
  ASSERT_TRUE(DecodeSmbiosSystemInfo(s.data(), s.size(), info->System));
  EXPECT_EQ(S(info->System.UUID), "{030201A0-0504-0706-0809-0A0B0C0D0E0F}");
}

TEST(SmbiosDecoders, WakeupAndBoardTypeNames)
{
  // Only values 3 to 8 have names; 0 to 2, 9 and anything larger give an empty text.
  const std::vector<std::pair<uint8_t, std::string>> wakeups = {
      {0, ""}, {1, ""}, {2, ""}, {3, "APM Timer"}, {4, "Modem Ring"}, {5, "LAN Remote"}, {6, "Power Switch"},
      {7, "PCI PME"}, {8, "AC Power Restored"}, {9, ""}, {0xFF, ""}};
  for (const auto& [value, name] : wakeups) {
    // Length 0x19 puts the wakeup byte at 0x18 inside the formatted part.
    Bytes s = Structure(1, 0x19, {{0x18, value}}, {});
    auto info = Zeroed();
    ASSERT_TRUE(DecodeSmbiosSystemInfo(s.data(), s.size(), info->System));
    EXPECT_EQ(S(info->System.WakeupType), name) << int(value);
  }
  // Board types 1 to 13 have names; 0 and 14 or more give an empty text.
  const std::vector<std::pair<uint8_t, std::string>> boards = {
      {0, ""},
      {1, "Unknown"},
      {2, "Other"},
      {3, "Server Blade"},
      {4, "Connectivity Switch"},
      {5, "System Management Module"},
      {6, "Processor Module"},
      {7, "I/O Module"},
      {8, "Memory Module"},
      {9, "Daughter board"},
      {10, "Motherboard (includes processor, memory, and I/O)"},
      {11, "Processor/Memory Module"},
      {12, "Processor/IO Module"},
      {13, "Interconnect board"},
      {14, ""},
      {0xFF, ""}};
  for (const auto& [value, name] : boards) {
    // The flags are 0 so that only the board type varies between cases.
    Bytes s = Baseboard(0x0F, 0, value);
    auto info = Zeroed();
    ASSERT_TRUE(DecodeSmbiosBaseboardInfo(s.data(), s.size(), info->Baseboard));
    EXPECT_EQ(S(info->Baseboard.BoardType), name) << int(value);
  }
}

TEST(SmbiosDecoders, FeatureFlags)
{
  struct Case {
    uint8_t flags;
    size_t size;  // of the text, 0 for empty
    size_t lines;
  };
  // Each line of flag text ends in CR LF. When the combined text does not fit the field, the whole
  // text is left empty rather than cut: all five flags need 630 bytes. Dropping bit 3, whose text
  // is 172 bytes, leaves 458 bytes in 4 lines.
  const std::vector<Case> cases = {
      {0x00, 0, 0},
      {0x09, 227, 2},   // bits 0 and 3
      {0xE0, 0, 0},     // bits 5 to 7 add nothing
      {0x1F, 0, 0},     // all five: 630 bytes do not fit
      {0x17, 630 - 172, 4},  // all but bit 3
  };
  for (const Case& c : cases) {
    Bytes s = Baseboard(0x0F, c.flags);
    auto info = Zeroed();
    ASSERT_TRUE(DecodeSmbiosBaseboardInfo(s.data(), s.size(), info->Baseboard));
    const std::string text = S(info->Baseboard.FeatureFlags);
    EXPECT_EQ(text.size(), c.size) << int(c.flags);
    size_t lines = 0;
    for (size_t p = text.find("\r\n"); p != std::string::npos; p = text.find("\r\n", p + 2))
      ++lines;
    EXPECT_EQ(lines, c.lines) << int(c.flags);
  }
  // Bit 1 alone; the test pins its exact text.
  Bytes s = Baseboard(0x0F, 0x02);
  auto info = Zeroed();
  ASSERT_TRUE(DecodeSmbiosBaseboardInfo(s.data(), s.size(), info->Baseboard));
  EXPECT_EQ(S(info->Baseboard.FeatureFlags),
            "e board requires at least one daughter board or auxiliary card to function properly\r\n");
}

TEST(SmbiosDecoders, ShortDataReadsAsZeros)
{
  // A structure cut by the end of the table: only size bytes exist, the
  // rest of the header reads as 0 (no strings, no flags).
  const Bytes full = System(0x1B);
  for (uint32_t size : {0u, 1u, 2u, 6u, 0x1Au, 0x1Bu}) {
    // The buffer holds exactly size bytes (1 when size is 0, so the pointer is a real allocation),
    // and the sanitizer flags any read past size.
    std::unique_ptr<uint8_t[]> cut(new uint8_t[size ? size : 1]);
    std::memcpy(cut.get(), full.data(), size);
    auto info = Zeroed();
    const bool ok = DecodeSmbiosSystemInfo(cut.get(), size, info->System);
    // Two bytes (type and length) are enough for true. The manufacturer stays empty at every size,
    // because even 0x1B bytes cut the structure before its string set.
    EXPECT_EQ(ok, size >= 2) << size;
    EXPECT_EQ(S(info->System.Manufacturer), "") << size;
  }
}

// ---------------------------------------------------------------- strings

TEST(GetSmbiosString, PicksNumberedStringOfTheSet)
{
  // Three strings and their double NUL, then a string of a following structure. The 22 bytes
  // include the literal's own trailing NUL.
  const std::string set("one\0two\0three\0\0next\0\0", 22);
  const auto* p = reinterpret_cast<const uint8_t*>(set.data());
  struct Case {
    uint32_t n;
    uint32_t size;
    uint32_t capacity;
    std::string expect;
  };
  // String 0 names no string. Strings past the set's double NUL are empty. A size ending before
  // the wanted string's NUL finds nothing. A string that does not fit the capacity with its NUL
  // gives an empty result rather than a cut one.
  const std::vector<Case> cases = {
      {0, 22, 512, ""},
      {1, 22, 512, "one"},
      {2, 22, 512, "two"},
      {3, 22, 512, "three"},
      {4, 22, 512, ""},  // beyond the set: never a string of the next structure
      {5, 22, 512, ""},
      {3, 13, 512, ""},  // the walk ends before the third NUL
      {3, 14, 512, "three"},
      {3, 22, 6, "three"},
      {3, 22, 5, ""},  // does not fit with its NUL
  };
  for (const Case& c : cases) {
    char dest[600];
    std::memset(dest, 'x', sizeof dest);
    // Arguments are the start of the set, the bytes available, the string number, the destination
    // capacity and the destination.
    GetSmbiosString(p, c.size, c.n, c.capacity, dest);
    EXPECT_EQ(std::string(dest, strnlen(dest, c.capacity)), c.expect) << c.n << "/" << c.size << "/" << c.capacity;
    // Every byte up to the capacity must be zeroed, not just the one after the text.
    for (uint32_t i = static_cast<uint32_t>(c.expect.size()); i < c.capacity; ++i)
      ASSERT_EQ(dest[i], 0) << "capacity is zero-filled";
    EXPECT_EQ(dest[c.capacity], 'x') << "nothing written past the capacity";
  }
}

TEST(GetSmbiosString, FieldLengthLimitAndRawBytes)
{
  // 511 characters fit the manufacturer field with its NUL and are copied. 512 do not and leave it
  // empty, by the capacity rule above.
  for (size_t len : {511u, 512u}) {
    const Bytes s = Structure(1, 0x08, {{0x04, 1}, {0x05, 2}}, {std::string(len, 'M'), "\xC4\xE9\xFF"});
    auto info = Zeroed();
    ASSERT_TRUE(DecodeSmbiosSystemInfo(s.data(), s.size(), info->System));
    EXPECT_EQ(S(info->System.Manufacturer), len == 511 ? std::string(511, 'M') : "") << len;
    // Non-ASCII firmware bytes are copied as raw bytes, with no conversion.
    EXPECT_EQ(S(info->System.ProductName), "\xC4\xE9\xFF") << "firmware bytes unchanged";
  }
}

TEST(GetSmbiosString, NumberPastTheSetInATableGivesEmpty)
{
  // The system structure names string 3 of a set of two; the strings of the
  // baseboard after it must not show through.
  const Bytes t = Table({Structure(1, 0x08, {{0x04, 1}, {0x05, 2}, {0x06, 3}}, {"Maker", "Model"}),
                         Baseboard(), EndOfTable()});
  auto info = Zeroed();
  ASSERT_TRUE(Decode(t, *info));
  EXPECT_EQ(S(info->System.ProductName), "Model");
  EXPECT_EQ(S(info->System.Version), "");
  EXPECT_EQ(S(info->Baseboard.Manufacturer), "Larkspur Systems");
}

// ---------------------------------------------------------------- ReadSmbiosTables

TEST(ReadSmbiosTables, ReadsThroughTheFirmwareCall)
{
  // The fake's fields set what the faked firmware call returns, and the test reads back the
  // arguments the call received.
  SysFakeFirmwareTable fw;
  fw.table = Table({Bios(0x18), System(0x1B), Baseboard(), Processor(0x2A), EndOfTable()});
  // The lookup must run before ReadSmbiosTables; the "not looked up yet" case below shows the read
  // fails without it.
  EXPECT_TRUE(platform::LookUpFirmwareTableFunction());
  auto info = Zeroed();
  EXPECT_TRUE(ReadSmbiosTables(*info));
  // The provider code is checked as the plain number passed, together with table id 0 and a buffer
  // size of 1048576 bytes.
  EXPECT_EQ(fw.provider, 0x52534D42u);
  EXPECT_EQ(fw.tableId, 0u);
  EXPECT_EQ(fw.size, 1048576u);
  EXPECT_EQ(S(info->System.ProductName), "LS-9000");
  EXPECT_EQ(S(info->Processor.PartNumber), "PN-77");
}

TEST(ReadSmbiosTables, FailuresKeepTheCallersZeros)
{
  struct Case {
    const char* name;
    bool module, function, lookUp;
    bool overrideResult;
    uint32_t result;
  };
  // The module and function flags control what the fake offers, and overrideResult forces the
  // call's return value. 0 is a failure, 8 is a bare header, 1048577 is one byte more than the
  // 1048576-byte buffer, and 100 disagrees with the table's stated length.
  const std::vector<Case> cases = {
      {"not looked up yet", true, true, false, false, 0},
      {"no Kernel32", false, true, true, false, 0},
      {"function missing", true, false, true, false, 0},
      {"call fails", true, true, true, true, 0},
      {"8 bytes", true, true, true, true, 8},
      {"larger than the buffer", true, true, true, true, 1048577},
      {"stated length differs", true, true, true, true, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SysFakeFirmwareTable fw;
    fw.module = c.module;
    fw.function = c.function;
    fw.table = Table({System(0x1B), EndOfTable()});
    fw.overrideResult = c.overrideResult;
    fw.result = c.result;
    if (c.lookUp) {
      // The lookup result follows the module alone; it still succeeds in the "function missing"
      // case.
      EXPECT_EQ(platform::LookUpFirmwareTableFunction(), c.module);
    }
    auto info = Zeroed();
    EXPECT_FALSE(ReadSmbiosTables(*info));
    EXPECT_EQ(S(info->System.Manufacturer), "");
  }
}

TEST(ReadSmbiosTables, NativeSystemHasNoFirmwareTable)
{
  // Without a fake the lookup fails and no function is recorded, so the read returns false.
  EXPECT_FALSE(platform::LookUpFirmwareTableFunction());
  EXPECT_FALSE(platform::TheFirmwareTable().HasFunction());
  auto info = Zeroed();
  EXPECT_FALSE(ReadSmbiosTables(*info));
}

// ---------------------------------------------------------------- firmware text

TEST(SmbiosFirmwareText, LayoutOfAFullRecord)
{
  // Controller major release 1 is kept; the minor release FFh prints as 0.
  const Bytes t = Table({Bios(0x18, {{0x14, 5}, {0x15, 17}, {0x16, 1}, {0x17, 0xFF}}), System(0x1B), Baseboard(),
                         Processor(0x2A), EndOfTable()});
  auto info = Zeroed();
  ASSERT_TRUE(Decode(t, *info));
  // Each section title is "Type<n>:" between two rules of 28 '=' characters.
  const std::string rule(28, '=');
  const std::string expect =
      rule + " Type0: " + rule + "\r\n"
      "Vendor: Quill Firmware Ltd.\r\n"
      "BIOS Version: F.42\r\n"
      "BIOS Release Date: 03/14/2019\r\n"
      "System BIOS Major Release: 5\r\n"
      "System BIOS Minor Release: 17\r\n"
      "Embedded Controller Firmware Major Release: 1\r\n"
      "Embedded Controller Firmware Minor Release: 0\r\n"
      "BIOS Characteristics: \r\n"
      "PCI is supported\r\n"
      "BIOS is upgradeable (Flash)\r\n"
      "Boot from CD is supported\r\n"
      "Selectable boot is supported\r\n"
      "EDD specification is supported\r\n" +
      rule + " Type1: " + rule + "\r\n"
      "Manufacturer: Larkspur Systems\r\n"
      "Product Name: LS-9000\r\n"
      "Version: Rev 2\r\n"
      "Serial Number: SN12345\r\n"
      "UUID: {33221100-5544-7766-8899-AABBCCDDEEFF}\r\n"
      "Wakeup Type: Power Switch\r\n"
      "SKU Number: SKU-77\r\n"
      "Family: LS Family\r\n" +
      rule + " Type2: " + rule + "\r\n"
      "Manufacturer: Larkspur Systems\r\n"
      "Product: LSB-1\r\n"
      "Version: 1.0\r\n"
      "Serial Number: BSN9\r\n"
      "Asset Tag: Tag 1\r\n"
      "Feature Flags: board is a hosting board (for example, a motherboard)\r\n"
      "board is replaceable; it is possible to replace (either as a field repair or as an upgrade) the board with "
      "a physically different board. The board is inherently removable\r\n"
      "\r\n"
      "Locationin Chassis: Back panel\r\n"
      "Board Type: Motherboard (includes processor, memory, and I/O)\r\n" +
      rule + " Type4: " + rule + "\r\n"
      "Socket Designation: CPU0\r\n"
      "Processor Manufacturer: QuillChip\r\n"
      "Processor Version: Quill Core 7 @ 3.4GHz\r\n"
      "SSerial Number: PSN1\r\n"
      "Asset Tag: PAT1\r\n"
      "Part Number: PN-77\r\n";
  // The CR LF form ends each line with CR LF. The feature flags text already ends with one, which
  // yields the blank line before the location.
  EXPECT_EQ(SmbiosFirmwareTextCrLf(*info), expect);

  const TStringList lines = SmbiosFirmwareText(*info);
  // The line form splits the same text into 41 entries; entry 31 is the blank line left by the
  // flags' own break.
  ASSERT_EQ(lines.size(), 41u);
  EXPECT_EQ(lines[0], "============================ Type0: ============================");
  EXPECT_EQ(lines[8], "BIOS Characteristics: ");
  EXPECT_EQ(lines[9], "PCI is supported");
  EXPECT_EQ(lines[29], "Feature Flags: board is a hosting board (for example, a motherboard)");
  EXPECT_EQ(lines[31], "") << "the feature flags end with their own line break";
  EXPECT_EQ(lines[32], "Locationin Chassis: Back panel");
  EXPECT_EQ(lines[40], "Part Number: PN-77");
}

TEST(SmbiosFirmwareText, EmptyRecord)
{
  auto info = Zeroed();
  // A zeroed record still prints every label, with empty strings and 0 for numbers. Empty
  // characteristics and flags add no lines, giving 34 entries.
  const TStringList lines = SmbiosFirmwareText(*info);
  const std::string rule(28, '=');
  const TStringList expect = {
      rule + " Type0: " + rule, "Vendor: ", "BIOS Version: ", "BIOS Release Date: ", "System BIOS Major Release: 0",
      "System BIOS Minor Release: 0", "Embedded Controller Firmware Major Release: 0",
      "Embedded Controller Firmware Minor Release: 0", "BIOS Characteristics: ", rule + " Type1: " + rule,
      "Manufacturer: ", "Product Name: ", "Version: ", "Serial Number: ", "UUID: ", "Wakeup Type: ", "SKU Number: ",
      "Family: ", rule + " Type2: " + rule, "Manufacturer: ", "Product: ", "Version: ", "Serial Number: ",
      "Asset Tag: ", "Feature Flags: ", "Locationin Chassis: ", "Board Type: ", rule + " Type4: " + rule,
      "Socket Designation: ", "Processor Manufacturer: ", "Processor Version: ", "SSerial Number: ", "Asset Tag: ",
      "Part Number: "};
  EXPECT_EQ(lines, expect);
}

TEST(SmbiosFirmwareText, LineBreaksInsideFirmwareStrings)
{
  // A memo splits at CR LF, a lone CR and a lone LF alike.
  auto info = Zeroed();
  // The BIOS vendor text holds a lone CR, a lone LF and a CR LF, so the lines after "Vendor: a"
  // show all three breaks splitting alike.
  std::strcpy(info->Bios.Vendor, "a\rb\nc\r\nd");
  const TStringList lines = SmbiosFirmwareText(*info);
  ASSERT_GT(lines.size(), 5u);
  EXPECT_EQ(lines[1], "Vendor: a");
  EXPECT_EQ(lines[2], "b");
  EXPECT_EQ(lines[3], "c");
  EXPECT_EQ(lines[4], "d");
  EXPECT_EQ(lines[5], "BIOS Version: ");
}

}  // namespace
}  // namespace qv
