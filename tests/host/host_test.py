# SPDX-License-Identifier: MIT
"""efphost end to end under Wine: info, render, bench and every error case.

Usage: python3 host_test.py EFPHOST_EXE PLUGIN WORK_DIR [RUNNER]
RUNNER runs a Win32 program (scripts/wine-run on Linux; none on Windows).
Prints one line per check and ends with 'N passed, N failed'.
"""
import json
import os
import random
import shutil
import struct
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "model"))
from checks import check, summary  # noqa: E402
from tile_model import float32, tile_spans  # noqa: E402

efphost, plugin, work = sys.argv[1:4]
runner = sys.argv[4:5]


def run(*args):
    # Output goes through files, not pipes: the Wine server that a run may
    # start keeps its standard handles open for a while after the program ends.
    with open(f"{work}/.stdout", "w+b") as out, open(f"{work}/.stderr", "w+b") as err:
        code = subprocess.run([*runner, efphost, *args], stdout=out, stderr=err, timeout=300).returncode
        out.seek(0)
        err.seek(0)
        return code, out.read().decode("utf-8", "replace"), err.read().decode("utf-8", "replace")


# ---- BMP files and an independent model of the effect ----------------------

def stride(width):
    return (3 * width + 3) // 4 * 4


def bmp_bytes(width, height, pixels, bits=24, top_down=False):
    info = struct.pack("<IiiHHIIiiII", 40, width, -height if top_down else height, 1, bits, 0, len(pixels), 0, 0, 0, 0)
    return b"BM" + struct.pack("<IHHI", 14 + 40 + len(pixels), 0, 0, 54) + info + pixels


def random_pixels(width, height, seed):
    """Random pixels; the row padding is zero, as the host writes it."""
    rng = random.Random(seed)
    pad = bytes(stride(width) - 3 * width)
    return b"".join(bytes(rng.getrandbits(8) for _ in range(3 * width)) + pad for _ in range(height))


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def pixels_of(path):
    with open(path, "rb") as f:
        data = f.read()
    return data[struct.unpack_from("<I", data, 10)[0]:]


def expected_frame(a, b, width, height, progress, region):
    """The frame the host must write: A everywhere, the effect in the region.
    `region` is (left, top, w, h) in top-left image coordinates of a
    bottom-up bitmap; `progress` is the single-precision value passed."""
    left, top, w, h = region
    row0 = height - top - h  # memory order of bottom-up rows
    out = bytearray(a)
    s = stride(width)
    for y, spans in enumerate(tile_spans(w, h, float32(progress))):
        for x0, x1, from_b in spans:
            if from_b:
                at = (row0 + y) * s + 3 * left
                out[at + 3 * x0:at + 3 * x1] = b[at + 3 * x0:at + 3 * x1]
    return bytes(out)


# ---- info -------------------------------------------------------------------

def test_info():
    code, out, err = run("info", plugin)
    check(code == 0, "info exits 0", f"exit {code}, stderr {err!r}")
    lines = dict(line.split(None, 1) for line in out.splitlines() if " " in line.strip())
    check(lines.get("name") == "散磚", "info prints the name", repr(lines.get("name")))
    check(lines.get("title") == "馬賽克-散磚", "info prints the title", repr(lines.get("title")))
    check(lines.get("description") == "以畫格內隨機放置的磚形，用Vb 取代掉 Va。", "info prints the description",
          repr(lines.get("description")))
    check(lines.get("words") == "196=0 200=0 204=0 208=0 212=0 216=0 220=0 248=0 264=40", "info prints the words",
          repr(lines.get("words")))

    code, out, err = run("info", plugin, "--json")
    try:
        j = json.loads(out)
    except ValueError as e:
        j = {}
        check(False, "info --json prints JSON", str(e))
    check(code == 0 and j.get("name") == "散磚" and j.get("title") == "馬賽克-散磚" and j.get("result") == 1
          and j.get("codePage") == 950 and j.get("bytesWrittenPastTheRecord") == 0,
          "info --json fields", out)
    check(j.get("words") == {"196": 0, "200": 0, "204": 0, "208": 0, "212": 0, "216": 0, "220": 0, "248": 0,
                             "264": 40}, "info --json words", repr(j.get("words")))


# ---- render -----------------------------------------------------------------

