# SPDX-License-Identifier: MIT
"""dapple.so in the real engine: melt renders a transition through
frei0r.dapple from two lossless RGB clips into a lossless RGB sequence, and
every pixel of every frame, before, during and after the mix, is compared
with the independent model.

Then the same clips again with settings (16 x 9 tiles, seed 7, hard and
soft; 100 x 100 tiles), each given as frei0r's 0..1 values on melt's
command line.

With --crosscheck, the same A and B frames at the same progress values also
go through DAPPLE.EFP (efphost under Wine, bottom-up BMPs), and the two
modules' pictures must be equal pixel for pixel.

Usage: melt_test.py FREI0R_DIR WORK_DIR [--crosscheck RUNNER EFPHOST_EXE PLUGIN]
FREI0R_DIR "-" leaves FREI0R_PATH unset: melt finds the module where it
looks by itself (an installed one).
Prints one line per check and ends with 'N passed, N failed'.
"""
import os
import random
import shutil
import struct
import subprocess
import sys

import mlt_clips  # also puts the shared helpers on the path
from checks import check, summary  # noqa: E402
from tile_model import Settings, expected_picture, expected_picture_with  # noqa: E402

# An odd size, as MLT passes for odd profiles: neither side a multiple of 10.
WIDTH, HEIGHT = 325, 245
FRAME = WIDTH * HEIGHT * 3
BEFORE, MIX, AFTER = 6, 21, 6  # frames of A alone, of the mix, of B alone


def melt_command(profile, a, b, out, settings=()):
    """A on track 0, B on track 1 starting with the mix; the transition spans
    the mix with its progress keyframed from 0 on its first frame to 1 on its
    last. The consumer stays in RGB, so that no YUV conversion touches a pixel."""
    first, last = BEFORE, BEFORE + MIX - 1
    return ["melt", "-silent", "-profile", profile,
            a, f"out={last}",
            "-track", "-blank", str(first - 1), b, f"out={MIX + AFTER - 1}",
            "-transition", "frei0r.dapple", f"in={first}", f"out={last}", "a_track=0", "b_track=1",
            "progress=0=0;-1=1", *settings,
            "-consumer", f"avformat:{out}/%04d.png", "vcodec=png", "pix_fmt=rgb24", "mlt_image_format=rgb"]


def bmp(frame):
    """A bottom-up 24-bit BMP of a top-down RGB frame."""
    stride = (3 * WIDTH + 3) // 4 * 4
    pad = bytes(stride - 3 * WIDTH)
    rows = []
    for t in reversed(range(HEIGHT)):
        row = frame[t * 3 * WIDTH:(t + 1) * 3 * WIDTH]
        bgr = bytearray(row)
        bgr[0::3], bgr[2::3] = row[2::3], row[0::3]
        rows.append(bytes(bgr) + pad)
    pixels = b"".join(rows)
    info = struct.pack("<IiiHHIIiiII", 40, WIDTH, HEIGHT, 1, 24, 0, len(pixels), 0, 0, 0, 0)
    return b"BM" + struct.pack("<IHHI", 54 + len(pixels), 0, 0, 54) + info + pixels


def rgb_of_bmp(data):
    """The top-down RGB frame of a bottom-up 24-bit BMP."""
    stride = (3 * WIDTH + 3) // 4 * 4
    pixels = data[struct.unpack_from("<I", data, 10)[0]:]
    rows = []
    for t in range(HEIGHT):
        row = pixels[(HEIGHT - 1 - t) * stride:(HEIGHT - 1 - t) * stride + 3 * WIDTH]
        rgb = bytearray(row)
        rgb[0::3], rgb[2::3] = row[2::3], row[0::3]
        rows.append(bytes(rgb))
    return b"".join(rows)


def first_difference(got, want):
    for i in range(min(len(got), len(want))):
        if got[i] != want[i]:
            return f"pixel ({i // 3 % WIDTH}, {i // 3 // WIDTH}), channel {i % 3}: expected {want[i]}, got {got[i]}"
    return f"lengths {len(want)} and {len(got)}"


