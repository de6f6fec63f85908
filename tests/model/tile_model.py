# SPDX-License-Identifier: MIT
"""An independent model of the effect for the Python tests.

The threshold of every tile comes from the order in which the tiles appear
(not from the shipped table), and the level is the exact truncation of the
single-precision progress times 100, worked out with fractions.
"""
import fractions
import struct

# Tile indices (tile row * 10 + tile column) in the order they turn to
# clip B: the tile at APPEARANCE_ORDER[k] has threshold k + 1.
APPEARANCE_ORDER = [
    54, 71, 12, 18, 46, 98, 47, 40, 52, 73, 13, 77, 51, 60, 91, 38, 99, 25, 56, 7,
    9, 59, 0, 95, 33, 94, 65, 96, 67, 28, 29, 92, 31, 1, 90, 45, 16, 87, 58, 39,
    8, 10, 41, 82, 43, 4, 75, 66, 27, 80, 21, 63, 85, 88, 19, 22, 53, 84, 24, 5,
    86, 30, 89, 36, 74, 93, 32, 6, 57, 97, 70, 11, 3, 64, 15, 17, 78, 49, 50, 81,
    2, 34, 55, 26, 69, 83, 61, 20, 23, 76, 37, 48, 68, 62, 14, 44, 35, 72, 42, 79,
]
THRESHOLDS = [0] * 100
for _k, _tile in enumerate(APPEARANCE_ORDER):
    THRESHOLDS[_tile] = _k + 1


def float32_bits(value):
    return struct.unpack("<I", struct.pack("<f", value))[0]


def float32(value):
    return struct.unpack("<f", struct.pack("<f", value))[0]


def level(progress):
    """Whole hundredths of the single-precision progress: NaN and infinities
    give 0, values beyond the 32-bit range saturate."""
    p = float32(progress)
    if p != p or p in (float("inf"), float("-inf")):
        return 0
    hundredths = int(fractions.Fraction(p) * 100)  # int() truncates toward zero
    return max(-2**31, min(2**31 - 1, hundredths))


def tile_spans(width, height, progress):
    """For each row of the region, counted from tile row 0, the spans
    (first column, end column, from B) that make it up."""
    bits = float32_bits(progress)
    if bits & 0x7FFFFFFF == 0:
        return [[(0, width, False)]] * height
    if bits == 0x3F800000:
        return [[(0, width, True)]] * height
    lv = level(progress)
    tw, th = max(width // 10, 1), max(height // 10, 1)
    rows = []
    for y in range(height):
        tile_row = min(y // th, 9)
        spans = []
        for x in range(width):
            from_b = THRESHOLDS[tile_row * 10 + min(x // tw, 9)] <= lv
            if spans and spans[-1][2] == from_b:
                spans[-1] = (spans[-1][0], x + 1, from_b)
            else:
                spans.append((x, x + 1, from_b))
        rows.append(spans)
    return rows


def tiles_of_b(progress):
    """How many tiles show B, for a region whose sides are multiples of 10."""
    bits = float32_bits(progress)
    if bits & 0x7FFFFFFF == 0:
        return 0
    if bits == 0x3F800000:
        return 100
    return sum(1 for t in THRESHOLDS if t <= level(progress))


def expected_picture(a, b, width, height, progress, pixel_bytes=3):
    """A whole top-down picture (rows packed without padding) as the effect
    leaves it: tile row 0 is the bottom row, as in a bottom-up bitmap."""
    row_bytes = width * pixel_bytes
    out = bytearray()
    spans = tile_spans(width, height, progress)
    for t in range(height):
        start = t * row_bytes
        for x0, x1, from_b in spans[height - 1 - t]:
            src = b if from_b else a
            out += src[start + x0 * pixel_bytes:start + x1 * pixel_bytes]
    return bytes(out)
