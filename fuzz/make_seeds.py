#!/usr/bin/env python3
"""Writes the seed corpus of the terminal's fuzz target (fuzz/corpus/terminal).

Each input is a list of records: a length byte L and L+1 board bytes, or
255 and an action byte (see TerminalInput.h)."""
import os
import random

here = os.path.dirname(os.path.abspath(__file__))


def records(stream: bytes, rng: random.Random, actions=False) -> bytes:
    out = bytearray()
    i = 0
    while i < len(stream):
        n = min(rng.randint(1, 255), len(stream) - i)
        out.append(n - 1)
        out += stream[i:i + n]
        i += n
        if actions and rng.random() < 0.2:
            out += bytes([255, rng.randint(0, 255)])
    return bytes(out)


def listing(rng: random.Random, lines: int) -> bytes:
    s = bytearray()
    for i in range(lines):
        s += b"\x1b[01;34mdir%d\x1b[0m  \x1b[01;32mrun%d.sh\x1b[0m  file_%d.txt" % (i, i * 7, i * 13)
        s += b"\x1b[70G%d bytes\r\n" % (i * 1031)
        if rng.random() < 0.2:
            s += b"\x1b[%d;%dH\x1b[43;30m mark \x1b[0m\x1b[25;1H" % (rng.randint(1, 25), rng.randint(1, 90))
    return bytes(s)


def main():
    rng = random.Random(1)
    seeds = {
        "listing": listing(rng, 60),
        "colours": b"".join(b"\x1b[38;5;%dm#\x1b[48;2;%d;%d;%dm " % (i, i, 255 - i, i // 2) for i in range(256))
        + b"\x1b[0m\r\n",
        "latin1": bytes(range(0x20, 0x100)) + b"\r\n" + "Grüße €".encode("cp1252") + b"\r\n",
        "queries": b"ab\r\nhello\x1b[6n\x1b[c\x1b[>c\x1b[5n\x1b[?6n\x1bP$qm\x1b\\",
        "edits": b"abcdef\x1b[3D\x1b[2@XY\x1b[1P\x1b[3X\x1b[2K\x1b[1J\x1b[0J\x1b[2L\x1b[3M\x1b[5S\x1b[2T"
        b"\x1b[3;20r\x1b[10;1H\x1bM\x1bD\x1bE\x1b7\x1b8\x1b[s\x1b[u\x1b#8\x1bc",
        "modes": b"\x1b[?25l\x1b[?7l" + b"x" * 120 + b"\x1b[?7h\x1b[4h ins \x1b[4l\x1b[?1049h alt \x1b[?1049l"
        b"\x1b[?6h\x1b[5;5Horigin\x1b[?6l\x1b]0;title\x07\x1b]2;t2\x1b\\\x1b(0lqqk\x1b(B",
        "tabs": b"\x1bH\tA\x1b[3g\tB\x1b[0g\x1b[2I\x1b[Z\x1b[5G\x1bH\x1b[1;1H\t\tC",
        "repeat": b"x\x1b[5b\r\n=\x1b[200b\r\n\x1b[b",
        "status": b"\x1b[38;2;255;80;80m\n\rFEHLER\n\r\x1b[38;2;255;255;255mok\r\n",
    }
    os.makedirs(os.path.join(here, "corpus", "terminal"), exist_ok=True)
    for name, stream in seeds.items():
        with open(os.path.join(here, "corpus", "terminal", name), "wb") as f:
            f.write(records(stream, rng, actions=True))


if __name__ == "__main__":
    main()