def main():
    frei0r_dir, work = sys.argv[1], sys.argv[2]
    crosscheck = sys.argv[4:7] if sys.argv[3:4] == ["--crosscheck"] else None
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(f"{work}/melt")
    rng = random.Random(20261223)
    a = [rng.randbytes(FRAME) for _ in range(BEFORE + MIX)]
    b = [rng.randbytes(FRAME) for _ in range(MIX + AFTER)]
    mlt_clips.write_clip(f"{work}/a.mkv", a, WIDTH, HEIGHT)
    mlt_clips.write_clip(f"{work}/b.mkv", b, WIDTH, HEIGHT)
    mlt_clips.write_profile(f"{work}/profile", WIDTH, HEIGHT)

    command = melt_command(f"{work}/profile", f"{work}/a.mkv", f"{work}/b.mkv", f"{work}/melt")
    env = dict(os.environ)
    env.pop("FREI0R_PATH", None)
    if frei0r_dir != "-":
        env["FREI0R_PATH"] = frei0r_dir
    run = subprocess.run(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=300)
    check(run.returncode == 0, "melt exits 0", run.stdout.decode(errors="replace")[-2000:])
    got = mlt_clips.read_frames(f"{work}/melt/%04d.png", WIDTH, HEIGHT) if run.returncode == 0 else []
    check(len(got) == BEFORE + MIX + AFTER, f"melt writes {BEFORE + MIX + AFTER} frames", f"got {len(got)}")

    mix_progress = [i / (MIX - 1) for i in range(MIX)]
    for k, frame in enumerate(got):
        if k < BEFORE:
            want, what = a[k], "A alone"
        elif k < BEFORE + MIX:
            i = k - BEFORE
            want = expected_picture(a[k], b[i], WIDTH, HEIGHT, mix_progress[i])
            what = f"mix at progress {i}/{MIX - 1}"
        else:
            want, what = b[k - BEFORE], "B alone"
        check(frame == want, f"frame {k} ({what}) matches the model",
              first_difference(frame, want) if frame != want else "")
    if len(got) == BEFORE + MIX + AFTER:
        check(got[BEFORE] == a[BEFORE], "the mix starts all A")
        check(got[BEFORE + MIX - 1] == b[MIX - 1], "the mix ends all B")

    # The settings as frei0r's 0..1 values: across=0.16 is 16 tiles.
    for settings in (Settings(16, 9, 7, 0.0), Settings(16, 9, 7, 0.3), Settings(100, 100, 99999, 0.0)):
        out = f"{work}/melt-{settings.across}x{settings.down}-{settings.softness}"
        os.makedirs(out)
        args = [f"across={settings.across / 100}", f"down={settings.down / 100}",
                f"seed={settings.seed / 100000}", f"softness={settings.softness}"]
        r = subprocess.run(melt_command(f"{work}/profile", f"{work}/a.mkv", f"{work}/b.mkv", out, args), env=env,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=300)
        frames = mlt_clips.read_frames(f"{out}/%04d.png", WIDTH, HEIGHT) if r.returncode == 0 else []
        check(r.returncode == 0 and len(frames) == BEFORE + MIX + AFTER,
              f"melt renders with {' '.join(args)}", r.stdout.decode(errors="replace")[-2000:])
        wrong = []
        for i in range(MIX if len(frames) == BEFORE + MIX + AFTER else 0):
            want = expected_picture_with(a[BEFORE + i], b[i], WIDTH, HEIGHT, mix_progress[i], settings, pixel_bytes=3)
            if frames[BEFORE + i] != want:
                wrong.append(f"{i}: {first_difference(frames[BEFORE + i], want)}")
        check(frames and not wrong, f"every mix frame with {settings} matches the model", "; ".join(wrong[:3]))

    if crosscheck and len(got) == BEFORE + MIX + AFTER:
        runner, efphost, plugin = crosscheck
        for clip, frames in (("a", a[BEFORE:]), ("b", b[:MIX])):
            os.makedirs(f"{work}/{clip}-bmp")
            for i, frame in enumerate(frames):
                with open(f"{work}/{clip}-bmp/{i:04d}.bmp", "wb") as f:
                    f.write(bmp(frame))
        # efphost renders frame i at progress i / (MIX - 1), as the keyframes do.
        with open(f"{work}/efphost.log", "w+b") as log:
            code = subprocess.run([runner, efphost, "render", plugin, f"{work}/a-bmp", f"{work}/b-bmp",
                                   f"{work}/efp", "--frames", str(MIX)], stdout=log, stderr=log,
                                  timeout=300).returncode
            log.seek(0)
            check(code == 0, "efphost renders the same mix through DAPPLE.EFP", log.read().decode(errors="replace"))
        for i in range(MIX if code == 0 else 0):
            with open(f"{work}/efp/frame_{i:04d}.bmp", "rb") as f:
                efp = rgb_of_bmp(f.read())
            check(efp == got[BEFORE + i], f"mix frame {i}: DAPPLE.EFP and dapple.so give the same picture",
                  first_difference(efp, got[BEFORE + i]) if efp != got[BEFORE + i] else "")

    shutil.rmtree(work, ignore_errors=True)
    return summary()


if __name__ == "__main__":
    sys.exit(main())
