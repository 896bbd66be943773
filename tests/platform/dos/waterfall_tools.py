#!/usr/bin/env python3
"""Helpers of the DOSBox waterfall test.

  stream BATCH_LEN COUNT OUT      writes COUNT batches of BATCH_LEN channel bytes (1..255),
                                  each followed by its 0 terminator, in a fixed pattern
  feed PORT_FILE STREAM GO_FILE   listens on 127.0.0.1 (a free port, written to PORT_FILE),
                                  takes one peer (DOSBox's null-modem client), and once
                                  GO_FILE exists sends STREAM; then holds the link open
  compare EXPECTED.png ACTUAL.png compares two 320x200 screens in grey level (the 6-bit
                                  level of red, green and blue); status 1 on any difference
"""
import os
import socket
import struct
import sys
import time
import zlib


def make_stream(batch_len, count, out):
    data = bytearray()
    for k in range(count):
        data += bytes(1 + (k * 7 + c * 3 + (k * c) % 11) % 255 for c in range(batch_len))
        data.append(0)
    with open(out, "wb") as f:
        f.write(data)


def feed(port_file, stream, go_file):
    with open(stream, "rb") as f:
        data = f.read()
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.bind(("127.0.0.1", 0))
    server.listen(1)
    with open(port_file + ".tmp", "w") as f:
        f.write(str(server.getsockname()[1]))
    os.rename(port_file + ".tmp", port_file)
    server.settimeout(60)
    peer, _ = server.accept()
    while not os.path.exists(go_file):
        time.sleep(0.05)
    peer.sendall(data)
    # DOSBox takes the bytes at the line rate; the link stays open until we are ended.
    while True:
        if not peer.recv(256):
            break


def read_png(path):
    """(width, height, rows of (r, g, b)) of an 8-bit indexed or RGB PNG."""
    with open(path, "rb") as f:
        raw = f.read()
    if raw[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError(f"{path}: not a PNG file")
    pos, idat, palette = 8, b"", None
    while pos < len(raw):
        (length,), kind = struct.unpack(">I", raw[pos:pos + 4]), raw[pos + 4:pos + 8]
        body = raw[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
        elif kind == b"PLTE":
            palette = [tuple(body[i:i + 3]) for i in range(0, len(body), 3)]
        elif kind == b"IDAT":
            idat += body
    if depth != 8 or colour not in (2, 3) or interlace:
        raise ValueError(f"{path}: only 8-bit indexed or RGB, not interlaced")
    bpp = 1 if colour == 3 else 3
    stride = width * bpp
    data = zlib.decompress(idat)
    rows, prev = [], bytearray(stride)
    for y in range(height):
        kind, line = data[y * (stride + 1)], bytearray(data[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b, c = prev[i], prev[i - bpp] if i >= bpp else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append([palette[v] for v in line] if colour == 3 else
                    [tuple(line[i:i + 3]) for i in range(0, stride, 3)])
        prev = line
    return width, height, rows


def compare(expected, actual):
    we, he, a = read_png(expected)
    wa, ha, b = read_png(actual)
    if (we, he) != (wa, ha):
        print(f"screen sizes differ: {we}x{he} and {wa}x{ha}")
        return 1
    level = lambda p: (p[0] >> 2, p[1] >> 2, p[2] >> 2)
    diffs = [(x, y, level(a[y][x]), level(b[y][x])) for y in range(he) for x in range(we)
             if level(a[y][x]) != level(b[y][x])]
    lit = sum(1 for row in a for p in row if p != (0, 0, 0))
    if diffs:
        print(f"{len(diffs)} of {we * he} pixels differ in grey level; the first ones (x, y, expected, actual):")
        for d in diffs[:10]:
            print("   ", d)
        cols = sorted({d[0] for d in diffs})
        print(f"    in {len(cols)} columns, from {cols[0]} to {cols[-1]}")
        return 1
    print(f"the screens agree in grey level at all {we * he} pixels ({lit} not black)")
    return 0


def main(argv):
    if len(argv) == 5 and argv[1] == "stream":
        make_stream(int(argv[2]), int(argv[3]), argv[4])
        return 0
    if len(argv) == 5 and argv[1] == "feed":
        feed(argv[2], argv[3], argv[4])
        return 0
    if len(argv) == 4 and argv[1] == "compare":
        return compare(argv[2], argv[3])
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
