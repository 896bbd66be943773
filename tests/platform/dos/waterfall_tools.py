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
import sys
import time

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "lib"))
import png_rows  # noqa: E402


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
    """(width, height, rows of (r, g, b)) of an 8-bit PNG."""
    with open(path, "rb") as f:
        return png_rows.read_png(f.read(), path)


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
