#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets that read tagged or structured
replies (tests/fuzz/corpus/<target>/): replies and files as the service and
the program make them, a few with the faults a reader meets. The seeds are
kept in the repository; run this again after changing it.

    python3 tests/fuzz/make_seeds.py"""

import gzip
import hashlib
import os
import shutil
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
PROLOG = b'<?xml version="1.0" encoding="utf-8"?><Document>'
END = b"</Document>"


def write(target, seeds):
    folder = os.path.join(HERE, "corpus", target)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    for name, data in seeds.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


def el(tag, value):
    return b"<%s>%s</%s>" % (tag, value, tag)


# --- ticket_reply_fuzz: the ticket-state reply, against the target's ticket
# file (asked: A, b1, " \tpad ", D and "a b"; C and E are not asked).
def ticket(name, status):
    return el(b"TicketItem", el(b"TicketMd5", name) + el(b"Status", status))


write("ticket_reply_fuzz", {
    "one-ticket.xml": PROLOG + ticket(b"A", b"2") + END,
    "every-asked.xml": PROLOG + b"".join(ticket(n, s) for n, s in [
        (b"A", b"1"), (b"b1", b"3"), (b"pad", b"0"), (b"D", b"2"), (b"a%20b", b"1")]) + END,
    "case-and-spelling.xml": PROLOG + ticket(b"B1", b"2") + ticket(b"a b", b"3") + END,
    "not-asked-or-unknown.xml": PROLOG + ticket(b"C", b"1") + ticket(b"E", b"0") + ticket(b"zz", b"1") + END,
    "bad-status.xml": PROLOG + ticket(b"A", b"-2147483648") + ticket(b"D", b"2x") + ticket(b"b1", b"") +
                      ticket(b"a%20b", b"99999999999") + END,
    "missing-parts.xml": PROLOG + el(b"TicketItem", el(b"TicketMd5", b"A")) + el(b"TicketItem", el(b"Status", b"1")) +
                         b"<TicketItem><TicketMd5>D</TicketMd5><Status>1</Status>" + END,
    "closing-first.xml": b"</TicketItem>" + PROLOG + b"</TicketItem>" + ticket(b"A", b"1") + END,
    "empty.xml": PROLOG + END,
    "no-end.xml": PROLOG + ticket(b"A", b"1"),
})


# --- driverlist_fuzz: the driver-list reply as the service sends it.
def driver_item(dprid, hwid, sign=b"0123456789abcdef0123456789abcdef", times=((b"09/14/2026", b"2.4.0.0"),),
                infs=((b"x64%5C", b"qvvirt.inf"),)):
    body = (el(b"DPRid", dprid) + el(b"hwId", hwid) + el(b"DriverType", b"System%20devices") +
            el(b"Recommend", b"1") + el(b"HaveMaxOSVer", b"0") + el(b"Language", b"English") +
            el(b"ServerIP", b"http%3A%2F%2F127.0.0.1%3A8780%2F") + el(b"ClientSign", sign))
    for t, v in times:
        body += el(b"DriverTimeVer", el(b"DriverTime", t) + el(b"DriverVer", v))
    for folder, name in infs:
        body += el(b"infFiles", el(b"infFilePath", folder) + el(b"intFineName", name))
    return el(b"DriverItem", body)


write("driverlist_fuzz", {
    "one-pack.xml": PROLOG + driver_item(b"1003", b"PCI%5CVEN_51AB%26DEV_0001") + END,
    "two-packs.xml": PROLOG + driver_item(b"1001", b"PCI%5CVEN_8086%26DEV_100E",
                                          times=((b"01/02/2025", b"1.0.0.0"), (b"03/04/2026", b"1.2.0.0")),
                                          infs=((b"", b"net.inf"), (b"x86%5C", b"net32.inf"))) +
                     driver_item(b"1002", b"HDAUDIO%5CFUNC_01") + END,
    "empty-list.xml": PROLOG + END,
    "long-values.xml": PROLOG + driver_item(b"9" * 300, b"%41" * 200, sign=b"f" * 300) + END,
    "bad-escape.xml": PROLOG + driver_item(b"1004", b"PCI%5%ZZ", times=((b"%", b"%G1"),)) + END,
    "unclosed.xml": PROLOG + b"<DriverItem><DPRid>1</DPRid><infFiles><infFilePath>a" + END,
    "no-end.xml": PROLOG + driver_item(b"1003", b"PCI%5CVEN_51AB%26DEV_0001"),
})


# --- help_request_fuzz: the first byte picks the reader (0 multipart and
# piece bodies, 1 pieces by offset, 2 the help request file after the
# header's fixed start); the rest is its input.
def record(data):
    packed = gzip.compress(data, mtime=0)
    return struct.pack("<I", len(packed)) + b"\0" + packed


def piece_body(number, data):
    rest = b"%d," % number + hashlib.md5(data).hexdigest().encode() + b"," + record(data)
    return hashlib.md5(rest).hexdigest().encode() + rest


def pieces(*records):
    """Mode 1 input: each record as a 4-byte offset, 2-byte length and its
    bytes; the target scales an offset read at an even position by 4096."""
    out = bytearray([1])
    offset = 0
    for r in records:
        position = len(out) + 4
        scale = 1 if position % 2 else 4096
        assert offset % scale == 0, "offset %d cannot be written at %d" % (offset, position)
        out += struct.pack("<IH", offset // scale, len(r)) + r
        offset += len(r)
    return bytes(out)


FILE_START = b'<?xml version="1.0" encoding="UTF-8" ?> <!DOCTYPE root [<!ENTITY nbsp "&#160;">]>\r\n<Document>'


def help_file(mode_byte, items, extra=b""):
    """Mode 2 input: the index after its fixed start, NULs up to the
    4,096-byte header, then the items' bytes."""
    index = b"\r\n<userticket>5f2b7c9e</userticket>\r\n<LocalSysOSBit>64</LocalSysOSBit>"
    index += b"\r\n<LocalUser32FileVer>10.0.19041.1</LocalUser32FileVer>"
    offset = 4096
    body = b""
    for kind, name, data in items:
        index += (b"\r\n<items>\r\n<type>%d</type>\r\n<fpointe>%d</fpointe>\r\n<dsize>%d</dsize>"
                  b"\r\n<strfilename>%s</strfilename>\r\n</items>" % (kind, offset, len(data), name))
        offset += len(data)
        body += data
    index += b"\r\n</Document>"
    header = FILE_START + index
    assert len(header) < 4096
    return bytes([mode_byte]) + index + b"\0" * (4096 - len(header)) + body + extra


