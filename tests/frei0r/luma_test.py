# SPDX-License-Identifier: MIT
"""dapple-luma's map in the real engine: melt's luma transition with the map
and softness 0, at an even size, through MLT's own YUV path.

Every tile of every frame of the mix must be wholly A or wholly B (compared
with A and B rendered alone through the same path); the B tiles must be
those of the lowest thresholds, as many as MLT's progress i / n gives in
whole hundredths; the mix starts all A. Also the tool's errors, and its PNG
maps as FFmpeg reads them.

Usage: luma_test.py DAPPLE_LUMA WORK_DIR
       luma_test.py --tool-only DAPPLE_LUMA WORK_DIR [RUNNER...]
(the tool's messages and maps alone, through RUNNER: dapple-luma.exe under Wine)
Prints one line per check and ends with 'N passed, N failed'.
"""
import os
import random
import shutil
import subprocess
import sys

import mlt_clips  # also puts the shared helpers on the path
from checks import check, summary  # noqa: E402
from tile_model import THRESHOLDS, tiles_along  # noqa: E402

WIDTH, HEIGHT = 320, 180
FRAME = WIDTH * HEIGHT * 3
BEFORE, MIX = 10, 33  # n = 33: most positions i / n fall between hundredths
TOTAL = BEFORE + MIX + 4


def run(args, **kw):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300, **kw)


def melt(work, out, *tracks):
    """Renders through MLT's 4:2:2 path, as its luma transition works, into PNGs."""
    os.makedirs(f"{work}/{out}")
    r = run(["melt", "-silent", "-profile", f"{work}/profile", *tracks, "-consumer",
             f"avformat:{work}/{out}/%04d.png", "vcodec=png", "pix_fmt=rgb24", "mlt_image_format=yuv422"])
    check(r.returncode == 0, f"melt renders {out}", r.stderr.decode(errors="replace")[-1500:])
    return mlt_clips.read_frames(f"{work}/{out}/%04d.png", WIDTH, HEIGHT)


def tile_rows(tile_row):
    """Picture rows of a tile row; tile row 0 is at the bottom."""
    th = HEIGHT // 10
    first, end = tile_row * th, (HEIGHT if tile_row == 9 else (tile_row + 1) * th)
    return [HEIGHT - 1 - y for y in range(first, end)]


def tile_is(frame, clip, tile_row, column):
    tw = WIDTH // 10
    x0, x1 = column * tw, (WIDTH if column == 9 else (column + 1) * tw)
    return all(frame[(t * WIDTH + x0) * 3:(t * WIDTH + x1) * 3] == clip[(t * WIDTH + x0) * 3:(t * WIDTH + x1) * 3]
               for t in tile_rows(tile_row))


USAGE = ("usage: dapple-luma [--8-bit] WIDTHxHEIGHT FILE.pgm|FILE.png\n"
         "  writes the effect's luma map, a 16-bit greyscale PGM of that size, for\n"
         "  a wipe transition that takes a custom luma image; use an even width\n"
         "  (a FILE.png is a 16-bit PNG; --8-bit writes 8 bits a sample)\n")


def size_error(text):
    return f"dapple-luma: the size must be WIDTHxHEIGHT with sides from 1 to 16384, not '{text}'\n"


