# SPDX-License-Identifier: MIT
"""libmltdapple.dll in the real MLT framework for Windows, under 64-bit
Wine: MLT built from Debian's source package (build-framework.sh), twice,
once with the DLL names MinGW gives (libmlt-7.dll) and once with others
(mlt-7.dll), and the module installed in each as MLT for Windows finds
its modules: lib\\mlt\\ and share\\mlt\\dapple\\ beside the program.

In each: melt.exe lists the transition and its metadata and renders it;
render.exe puts it on a timeline (a tractor of two tracks) and writes the
frames the framework hands over, in RGB, RGBA, packed 4:2:2 and planar
4:2:0, which are compared byte for byte with the independent model, in the
cases the Linux melt test has: mixes of each format and size, reversed,
frames rendered by two threads at once, settings, soft tiles, progress at
positions between in and out, one-frame transitions and bad properties.
The second framework gives the same bytes as the first. And the module's
mlt_register, called from a program instead of the framework, finds the
framework among the process's modules (under either name), or, where there
is none, registers nothing and returns.

Usage: mlt_windows_test.py SOURCE_ROOT MODULE_DLL MODULE_YML WORK_DIR WINE_RUN...
Prints one line per check and ends with 'N passed, N failed'; exits 77
(skipped) when MLT's source cannot be fetched.
"""
import os
import random
import shutil
import subprocess
import sys

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, ".."))
# The Linux test's cases and model helpers (importing it puts the shared
# helpers on the path).
from mlt_test import BAD_PROPERTIES, SETTINGS_GRIDS, first_difference, settings_spans  # noqa: E402
from checks import SKIPPED, check, summary  # noqa: E402
from tile_model import Settings, expected_picture_with, tile_spans  # noqa: E402

# How each format's frames lie in memory, as MLT holds them: planes as
# (width divisor, height divisor, bytes a sample). Packed 4:2:2 is one
# plane of pixel pairs, each pair's four bytes from the tile of its first
# pixel.
FORMATS = {
    "rgb": [(1, 1, 3)],
    "rgba": [(1, 1, 4)],
    "yuv422": [(2, 1, 4)],
    "yuv420p": [(1, 1, 1), (2, 2, 1), (2, 2, 1)],
}


