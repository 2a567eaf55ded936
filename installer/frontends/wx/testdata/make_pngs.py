#!/usr/bin/env python3
"""Writes the PNG fixtures of the picture decoder's tests with zlib and struct only,
so that the expected pixels do not come from libpng."""
import struct
import zlib


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def png(width, height, depth, colour_type, rows, extra=b""):
    header = struct.pack(">IIBBBBB", width, height, depth, colour_type, 0, 0, 0)
    raw = b"".join(b"\x00" + row for row in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + extra + chunk(b"IDAT", zlib.compress(raw)) +
            chunk(b"IEND", b""))


def write(name, data):
    with open(name, "wb") as f:
        f.write(data)


# 16-bit RGB: 65535, 32768 and 0 in the three channels of one pixel, then 257*10.
write("rgb16.png", png(2, 1, 16, 2, [struct.pack(">HHHHHH", 65535, 32768, 0, 2570, 2570, 2570)]))
# Grey with a transparent value: grey and alpha after the expansion, not supported.
write("grey_trns.png", png(2, 1, 8, 0, [bytes([10, 200])], chunk(b"tRNS", struct.pack(">H", 10))))
# Palette of three colours, the second half transparent.
palette = bytes([255, 0, 0, 0, 255, 0, 0, 0, 255])
write("palette_trns.png", png(3, 1, 8, 3, [bytes([0, 1, 2])], chunk(b"PLTE", palette) + chunk(b"tRNS", bytes([255, 128]))))
write("palette.png", png(3, 1, 8, 3, [bytes([2, 1, 0])], chunk(b"PLTE", palette)))
# 2-bit grey: samples 0..3 become 0, 85, 170, 255.
write("grey2.png", png(4, 1, 2, 0, [bytes([0b00011011])]))
# A corrupt stream: the IDAT data cut in half.
good = png(8, 8, 8, 2, [bytes(range(24))] * 8)
idat = good.find(b"IDAT")
length = struct.unpack(">I", good[idat - 4:idat])[0]
write("cut.png", good[:idat + 4 + length // 2])
