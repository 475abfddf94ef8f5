// SMBIOS firmware table: BIOS (type 0), system (1), baseboard (2) and
// processor (4) information, decoded into fixed-size NUL-padded texts.
#pragma once
#include <cstdint>
#include <string>

#include "core/types.h"

namespace qv {

using SmbiosText = char[512];

struct TSmbiosBiosInfo {
  SmbiosText Vendor;
  SmbiosText BIOSVersion;
  SmbiosText ReleaseDate;
  uint8_t SystemBiosMajorRelease;
  uint8_t SystemBiosMinorRelease;
  uint8_t EmbeddedControllerMajorRelease;
  uint8_t EmbeddedControllerMinorRelease;
  char Characteristics[4096];
};

struct TSmbiosSystemInfo {
  SmbiosText Manufacturer;
  SmbiosText ProductName;
  SmbiosText Version;
  SmbiosText SerialNumber;
  SmbiosText UUID;
  SmbiosText WakeupType;
  SmbiosText SKUNumber;
  SmbiosText Family;
};

struct TSmbiosBaseboardInfo {
  SmbiosText Manufacturer;
  SmbiosText Product;
  SmbiosText Version;
  SmbiosText SerialNumber;
  SmbiosText AssetTag;
  SmbiosText FeatureFlags;
  SmbiosText LocationInChassis;
  SmbiosText BoardType;
};

struct TSmbiosProcessorInfo {
  SmbiosText SocketDesignation;
  SmbiosText ProcessorManufacturer;
  SmbiosText ProcessorVersion;
  SmbiosText SerialNumber;
  SmbiosText AssetTag;
  SmbiosText PartNumber;
};

struct TSmbiosInfo {
  TSmbiosBiosInfo Bios;
  TSmbiosSystemInfo System;
  TSmbiosBaseboardInfo Baseboard;
  TSmbiosProcessorInfo Processor;
};

// Reads the raw table through the firmware-table platform call and decodes
// it; true when the walk went past at least one structure.
bool ReadSmbiosTables(TSmbiosInfo& info);

// Decodes the structures of a raw table already in memory (the table as the
// firmware call returns it, header included); ReadSmbiosTables uses it.
bool DecodeSmbiosTable(const uint8_t* table, uint32_t size, TSmbiosInfo& info);

bool DecodeSmbiosBiosInfo(const uint8_t* data, uint32_t size, TSmbiosBiosInfo& part);
bool DecodeSmbiosSystemInfo(const uint8_t* data, uint32_t size, TSmbiosSystemInfo& part);
bool DecodeSmbiosBaseboardInfo(const uint8_t* data, uint32_t size, TSmbiosBaseboardInfo& part);
bool DecodeSmbiosProcessorInfo(const uint8_t* data, uint32_t size, TSmbiosProcessorInfo& part);
void GetSmbiosString(const uint8_t* strings, uint32_t size, uint32_t n, uint32_t capacity, char* dest);

// The text of the hidden firmware memo of the overview page, every line
// ended by CR LF, and the same text as the memo's lines.
std::string SmbiosFirmwareTextCrLf(const TSmbiosInfo& info);
TStringList SmbiosFirmwareText(const TSmbiosInfo& info);

}  // namespace qv