def test_render():
    width, height = 47, 31
    a, b = random_pixels(width, height, 1), random_pixels(width, height, 2)
    write(f"{work}/a.bmp", bmp_bytes(width, height, a))
    write(f"{work}/b.bmp", bmp_bytes(width, height, b))

    for frames, region in ((5, None), (4, (3, 5, 33, 21))):
        out = f"{work}/out-{frames}"
        args = ["render", plugin, f"{work}/a.bmp", f"{work}/b.bmp", out, "--frames", str(frames)]
        if region:
            args += ["--region", ",".join(map(str, region))]
        code, stdout, stderr = run(*args)
        label = f"render {frames} frames" + (f" in region {region}" if region else "")
        check(code == 0, label + " exits 0", f"exit {code}, stderr {stderr!r}")
        names = sorted(os.listdir(out)) if os.path.isdir(out) else []
        check(names == [f"frame_{i:04d}.bmp" for i in range(frames)], label + ": one file per frame", repr(names))
        if len(names) != frames:
            continue
        for i in range(frames):
            progress = i / (frames - 1)
            got = pixels_of(f"{out}/{names[i]}")
            want = expected_frame(a, b, width, height, progress, region or (0, 0, width, height))
            check(got == want, f"{label}: frame {i} (progress {progress:.3f}) matches the model")
        if not region:
            check(pixels_of(f"{out}/{names[0]}") == a, label + ": first frame is A byte for byte")
            check(pixels_of(f"{out}/{names[-1]}") == b, label + ": last frame is B byte for byte")
        with open(f"{out}/{names[0]}", "rb") as f:
            head = f.read(54)
        check(head == bmp_bytes(width, height, a)[:54], label + ": frames are 24-bit BMPs like the input")

    # A folder of frames for each clip: frame i takes the i-th file, the last held.
    for clip, seeds in (("A", (11, 12)), ("B", (21, 22, 23))):
        os.makedirs(f"{work}/clip{clip}", exist_ok=True)
        for k, seed in enumerate(seeds):
            write(f"{work}/clip{clip}/{k:03d}.bmp", bmp_bytes(width, height, random_pixels(width, height, seed)))
    code, _, stderr = run("render", plugin, f"{work}/clipA", f"{work}/clipB", f"{work}/out-folders", "--frames", "4")
    check(code == 0, "render from folders exits 0", stderr)
    if code == 0:
        for i, (sa, sb) in enumerate(((11, 21), (12, 22), (12, 23), (12, 23))):
            want = expected_frame(random_pixels(width, height, sa), random_pixels(width, height, sb), width, height,
                                  i / 3, (0, 0, width, height))
            check(pixels_of(f"{work}/out-folders/frame_{i:04d}.bmp") == want, f"render from folders: frame {i}")


