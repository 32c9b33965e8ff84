#!/usr/bin/env python3
"""Writes the seed corpora of the file readers' and the receive dispatch's
fuzz targets (fuzz/corpus/{dispatch,hex,vlx,avrdude,jpeg,osd,session}) from
small cases of the project's own tests."""
import os
import struct

here = os.path.dirname(os.path.abspath(__file__))


def hexrec(rtype, addr, data):
    b = bytes([len(data), addr >> 8, addr & 0xFF, rtype]) + bytes(data)
    return ":" + b.hex().upper() + "%02X" % ((-sum(b)) & 0xFF) + "\n"


def encode(cmd, addr, data):
    """A board frame's packet (between '#' and '\\r'), as the boards send it."""
    s = bytearray(b"#") + bytes([0x61 + addr]) + cmd.encode()
    d = bytes(data) + bytes((-len(data)) % 3)
    for i in range(0, len(d), 3):
        b0, b1, b2 = d[i:i + 3]
        s += bytes([61 + (b0 >> 2), 61 + (((b0 & 3) << 4) | (b1 >> 4)),
                    61 + (((b1 & 15) << 2) | (b2 >> 6)), 61 + (b2 & 63)])
    c = sum(s) % 4096
    s += bytes([61 + c // 64, 61 + c % 64])
    return bytes(s[1:])


def rec(letter_index, addr, payload):
    return bytes([addr & 7, letter_index, len(payload)]) + bytes(payload)


def raw(packet):
    return bytes([0x80 | (len(packet) - 1)]) + packet


LETTERS = "DACHGNMPOVSQI"


def li(c):
    return LETTERS.index(c)


def write(folder, name, data):
    path = os.path.join(here, "corpus", folder)
    os.makedirs(path, exist_ok=True)
    with open(os.path.join(path, name), "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode("latin-1"))


def main():
    # The receive dispatch: replies as the simulator sends them.
    debug = bytes([0, 0]) + bytes(range(64)) + bytes(0)
    osd = bytes([1]) + bytes(77)
    version = bytes([0, 8, 0, 75, 0, 0])
    write("dispatch", "debug-and-labels",
          rec(li("D"), 1, debug) + rec(li("A"), 1, b"\x00Gyro Nick      ") + rec(li("V"), 1, version))
    write("dispatch", "osd-from-nav", rec(li("O"), 2, osd) + rec(li("O"), 1, osd))
    write("dispatch", "param-set", rec(li("Q"), 1, bytes([3, 75]) + bytes(range(93))) +
          rec(li("Q"), 1, bytes([3, 74]) + bytes(93)))
    write("dispatch", "mixer-and-channels", rec(li("N"), 1, bytes([1]) + bytes(range(64))) +
          rec(li("P"), 1, bytes(range(52))) + rec(li("S"), 1, b"\x03") + rec(li("M"), 1, b"\x01"))
    write("dispatch", "raw-and-bad-check", raw(encode("V", 1, version)) + raw(b"bV==x") + raw(b"cO"))
    write("dispatch", "lines-and-menu", rec(li("H"), 1, b"menu line one       ") + rec(li("C"), 3, bytes(12)) +
          rec(li("G"), 1, bytes(30)) + rec(li("I"), 1, bytes(12)))

    # Intel HEX: small cases of the firmware image tests.
    end = ":00000001FF\n"
    write("hex", "two-records", hexrec(0, 0, [1, 2, 3, 4]) + hexrec(0, 0x10, [5, 6]) + end)
    write("hex", "extended-linear", ":020000040001F9\n" + hexrec(0, 2, [5, 6]) + end)
    write("hex", "segment", ":020000021000EC\n" + hexrec(0, 0xFFFE, [7, 8, 9]) + end)
    write("hex", "bad-checksum", hexrec(0, 0, [1]) + ":0100000001FF\n" + end)
    write("hex", "no-end", hexrec(0, 0, [0xAA] * 16) + hexrec(3, 0, [0, 0, 0, 0]))
    write("hex", "lower-case-crlf", (hexrec(0, 0x20, [0xAB, 0xCD]) + end).lower().replace("\n", "\r\n"))
    # Packed images: hex digit pairs with white space between them.
    write("vlx", "pairs", "A0 3f\n12 00 01 02 03 04 05 06 07")
    write("vlx", "stops-at-other", "01 02 zz 03")
    write("vlx", "odd-run", "ABC\r\n\tdef 0")
    write("vlx", "block", " ".join("%02x" % (i & 0xFF) for i in range(600)))

    # The avrdude settings file.
    write("avrdude", "usual", "[avrdude-config]\r\nprogrammer = usbasp\r\nParameter=-B 4 -x 'a b'\r\n")
    write("avrdude", "quoted", "[avrdude-config]\nPort=\"/dev/ttyACM0\"\nParameter=\"-B 4\"\nProgrammer='stk500v2'\n")
    write("avrdude", "latin1", b"[avrdude-config]\nParameter=-C /opt/M\xc3\xbcller.conf\nPort=/dev/M\xfcller\n")
    write("avrdude", "odd", "; comment\n[other]\nPort=x\n[avrdude-config]\nParameter=-U \"flash:w:a b.hex\" \\\n"
          "Port\n=\n<<<END\nmulti\nEND\n")

    # JPEG files: first byte the length of the comment to write, then it,
    # then the file.
    soi_app0 = b"\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00"
    scan = b"\xff\xdb\x00\x04\x00\x01\xff\xda\x00\x02\x12\x34\xff\xd9"
    geo = b"53.31,53.30,7.47,7.49\x00"
    comment = b"\xff\xfe" + bytes([0, len(geo) + 2]) + geo
    text = b"53.5,53.4,7.1,7.2"
    write("jpeg", "plain", bytes([len(text)]) + text + soi_app0 + scan)
    write("jpeg", "with-comment", bytes([len(text)]) + text + b"\xff\xd8" + comment + soi_app0[2:] + scan)
    write("jpeg", "fill-and-rst", b"\x00" + b"\xff\xd8\xff\xff\xd0\xff\x01" + comment + scan)
    write("jpeg", "too-long", bytes([3]) + b"abc" + b"\xff\xd8\xff\xfe\x01\x20" + bytes(286) + scan)
    write("jpeg", "cut-short", bytes([1]) + b"x" + b"\xff\xd8\xff\xfe\x00\x40abc")
    # Another tool's geo-reference behind APP0, an editor's comment behind it.
    theirs = b"GEO-Information,50.1:8.2,50.1:8.1,50.0:8.2,50.0:8.1,0.000000"
    editor = b"Created with GIMP"
    write("jpeg", "geo-behind-app0", bytes([len(text)]) + text + soi_app0
          + b"\xff\xfe" + struct.pack(">H", len(theirs) + 2) + theirs
          + b"\xff\xfe" + struct.pack(">H", len(editor) + 2) + editor + scan)

    # OSD records: a length byte, then the payload.
    full = bytearray(78)
    full[0] = 1
    full[1:5] = (74790000).to_bytes(4, "little")
    full[5:9] = (533084080).to_bytes(4, "little")
    full[50] = 7
    full[60:62] = (90).to_bytes(2, "little")
    full[68] = 0x42
    write("osd", "full", bytes([78]) + bytes(full))
    write("osd", "short-and-old", bytes([20]) + bytes(full[:20]) + bytes([10, 2]) + bytes(9) + bytes([0]))
    write("osd", "flags", b"".join(bytes([78, 1]) + bytes(66) + bytes([0, 0, f]) + bytes(9) for f in (1, 2, 4, 0x10, 0x40, 0)))

    # Session recordings: header, then records (kind, time in µs, length, bytes).
    hdr = b"VLSESS\r\n" + struct.pack("<HHq", 1, 0, 1766563200000)

    def srec(kind, t, b):
        return struct.pack("<BQI", kind, t, len(b)) + b

    write("session", "three-kinds", hdr + srec(2, 0, b"port /dev/pts/3 opened") + srec(1, 1000, b"#ag====D\\\r")
          + srec(0, 5200, b"#bV=@=IK=====Dt\r"))
    write("session", "cut-short", hdr + srec(0, 10, b"abc") + struct.pack("<BQI", 0, 20, 50) + b"xy")
    write("session", "unknown-kind", hdr + srec(7, 1, b"zz") + srec(0, 2, b"ok"))
    write("session", "newer-version", b"VLSESS\r\n" + struct.pack("<HHq", 2, 0, 0) + srec(0, 0, b"a"))
    write("session", "huge-length", hdr + struct.pack("<BQI", 0, 0, 0xFFFFFFFF) + b"q")
    # Times outside the recording's span: near 2^64 µs, and going backwards.
    write("session", "far-time", hdr + srec(0, 0xFFFFFFFFFFFFFFFA, b"#"))
    write("session", "backwards", hdr + srec(0, 2000000, b"#a\r") + srec(0, 1999999, b"#b\r") + srec(0, 3000000, b"c"))


if __name__ == "__main__":
    main()
