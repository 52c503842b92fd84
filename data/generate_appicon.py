#!/usr/bin/env python3
"""Draws Bramholt's application icon and writes it into src/ui/AppIcon.cpp.

    python3 data/generate_appicon.py               write src/ui/AppIcon.cpp
    python3 data/generate_appicon.py --png PATH    also write the PNG to PATH
    python3 data/generate_appicon.py --check       compare the constant with a fresh drawing

The artwork is our own: a rail ticket with a teal header, printed lines, a
track running into the distance and a magnetic stripe, with cut-out notches
and a soft shadow, on a transparent ground. Every shape is a signed distance
field, so edges are smoothed without any drawing library. The PNG is 64 x 64,
8-bit RGBA, not interlaced; the program holds its Base64 text in lines of 64
characters. The check compares pixels, not compressed bytes, so another zlib
build cannot fail it. Standard library only; output is deterministic.
"""

import argparse
import base64
import math
import struct
import sys
import zlib
from pathlib import Path

HERE = Path(__file__).resolve().parent
CPP_PATH = HERE.parent / "src" / "ui" / "AppIcon.cpp"

SIZE = 64
B64_LINE = 64

CREAM = (246, 240, 220)
TEAL = (30, 111, 120)
INK = (30, 77, 92)
GREY = (74, 85, 96)
STEEL = (90, 102, 112)
TIMBER = (139, 90, 43)
STRIPE = (35, 38, 43)
WHITE = (255, 255, 255)

# The card: x 3..61, y 10..54, corners of radius 7, notches on both short sides.
CARD_CENTRE = (32.0, 32.0)
CARD_HALF = (29.0, 22.0)
CARD_RADIUS = 7.0
NOTCH_RADIUS = 4.0


def round_rect(px, py, cx, cy, hx, hy, r):
    qx = abs(px - cx) - (hx - r)
    qy = abs(py - cy) - (hy - r)
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - r


def circle(px, py, cx, cy, r):
    return math.hypot(px - cx, py - cy) - r


def capsule(px, py, ax, ay, bx, by, r):
    dx, dy = bx - ax, by - ay
    t = ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)
    t = min(max(t, 0.0), 1.0)
    return math.hypot(px - ax - t * dx, py - ay - t * dy) - r


def card(px, py):
    body = round_rect(px, py, *CARD_CENTRE, *CARD_HALF, CARD_RADIUS)
    left = circle(px, py, CARD_CENTRE[0] - CARD_HALF[0], CARD_CENTRE[1], NOTCH_RADIUS)
    right = circle(px, py, CARD_CENTRE[0] + CARD_HALF[0], CARD_CENTRE[1], NOTCH_RADIUS)
    return max(body, -left, -right)


def band(py, top, bottom):
    return max(top - py, py - bottom)


def coverage(distance):
    return min(max(0.5 - distance, 0.0), 1.0)


def rail_span(y):
    """The rails' x at height y: they run from y 42 up to y 25, closing in."""
    inset = (42.0 - y) / 17.0 * 8.0
    return 37.5 + inset, 57.5 - inset


def track(px, py):
    rails = min(capsule(px, py, 37.5, 42.0, 45.5, 25.0, 0.9),
                capsule(px, py, 57.5, 42.0, 49.5, 25.0, 0.9))
    # Each sleeper reaches a little beyond the rails at its own height.
    sleepers = min(capsule(px, py, left - 1.8, y, right + 1.8, y, 0.8)
                   for y in (40.5, 36.0, 32.2, 29.0, 26.4)
                   for left, right in [rail_span(y)])
    return rails, sleepers


def layers(px, py):
    """(colour, alpha) from back to front for the pixel centre (px, py)."""
    shape = card(px, py)
    shadow_d = round_rect(px, py, CARD_CENTRE[0] + 1.0, CARD_CENTRE[1] + 2.0,
                          CARD_HALF[0], CARD_HALF[1], CARD_RADIUS)
    rails, sleepers = track(px, py)
    inside = lambda d: coverage(max(shape, d))
    return [
        ((0, 0, 0), 0.35 * min(max((2.0 - shadow_d) / 4.0, 0.0), 1.0)),
        (CREAM, coverage(shape)),
        (TEAL, inside(py - 21.0)),
        (WHITE, inside(round_rect(px, py, 18.0, 15.5, 9.0, 1.6, 1.6))),
        (WHITE, inside(circle(px, py, 53.0, 15.5, 3.0))),
        (GREY, inside(round_rect(px, py, 19.0, 26.2, 10.0, 1.2, 1.2))),
        (GREY, inside(round_rect(px, py, 16.5, 31.2, 7.5, 1.2, 1.2))),
        (GREY, inside(round_rect(px, py, 18.0, 36.2, 9.0, 1.2, 1.2))),
        (TIMBER, inside(sleepers)),
        (STEEL, inside(rails)),
        (STRIPE, inside(band(py, 45.0, 50.0))),
        (INK, coverage(abs(shape) - 0.75)),
    ]


