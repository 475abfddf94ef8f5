/*
 * Writes a help request as one file: a fixed header of kHelpHeaderSize bytes holding an XML index,
 * then the description, each attached file and each device's XML, in the order the index gives
 * their offsets. WriteHelpRequestFile builds the whole index first. It refuses the request when an
 * attachment has grown past the upload limit or the index passes kHelpIndexLimit, and only then
 * creates the file, removing it on any later failure. HelpUserTicket keeps a 32-hex-digit user ID
 * beside the program. RecordHelpTicket stores a returned ticket once, with its time and encoded
 * title, in an INI file.
 */
#include "core/helprequest.h"

#include <cstring>
#include <ctime>
#include <random>

#include "core/downloadjob.h"
#include "core/helppage.h"
#include "core/inifile.h"
#include "core/strtools.h"
#include "core/sysinfo.h"
#include "core/systools.h"
#include "platform/file.h"

namespace qv {

using platform::File;

const char kHelpXmlProlog[] = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?> <!DOCTYPE root [<!ENTITY nbsp \"&#160;\">]>";
static_assert(sizeof kHelpXmlProlog - 1 == 81, "the prolog is 81 bytes");

const char* const kHelpIndexTooLongMessage =
    "The request lists too many attached files and devices to be sent at once. "
    "Please remove some of them and submit again.";
const char* const kHelpCannotWriteMessage =
    "The request could not be written to the program's tmp folder, so nothing was sent. "
    "Please check that the program folder can be written to and submit again.";
const char* const kHelpAttachmentFailedMessage = "An attached file could not be read, so nothing was sent: ";

namespace {

// Only the first 35 names of kScanSlotNames become elements of a device's XML.
constexpr int32_t kDeviceElementCount = 35;
constexpr char kCrLf[] = "\r\n";
constexpr char kUserIdFile[] = "helpUser.id";

std::string DocumentStart()
{
  return std::string(kHelpXmlProlog) + kCrLf + "<Document>";
}

void AddElement(std::string& text, const char* tag, const std::string& value)
{
  text += kCrLf;
  text += '<';
  text += tag;
  text += '>';
  text += value;
  text += "</";
  text += tag;
  text += '>';
}

// Each item tells the reader where its bytes lie: type 1 is the description, 2 an attached file
// and 3 a device XML. fpointe is their offset from the file's start and dsize their length.
void AddItem(std::string& index, int type, uint64_t offset, uint64_t size, const std::string& name)
{
  index += kCrLf;
  index += "<items>";
  AddElement(index, "type", std::to_string(type));
  AddElement(index, "fpointe", std::to_string(offset));
  AddElement(index, "dsize", std::to_string(size));
  AddElement(index, "strfilename", name);
  index += kCrLf;
  index += "</items>";
}

// The file's name after its last "\" or "/", percent-encoded into the
// 4,096-byte area and taken up to the first NUL.
std::string EncodedFileName(const std::string& path)
{
  const size_t sep = path.find_last_of("\\/");
  const std::string name = sep == std::string::npos ? path : path.substr(sep + 1);
  char area[kHelpHeaderSize];
  const int32_t n = UrlEncodeBuf(name.data(), static_cast<int32_t>(name.size()), area, kHelpHeaderSize);
  return std::string(area, strnlen(area, static_cast<size_t>(n)));
}

bool IsHexText(const std::string& text)
{
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
      return false;
  return true;
}

std::string RandomHexDigits()
{
  static const char kHex[] = "0123456789abcdef";
  std::random_device source;
  std::string digits;
  // Four 32-bit words of eight nibbles each, lowest nibble first, give the 32 lowercase hex
  // digits.
  while (digits.size() < 32) {
    uint32_t word = source();
    for (int i = 0; i < 8; ++i, word >>= 4)
      digits += kHex[word & 15];
  }
  return digits;
}

// One attached file that opened, kept open from the index to the copy so
// that its size and its bytes come from the same file.
struct Attachment {
  File file;
  std::string path;
  uint64_t size = 0;
  std::string name;
};

// The largest length up to `n` that does not end inside a UTF-8 sequence of
// `text` (which holds more than `n` bytes).
int32_t Utf8CharEdge(const char* text, int32_t n)
{
  // Steps back over up to three continuation bytes to the lead byte, and cuts before that byte
  // when its sequence needs more bytes than lie before n. With é as C3 A9 at offsets 1 and 2, n =
  // 2 gives 1 and n = 3 keeps 3.
  for (int32_t back = 1; back <= 3 && n - back >= 0; ++back) {
    const auto c = static_cast<uint8_t>(text[n - back]);
    if ((c & 0xC0) == 0x80)
      continue;
    const int32_t need = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
    return need > back ? n - back : n;
  }
  // When no lead byte is found within three bytes, n is kept.
  return n;
}

enum class CopyResult { Done, ReadFailed, WriteFailed };

CopyResult CopyAttachment(File& out, Attachment& a, char* buffer)
{
  // The copy starts from the file's first byte, wherever the handle stood after its size was read.
  if (!a.file.Seek(0))
    return CopyResult::ReadFailed;
  uint64_t left = a.size;
  while (left > 0) {
    const uint32_t piece = left < kHelpCopyBufferSize ? static_cast<uint32_t>(left) : kHelpCopyBufferSize;
    // A file that shrank or fails to read would leave stale bytes in the
    // item; the request is given up instead.
    if (a.file.Read(buffer, piece) != piece)
      return CopyResult::ReadFailed;
    if (!out.Write(buffer, piece))
      return CopyResult::WriteFailed;
    left -= piece;
  }
  return CopyResult::Done;
}

}  // namespace

std::string CreateDeviceInfoXml(const TScanDeviceInfo& device)
{
  std::string xml = DocumentStart();
  for (int32_t slot = 0; slot < kDeviceElementCount; ++slot)
    AddElement(xml, kScanSlotNames[slot],
               std::string(device.Text[slot], strnlen(device.Text[slot], kScanSlotSize)));
  xml += kCrLf;
  xml += "</Document>";
  return xml;
}

void CreateDeviceInfoXml(int32_t Index, std::string& Xml)
{
  CreateDeviceInfoXml(gScanState, Index, Xml);
}

void CreateDeviceInfoXml(const TScanState& scan, int32_t Index, std::string& Xml)
{
  Xml.clear();
  // An index outside the scan table yields an empty Xml, which the request writer takes as a
  // device to leave out.
  if (scan.Devices == nullptr || Index < 0 || Index >= scan.Capacity)
    return;
  Xml = CreateDeviceInfoXml(scan.Devices[Index]);
}

std::string HelpUserTicket(const std::string& appPath)
{
  const std::string path = LocalPath(appPath + kUserIdFile);
  {
    File in = File::OpenRead(path);
    char text[32];
    // Only a file of exactly 32 bytes, all of them hex digits, is reused as the user ID; anything
    // else is replaced.
    if (in.IsOpen() && in.Size() == 32 && in.Read(text, 32) == 32) {
      const std::string digits(text, 32);
      if (IsHexText(digits))
        return digits;
    }
  }
  const std::string digits = RandomHexDigits();
  File out = File::CreateAlways(path);
  // A failed write removes the partly written file. The fresh digits are still returned, and the
  // next call makes new ones.
  if (out.IsOpen() && !out.Write(digits.data(), 32)) {
    out.Close();
    platform::RemoveFile(path);
  }
  return digits;
}

THelpWriteResult WriteHelpRequestFile(const std::string& appPath, const THelpRequest& request)
{
  return WriteHelpRequestFile(gScanState, appPath, request);
}

THelpWriteResult WriteHelpRequestFile(const TScanState& scan, const std::string& appPath, const THelpRequest& request)
{
  THelpWriteResult result;
  result.FilePath = appPath + "tmp\\tmpfile.help";

  // The whole index is made first, so that a request whose index would not
  // fit the header is refused before anything is written.
  std::string index = DocumentStart();
  AddElement(index, "userticket", HelpUserTicket(appPath));
  AddElement(index, "LocalSysOSBit", std::to_string(gOSBits));
  AddElement(index, "LocalUser32FileVer", UrlDecodeStr(gUser32Ver));
  AddElement(index, "LocalKernel32FileVer", UrlDecodeStr(gKernel32Ver));
  AddElement(index, "LocalUser64FileVer", UrlDecodeStr(gUser64Ver));
  AddElement(index, "LocalKernel64FileVer", UrlDecodeStr(gKernel64Ver));

  // Offsets count from the file's start, past the header. With a 10-byte description and a
  // 100-byte attachment, the description is at kHelpHeaderSize, the attachment at kHelpHeaderSize
  // + 10 and the first device XML at kHelpHeaderSize + 110.
  uint64_t offset = kHelpHeaderSize;
  AddItem(index, 1, offset, request.Description.size(), "Text.txt");
  offset += request.Description.size();

  std::vector<Attachment> attachments;
  for (const std::string& path : request.AttachedFiles) {
    Attachment a;
    a.file = File::OpenRead(LocalPath(path));
    if (!a.file.IsOpen())
      continue;  // gone since it was attached: no item
    const int64_t size = a.file.Size();
    if (size < 0)
      continue;
    // The limit was checked when the file was attached; a file that has
    // grown since is refused here, not copied whole.
    if (size > kUploadFileLimit) {
      // This is refused before the file is created, so nothing of the request is written.
      result.Status = THelpWriteStatus::AttachmentTooLarge;
      result.Message = UploadSizeMessage();
      return result;
    }
    a.path = path;
    a.size = static_cast<uint64_t>(size);
    a.name = EncodedFileName(path);
    AddItem(index, 2, offset, a.size, a.name);
    offset += a.size;
    attachments.push_back(std::move(a));
  }

  std::vector<std::pair<int32_t, std::string>> devices;
  for (int32_t deviceIndex : request.DeviceIndexes) {
    std::string xml;
    CreateDeviceInfoXml(scan, deviceIndex, xml);
    if (xml.empty())
      continue;
    // Named after its device-table index, as "5.xml" for device 5.
    AddItem(index, 3, offset, xml.size(), std::to_string(deviceIndex) + ".xml");
    offset += xml.size();
    devices.emplace_back(deviceIndex, std::move(xml));
  }
  index += kCrLf;
  index += "</Document>";

  // IndexText is returned even when the index is refused.
  result.IndexText = index;
  // The check comes before CreateAlways, so an over-long index neither creates nor empties the
  // request file.
  if (index.size() > static_cast<size_t>(kHelpIndexLimit)) {
    result.Status = THelpWriteStatus::IndexTooLong;
    result.Message = kHelpIndexTooLongMessage;
    return result;
  }

  CreateFolderPath(LocalPath(appPath + "tmp\\"));
  const std::string localPath = LocalPath(result.FilePath);
  File out = File::CreateAlways(localPath);
  if (!out.IsOpen()) {
    result.Status = THelpWriteStatus::CannotWrite;
    result.Message = kHelpCannotWriteMessage;
    return result;
  }

  // Any failure from here on removes the file: a partly written request
  // must never reach the upload.
  auto fail = [&](THelpWriteStatus status, const std::string& message) {
    out.Close();
    platform::RemoveFile(localPath);
    result.Status = status;
    result.Message = message;
    return result;
  };

  char header[kHelpHeaderSize] = {};
  std::memcpy(header, index.data(), index.size());  // the NUL and the rest stay zero
  if (!out.Write(header, kHelpHeaderSize))
    return fail(THelpWriteStatus::CannotWrite, kHelpCannotWriteMessage);
  if (!request.Description.empty() &&
      !out.Write(request.Description.data(), static_cast<uint32_t>(request.Description.size())))
    return fail(THelpWriteStatus::CannotWrite, kHelpCannotWriteMessage);
  // One copy buffer serves every attachment, each read in pieces of at most kHelpCopyBufferSize
  // bytes.
  char copy[kHelpCopyBufferSize];
  for (Attachment& a : attachments) {
    const CopyResult copied = CopyAttachment(out, a, copy);
    if (copied == CopyResult::ReadFailed)
      return fail(THelpWriteStatus::AttachmentFailed, kHelpAttachmentFailedMessage + a.path);
    if (copied == CopyResult::WriteFailed)
      return fail(THelpWriteStatus::CannotWrite, kHelpCannotWriteMessage);
    // Each attachment is closed as soon as its bytes are in the request.
    a.file.Close();
  }
  // Devices come after all attachments, the order their offsets were given in; writing them in
  // another order would make the index point at the wrong bytes.
  for (const auto& device : devices)
    if (!out.Write(device.second.data(), static_cast<uint32_t>(device.second.size())))
      return fail(THelpWriteStatus::CannotWrite, kHelpCannotWriteMessage);
  out.Close();

  result.Status = THelpWriteStatus::Written;
  // offset has summed every item, so it equals the bytes written: the header plus all the parts.
  result.FileSize = offset;
  return result;
}

THelpLocalTime HelpLocalTimeNow()
{
  const std::time_t now = std::time(nullptr);
  // Main thread only, so the shared result of localtime is safe here.
  const std::tm* t = std::localtime(&now);
  THelpLocalTime r;
  // Without a local time, r is returned as it was constructed.
  if (t == nullptr)
    return r;
  r.Year = t->tm_year + 1900;
  r.Month = t->tm_mon + 1;
  r.Day = t->tm_mday;
  r.Hour = t->tm_hour;
  r.Minute = t->tm_min;
  r.Second = t->tm_sec;
  return r;
}

std::string HelpTicketTimeText(const THelpLocalTime& t)
{
  // Fields are not zero-padded: month 3, day 5, hour 9, minute 7 and second 2 give "-3-5 9:7:2"
  // after the year.
  return std::to_string(t.Year) + "-" + std::to_string(t.Month) + "-" + std::to_string(t.Day) + " " +
         std::to_string(t.Hour) + ":" + std::to_string(t.Minute) + ":" + std::to_string(t.Second);
}

std::string HelpTicketTitle(const std::string& description)
{
  // n is the description's length capped at kHelpTitleBytes; only a description longer than the
  // cap is cut.
  int32_t n = description.size() < static_cast<size_t>(kHelpTitleBytes) ? static_cast<int32_t>(description.size())
                                                                        : kHelpTitleBytes;
  // A cut inside a UTF-8 character takes the whole character off.
  if (n < static_cast<int32_t>(description.size()))
    n = Utf8CharEdge(description.data(), n);
  char area[kHelpHeaderSize];
  // The possibly shortened bytes are percent-encoded into the header-sized area and taken up to
  // the first NUL.
  const int32_t written = UrlEncodeBuf(description.data(), n, area, kHelpHeaderSize);
  return std::string(area, strnlen(area, static_cast<size_t>(written)));
}

bool IsHelpTicket(const char* ticket, int32_t length)
{
  // A ticket is exactly 32 ASCII letters or digits; unlike the user ID, any letter is allowed, not
  // only hex ones.
  if (ticket == nullptr || length != 32)
    return false;
  for (int32_t i = 0; i < length; ++i) {
    const char c = ticket[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')))
      return false;
  }
  return true;
}

THelpTicketRecord RecordHelpTicket(const std::string& iniPath, const char* ticketBuffer,
                                   const std::string& description, const THelpLocalTime& now)
{
  // The buffer is read up to its first NUL but no further than 64 bytes, so a longer text fails
  // the 32-byte check.
  const std::string ticket(ticketBuffer, strnlen(ticketBuffer, 64));
  if (!IsHelpTicket(ticket.data(), static_cast<int32_t>(ticket.size())))
    return THelpTicketRecord::Refused;
  TIniFile ini(LocalPath(iniPath));
  TStringList sections;
  ini.ReadSections(sections);
  for (const std::string& section : sections) {
    // Section names are trimmed of bytes below 33 at both ends and compared without regard to
    // letter case, so a ticket already in the file is not added again.
    size_t begin = 0, end = section.size();
    while (begin < end && static_cast<unsigned char>(section[begin]) < 33)
      ++begin;
    while (end > begin && static_cast<unsigned char>(section[end - 1]) < 33)
      --end;
    if (end - begin == 32 && SameTextBuf(section.data() + begin, ticket.data(), 32))
      return THelpTicketRecord::AlreadyRecorded;
  }
  // One save for all three values: a save that fails leaves the file as it
  // was, never a section without its Title or State that would be listed.
  ini.SetString(ticket, "Time", HelpTicketTimeText(now));
  ini.SetString(ticket, "Title", HelpTicketTitle(description));
  ini.SetString(ticket, "State", "0");
  return ini.UpdateFile() ? THelpTicketRecord::Written : THelpTicketRecord::WriteFailed;
}

}  // namespace qv
