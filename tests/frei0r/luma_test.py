# SPDX-License-Identifier: MIT
"""dapple-luma's map in the real engine: melt's luma transition with the map
and softness 0, at an even size, through MLT's own YUV path.

Every tile of every frame of the mix must be wholly A or wholly B (compared
with A and B rendered alone through the same path); the B tiles must be
those of the lowest thresholds, as many as MLT's progress i / n gives in
whole hundredths; the mix starts all A. Then a map of 16 x 9 tiles, seed
7, the same way, and the frei0r module with those settings in melt at the
same progress (its keyframes run i / (n - 1), so they end at (n - 1) / n)
must show B in the very same tiles. Also the tool's errors.

Usage: luma_test.py DAPPLE_LUMA WORK_DIR FREI0R_DIR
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
from tile_model import THRESHOLDS, Settings, ranks_of, tiles_of_side  # noqa: E402

WIDTH, HEIGHT = 320, 180
FRAME = WIDTH * HEIGHT * 3
BEFORE, MIX = 10, 37  # n = 37 shares no factor with 100 or 144 tiles: no i / n lies on a step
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


def spans(side, tiles, classic):
    """Each tile's (first, end) along a side, as the effect lays them."""
    of = tiles_of_side(side, tiles, classic)
    return [(of.index(c), len(of) - of[::-1].index(c)) if c in of else (0, 0) for c in range(tiles)]


def melt_rgb(work, out, frei0r_dir, *tracks):
    """Renders in RGB throughout, as the frei0r module works, into PNGs."""
    os.makedirs(f"{work}/{out}")
    env = dict(os.environ, FREI0R_PATH=frei0r_dir)
    r = run(["melt", "-silent", "-profile", f"{work}/profile", *tracks, "-consumer",
             f"avformat:{work}/{out}/%04d.png", "vcodec=png", "pix_fmt=rgb24", "mlt_image_format=rgb"], env=env)
    check(r.returncode == 0, f"melt renders {out}", r.stderr.decode(errors="replace")[-1500:])
    return mlt_clips.read_frames(f"{work}/{out}/%04d.png", WIDTH, HEIGHT)


def tiles_showing(frame, a, b, settings):
    """The tiles (row-major, tile row 0 at the bottom) that show B wholly,
    and those that are neither wholly A nor wholly B."""
    classic = settings.classic_grid()
    columns, rows = spans(WIDTH, settings.across, classic), spans(HEIGHT, settings.down, classic)
    of_b, split = [], []
    for r, (y0, y1) in enumerate(rows):
        for c, (x0, x1) in enumerate(columns):
            picture_rows = [HEIGHT - 1 - y for y in range(y0, y1)]
            def same(clip):
                return all(frame[(t * WIDTH + x0) * 3:(t * WIDTH + x1) * 3] ==
                           clip[(t * WIDTH + x0) * 3:(t * WIDTH + x1) * 3] for t in picture_rows)
            is_a, is_b = same(a), same(b)
            if is_b and not is_a:
                of_b.append(r * settings.across + c)
            elif not is_a:
                split.append(r * settings.across + c)
    return of_b, split