def draw():
    """The icon as rows of straight (not premultiplied) RGBA bytes."""
    rows = []
    for y in range(SIZE):
        row = bytearray()
        for x in range(SIZE):
            r = g = b = a = 0.0  # premultiplied
            for (cr, cg, cb), alpha in layers(x + 0.5, y + 0.5):
                r = cr * alpha + r * (1.0 - alpha)
                g = cg * alpha + g * (1.0 - alpha)
                b = cb * alpha + b * (1.0 - alpha)
                a = alpha + a * (1.0 - alpha)
            if a <= 0.0:
                row += bytes(4)
            else:
                row += bytes(min(255, int(c / a + 0.5)) for c in (r, g, b))
                row.append(min(255, int(a * 255.0 + 0.5)))
        rows.append(bytes(row))
    return rows


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def encode_png(rows):
    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)  # 8-bit RGBA, not interlaced
    raw = b"".join(b"\x00" + row for row in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def decode_png(data):
    """Rows of RGBA bytes of a PNG this script wrote (filter 0 only)."""
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG")
    pos, header, idat = 8, None, b""
    while pos < len(data):
        (length,) = struct.unpack(">I", data[pos:pos + 4])
        kind, body = data[pos + 4:pos + 8], data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    if header != (SIZE, SIZE, 8, 6, 0, 0, 0):
        raise ValueError("not a 64 x 64 8-bit RGBA PNG: %r" % (header,))
    raw = zlib.decompress(idat)
    stride = SIZE * 4 + 1
    rows = [raw[i * stride:(i + 1) * stride] for i in range(SIZE)]
    if any(row[0] != 0 for row in rows):
        raise ValueError("a row uses a PNG filter this script does not write")
    return [row[1:] for row in rows]


def base64_lines(png):
    text = base64.b64encode(png).decode("ascii")
    return [text[i:i + B64_LINE] for i in range(0, len(text), B64_LINE)]


def cpp_source(lines):
    # Laid out as clang-format lays it out, so the formatting check passes.
    head = "const char AppIcon::kBase64[] = "
    quoted = ['"%s%s"' % (line, "\\n" if i + 1 < len(lines) else "") for i, line in enumerate(lines)]
    body = ("\n" + " " * len(head)).join(quoted)
    return (
        "// Written by data/generate_appicon.py; change the drawing there, not here.\n"
        '#include "ui/AppIcon.h"\n'
        "\n"
        + head + body + ";\n")


def constant_of(source):
    """The Base64 text held in an AppIcon.cpp, line feeds kept."""
    text = source.split("kBase64[] =", 1)[1].split(";", 1)[0]
    parts = [line.strip()[1:-1] for line in text.strip().splitlines()]
    return "".join(parts).replace("\\n", "\n")


def check(rows):
    source = CPP_PATH.read_text(encoding="ascii")
    text = constant_of(source)
    lines = text.split("\n")
    problems = []
    if any(len(line) != B64_LINE for line in lines[:-1]) or not 0 < len(lines[-1]) <= B64_LINE:
        problems.append("the Base64 lines are not 64 characters (the last at most 64)")
    try:
        if decode_png(base64.b64decode("".join(lines), validate=True)) != rows:
            problems.append("the constant's pixels differ from a fresh drawing")
    except (ValueError, zlib.error, struct.error) as error:
        problems.append("the constant is no icon this script wrote: %s" % error)
    alpha = {row[i] for row in rows for i in range(3, len(row), 4)}
    if not (0 in alpha and 255 in alpha and len(alpha) > 2):
        problems.append("the drawing does not use its alpha channel")
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--check", action="store_true", help="compare, write nothing")
    parser.add_argument("--png", type=Path, help="also write the PNG here")
    args = parser.parse_args()
    rows = draw()
    if args.check:
        problems = check(rows)
        for problem in problems:
            print("generate_appicon: " + problem, file=sys.stderr)
        return 1 if problems else 0
    png = encode_png(rows)
    CPP_PATH.write_text(cpp_source(base64_lines(png)), encoding="ascii")
    if args.png:
        args.png.write_bytes(png)
    print("wrote %s (%d PNG bytes)" % (CPP_PATH, len(png)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