def test_errors():
    w, h = 20, 10
    write(f"{work}/small-a.bmp", bmp_bytes(w, h, random_pixels(w, h, 3)))
    write(f"{work}/small-b.bmp", bmp_bytes(w, h, random_pixels(w, h, 4)))
    write(f"{work}/other-size.bmp", bmp_bytes(w + 1, h, random_pixels(w + 1, h, 5)))
    write(f"{work}/32bit.bmp", bmp_bytes(w, h, bytes(4 * w * h), bits=32))
    write(f"{work}/not-a-plugin.EFP", b"this is not a DLL\n" * 64)
    write(f"{work}/a-file", b"")
    # Headers that declare more than the file holds, or more than a frame
    # may take, the pixels of the large ones left sparse.
    write(f"{work}/declares-20000.bmp", bmp_bytes(20000, 20000, b"")[:54])
    write(f"{work}/declares-6000x5000.bmp", bmp_bytes(6000, 5000, b"")[:54])
    with open(f"{work}/valid-12000.bmp", "wb") as f:
        f.write(bmp_bytes(12000, 12000, b"")[:54])
        f.truncate(54 + stride(12000) * 12000)
    a, b = f"{work}/small-a.bmp", f"{work}/small-b.bmp"
    no_export = "C:\\windows\\system32\\version.dll"  # a real DLL without the plug-in's exports
    cases = [
        ("missing plug-in", ["render", f"{work}/missing.EFP", a, b], 1, "missing.EFP: File not found. (error 2)"),
        ("file that is not a DLL", ["render", f"{work}/not-a-plugin.EFP", a, b], 1,
         "cannot load plug-in " + f"{work}/not-a-plugin.EFP: Bad EXE format for {work}/not-a-plugin.EFP. (error 193)"),
        ("DLL without feDLLApplyEffect", ["render", no_export, a, b], 1, "does not export feDLLApplyEffect"),
        ("DLL without feDLLGetEffInfo", ["info", no_export], 1, "does not export feDLLGetEffInfo"),
        ("32-bit BMP", ["render", plugin, f"{work}/32bit.bmp", b], 1, "not a 24-bit uncompressed BMP"),
        ("missing clip", ["render", plugin, a, f"{work}/missing.bmp"], 1, "cannot read"),
        ("header of 20000 x 20000 alone", ["render", plugin, f"{work}/declares-20000.bmp", b], 1, "image too large"),
        ("valid 12000 x 12000 BMP", ["render", plugin, a, f"{work}/valid-12000.bmp"], 1, "image too large"),
        ("header of 6000 x 5000 alone", ["render", plugin, a, f"{work}/declares-6000x5000.bmp"], 1,
         "file too short: a 6000 x 5000 image"),
        ("clips of different sizes", ["render", plugin, a, f"{work}/other-size.bmp"], 1, "differ in size"),
        ("region outside the frame", ["render", plugin, a, b, "--region", "5,0,16,10"], 1, "outside the 20x10 frame"),
        ("region of zero width", ["render", plugin, a, b, "--region", "0,0,0,10"], 1, "outside"),
        ("malformed region", ["render", plugin, a, b, "--region", "1,2,3"], 2, "--region takes"),
        ("one frame", ["render", plugin, a, b, "--frames", "1"], 2, "--frames takes"),
        ("--frames without its value", ["render", plugin, a, b, "--frames"], 2, "render: --frames needs a value"),
        ("--region without its value", ["render", plugin, a, b, "--region"], 2, "render: --region needs a value"),
        ("a region past 32 bits", ["render", plugin, a, b, "--region", "99999999999,0,1,1"], 2, "--region takes"),
        ("a region of five numbers", ["render", plugin, a, b, "--region", "0,0,1,1,1"], 2, "--region takes"),
        ("a region with a plus sign", ["render", plugin, a, b, "--region", "+1,0,1,1"], 2, "--region takes"),
        ("frames past 32 bits", ["render", plugin, a, b, "--frames", "4294967298"], 2, "--frames takes"),
        ("bench --size without its value", ["bench", plugin, "--size"], 2, "bench: --size needs a value"),
        ("missing arguments", ["render", plugin, a], 2, "needs PLUGIN A B OUTDIR"),
        ("unknown command", ["play", plugin], 2, "unknown command"),
    ]
    for name, args, status, message in cases:
        out = f"{work}/error-out"
        if args[0] == "render" and len(args) >= 4 and "needs PLUGIN" not in message:
            args = args[:4] + [out] + args[4:]
        code, stdout, stderr = run(*args)
        check(code == status and message in stderr, f"error: {name} exits {status} saying '{message}'",
              f"exit {code}, stderr {stderr!r}")
        check(not os.path.exists(out), f"error: {name} leaves no output")

    code, _, stderr = run("render", plugin, a, b, f"{work}/a-file/out")
    check(code == 1 and "cannot create the output folder" in stderr, "error: output folder that cannot be made",
          f"exit {code}, stderr {stderr!r}")
    check(not os.path.exists(f"{work}/a-file/out"), "error: output folder that cannot be made leaves nothing")


def test_bench():
    code, out, err = run("bench", plugin, "--size", "64x48", "--data", f"{work}/bench.tsv")
    rows = [line.split() for line in out.splitlines() if line.startswith("64x48 ")]
    cases = [(r[1] + (" " + r[2] if r[2] == "in" else ""), r[-8]) for r in rows]
    want = [(p, regime) for regime in ("hot", "cold") for p in ("0", "0.5", "0.5 in", "1")]
    check(code == 0 and cases == want, "bench prints a row per progress and cache regime", out + err)
    check(rows and all(float(r[-1]) > 0 and float(r[-2]) > 0 for r in rows), "bench prints positive ratios", out)
    try:
        with open(f"{work}/bench.tsv") as f:
            lines = f.read().splitlines()
    except OSError as e:
        lines = [str(e)]
    check(len(lines) == 9 and lines[0].startswith("size\tmegabytes") and lines[0].endswith("runs_ms"), "bench --data writes the table", repr(lines[:2]))
    # The table goes through the project's output writer: a name in any
    # script, and a folder refused by name.
    code, out, err = run("bench", plugin, "--size", "8x8", "--data", f"{work}/速度.tsv")
    check(code == 0 and os.path.getsize(f"{work}/速度.tsv") > 0, "bench --data takes a file name in Chinese", err)
    os.makedirs(f"{work}/a-folder.tsv", exist_ok=True)
    code, out, err = run("bench", plugin, "--size", "8x8", "--data", f"{work}/a-folder.tsv")
    check(code == 1 and "cannot write" in err and "a-folder.tsv" in err, "bench --data refuses a folder by name", err)


def main():
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    test_info()
    test_render()
    test_errors()
    test_bench()
    return summary()


if __name__ == "__main__":
    sys.exit(main())