USAGE = ("usage: dapple-luma [--tiles ACROSSxDOWN] [--seed N] WIDTHxHEIGHT FILE.pgm\n"
         "  writes the effect's luma map, a 16-bit greyscale PGM of that size, for\n"
         "  a wipe transition that takes a custom luma image; use an even width\n"
         "  --tiles ACROSSxDOWN  tiles across and down, 1 to 100 each (default 10x10)\n"
         "  --seed N             the scatter seed, 0 to 99999 (default 0)\n")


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
        ("a size with spaces and signs", [" 7x+7", f"{work}/x.pgm"], 2, size_error(" 7x+7")),
        ("a size with a space after the x", ["7x 7", f"{work}/x.pgm"], 2, size_error("7x 7")),
        ("a size with a plus sign", ["+7x7", f"{work}/x.pgm"], 2, size_error("+7x7")),
        ("a size in hexadecimal", ["0x10x10", f"{work}/x.pgm"], 2, size_error("0x10x10")),
        ("zero tiles across", ["--tiles", "0x9", "64x36", f"{work}/x.pgm"], 2,
         "dapple-luma: --tiles must be ACROSSxDOWN with 1 to 100 tiles each, not '0x9'\n"),
        ("101 tiles down", ["--tiles", "16x101", "64x36", f"{work}/x.pgm"], 2,
         "dapple-luma: --tiles must be ACROSSxDOWN with 1 to 100 tiles each, not '16x101'\n"),
        ("tiles with a sign", ["--tiles", "16x+9", "64x36", f"{work}/x.pgm"], 2,
         "dapple-luma: --tiles must be ACROSSxDOWN with 1 to 100 tiles each, not '16x+9'\n"),
        ("a seed beyond 99999", ["--seed", "100000", "64x36", f"{work}/x.pgm"], 2,
         "dapple-luma: --seed must be a whole number from 0 to 99999, not '100000'\n"),
        ("a negative seed", ["64x36", "--seed", "-1", f"{work}/x.pgm"], 2,
         "dapple-luma: --seed must be a whole number from 0 to 99999, not '-1'\n"),
        ("an option without its value", ["64x36", f"{work}/x.pgm", "--tiles"], 2,
         "dapple-luma: --tiles needs a value\n"),
        ("an unknown option", ["--softness", "0.3", "64x36", f"{work}/x.pgm"], 2,
         "dapple-luma: unknown option '--softness'\n"),
        ("a third argument", ["64x36", f"{work}/x.pgm", "extra"], 2, USAGE),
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


# Maps of the settings: (options, settings), the classic one first.
SETTINGS_MAPS = [
    ([], Settings()),
    (["--tiles", "16x9", "--seed", "7"], Settings(16, 9, 7)),
    (["--seed", "99999"], Settings(10, 10, 99999)),
    (["--tiles", "100x100"], Settings(100, 100, 0)),
    (["--tiles", "1X1"], Settings(1, 1, 0)),
    (["--tiles", "100x1", "--seed", "00042"], Settings(100, 1, 42)),
]


def test_same_maps(tool, runner, work, sizes=("64x48", "320x180", "1080x1920")):
    """The maps match the model's byte for byte: the classic maps at every
    size, those of other settings at a few (one smaller than its grid)."""
    for options, settings in SETTINGS_MAPS:
        for size in (sizes if not options else ("64x48", "37x5")):
            r = run([*runner, tool, *options, size, f"{work}/{size}.pgm"])
            with open(f"{work}/{size}.pgm", "rb") as f:
                data = f.read()
            w, h = map(int, size.split("x"))
            check(r.returncode == 0 and data == model_map(w, h, settings),
                  f"dapple-luma {' '.join(options + [size])}: the map is the model's for {settings}",
                  f"exit {r.returncode}, {len(data)} bytes")


