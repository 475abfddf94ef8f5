// Any bytes as a raw firmware table, and as a single structure of any size
// for each decoder: no read outside the input (ASan sees it, the input is an
// exact-size heap copy), every text field stays NUL-terminated, and the
// firmware text can be built from whatever came out.
#include <cstdint>
#include <cstring>
#include <memory>

#include "core/smbios.h"

namespace {

template <size_t N>
void CheckText(const char (&field)[N])
{
  if (std::memchr(field, 0, N) == nullptr)
    __builtin_trap();
}

void CheckRecord(const qv::TSmbiosInfo& i)
{
  for (const auto* f : {&i.Bios.Vendor, &i.Bios.BIOSVersion, &i.Bios.ReleaseDate})
    CheckText(*f);
  CheckText(i.Bios.Characteristics);
  for (const auto* f : {&i.System.Manufacturer, &i.System.ProductName, &i.System.Version, &i.System.SerialNumber,
                        &i.System.UUID, &i.System.WakeupType, &i.System.SKUNumber, &i.System.Family})
    CheckText(*f);
  for (const auto* f : {&i.Baseboard.Manufacturer, &i.Baseboard.Product, &i.Baseboard.Version,
                        &i.Baseboard.SerialNumber, &i.Baseboard.AssetTag, &i.Baseboard.FeatureFlags,
                        &i.Baseboard.LocationInChassis, &i.Baseboard.BoardType})
    CheckText(*f);
  for (const auto* f : {&i.Processor.SocketDesignation, &i.Processor.ProcessorManufacturer,
                        &i.Processor.ProcessorVersion, &i.Processor.SerialNumber, &i.Processor.AssetTag,
                        &i.Processor.PartNumber})
    CheckText(*f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size > (1u << 20))
    return 0;
  std::unique_ptr<uint8_t[]> copy(new uint8_t[size ? size : 1]);
  if (size)
    std::memcpy(copy.get(), data, size);
  const uint32_t n = static_cast<uint32_t>(size);

  // As a whole table; the stated length is made to match half of the time so
  // that the walk itself is reached.
  auto info = std::make_unique<qv::TSmbiosInfo>();
  std::memset(info.get(), 0, sizeof *info);
  if (size > 8 && (data[0] & 1)) {
    const uint32_t l = n - 8;
    for (int k = 0; k < 4; ++k)
      copy[4 + k] = static_cast<uint8_t>(l >> (8 * k));
  }
  qv::DecodeSmbiosTable(copy.get(), n, *info);
  CheckRecord(*info);
  (void)qv::SmbiosFirmwareText(*info);

  // As one structure for each decoder, with any size.
  if (size)
    std::memcpy(copy.get(), data, size);
  std::memset(info.get(), 0, sizeof *info);
  qv::DecodeSmbiosBiosInfo(copy.get(), n, info->Bios);
  qv::DecodeSmbiosSystemInfo(copy.get(), n, info->System);
  qv::DecodeSmbiosBaseboardInfo(copy.get(), n, info->Baseboard);
  qv::DecodeSmbiosProcessorInfo(copy.get(), n, info->Processor);
  CheckRecord(*info);

  // The string walk alone, over any set, number and capacity.
  if (size >= 2) {
    char dest[600];
    std::memset(dest, 'x', sizeof dest);
    const uint32_t capacity = data[1] % 513;
    qv::GetSmbiosString(copy.get() + 2, n - 2, data[0], capacity, dest);
    if (capacity > 0 && std::memchr(dest, 0, capacity) == nullptr)
      __builtin_trap();
    if (dest[capacity] != 'x')
      __builtin_trap();
  }
  return 0;
}