def test_tool_errors(tool, work, runner=()):
    """Exit codes and the exact messages, which the Linux and the Windows
    tool share."""
    missing = f"{work}/no-such-folder/x.pgm"
    cases = [
        ("no arguments", [], 2, USAGE),
        ("a size without x", ["320", f"{work}/x.pgm"], 2, size_error("320")),
        ("a zero side", ["0x180", f"{work}/x.pgm"], 2, size_error("0x180")),
        ("a negative side", ["320x-1", f"{work}/x.pgm"], 2, size_error("320x-1")),
        ("trailing text", ["320x180px", f"{work}/x.pgm"], 2, size_error("320x180px")),
        ("a side beyond 16384", ["16385x10", f"{work}/x.pgm"], 2, size_error("16385x10")),
        ("an unwritable file", ["320x180", missing], 1,
         f"dapple-luma: cannot write {missing}: No such file or directory\n"),
    ]
    for name, args, status, message in cases:
        r = run([*runner, tool, *args])
        err = r.stderr.decode(errors="replace")
        check(r.returncode == status and err == message, f"dapple-luma: {name} exits {status} saying {message!r}",
              f"exit {r.returncode}, stderr {err!r}")
    r = run([*runner, tool, "--help"])
    check(r.returncode == 0 and r.stdout.decode() == USAGE, "dapple-luma: --help prints the usage and exits 0",
          f"exit {r.returncode}, {r.stdout!r}")
    check(not os.path.exists(f"{work}/x.pgm"), "dapple-luma: a failed run leaves no file")
    r = run([*runner, tool, "7x5", f"{work}/small.pgm"])
    with open(f"{work}/small.pgm", "rb") as f:
        data = f.read()
    header = b"P5\n7 5\n65535\n"
    check(r.returncode == 0 and data.startswith(header) and len(data) == len(header) + 7 * 5 * 2,
          "dapple-luma: a 7x5 map is a 16-bit PGM of 7 x 5 samples", repr(data[:20]))
    # Sides below 10: one pixel per tile, tile row 0 the bottom row.
    samples = [int.from_bytes(data[len(header) + 2 * i:len(header) + 2 * i + 2], "big") for i in range(35)]
    order = sorted(range(35), key=lambda i: samples[i])
    want = sorted(range(35), key=lambda i: THRESHOLDS[(4 - i // 7) * 10 + i % 7])
    check(order == want, "dapple-luma: a 7x5 map orders its pixels by their tiles' thresholds")


def test_same_maps(tool, runner, work, sizes=("64x48", "320x180", "1080x1920")):
    """The maps match, byte for byte, the ones the native build shipped."""
    for size in sizes:
        r = run([*runner, tool, size, f"{work}/{size}.pgm"])
        with open(f"{work}/{size}.pgm", "rb") as f:
            data = f.read()
        w, h = map(int, size.split("x"))
        check(r.returncode == 0 and data == model_map(w, h), f"dapple-luma: the {size} map is the model's",
              f"exit {r.returncode}, {len(data)} bytes")


def test_png_maps(tool, runner, work, sizes=("7x5", "320x180", "1921x1080")):
    """A name ending in .png gives a PNG: FFmpeg reads back the model's levels
    from the 16-bit one, and the levels scaled to 8 bits (rounded down) from
    the --8-bit PNG and PGM."""
    for size in sizes:
        w, h = map(int, size.split("x"))
        pgm = model_map(w, h)
        levels = pgm[len(f"P5\n{w} {h}\n65535\n"):]
        eight = bytes(int.from_bytes(levels[i:i + 2], "big") // 257 for i in range(0, len(levels), 2))
        for flags, name, pix_fmt, want in (([], "map.png", "gray16be", levels), (["--8-bit"], "map8.png", "gray", eight),
                                           (["--8-bit"], "map8.pgm", "gray", eight), ([], "MAP.PNG", "gray16be", levels)):
            target = f"{work}/{size}-{name}"
            r = run([*runner, tool, *flags, size, target])
            with open(target, "rb") as f:
                head = f.read(8)
            read = run(["ffmpeg", "-v", "error", "-nostdin", "-i", target, "-f", "rawvideo", "-pix_fmt", pix_fmt, "-"])
            kind = b"\x89PNG\r\n\x1a\n" if name.lower().endswith(".png") else b"P5\n"
            check(r.returncode == 0 and head.startswith(kind) and read.returncode == 0 and read.stdout == want,
                  f"dapple-luma {' '.join(flags + [size, name])}: FFmpeg reads the model's levels ({pix_fmt})",
                  f"exit {r.returncode} {r.stderr!r}, header {head!r}, {len(read.stdout)} bytes read")
    r = run([*runner, tool, "--8-bit"])
    check(r.returncode == 2 and r.stderr.decode() == USAGE, "dapple-luma --8-bit alone prints the usage and exits 2")


def model_map(width, height):
    """The map as the model has it: tile row 0 at the bottom, each tile's
    grey 65536 t / 100 rounded down, the last one 65535."""
    columns, rows = tiles_along(width), tiles_along(height)
    out = bytearray(f"P5\n{width} {height}\n65535\n".encode())
    for t in range(height):
        tile_row = rows[height - 1 - t]
        for c in columns:
            out += min(65536 * THRESHOLDS[tile_row * 10 + c] // 100, 65535).to_bytes(2, "big")
    return bytes(out)


def main():
    if sys.argv[1] == "--tool-only":
        # The tool alone, run through RUNNER (dapple-luma.exe under Wine).
        tool, work, runner = sys.argv[2], sys.argv[3], sys.argv[4:]
        shutil.rmtree(work, ignore_errors=True)
        os.makedirs(work)
        test_tool_errors(tool, work, runner)
        test_same_maps(tool, runner, work)
        test_png_maps(tool, runner, work)
        shutil.rmtree(work, ignore_errors=True)
        return summary()
    tool, work = sys.argv[1], sys.argv[2]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    test_tool_errors(tool, work)
    test_same_maps(tool, [], work)
    test_png_maps(tool, [], work)

    r = run([tool, f"{WIDTH}x{HEIGHT}", f"{work}/map.pgm"])
    check(r.returncode == 0, "dapple-luma writes the map", r.stderr.decode(errors="replace"))
    mlt_clips.write_profile(f"{work}/profile", WIDTH, HEIGHT)
    rng = random.Random(7)
    for clip in ("a", "b"):
        mlt_clips.write_clip(f"{work}/{clip}.mkv", [rng.randbytes(FRAME) for _ in range(TOTAL)], WIDTH, HEIGHT)

    last = BEFORE + MIX - 1
    mix = melt(work, "mix", f"{work}/a.mkv", f"out={last}", "-track", "-blank", str(BEFORE - 1), f"{work}/b.mkv",
               f"out={TOTAL - BEFORE - 1}", "-transition", "luma", f"resource={work}/map.pgm", "softness=0",
               f"in={BEFORE}", f"out={last}", "a_track=0", "b_track=1")
    a = melt(work, "a", f"{work}/a.mkv", f"out={last}")
    b = melt(work, "b", "-blank", str(BEFORE - 1), f"{work}/b.mkv", f"out={TOTAL - BEFORE - 1}")
    if not check(len(mix) >= BEFORE + MIX and len(a) >= BEFORE + MIX and len(b) >= BEFORE + MIX,
                 "melt renders every frame", f"{len(mix)}, {len(a)}, {len(b)}"):
        return summary()

    for i in range(MIX):
        k = BEFORE + i
        b_thresholds, split = [], []
        for tile in range(100):
            is_a, is_b = tile_is(mix[k], a[k], tile // 10, tile % 10), tile_is(mix[k], b[k], tile // 10, tile % 10)
            if is_b and not is_a:
                b_thresholds.append(THRESHOLDS[tile])
            elif not is_a:
                split.append(tile)
        want = 100 * i // MIX
        check(not split, f"mix frame {i} of {MIX}: every tile is wholly A or wholly B", f"mixed tiles {split}")
        check(sorted(b_thresholds) == list(range(1, want + 1)),
              f"mix frame {i} of {MIX}: B shows the {want} tiles of the lowest thresholds",
              f"thresholds {sorted(b_thresholds)}")
    check(mix[BEFORE] == a[BEFORE], "the mix starts all A")
    shutil.rmtree(work, ignore_errors=True)
    return summary()


if __name__ == "__main__":
    sys.exit(main())
