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


def tiles_along(side):
    """The tile (0 to 9) of each position along a side of `side` pixels:
    tiles side / 10 long (at least 1), the leftovers in the last one."""
    t = max(side // 10, 1)
    return [min(x // t, 9) for x in range(side)]


def spans_of(flags):
    """A row's per-pixel from-B flags as spans (first column, end column, from B)."""
    spans = []
    for x, from_b in enumerate(flags):
        if spans and spans[-1][2] == from_b:
            spans[-1] = (spans[-1][0], x + 1, from_b)
        else:
            spans.append((x, x + 1, from_b))
    return spans


def tile_spans(width, height, progress):
    """For each row of the region, counted from tile row 0, the spans
    (first column, end column, from B) that make it up."""
    bits = float32_bits(progress)
    if bits & 0x7FFFFFFF == 0:
        return [[(0, width, False)]] * height
    if bits == 0x3F800000:
        return [[(0, width, True)]] * height
    lv = level(progress)
    columns, rows = tiles_along(width), tiles_along(height)
    return [spans_of([THRESHOLDS[rows[y] * 10 + c] <= lv for c in columns]) for y in range(height)]


def tiles_of_b(progress):
    """How many tiles show B, for a region whose sides are multiples of 10."""
    bits = float32_bits(progress)
    if bits & 0x7FFFFFFF == 0:
        return 0
    if bits == 0x3F800000:
        return 100
    return sum(1 for t in THRESHOLDS if t <= level(progress))


def picture_of(a, b, rows, width, pixel_bytes=3):
    """A top-down picture (rows packed without padding) made of the spans of
    `rows`, one list a picture row, top row first, each span from A or B."""
    row_bytes = width * pixel_bytes
    out = bytearray()
    for t, spans in enumerate(rows):
        start = t * row_bytes
        for x0, x1, from_b in spans:
            src = b if from_b else a
            out += src[start + x0 * pixel_bytes:start + x1 * pixel_bytes]
    return bytes(out)


def expected_picture(a, b, width, height, progress, pixel_bytes=3):
    """A whole top-down picture (rows packed without padding) as the effect
    leaves it: tile row 0 is the bottom row, as in a bottom-up bitmap."""
    return picture_of(a, b, tile_spans(width, height, progress)[::-1], width, pixel_bytes)


# The settings of the modules for today's hosts.

MASK64 = (1 << 64) - 1


class Settings:
    """Tiles across and down, seed, softness: the classic picture by default."""

    def __init__(self, across=10, down=10, seed=0, softness=0.0):
        self.across, self.down, self.seed, self.softness = across, down, seed, softness

    def __repr__(self):
        return f"{self.across}x{self.down} seed {self.seed} softness {self.softness}"

    def classic_grid(self):
        return self.across == 10 and self.down == 10


def splitmix64(state):
    """The generator's outputs, one after another, from `state`."""
    while True:
        state = (state + 0x9E3779B97F4A7C15) & MASK64
        z = state
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & MASK64
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & MASK64
        yield z ^ (z >> 31)


def shuffled_ranks(across, down, seed):
    """Ranks 1..N of the tiles (row-major, tile row 0 first) for a seed."""
    n = across * down
    ranks = list(range(1, n + 1))
    generator = splitmix64(seed * 65536 + across * 256 + down)
    for i in range(n - 1, 0, -1):
        j = next(generator) % (i + 1)
        ranks[i], ranks[j] = ranks[j], ranks[i]
    return ranks


def ranks_of(settings):
    if settings.classic_grid() and settings.seed == 0:
        return list(THRESHOLDS)
    return shuffled_ranks(settings.across, settings.down, settings.seed)


def tiles_of_side(side, tiles, classic):
    """The tile of each position along a side: the classic 10 tiles as
    tiles_along, any other grid with tile c from floor(c side / tiles)."""
    if classic:
        return tiles_along(side)
    return [next(c for c in range(tiles) if c * side // tiles <= x < (c + 1) * side // tiles)
            for x in range(side)]


def level_of(progress, n):
    """trunc(p x n) of the single-precision progress, exactly."""
    p = float32(progress)
    if p != p or p in (float("inf"), float("-inf")):
        return 0
    return max(-2**31, min(2**31 - 1, int(fractions.Fraction(p) * n)))


def weight_of(rank, progress, n, softness):
    """The weight of B in the tile of rank `rank`: 0 or 1 for hard tiles,
    clamp((N p - (1 - s) r) / (N s), 0, 1) in double for soft ones."""
    p = float32(progress)
    if softness <= 0:
        return 1.0 if rank <= level_of(progress, n) else 0.0
    if p != p or p in (float("inf"), float("-inf")) or p <= 0:
        return 0.0
    if p >= 1:
        return 1.0
    m = (float(n) * p - (1.0 - softness) * rank) / (float(n) * softness)
    return min(max(m, 0.0), 1.0)


def blend_u8(a, b, m):
    """Channel by channel: A at m = 0, B at m = 1, else the rounded mix."""
    if m <= 0:
        return bytes(a)
    if m >= 1:
        return bytes(b)
    w = int(255 * m + 0.5)
    return bytes((x * (255 - w) + y * w + 127) // 255 for x, y in zip(a, b))


def blend_u16(a, b, m):
    """Little-endian channels of two bytes: A at m = 0, B at m = 1, else the
    rounded mix out of 65535."""
    if m <= 0:
        return bytes(a)
    if m >= 1:
        return bytes(b)
    w = int(65535 * m + 0.5)
    xs = struct.unpack(f"<{len(a) // 2}H", a)
    ys = struct.unpack(f"<{len(b) // 2}H", b)
    return struct.pack(f"<{len(xs)}H", *((x * (65535 - w) + y * w + 32767) // 65535 for x, y in zip(xs, ys)))


def expected_picture_with(a, b, width, height, progress, settings, pixel_bytes=4, channel_bytes=1):
    """A whole top-down picture as the effect with `settings` leaves it, for
    channels of one byte (or two, little-endian): tile row 0 is the bottom
    row, as in a bottom-up bitmap."""
    blend = blend_u16 if channel_bytes == 2 else blend_u8
    bits = float32_bits(progress)
    n = settings.across * settings.down
    ranks = ranks_of(settings)
    classic = settings.classic_grid()
    columns = tiles_of_side(width, settings.across, classic)
    rows = tiles_of_side(height, settings.down, classic)
    row_bytes = width * pixel_bytes
    out = bytearray()
    for t in range(height):
        tile_row = rows[height - 1 - t]
        for x in range(width):
            at = t * row_bytes + x * pixel_bytes
            if bits & 0x7FFFFFFF == 0:
                m = 0.0
            elif bits == 0x3F800000:
                m = 1.0
            else:
                m = weight_of(ranks[tile_row * settings.across + columns[x]], progress, n, settings.softness)
            out += blend(a[at:at + pixel_bytes], b[at:at + pixel_bytes], m)
    return bytes(out)
