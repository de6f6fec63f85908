# SPDX-License-Identifier: MIT
"""dapple.so in GStreamer: the frei0r wrapper of gst-plugins-bad lists the
module as the element frei0r-mixer-dapple with its progress and reverse
properties, and a pipeline of two videotestsrc patterns mixed by it at
progress 0, 0.29, 0.5 and 1 (and reversed at 0.29 and 1), and with the
settings' properties (tiles across and down, seed, softness, as frei0r's
0..1 values, which the wrapper clamps to that range), gives, pixel for
pixel, what the independent model makes of the two patterns rendered
alone. The sizes are odd (neither side a multiple of 10) and small.

Usage: gstreamer_test.py FREI0R_DIR WORK_DIR
Prints one line per check and ends with 'N passed, N failed'.
"""
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "model"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from checks import check, summary  # noqa: E402
from tile_model import Settings, expected_picture_with  # noqa: E402

WIDTH, HEIGHT = 161, 97
CAPS = f"video/x-raw,format=RGBA,width={WIDTH},height={HEIGHT},framerate=25/1"
PATTERNS = ("smpte", "checkers-8")


def run(args, env):
    return subprocess.run(args, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)


def source(pattern):
    return ["videotestsrc", "num-buffers=1", f"pattern={pattern}", "!", CAPS]


def main():
    frei0r_dir, work = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    # A registry of its own, so that the module found is this one.
    env = dict(os.environ, FREI0R_PATH=frei0r_dir, GST_REGISTRY=f"{work}/registry.bin")

    r = run(["gst-inspect-1.0", "frei0r-mixer-dapple"], env)
    out = r.stdout.decode(errors="replace")
    check(r.returncode == 0, "gst-inspect-1.0 lists frei0r-mixer-dapple", out[-800:])
    check("progress" in out and "Position in the transition" in out, "it has the progress property", out[-800:])
    check("reverse" in out and "backwards" in out, "it has the reverse property", out[-800:])
    for name in ("across", "down", "seed", "softness"):
        check(name in out, f"it has the {name} property", out[-1500:])

    pictures = {}
    for pattern in PATTERNS:
        path = f"{work}/{pattern}.rgba"
        r = run(["gst-launch-1.0", "-q"] + source(pattern) + ["!", "filesink", f"location={path}"], env)
        ok = r.returncode == 0 and os.path.getsize(path) == WIDTH * HEIGHT * 4
        check(ok, f"videotestsrc renders the {pattern} pattern alone", r.stdout.decode(errors="replace")[-800:])
        if not ok:
            return summary()
        with open(path, "rb") as f:
            pictures[pattern] = f.read()
    a, b = pictures[PATTERNS[0]], pictures[PATTERNS[1]]

    # (progress, reverse): reversed, the tiles are those of 1 - progress.
    # (progress, reverse, settings): reversed, the tiles are those of 1 - progress.
    classic = Settings()
    cases = [("0", False, classic), ("0.29", False, classic), ("0.5", False, classic), ("1", False, classic),
             ("0.29", True, classic), ("1", True, classic),
             ("0.29", False, Settings(16, 9, 7, 0.0)), ("0.5", False, Settings(16, 9, 7, 0.3)),
             ("0.77", True, Settings(100, 100, 99999, 0.25)), ("0.4", False, Settings(1, 1, 0, 1.0))]
    for progress, reverse, settings in cases:
        path = f"{work}/mix-{progress}-{reverse}-{settings.across}x{settings.down}-{settings.softness}.rgba"
        props = [] if settings is classic else [
            f"across={settings.across / 100}", f"down={settings.down / 100}", f"seed={settings.seed / 100000}",
            f"softness={settings.softness}"]
        pipeline = (["gst-launch-1.0", "-q", "frei0r-mixer-dapple", "name=mix", f"progress={progress}",
                     f"reverse={'true' if reverse else 'false'}", *props, "!", "filesink", f"location={path}"] +
                    source(PATTERNS[0]) + ["!", "mix.sink_0"] + source(PATTERNS[1]) + ["!", "mix.sink_1"])
        r = run(pipeline, env)
        got = open(path, "rb").read() if os.path.exists(path) else b""
        shown = 1.0 - float(progress) if reverse else float(progress)
        want = expected_picture_with(a, b, WIDTH, HEIGHT, shown, settings, pixel_bytes=4)
        wrong = sum(got[i:i + 4] != want[i:i + 4] for i in range(0, len(want), 4)) if len(got) == len(want) else -1
        check(r.returncode == 0 and wrong == 0,
              f"the mix at progress {progress}{', reversed,' if reverse else ''} with {settings} (given as "
              f"{' '.join(props) or 'the defaults'}) matches the model pixel for pixel",
              f"exit {r.returncode}, {wrong} pixels differ, {r.stdout.decode(errors='replace')[-400:]}")

    shutil.rmtree(work, ignore_errors=True)
    return summary()


if __name__ == "__main__":
    sys.exit(main())
