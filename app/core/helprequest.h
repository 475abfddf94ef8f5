// The help request file "tmp\tmpfile.help": a 4,096-byte header holding the
// request index (an XML text listing every item with its offset and size,
// then a NUL and zero bytes), followed by the items: the description (type 1),
// each attached file that opens (type 2) and each ticked device's info
// document (type 3), one after another. Also the ticket record that a
// successful upload leaves in "helpTicket.ini". Main thread only.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/devicescan.h"

namespace qv {

inline constexpr int32_t kHelpHeaderSize = 4096;
// Index text that fits the header together with its terminating NUL.
inline constexpr int32_t kHelpIndexLimit = kHelpHeaderSize - 1;
inline constexpr int32_t kHelpCopyBufferSize = 4096;
// Bytes of the description that make the ticket's "Title".
inline constexpr int32_t kHelpTitleBytes = 128;

// The 81-byte XML prolog that starts the index and every device document.
extern const char kHelpXmlProlog[];

// The device info document of one device record: the prolog, <Document>,
// 35 elements (slots 0 to 34, each up to its first NUL, as stored) and
// </Document>, lines joined by CR LF, no line end at the end.
std::string CreateDeviceInfoXml(const TScanDeviceInfo& device);
// The same for record `Index` of the scan's table; Xml is empty when the
// index lies outside the table.
void CreateDeviceInfoXml(const TScanState& scan, int32_t Index, std::string& Xml);
// The same on the program's scan (gScanState).
void CreateDeviceInfoXml(int32_t Index, std::string& Xml);

// What the Submit handler gathers from the page.
struct THelpRequest {
  std::string Description;                // the memo's whole text (UTF-8)
  std::vector<std::string> AttachedFiles;  // paths of the visible attached-file rows, in row order
  std::vector<int32_t> DeviceIndexes;     // DeviceIndex of the ticked device rows, in row order
};

enum class THelpWriteStatus {
  Written,             // the file is complete and closed
  IndexTooLong,        // the index would not fit the header: nothing was written
  CannotWrite,         // the folder or the file could not be made or written: no file is left
  AttachmentFailed,    // an attached file failed while it was copied: no file is left
  AttachmentTooLarge,  // an attached file has grown past the attach limit: nothing was written
};

struct THelpWriteResult {
  THelpWriteStatus Status = THelpWriteStatus::CannotWrite;
  std::string FilePath;     // the help request file (the program's form, with backslashes)
  uint64_t FileSize = 0;
  std::string IndexText;    // the index as written into the header
  std::string Message;      // the text to show the user when Status is not Written
};

// Texts for a request that is refused or cannot be written.
extern const char* const kHelpIndexTooLongMessage;
extern const char* const kHelpCannotWriteMessage;
extern const char* const kHelpAttachmentFailedMessage;  // followed by the file's path

// The 32 hexadecimal digits that name this installation in every request:
// random digits kept in `appPath` + "helpUser.id", made on first use. They
// carry nothing about the machine or its user. When the file cannot be read
// or written, fresh digits are used for this request.
std::string HelpUserTicket(const std::string& appPath);

// Writes `appPath` + "tmp\tmpfile.help" for the request. Attached files that
// do not open are left out without a message; device indexes outside the
// table are left out too. An attached file larger than the attach limit when
// it is opened here refuses the request with the size message before
// anything is written. Every attached file is copied through one
// 4,096-byte buffer. gOSBits and the four file versions come from the
// system facts. A percent-escape that is not hexadecimal in a file version
// raises EConvertError before anything is written.
// The device records come from `scan`.
THelpWriteResult WriteHelpRequestFile(const TScanState& scan, const std::string& appPath, const THelpRequest& request);
// The same on the program's scan (gScanState).
THelpWriteResult WriteHelpRequestFile(const std::string& appPath, const THelpRequest& request);

// Local date and time as GetLocalTime gives it.
struct THelpLocalTime {
  int32_t Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0;
};
THelpLocalTime HelpLocalTimeNow();
// "2024-3-7 9:5:2": numbers without leading zeros.
std::string HelpTicketTimeText(const THelpLocalTime& t);
// The first 128 bytes of the description (all when shorter), percent-encoded.
std::string HelpTicketTitle(const std::string& description);

// A ticket the service handed out: 32 ASCII letters or digits (it becomes a
// section name, a query value and part of a web address).
bool IsHelpTicket(const char* ticket, int32_t length);

enum class THelpTicketRecord {
  Written,          // a new section with "Time", "Title" and "State" = "0"
  AlreadyRecorded,  // some section already names the ticket: nothing written
  Refused,          // not a ticket (see IsHelpTicket): nothing written
  WriteFailed,      // the ini file could not be written
};

// Records the ticket (the 64-byte ticket buffer, read up to its first NUL)
// in the ini file, once.
THelpTicketRecord RecordHelpTicket(const std::string& iniPath, const char* ticketBuffer,
                                   const std::string& description, const THelpLocalTime& now);

}  // namespace qv
