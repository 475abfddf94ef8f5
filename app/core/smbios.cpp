/*
 * Decodes the SMBIOS firmware table into the fixed texts of TSmbiosInfo and renders them as memo
 * text. ReadSmbiosTables fetches the raw table into a 1 MiB buffer, and DecodeSmbiosTable walks
 * its structures: a formatted part whose length sits in its second byte, then a string set ended
 * by two zero bytes. Types 0, 1, 2 and 4 go to their own decoders. Each decoder copies the
 * formatted part into a zero-padded Structure, reads a field only where the formatted length
 * covers it, and resolves string numbers through GetSmbiosString. SmbiosFirmwareTextCrLf labels
 * every field, and SmbiosFirmwareText splits that text into lines.
 */
#include "core/smbios.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/firmware.h"

namespace qv {

namespace {

// Size of the buffer handed to the firmware call; a table reported as larger is not decoded.
constexpr uint32_t kTableBufferSize = 1048576;
// 512 bytes, the size of each SmbiosText field; a string copy keeps one byte of it for the
// terminator.
constexpr uint32_t kTextCapacity = sizeof(SmbiosText);

// Entry k names bit k + 4, so the 28 entries cover bits 4 to 31; bits 0 to 3 and 32 to 63 are
// never shown.
const char* const kBiosCharacteristics[] = {
    // 64-bit field at 0Ah, bits 4 to 31
    "ISA is supported",
    "MCA is supported",
    "EISA is supported",
    "PCI is supported",
    "PC card (PCMCIA) is supported",
    "Plug and Play is supported",
    "APM is supported",
    "BIOS is upgradeable (Flash)",
    "BIOS shadowing is allowed",
    "VL-VESA is supported",
    "ESCD support is available",
    "Boot from CD is supported",
    "Selectable boot is supported",
    "BIOS ROM is socketed",
    "Boot from PC card (PCMCIA) is supported",
    "EDD specification is supported",
    "Floppy for NEC 9800 1.2 MB (3.5\xE2\x80\x9D, 1K bytes/sector, 360 RPM) is supporte",
    "Floppy for Toshiba 1.2 MB (3.5\xE2\x80\x9D, 360 RPM) is supported",
    "5.25\" / 360 KB floppy services are supported (Int 13h)",
    "5.25\" /1.2 MB floppy services are supported (Int 13h)",
    "3.5\" / 720 KB floppy services are supported (Int 13h)",
    "3.5\" / 2.88 MB floppy services are supported (Int 13h)",
    "Print screen Service is supported (Int 5h)",
    "8042 keyboard services are supported (Int 9h)",
    "Serial services are supported (Int 14h)",
    "Printer services are supported (Int 17h)",
    "CGA/Mono Video Services are supported (Int 10h)",
    "NEC PC-98",
};

// Entry k names bit k of the first extension byte, which is read only when the formatted length
// covers it.
const char* const kBiosCharacteristicsExt1[] = {
    // byte 12h, bits 0 to 7
    "ACPI is supported",
    "USB Legacy is supported",
    "AGP is supported",
    "I2O boot is supported",
    "LS-120 SuperDisk boot is supported",
    "ATAPI ZIP drive boot is supported",
    "1394 boot is supported",
    "Smart battery is supported",
};

// Entry k names bit k of the second extension byte; bits 5 to 7 have no name and are never shown.
const char* const kBiosCharacteristicsExt2[] = {
    // byte 13h, bits 0 to 4
    "BIOS Boot Specification is supported",
    "Function key-initiated network service boot is supported",
    "Enable targeted content distribution",
    "UEFI Specification is supported",
    "SMBIOS table describes a virtual machine",
};

// Entry k names bit k of the baseboard feature byte at 09h; bits 5 to 7 are ignored.
const char* const kBoardFeatureFlags[] = {
    "board is a hosting board (for example, a motherboard)",
    "e board requires at least one daughter board or auxiliary card to function properly",
    "board is removable; it is designed to be taken in and out of the chassis without impairing the function of "
    "the chassis.",
    "board is replaceable; it is possible to replace (either as a field repair or as an upgrade) the board with a "
    "physically different board. The board is inherently removable",
    "board is hot swappable; it is possible to replace the board with a physically different but equivalent board "
    "while power is applied to the board. The board is inherently replaceable and removable",
};

// Only values 3 to 8 have a name; any other value yields null, and the wakeup field stays empty.
const char* WakeupTypeName(uint8_t value)
{
  switch (value) {
    case 3: return "APM Timer";
    case 4: return "Modem Ring";
    case 5: return "LAN Remote";
    case 6: return "Power Switch";
    case 7: return "PCI PME";
    case 8: return "AC Power Restored";
    default: return nullptr;
  }
}

const char* BoardTypeName(uint8_t value)
{
  static const char* const kNames[] = {
      "Unknown",
      "Other",
      "Server Blade",
      "Connectivity Switch",
      "System Management Module",
      "Processor Module",
      "I/O Module",
      "Memory Module",
      "Daughter board",
      "Motherboard (includes processor, memory, and I/O)",
      "Processor/Memory Module",
      "Processor/IO Module",
      "Interconnect board",
  };
  // Values 1 to 13 index the table from 0, so 1 gives "Unknown" and 10 gives the motherboard; 0
  // and anything above 13 give null.
  if (value < 1 || value > 13)
    return nullptr;
  return kNames[value - 1];
}

uint32_t Le32(const uint8_t* p)
{
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

uint64_t Le64(const uint8_t* p)
{
  return static_cast<uint64_t>(Le32(p)) | static_cast<uint64_t>(Le32(p + 4)) << 32;
}

// Stores text in a NUL-padded field when it fits with its NUL.
template <size_t N>
void StoreText(char (&field)[N], const std::string& text)
{
  // Text with no room left for its NUL is dropped rather than cut, so the field stays all zero.
  // This relies on every decoder zeroing its part first. Example: a characteristics list of 4096
  // bytes or more leaves Characteristics empty.
  if (!text.empty() && text.size() < N)
    std::memcpy(field, text.data(), text.size());
}

// The first N bytes of a structure, zero-padded where the table ends first,
// and its string set.
template <size_t N>
struct Structure {
  // The first N bytes of the structure; the rest stay zero when the data ends sooner.
  uint8_t h[N] = {};
  // The formatted length, taken from the structure's second byte; a value of 0 makes every decoder
  // reject the structure.
  uint8_t f = 0;
  const uint8_t* strings = nullptr;
  uint32_t stringsSize = 0;

  // The strings start right after the formatted part and run to the end of the data given, past
  // this structure; GetSmbiosString stops at the set's closing empty string. A formatted length
  // beyond the data leaves no strings, so every string reads as empty.
  Structure(const uint8_t* data, uint32_t size)
  {
    if (size > 0)
      std::memcpy(h, data, size < N ? size : N);
    f = h[1];
    if (f <= size) {
      strings = data + f;
      stringsSize = size - f;
    }
  }
  // h[offset] holds a 1-based string number; 0, or a number beyond the set, gives an empty text.
  void String(uint8_t offset, char* dest) const { GetSmbiosString(strings, stringsSize, h[offset], kTextCapacity, dest); }
};

std::string FieldText(const char* field, size_t capacity)
{
  // Stops at the first zero byte, or takes the whole field when it is full to the last byte.
  const void* nul = std::memchr(field, 0, capacity);
  return std::string(field, nul ? static_cast<const char*>(nul) - field : capacity);
}

template <size_t N>
std::string FieldText(const char (&field)[N])
{
  return FieldText(field, N);
}

}  // namespace

void GetSmbiosString(const uint8_t* strings, uint32_t size, uint32_t n, uint32_t capacity, char* dest)
{
  // The destination is cleared first, so every early return leaves an empty text and a found
  // string ends in a zero byte.
  std::memset(dest, 0, capacity);
  if (n == 0)
    return;
  uint32_t start = 0;
  uint32_t count = 0;
  for (uint32_t i = 0; i < size; ++i) {
    if (strings[i] != 0)
      continue;
    // An empty string ends the set: a number beyond it finds nothing, rather
    // than a string of the structures that follow.
    if (i == start)
      return;
    // Example with the set "AB\0C\0\0": number 1 gives "AB" and number 2 gives "C". Number 3 meets
    // the empty string at index 5 and gives nothing.
    if (++count == n) {
      const uint32_t length = i - start;
      // A string of capacity bytes or more is not cut; the destination stays empty.
      if (length < capacity)
        std::memcpy(dest, strings + start, length);
      return;
    }
    start = i + 1;
  }
}

bool DecodeSmbiosBiosInfo(const uint8_t* data, uint32_t size, TSmbiosBiosInfo& part)
{
  const Structure<26> s(data, size);
  // With a formatted length of zero, the part is left as it was and false is returned.
  if (s.f == 0)
    return false;
  std::memset(&part, 0, sizeof part);

  // Each release byte is read only when the formatted length reaches past its offset; 14h is byte
  // 20, hence f > 20.
  if (s.f > 20)
    part.SystemBiosMajorRelease = s.h[0x14];
  if (s.f > 21)
    part.SystemBiosMinorRelease = s.h[0x15];
  if (s.f > 22)
    part.EmbeddedControllerMajorRelease = s.h[0x16];
  if (s.f > 23)
    part.EmbeddedControllerMinorRelease = s.h[0x17];
  // FFh: the firmware does not say.
  for (uint8_t* r : {&part.SystemBiosMajorRelease, &part.SystemBiosMinorRelease,
                     &part.EmbeddedControllerMajorRelease, &part.EmbeddedControllerMinorRelease})
    if (*r == 0xFF)
      *r = 0;

  s.String(0x04, part.Vendor);
  s.String(0x05, part.BIOSVersion);
  s.String(0x08, part.ReleaseDate);

  std::string text;
  // The characteristics are eight bytes at 0Ah, but only bits 4 to 31 have names. Each set bit
  // appends its name followed by CR LF.
  const uint64_t bits = Le64(s.h + 0x0A);
  for (int b = 4; b <= 31; ++b)
    if (bits >> b & 1)
      text.append(kBiosCharacteristics[b - 4]).append("\r\n");
  if (s.f > 18)
    for (int b = 0; b <= 7; ++b)
      if (s.h[0x12] >> b & 1)
        text.append(kBiosCharacteristicsExt1[b]).append("\r\n");
  if (s.f > 19)
    for (int b = 0; b <= 4; ++b)
      if (s.h[0x13] >> b & 1)
        text.append(kBiosCharacteristicsExt2[b]).append("\r\n");
  StoreText(part.Characteristics, text);
  return true;
}

bool DecodeSmbiosSystemInfo(const uint8_t* data, uint32_t size, TSmbiosSystemInfo& part)
{
  const Structure<27> s(data, size);
  if (s.f == 0)
    return false;
  std::memset(&part, 0, sizeof part);

  if (s.f > 4)
    s.String(0x04, part.Manufacturer);
  if (s.f > 5)
    s.String(0x05, part.ProductName);
  if (s.f > 6)
    s.String(0x06, part.Version);
  if (s.f > 7)
    s.String(0x07, part.SerialNumber);
  // SKU and family lie past the UUID and the wakeup byte, so a shorter structure leaves them
  // empty.
  if (s.f > 25)
    s.String(0x19, part.SKUNumber);
  if (s.f > 26)
    s.String(0x1A, part.Family);
  // The UUID takes bytes 08h to 17h, so the formatted length must pass 23.
  if (s.f > 23) {
    // A GUID: the first three fields little-endian, the last eight bytes in order.
    const uint8_t* u = s.h + 0x08;
    char text[64];
    // Example: bytes 08h to 0Bh of 78 56 34 12 print as "12345678"; hexadecimal letters come out
    // upper-case.
    std::snprintf(text, sizeof text, "{%.8X-%.4X-%.4X-%.2X%.2X-%.2X%.2X%.2X%.2X%.2X%.2X}", Le32(u),
                  static_cast<unsigned>(u[4] | u[5] << 8), static_cast<unsigned>(u[6] | u[7] << 8), u[8], u[9], u[10],
                  u[11], u[12], u[13], u[14], u[15]);
    StoreText(part.UUID, text);
  }
  if (s.f > 24)
    if (const char* name = WakeupTypeName(s.h[0x18]))
      StoreText(part.WakeupType, name);
  return true;
}

bool DecodeSmbiosBaseboardInfo(const uint8_t* data, uint32_t size, TSmbiosBaseboardInfo& part)
{
  const Structure<19> s(data, size);
  if (s.f == 0)
    return false;
  std::memset(&part, 0, sizeof part);

  if (s.f > 4)
    s.String(0x04, part.Manufacturer);
  if (s.f > 5)
    s.String(0x05, part.Product);
  if (s.f > 6)
    s.String(0x06, part.Version);
  if (s.f > 7)
    s.String(0x07, part.SerialNumber);
  if (s.f > 8)
    s.String(0x08, part.AssetTag);
  if (s.f > 10)
    s.String(0x0A, part.LocationInChassis);
  // Each set bit adds its description and CR LF; a joined text of 512 bytes or more stores
  // nothing.
  if (s.f > 9) {
    std::string text;
    for (int b = 0; b <= 4; ++b)
      if (s.h[0x09] >> b & 1)
        text.append(kBoardFeatureFlags[b]).append("\r\n");
    StoreText(part.FeatureFlags, text);
  }
  if (s.f > 13)
    if (const char* name = BoardTypeName(s.h[0x0D]))
      StoreText(part.BoardType, name);
  return true;
}

bool DecodeSmbiosProcessorInfo(const uint8_t* data, uint32_t size, TSmbiosProcessorInfo& part)
{
  const Structure<50> s(data, size);
  if (s.f == 0)
    return false;
  std::memset(&part, 0, sizeof part);

  if (s.f > 4)
    s.String(0x04, part.SocketDesignation);
  if (s.f > 7)
    s.String(0x07, part.ProcessorManufacturer);
  if (s.f > 16)
    s.String(0x10, part.ProcessorVersion);
  // The serial number (20h) and asset tag (21h) are read together, once the formatted length
  // passes 21h.
  if (s.f > 33) {
    s.String(0x20, part.SerialNumber);
    s.String(0x21, part.AssetTag);
  }
  if (s.f > 34)
    s.String(0x22, part.PartNumber);
  return true;
}

bool DecodeSmbiosTable(const uint8_t* table, uint32_t size, TSmbiosInfo& info)
{
  // The table starts with an 8-byte header whose 32-bit word at offset 4 must equal the byte count
  // after it; anything else, or a table with no data, is refused.
  if (size <= 8 || Le32(table + 4) != size - 8)
    return false;
  const uint8_t* data = table + 8;
  const uint32_t length = size - 8;

  bool decoded[4] = {};  // types 0, 1, 2, 4
  bool result = false;
  uint32_t p = 0;
  // Every bound is checked in 64 bits, so that no position can wrap round.
  while (static_cast<uint64_t>(p) + 4 <= length) {
    // Each structure needs at least its 4-byte header: type, formatted length and a 2-byte handle.
    const uint8_t type = data[p];
    const uint8_t formatted = data[p + 1];
    // A formatted part running past the data ends the walk. The decoders receive everything from
    // the structure to the end of the data.
    if (static_cast<uint64_t>(p) + formatted > length)
      break;
    // A later structure of a type already decoded is decoded again and overwrites the earlier
    // result, until all four types have been found.
    switch (type) {
      case 0: decoded[0] = DecodeSmbiosBiosInfo(data + p, length - p, info.Bios); break;
      case 1: decoded[1] = DecodeSmbiosSystemInfo(data + p, length - p, info.System); break;
      case 2: decoded[2] = DecodeSmbiosBaseboardInfo(data + p, length - p, info.Baseboard); break;
      case 4: decoded[3] = DecodeSmbiosProcessorInfo(data + p, length - p, info.Processor); break;
      default: break;
    }
    // Type 127 ends the table. Like the stop after all four types, it breaks before result is set,
    // so it does not count as a structure passed.
    if (type == 127)
      break;
    if (decoded[0] && decoded[1] && decoded[2] && decoded[3])
      break;
    // Past the formatted part, then past the string set's two NULs.
    p += formatted;
    int nuls = 0;
    // nuls counts consecutive zero bytes, so both "AB\0\0" and a string-less "\0\0" stop right
    // after the second zero. A string set cut off by the end of the data stops at length, which
    // ends the walk.
    while (p < length && nuls < 2) {
      nuls = data[p] == 0 ? nuls + 1 : 0;
      ++p;
    }
    result = true;
  }
  return result;
}

bool ReadSmbiosTables(TSmbiosInfo& info)
{
  platform::FirmwareTable& firmware = platform::TheFirmwareTable();
  if (!firmware.HasFunction())
    return false;
  std::vector<uint8_t> buffer(kTableBufferSize, 0);
  const uint32_t n = firmware.GetTable(platform::kFirmwareRsmb, 0, buffer.data(), kTableBufferSize);
  // A count above the buffer is refused, since decoding it would read past the buffer. Parts of
  // info whose type is never found keep what they held before.
  if (n > kTableBufferSize)
    return false;
  return DecodeSmbiosTable(buffer.data(), n, info);
}

std::string SmbiosFirmwareTextCrLf(const TSmbiosInfo& info)
{
  // Each structure's heading is its type between two runs of 28 "=" signs.
  const std::string rule(28, '=');
  std::string t;
  auto line = [&t](const std::string& label, const std::string& value) { t.append(label).append(value).append("\r\n"); };

  const TSmbiosBiosInfo& b = info.Bios;
  line(rule + " Type0: " + rule, "");
  line("Vendor: ", FieldText(b.Vendor));
  line("BIOS Version: ", FieldText(b.BIOSVersion));
  line("BIOS Release Date: ", FieldText(b.ReleaseDate));
  // Release numbers are written in decimal; a byte the firmware gave as FFh shows as 0.
  line("System BIOS Major Release: ", std::to_string(b.SystemBiosMajorRelease));
  line("System BIOS Minor Release: ", std::to_string(b.SystemBiosMinorRelease));
  line("Embedded Controller Firmware Major Release: ", std::to_string(b.EmbeddedControllerMajorRelease));
  line("Embedded Controller Firmware Minor Release: ", std::to_string(b.EmbeddedControllerMinorRelease));
  line("BIOS Characteristics: ", "");
  // Appended without a value on the label line: each name already ends in CR LF, and an empty list
  // adds nothing.
  t.append(FieldText(b.Characteristics));

  const TSmbiosSystemInfo& s = info.System;
  line(rule + " Type1: " + rule, "");
  line("Manufacturer: ", FieldText(s.Manufacturer));
  line("Product Name: ", FieldText(s.ProductName));
  line("Version: ", FieldText(s.Version));
  line("Serial Number: ", FieldText(s.SerialNumber));
  line("UUID: ", FieldText(s.UUID));
  line("Wakeup Type: ", FieldText(s.WakeupType));
  line("SKU Number: ", FieldText(s.SKUNumber));
  line("Family: ", FieldText(s.Family));

  const TSmbiosBaseboardInfo& m = info.Baseboard;
  line(rule + " Type2: " + rule, "");
  line("Manufacturer: ", FieldText(m.Manufacturer));
  line("Product: ", FieldText(m.Product));
  line("Version: ", FieldText(m.Version));
  line("Serial Number: ", FieldText(m.SerialNumber));
  line("Asset Tag: ", FieldText(m.AssetTag));
  // The feature-flag text carries its own CR LF breaks, so it spans several lines of the result.
  line("Feature Flags: ", FieldText(m.FeatureFlags));
  line("Locationin Chassis: ", FieldText(m.LocationInChassis));
  line("Board Type: ", FieldText(m.BoardType));

  const TSmbiosProcessorInfo& c = info.Processor;
  line(rule + " Type4: " + rule, "");
  line("Socket Designation: ", FieldText(c.SocketDesignation));
  line("Processor Manufacturer: ", FieldText(c.ProcessorManufacturer));
  line("Processor Version: ", FieldText(c.ProcessorVersion));
  line("SSerial Number: ", FieldText(c.SerialNumber));
  line("Asset Tag: ", FieldText(c.AssetTag));
  line("Part Number: ", FieldText(c.PartNumber));
  return t;
}

TStringList SmbiosFirmwareText(const TSmbiosInfo& info)
{
  // Split as a memo takes its text: CR LF, CR or LF ends a line, and the
  // break at the very end adds no empty line.
  const std::string text = SmbiosFirmwareTextCrLf(info);
  TStringList lines;
  size_t start = 0;
  // Example: "a\r\n\r\nb" gives "a", "" and "b", while "a\r\n" gives only "a".
  while (start < text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
    // A CR directly followed by LF is one break; a lone CR or a lone LF each ends a line.
    if (text[end] == '\r' && start < text.size() && text[start] == '\n')
      ++start;
  }
  return lines;
}

}  // namespace qv