DEVICE_XML = (b"<Device><SPDRP_DEVICEDESC>Quorvalinde%20Demo%20Device</SPDRP_DEVICEDESC>"
              b"<SPDRP_HARDWAREID>PCI%5CVEN_51AB%26DEV_0001%00%00</SPDRP_HARDWAREID></Device>")
write("help_request_fuzz", {
    "multipart.bin": b"\0----B\r\nContent-Disposition: form-data; name=\"file\"; filename=\"tmpfile.help\"\r\n"
                     b"Content-Type: application/octet-stream\r\n\r\n" + piece_body(1, b"help text") +
                     b"\r\n----B--\r\n",
    "chunk.bin": b"\0" + piece_body(3, b"The network card stops after sleep."),
    "chunk-bad-record.bin": b"\0" + piece_body(1, b"x")[:-4],
    "chunks-one.bin": pieces(record(b"first piece of the request")),
    "chunks-two.bin": pieces(record(b"first record!"), record(b"second record")),
    "chunks-gap.bin": bytes([1]) + struct.pack("<IH", 5, 3) + b"abc",
    "file-text.bin": help_file(2, [(1, b"Text.txt", b"My device shows no name.")]),
    "file-all-kinds.bin": help_file(2, [(1, b"Text.txt", b"Sound stops."),
                                        (2, b"setup%20log.txt", b"line 1\r\nline 2\r\n"),
                                        (3, b"0.xml", DEVICE_XML)]),
    # Short: the target pads it with NULs to 4,096 + (first byte >> 2) bytes.
    "file-padded.bin": bytes([86]) + b"\r\n<items>\r\n<type>1</type>\r\n<fpointe>4096</fpointe>\r\n<dsize>21</dsize>"
                       b"\r\n<strfilename>Text.txt</strfilename>\r\n</items>\r\n</Document>",
    "file-overlap.bin": help_file(2, [(1, b"Text.txt", b"abc"), (2, b"b.txt", b"defg")], extra=b"tail").replace(
        b"<fpointe>4099</fpointe>", b"<fpointe>4097</fpointe>"),
})