def model_map(width, height, settings=Settings()):
    """The map as the model has it: tile row 0 at the bottom, each tile's
    grey 65536 r / N rounded down for its rank r of N, the last one 65535."""
    classic = settings.classic_grid()
    columns = tiles_of_side(width, settings.across, classic)
    rows = tiles_of_side(height, settings.down, classic)
    ranks, n = ranks_of(settings), settings.across * settings.down
    out = bytearray(f"P5\n{width} {height}\n65535\n".encode())
    for t in range(height):
        tile_row = rows[height - 1 - t]
        for c in columns:
            out += min(65536 * ranks[tile_row * settings.across + c] // n, 65535).to_bytes(2, "big")
    return bytes(out)


def main():
    if sys.argv[1] == "--tool-only":
        # The tool alone, run through RUNNER (dapple-luma.exe under Wine).
        tool, work, runner = sys.argv[2], sys.argv[3], sys.argv[4:]
        shutil.rmtree(work, ignore_errors=True)
        os.makedirs(work)
        test_tool_errors(tool, work, runner)
        test_same_maps(tool, runner, work)
        shutil.rmtree(work, ignore_errors=True)
        return summary()
    tool, work, frei0r_dir = sys.argv[1], sys.argv[2], os.path.abspath(sys.argv[3])
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    test_tool_errors(tool, work)
    test_same_maps(tool, [], work)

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
        of_b, split = tiles_showing(mix[k], a[k], b[k], Settings())
        want = 100 * i // MIX
        check(not split, f"mix frame {i} of {MIX}: every tile is wholly A or wholly B", f"mixed tiles {split}")
        check(sorted(THRESHOLDS[t] for t in of_b) == list(range(1, want + 1)),
              f"mix frame {i} of {MIX}: B shows the {want} tiles of the lowest thresholds",
              f"thresholds {sorted(THRESHOLDS[t] for t in of_b)}")
    check(mix[BEFORE] == a[BEFORE], "the mix starts all A")

    # A map of other settings, and the frei0r module with them at the same
    # progress (no i / n on a step, where the module's single-precision
    # progress would decide).
    settings = Settings(16, 9, 7)
    r = run([tool, "--tiles", "16x9", "--seed", "7", f"{WIDTH}x{HEIGHT}", f"{work}/map-16x9.pgm"])
    check(r.returncode == 0, "dapple-luma writes the 16x9 seed 7 map", r.stderr.decode(errors="replace"))
    soft_mix = melt(work, "mix-16x9", f"{work}/a.mkv", f"out={last}", "-track", "-blank", str(BEFORE - 1),
                    f"{work}/b.mkv", f"out={TOTAL - BEFORE - 1}", "-transition", "luma",
                    f"resource={work}/map-16x9.pgm", "softness=0", f"in={BEFORE}", f"out={last}", "a_track=0",
                    "b_track=1")
    module = melt_rgb(work, "module-16x9", frei0r_dir, f"{work}/a.mkv", f"out={last}", "-track", "-blank",
                      str(BEFORE - 1), f"{work}/b.mkv", f"out={TOTAL - BEFORE - 1}", "-transition", "frei0r.dapple",
                      f"in={BEFORE}", f"out={last}", "a_track=0", "b_track=1",
                      f"progress=0=0;-1={(MIX - 1) / MIX!r}", "across=0.16", "down=0.09", "seed=0.00007")
    a_rgb = melt_rgb(work, "a-rgb", frei0r_dir, f"{work}/a.mkv", f"out={last}")
    b_rgb = melt_rgb(work, "b-rgb", frei0r_dir, "-blank", str(BEFORE - 1), f"{work}/b.mkv",
                     f"out={TOTAL - BEFORE - 1}")
    if not check(min(len(soft_mix), len(module), len(a_rgb), len(b_rgb)) >= BEFORE + MIX,
                 "melt renders every frame of the 16x9 map and module", f"{len(soft_mix)}, {len(module)}"):
        return summary()
    ranks = ranks_of(settings)
    for i in range(MIX):
        k = BEFORE + i
        of_b, split = tiles_showing(soft_mix[k], a[k], b[k], settings)
        module_b, module_split = tiles_showing(module[k], a_rgb[k], b_rgb[k], settings)
        want = 144 * i // MIX
        check(not split and sorted(ranks[t] for t in of_b) == list(range(1, want + 1)),
              f"16x9 map, frame {i} of {MIX}: B shows the {want} tiles of the lowest ranks, each wholly",
              f"split {split}, ranks {sorted(ranks[t] for t in of_b)}")
        check(not module_split and sorted(module_b) == sorted(of_b),
              f"16x9 frame {i} of {MIX}: the frei0r module at progress {i}/{MIX} shows B in the map's tiles",
              f"split {module_split}, module {sorted(module_b)}, map {sorted(of_b)}")
    shutil.rmtree(work, ignore_errors=True)
    return summary()


if __name__ == "__main__":
    sys.exit(main())