def frame_bytes(fmt, width, height):
    return sum((width // dx) * (height // dy) * n for dx, dy, n in FORMATS[fmt])


def expected_frame(a, b, fmt, width, height, rows):
    """The model's frame from the spans of each pixel row (top row first):
    each sample of each plane from the tile of the pixel it starts at."""
    out, at = bytearray(), 0
    for dx, dy, n in FORMATS[fmt]:
        pw, size = width // dx, (width // dx) * (height // dy) * n
        pa, pb = a[at:at + size], b[at:at + size]
        for y in range(height // dy):
            start = y * pw * n
            for x0, x1, from_b in rows[y * dy]:
                s0, s1 = -(-x0 // dx), -(-x1 // dx)
                if s1 > s0:
                    out += (pb if from_b else pa)[start + s0 * n:start + s1 * n]
        at += size
    return bytes(out)


def classic_rows(width, height, progress):
    return tile_spans(width, height, progress)[::-1]


class Install:
    """One MLT for Windows as it lies installed, with the module put in."""

    def __init__(self, name, folder, wine_run, module, yml, work):
        self.name, self.folder, self.wine_run, self.work = name, folder, wine_run, work
        os.makedirs(f"{folder}/lib/mlt", exist_ok=True)
        shutil.copy(module, f"{folder}/lib/mlt/libmltdapple.dll")
        data = f"{folder}/share/mlt/dapple"
        shutil.rmtree(data, ignore_errors=True)
        os.makedirs(data)
        shutil.copy(yml, f"{data}/transition_dapple.yml")
        # MLT for Windows reads its modules from beside the program alone:
        # a module folder named here must change nothing (an empty one).
        empty = f"{work}/no-modules"
        os.makedirs(empty, exist_ok=True)
        self.env = {k: v for k, v in os.environ.items() if not k.startswith("MLT_")}
        self.env["MLT_REPOSITORY"] = empty

    def run(self, program, args, what, timeout=600):
        run = subprocess.run([*self.wine_run, f"{self.folder}/{program}", *args], env=self.env,
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                             timeout=timeout)
        log = run.stdout.decode(errors="replace")
        check(run.returncode == 0, f"{self.name}: {what}: {program} exits 0", f"status {run.returncode}: {log[-1500:]}")
        return run.returncode == 0, log


class Clips:
    """Random clips of one size and format, as raw frames."""

    def __init__(self, work, name, fmt, width, height, count_a, count_b, seed):
        self.fmt, self.width, self.height = fmt, width, height
        self.dir = f"{work}/{name}"
        os.makedirs(self.dir, exist_ok=True)
        rng = random.Random(seed)
        size = frame_bytes(fmt, width, height)
        self.a = [rng.randbytes(size) for _ in range(count_a)]
        self.b = [rng.randbytes(size) for _ in range(count_b)]
        for clip, frames in (("a", self.a), ("b", self.b)):
            with open(f"{self.dir}/{clip}.raw", "wb") as f:
                f.write(b"".join(frames))
        self.outputs = 0

    def render(self, install, what, props=(), threads=1, **timeline):
        """The frames render.exe writes for this timeline, or [] when it failed."""
        self.outputs += 1
        out = f"{self.dir}/{install.name}-{self.outputs}.raw"
        args = [f"format={self.fmt}", f"size={self.width}x{self.height}", f"a={self.dir}/a.raw",
                f"b={self.dir}/b.raw", f"output={out}", f"threads={threads}",
                *(f"{k}={v}" for k, v in timeline.items()), *(f"set.{k}={v}" for k, v in props)]
        ok, _ = install.run("render.exe", args, what)
        if not ok:
            return []
        with open(out, "rb") as f:
            raw = f.read()
        size = frame_bytes(self.fmt, self.width, self.height)
        return [raw[i:i + size] for i in range(0, len(raw), size)]


class Cases:
    """Each case renders in every install; the first install's frames are
    compared with the model, the others' with the first's."""

    def __init__(self, installs):
        self.installs = installs

    def run(self, clips, what, want, props=(), threads=1, **timeline):
        first = None
        for install in self.installs:
            got = clips.render(install, what, props, threads, **timeline)
            label = f"{install.name}: {what}"
            if first is None:
                first = got
                wanted = [want(i) for i in range(len(timeline["positions"].split(",")))]
                check(len(got) == len(wanted), f"{label}: {len(wanted)} frames", f"got {len(got)}")
                bad = [f"frame {k}: {first_difference(g, w)}" for k, (g, w) in enumerate(zip(got, wanted)) if g != w]
                check(len(got) == len(wanted) and not bad, f"{label}: every byte of every frame matches the model",
                      "; ".join(bad[:3]))
            else:
                check(got == first and len(got) > 0, f"{label}: the same bytes as in {self.installs[0].name}")
        return first


def mix_case(cases, clips, mix, what, props=(), progress=None, rows=None, threads=1):
    """Clip A, then B over its last `mix` frames with the transition there,
    then the rest of B: every frame of the timeline."""
    before = len(clips.a) - mix
    total = len(clips.a) + len(clips.b) - mix

    def want(k):
        if k < before:
            return clips.a[k]
        if k >= len(clips.a):
            return clips.b[k - before]
        i = k - before
        p = (progress or (lambda i: i / (mix - 1)))(i)
        spans = (rows or classic_rows)(clips.width, clips.height, p)
        return expected_frame(clips.a[k], clips.b[i], clips.fmt, clips.width, clips.height, spans)

    return cases.run(clips, what, want, props, threads, b_start=before, **{"in": before, "out": len(clips.a) - 1},
                     positions=",".join(str(k) for k in range(total)))


def progress_case(cases, clips, length, positions, what, want_at, props=()):
    """The transition from 0 to length - 1 over both tracks, the frames at
    the given positions: each shows clip frame k = min(position, last)."""
    span = max(positions) + 1

    def want(i):
        pos = positions[i]
        return want_at(pos, clips.a[min(pos, len(clips.a) - 1)], clips.b[min(pos, len(clips.b) - 1)])

    return cases.run(clips, what, want, props, a_length=span, b_length=span, **{"in": 0, "out": length - 1},
                     positions=",".join(map(str, positions)))


def main():
    source_root, module, yml, work = (os.path.abspath(p) for p in sys.argv[1:5])
    wine_run = sys.argv[5:]
    os.makedirs(work, exist_ok=True)
    mlt_dir = f"{work}/mlt"
    build = subprocess.run(["bash", f"{here}/build-framework.sh", source_root, mlt_dir])
    if build.returncode == SKIPPED:
        return SKIPPED
    if not check(build.returncode == 0, "MLT for Windows builds from Debian's source package"):
        return summary()
    cases_dir = f"{work}/cases"
    shutil.rmtree(cases_dir, ignore_errors=True)
    os.makedirs(cases_dir)
    installs = [Install(name, f"{mlt_dir}/{name}", wine_run, module, yml, work) for name in ("app", "renamed")]
    # The framework's DLL under each name, and no file of the other name.
    for install, dll, other in zip(installs, ("libmlt-7.dll", "mlt-7.dll"), ("mlt-7.dll", "libmlt-7.dll")):
        names = os.listdir(install.folder)
        check(dll in names and other not in names, f"{install.name}: the framework is {dll}, and no {other}",
              " ".join(sorted(names)))

    # melt.exe: the transition listed, its metadata from share\mlt\dapple,
    # and rendered (-consumer null renders every frame and shows none).
    for install in installs:
        ok, log = install.run("melt.exe", ["-query", "transitions"], "melt -query transitions", timeout=120)
        check(ok and any(line.strip() == "- dapple" for line in log.splitlines()), f"{install.name}: melt lists dapple",
              log[-800:])
        ok, log = install.run("melt.exe", ["-query", "transition=dapple"], "melt -query transition=dapple", timeout=120)
        check("identifier: dapple" in log and "identifier: softness" in log and "title: Dapple" in log,
              f"{install.name}: melt shows the transition's metadata", log[-800:])
        for props in ((), ("across=7", "down=5", "seed=3", "softness=0.4", "reverse=1"), ("across=-5", "softness=nan")):
            install.run("melt.exe", ["-silent", "color:#ff0000", "out=24", "-track", "color:#0000ff", "out=24",
                                     "-transition", "dapple", "in=0", "out=24", "a_track=0", "b_track=1", *props,
                                     "-consumer", "null", "terminate_on_pause=1", "real_time=-2"],
                        f"melt renders dapple {' '.join(props) or 'as it is'}", timeout=120)

    # Called from a program, not from the framework: with no framework in
    # the process, the module registers nothing; with one, loaded under
    # either name, it finds that one among the process's modules.
    for args, want, what in (
            ([], "returned", "loaded where no framework is, mlt_register returns having registered nothing"),
            ([f"{mlt_dir}/app/libmlt-7.dll"], "registered dapple",
             "called from a program with libmlt-7.dll loaded, mlt_register finds it and registers dapple"),
            ([f"{mlt_dir}/renamed/mlt-7.dll"], "registered dapple",
             "called from a program with mlt-7.dll loaded, mlt_register finds it and registers dapple")):
        run = subprocess.run([*wine_run, f"{mlt_dir}/load_alone.exe", module, *args], stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120,
                             env={k: v for k, v in os.environ.items() if not k.startswith("MLT_")})
        out = run.stdout.decode(errors="replace")
        check(run.returncode == 0 and want in out, what, f"status {run.returncode}: {out[-500:]}")

    cases = Cases(installs)
    # Each format at a size whose tiles it takes as it is.
    sizes = [("odd", "rgb", 325, 245), ("odd-rgba", "rgba", 325, 245), ("pal", "yuv422", 720, 576),
             ("hd", "yuv422", 1920, 1080), ("hd420", "yuv420p", 1920, 1080)]
    clips = {}
    for name, fmt, w, h in sizes:
        mix = 21 if name.startswith("odd") else 11
        clips[name] = c = Clips(cases_dir, name, fmt, w, h, 3 + mix, mix + 2, seed=w * h + len(name))
        one = mix_case(cases, c, mix, f"{w}x{h} {fmt}")
        if name == "hd420":
            two = mix_case(cases, c, mix, f"{w}x{h} {fmt}, two threads at once", threads=2)
            check(two == one and one, "two threads at once give the same bytes as one")
        # Reversed: the tiles of 1 - p.
        mix_case(cases, c, mix, f"{w}x{h} {fmt} reversed", props=(("reverse", 1),),
                 progress=lambda i, mix=mix: 1 - i / (mix - 1))

    # Settings, where each format's tiles allow them: the Linux test's grids,
    # and one in RGBA.
    for name, across, down, seed in SETTINGS_GRIDS + [("odd-rgba", 7, 5, 3)]:
        c = clips[name]
        st = Settings(across, down, seed)
        mix_case(cases, c, len(c.b) - 2, f"{c.width}x{c.height} {c.fmt}, {st}",
                 props=(("across", across), ("down", down), ("seed", seed)),
                 rows=lambda w, h, p, st=st: settings_spans(w, h, p, st))

    c = clips["odd"]
    st = Settings(12, 9, 3, 0.4)
    progress_case(cases, c, 101, [10, 37, 64, 90], f"soft tiles, {st}",
                  lambda pos, a, b: expected_picture_with(a, b, c.width, c.height, pos / 100, st, 3),
                  (("across", 12), ("down", 9), ("seed", 3), ("softness", 0.4)))
    c4 = clips["odd-rgba"]
    progress_case(cases, c4, 101, [10, 37, 64, 90], f"soft tiles in RGBA, {st}",
                  lambda pos, a, b: expected_picture_with(a, b, c4.width, c4.height, pos / 100, st, 4),
                  (("across", 12), ("down", 9), ("seed", 3), ("softness", 0.4)))

    # The shared progress values, reached as positions between in and out:
    # thousandths of a transition 1001 frames long.
    progress_case(cases, c, 1001, [0, 5, 10, 250, 290, 370, 500, 750, 910, 999, 1000], "positions 0 to 1000 of 1001",
                  lambda pos, a, b: expected_frame(a, b, c.fmt, c.width, c.height,
                                                   classic_rows(c.width, c.height, pos / 1000)))
    # A transition one frame long shows all of B; reversed, all of A.
    progress_case(cases, c, 1, [0], "one-frame transition, all B", lambda pos, a, b: b)
    progress_case(cases, c, 1, [0], "one-frame transition reversed, all A", lambda pos, a, b: a, (("reverse", 1),))

    # Bad properties, the Linux test's, each at position 37 of 101: clamped
    # or taken as their defaults, never a crash.
    for key, value, st, p in BAD_PROPERTIES:
        progress_case(cases, c, 101, [37], f"{key}={value!r} shows {st} at progress {p}",
                      lambda pos, a, b, st=st, p=p: expected_picture_with(a, b, c.width, c.height, p, st, 3),
                      ((key, value),))
    return summary()


if __name__ == "__main__":
    sys.exit(main())
