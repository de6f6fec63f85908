# SPDX-License-Identifier: MIT
"""The MLT module in the real engine: melt runs the dapple transition
between two lossless clips, and every pixel of every frame is compared with
the independent model, in the format the frames travel in (RGB, packed
4:2:2, planar 4:2:0), byte for byte as the clips hold them.

melt looks for modules in one folder: the test makes one of the system's
modules and the one built, and the same for MLT's data folder.

Usage: mlt_test.py MODULE_DIR SYSTEM_MODULES SYSTEM_DATA WORK_DIR
       mlt_test.py - WORK_DIR   (the module as installed in the system's MLT)
Prints one line per check and ends with 'N passed, N failed'.
"""
import math
import os
import random
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "frei0r"))
import mlt_clips  # noqa: E402  (also puts the shared helpers on the path)
from checks import check, summary  # noqa: E402
from tile_model import (Settings, expected_picture_with, float32_bits, level_of, ranks_of, spans_of,  # noqa: E402
                        tile_spans, tiles_of_side)

FFMPEG = mlt_clips.FFMPEG

# How each format's frames lie in a raw file: planes as (width divisor,
# height divisor, bytes a sample), and the clip's and the output's pixel
# format for ffmpeg, and MLT's name for it.
FORMATS = {
    "rgb": dict(planes=[(1, 1, 3)], clip="bgr0", raw="rgb24", mlt="rgb"),
    "rgba": dict(planes=[(1, 1, 4)], clip="bgr0", raw="rgba", mlt="rgba"),
    "yuv422": dict(planes=[(1, 1, 1), (2, 1, 1), (2, 1, 1)], clip="yuv422p", raw="yuv422p", mlt="yuv422"),
    "yuv420p": dict(planes=[(1, 1, 1), (2, 2, 1), (2, 2, 1)], clip="yuv420p", raw="yuv420p", mlt="yuv420p"),
}
def frame_bytes(fmt, width, height):
    return sum((width // dx) * (height // dy) * n for dx, dy, n in FORMATS[fmt]["planes"])


def planes_of(frame, fmt, width, height):
    out, at = [], 0
    for dx, dy, n in FORMATS[fmt]["planes"]:
        size = (width // dx) * (height // dy) * n
        out.append((frame[at:at + size], dx, dy, n))
        at += size
    return out


def carried_planes(fmt):
    """How many of a format's planes melt's raw output carries as the
    transition left them: MLT 7.12 writes a 4:2:0 frame's V plane from the
    wrong place (a clip alone comes out with it moved, and the transition's
    tiles with it), so there Y and U are compared."""
    version = subprocess.run(["melt", "--version"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT).stdout
    if fmt == "yuv420p" and b"melt 7.12." in version:
        return 2
    return len(FORMATS[fmt]["planes"])


def compared(frame, fmt, width, height, count):
    return b"".join(p for p, _, _, _ in planes_of(frame, fmt, width, height)[:count])


def expected_frame(a, b, fmt, width, height, progress, spans_of_rows=None):
    """The model's frame: the pixels' tiles from the model's spans (top row
    first), and each subsampled chroma sample from the pixel it starts at."""
    rows = (spans_of_rows or (lambda: tile_spans(width, height, progress)[::-1]))()
    out = bytearray()
    for (pa, dx, dy, n), (pb, _, _, _) in zip(planes_of(a, fmt, width, height), planes_of(b, fmt, width, height)):
        pw = width // dx
        for y in range(height // dy):
            start = y * pw * n
            for x0, x1, from_b in rows[y * dy]:
                s0, s1 = -(-x0 // dx), -(-x1 // dx)
                if s1 > s0:
                    out += (pb if from_b else pa)[start + s0 * n:start + s1 * n]
    return bytes(out)


def settings_spans(width, height, progress, settings):
    """The model's spans of hard tiles with settings, top row first (tile
    row 0 is the bottom row)."""
    n = settings.across * settings.down
    ranks = ranks_of(settings)
    bits = float32_bits(progress)
    level = 0 if bits & 0x7FFFFFFF == 0 else n if bits == 0x3F800000 else level_of(progress, n)
    columns = tiles_of_side(width, settings.across, settings.classic_grid())
    rows = tiles_of_side(height, settings.down, settings.classic_grid())
    by_band = {}
    out = []
    for t in range(height):
        band = rows[height - 1 - t]
        if band not in by_band:
            by_band[band] = spans_of([ranks[band * settings.across + c] <= level for c in columns])
        out.append(by_band[band])
    return out


# The settings' grids each format's tiles allow, on the clips of those
# names: grids whose edges are even for 4:2:2 and 4:2:0, any grid in RGB.
# (The Windows test takes these cases too.)
SETTINGS_GRIDS = [("pal", 8, 6, 42), ("hd420", 16, 9, 7), ("odd", 13, 7, 99999), ("odd", 10, 10, 5)]

# Bad properties are clamped or taken as their defaults, never a crash:
# each with the settings and progress it must show at position 37 of 101.
BAD_PROPERTIES = [("reverse", "yes please", Settings(), 0.37), ("reverse", "-7", Settings(), 0.63),
                  ("reverse", "", Settings(), 0.37), ("across", "-5", Settings(1, 10), 0.37),
                  ("across", "", Settings(1, 10), 0.37), ("down", "100000", Settings(10, 100), 0.37),
                  ("seed", "-1", Settings(), 0.37), ("seed", "123456", Settings(seed=99999), 0.37),
                  ("softness", "nan", Settings(), 0.37), ("softness", "-3", Settings(), 0.37),
                  ("softness", "7", Settings(softness=1.0), 0.37), ("softness", "inf", Settings(softness=1.0), 0.37),
                  # Whole numbers of any length are the nearest end of their
                  # range, never wrapped to 32 or 64 bits; fractions and
                  # exponents are read as the numbers they write, cut to
                  # their whole part.
                  ("across", "4294967306", Settings(100, 10), 0.37),
                  ("down", "99999999999999999999", Settings(10, 100), 0.37),
                  ("across", "-99999999999999999999", Settings(1, 10), 0.37), ("across", "1e3", Settings(100, 10), 0.37),
                  ("down", "1.5e1", Settings(10, 15), 0.37), ("across", "12.7", Settings(12, 10), 0.37),
                  ("seed", "4294967296", Settings(seed=99999), 0.37), ("seed", "7e0", Settings(seed=7), 0.37),
                  ("across", "inf", Settings(100, 10), 0.37), ("across", "nan", Settings(), 0.37),
                  ("reverse", "4294967296", Settings(), 0.63), ("reverse", "0.5", Settings(), 0.37)]


def first_difference(got, want):
    for i in range(min(len(got), len(want))):
        if got[i] != want[i]:
            return f"byte {i}: expected {want[i]}, got {got[i]}"
    return f"lengths {len(want)} and {len(got)}"


class Melt:
    def __init__(self, module_dir, system_modules, system_data, work):
        self.work = work
        self.env = (dict(os.environ) if module_dir is None
                    else mlt_clips.module_env(module_dir, system_modules, system_data, work))

    def run(self, args, what):
        run = subprocess.run(["melt", "-silent", *args], env=self.env, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, timeout=600)
        log = run.stdout.decode(errors="replace")
        check(run.returncode == 0, f"{what}: melt exits 0", log[-2000:])
        return run.returncode == 0, log


class Clips:
    """Random lossless clips of one size and format, and a profile."""

    def __init__(self, melt, name, fmt, width, height, count_a, count_b, seed):
        self.fmt, self.width, self.height = fmt, width, height
        self.dir = f"{melt.work}/{name}"
        os.makedirs(self.dir)
        rng = random.Random(seed)
        size = frame_bytes(fmt, width, height)
        self.a = [rng.randbytes(size) for _ in range(count_a)]
        self.b = [rng.randbytes(size) for _ in range(count_b)]
        info = FORMATS[fmt]
        for clip, frames in (("a", self.a), ("b", self.b)):
            subprocess.run([*FFMPEG, "-f", "rawvideo", "-pix_fmt", info["raw"], "-s", f"{width}x{height}",
                            "-r", "25", "-i", "-", "-c:v", "ffv1", "-pix_fmt", info["clip"],
                            "-colorspace", "bt709", "-color_range", "tv", f"{self.dir}/{clip}.mkv"],
                           input=b"".join(frames), check=True)
        mlt_clips.write_profile(f"{self.dir}/profile", width, height)
        # What the transition receives is each clip as MLT's producer hands
        # it on, which for YUV need not be the bytes written (MLT 7.12 moves
        # a 4:2:0 clip's V plane; 7.30 converts a 4:2:2 clip's colours):
        # each clip rendered alone through the same consumer.
        for clip in ("a", "b"):
            out = f"{self.dir}/{clip}-alone.raw"
            ok, _ = melt.run(["-profile", f"{self.dir}/profile", f"{self.dir}/{clip}.mkv", *self.consumer(out)],
                             f"{name}: clip {clip.upper()} alone")
            frames = getattr(self, clip)
            got = self.read(out) if ok else []
            if check(len(got) == len(frames), f"{name}: clip {clip.upper()} alone, {len(frames)} frames", str(len(got))):
                if got != frames:
                    print(f"note  {name}: MLT hands clip {clip.upper()} on changed: the model takes it as MLT does")
                setattr(self, clip, got)

    def consumer(self, out, *extra):
        info = FORMATS[self.fmt]
        return ["-consumer", f"avformat:{out}", "f=rawvideo", "vcodec=rawvideo", f"pix_fmt={info['raw']}",
                f"mlt_image_format={info['mlt']}", *extra]

    def read(self, path):
        with open(path, "rb") as f:
            raw = f.read()
        size = frame_bytes(self.fmt, self.width, self.height)
        return [raw[i:i + size] for i in range(0, len(raw), size)]


def mix_case(melt, clips, mix, what, props=(), model_progress=None, spans=None, consumer_extra=()):
    """melt A B -mix N -mixer dapple: A alone, the mix, then B alone, each
    frame against the model. Gives the raw output's bytes."""
    out = f"{clips.dir}/mix-{len(os.listdir(clips.dir))}.raw"
    args = ["-profile", f"{clips.dir}/profile", f"{clips.dir}/a.mkv", f"{clips.dir}/b.mkv",
            "-mix", str(mix), "-mixer", "dapple", *props, *clips.consumer(out, *consumer_extra)]
    ok, _ = melt.run(args, what)
    got = clips.read(out) if ok else []
    before = len(clips.a) - mix
    total = len(clips.a) + len(clips.b) - mix
    check(len(got) == total, f"{what}: {total} frames", f"got {len(got)}")
    bad = []
    carried = carried_planes(clips.fmt)
    if carried < len(FORMATS[clips.fmt]["planes"]):
        print(f"note  {what}: this MLT carries {carried} of the frame's planes unchanged; those are compared")
    for k, frame in enumerate(got[:total]):
        if k < before:
            want = clips.a[k]
        elif k < len(clips.a):
            i = k - before
            p = (model_progress or (lambda i: i / (mix - 1)))(i)
            want = expected_frame(clips.a[k], clips.b[i], clips.fmt, clips.width, clips.height, p,
                                  spans and (lambda p=p: spans(p)))
        else:
            want = clips.b[k - before]
        frame, want = (compared(f, clips.fmt, clips.width, clips.height, carried) for f in (frame, want))
        if frame != want:
            bad.append(f"frame {k}: {first_difference(frame, want)}")
    check(len(got) == total and not bad, f"{what}: every pixel of every frame matches the model", "; ".join(bad[:3]))
    return open(out, "rb").read() if ok else b""


def progress_case(melt, clips, length, positions, what, props=()):
    """The transition from 0 to length - 1 on a tractor, rendered only at
    the given positions: each frame shows the progress position / (length - 1).
    For each position, a tractor of its own whose clips start with a blank,
    so that the frame shown at the position is clip frame k (k = the
    position's index, as far as the clips and the blank allow). Gives the
    frames and each one's k."""
    properties = "".join(f'<property name="{k}">{v}</property>' for k, v in props)
    tractors, entries, frames = [], [], []
    for i, pos in enumerate(positions):
        k = min(i, pos, len(clips.a) - 1, len(clips.b) - 1)
        blank = f'<blank length="{pos - k}"/>' if pos > k else ""
        tractors.append(f"""
  <playlist id="ta{i}">{blank}<entry producer="a" in="0" out="{len(clips.a) - 1}"/></playlist>
  <playlist id="tb{i}">{blank}<entry producer="b" in="0" out="{len(clips.b) - 1}"/></playlist>
  <tractor id="mix{i}">
    <multitrack><track producer="ta{i}"/><track producer="tb{i}"/></multitrack>
    <transition in="0" out="{length - 1}"><property name="mlt_service">dapple</property>
      <property name="a_track">0</property><property name="b_track">1</property>{properties}</transition>
  </tractor>""")
        entries.append(f'<entry producer="mix{i}" in="{pos}" out="{pos}"/>')
        frames.append(k)
    xml = f"""<?xml version="1.0"?>
<mlt>
  <producer id="a"><property name="resource">{clips.dir}/a.mkv</property></producer>
  <producer id="b"><property name="resource">{clips.dir}/b.mkv</property></producer>{"".join(tractors)}
  <playlist id="main">{"".join(entries)}</playlist>
</mlt>
"""
    path = f"{clips.dir}/progress-{len(os.listdir(clips.dir))}.mlt"
    with open(path, "w") as f:
        f.write(xml)
    out = path + ".raw"
    ok, _ = melt.run(["-profile", f"{clips.dir}/profile", f"xml:{path}", *clips.consumer(out)], what)
    got = clips.read(out) if ok else []
    check(len(got) == len(positions), f"{what}: {len(positions)} frames", f"got {len(got)}")
    return got, frames


def main():
    if sys.argv[1] == "-":
        module_dir = system_modules = system_data = None
        work = os.path.abspath(sys.argv[2])
    else:
        module_dir, system_modules, system_data, work = (os.path.abspath(p) for p in sys.argv[1:5])
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    melt = Melt(module_dir, system_modules, system_data, work)

    run = subprocess.run(["melt", "-query", "transition=dapple"], env=melt.env, stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL, timeout=60)
    meta = run.stdout.decode(errors="replace")
    check("identifier: dapple" in meta and "identifier: softness" in meta,
          "melt -query lists the transition's metadata", meta[-500:])

    # Each format at a size whose tiles it takes as it is.
    sizes = [("odd", "rgb", 325, 245), ("pal", "yuv422", 720, 576), ("hd", "yuv422", 1920, 1080),
             ("hd420", "yuv420p", 1920, 1080)]
    clips = {}
    for name, fmt, w, h in sizes:
        mix = 21 if name == "odd" else 11
        clips[name] = c = Clips(melt, name, fmt, w, h, 3 + mix, mix + 2, seed=w * h)
        hd_bytes = mix_case(melt, c, mix, f"{w}x{h} {fmt}")
        if name == "hd420":
            parallel = mix_case(melt, c, mix, f"{w}x{h} {fmt}, real_time=-2", consumer_extra=("real_time=-2",))
            check(parallel == hd_bytes and len(parallel) > 0, "real_time=-2 gives the same bytes as real_time=1")
        # Reversed: the tiles of 1 - p.
        mix_case(melt, c, mix, f"{w}x{h} {fmt} reversed", props=("reverse=1",),
                 model_progress=lambda i, mix=mix: 1 - i / (mix - 1))

    # Settings, where each format's tiles allow them.
    for name, across, down, seed in SETTINGS_GRIDS:
        c = clips[name]
        mix = len(c.b) - 2
        st = Settings(across, down, seed)
        mix_case(melt, c, mix, f"{c.width}x{c.height} {c.fmt}, {st}",
                 props=(f"across={across}", f"down={down}", f"seed={seed}"),
                 spans=lambda p, c=c, st=st: settings_spans(c.width, c.height, p, st))
    c = clips["odd"]
    st = Settings(12, 9, 3, 0.4)
    got, ks = progress_case(melt, c, 101, [10, 37, 64, 90], f"soft tiles, {st}",
                            (("across", 12), ("down", 9), ("seed", 3), ("softness", 0.4)))
    for frame, k, pos in zip(got, ks, [10, 37, 64, 90]):
        want = expected_picture_with(c.a[k], c.b[k], c.width, c.height, pos / 100, st, 3)
        check(frame == want, f"soft tiles at progress {pos / 100} match the model",
              first_difference(frame, want) if frame != want else "")

    # The shared progress values, reached as positions between in and out:
    # thousandths of a transition 1001 frames long.
    c = clips["odd"]
    positions = [0, 5, 10, 250, 290, 370, 500, 750, 910, 999, 1000]
    got, ks = progress_case(melt, c, 1001, positions, "positions 0 to 1000 of 1001")
    for frame, k, pos in zip(got, ks, positions):
        p = pos / 1000
        want = expected_frame(c.a[k], c.b[k], c.fmt, c.width, c.height, p)
        check(frame == want, f"position {pos} of 1001 shows progress {p}",
              first_difference(frame, want) if frame != want else "")
    # A transition one frame long shows all of B; reversed, all of A.
    for props, want_b, what in (((), True, "all B"), ((("reverse", 1),), False, "all A, reversed")):
        got, _ = progress_case(melt, c, 1, [0], f"one-frame transition, {what}", props)
        check(got[:1] == [c.b[0] if want_b else c.a[0]], f"a one-frame transition shows {what}")

    # Bad properties, each at position 37 of 101.
    for key, value, st, p in BAD_PROPERTIES:
        got, ks = progress_case(melt, c, 101, [37], f"{key}={value!r}", ((key, value),))
        want = expected_picture_with(c.a[ks[0]], c.b[ks[0]], c.width, c.height, p, st, 3)
        check(got[:1] == [want], f"{key}={value!r} shows {st} at progress {p}",
              first_difference(got[0], want) if got[:1] != [want] and got else "")
    return summary()


if __name__ == "__main__":
    sys.exit(main())
