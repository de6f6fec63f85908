# SPDX-License-Identifier: MIT
"""The FFmpeg route: dapple-ffmpeg and the README's command (taken from the
README itself), run by the FFmpeg installed, on lossless clips. Every frame
of every output is decoded and compared with the model: A before the
transition, on frame i of its n frames exactly the model's picture at
progress i / (n - 1) (each tile wholly A or wholly B, B where the model
says), then the rest of B. Also the script's errors (exit 2, nothing
written), a failing FFmpeg (exit 1) and signals (128 + n), each leaving OUT
as it was.

Usage: ffmpeg_test.py script|readme|errors DAPPLE_LUMA REPO WORK_DIR
Prints one line per check and ends with 'N passed, N failed'; exits 77
when ffmpeg is not installed.
"""
import os
import re
import shutil
import signal
import subprocess
import sys
import time

_here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(_here, ".."))
sys.path.insert(0, os.path.join(_here, "..", "model"))
from checks import check, summary  # noqa: E402
from tile_model import Settings, expected_picture, expected_picture_with, level_of, ranks_of, tiles_of_side  # noqa: E402

FFMPEG = ["ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y"]


def run(args, timeout=600, **kw):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout, **kw)


def rate_value(rate):
    num, _, den = rate.partition("/")
    return int(num) / int(den or 1)


def make_clip(path, width, height, rate, seconds, source="testsrc2", audio=None, pix_fmt="yuv444p", still=False):
    """A lossless clip (FFV1, FLAC) of a moving test source, or one PNG. (Not
    4:2:0, which has no odd width.)"""
    # (testsrc2 rounds an odd width down: the picture is cut to it instead.)
    video = f"{source}=s={width + width % 2}x{height + height % 2}:r={rate},format=rgb24,crop={width}:{height}:0:0"
    args = [*FFMPEG, "-f", "lavfi", "-i", video]
    if still:
        args += ["-frames:v", "1", path]
    else:
        if audio:
            args += ["-f", "lavfi", "-i", f"sine=f={audio}:sample_rate=48000"]
        args += ["-t", str(seconds), "-c:v", "ffv1", "-pix_fmt", pix_fmt]
        if audio:
            args += ["-c:a", "flac"]
        args.append(path)
    subprocess.run(args, check=True)


def frames(args, frame_bytes, pix_fmt):
    """Decodes to packed RGB (8 or 16 bits), one frame at a time."""
    # (Its messages are not shown: a reference left unread ends in a broken pipe.)
    p = subprocess.Popen(["ffmpeg", "-v", "error", "-nostdin", *args, "-f", "rawvideo", "-pix_fmt", pix_fmt, "-"],
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    try:
        while True:
            b = p.stdout.read(frame_bytes)
            if len(b) < frame_bytes:
                break
            yield b
    finally:  # also when the caller stops reading
        p.kill()
        p.stdout.close()
        p.wait()


def tile_count(out, a, b, width, height, pixel_bytes, settings):
    """How many tiles of `out` are wholly B (and not wholly A), and how many
    are neither wholly A nor wholly B."""
    classic = settings.classic_grid()
    columns = tiles_of_side(width, settings.across, classic)
    rows = tiles_of_side(height, settings.down, classic)
    spans = {}
    for x, c in enumerate(columns):
        spans.setdefault(c, [x, x])[1] = x + 1
    n_b = split = 0
    for tile_row in range(settings.down):
        ys = [height - 1 - y for y in range(height) if rows[y] == tile_row]  # tile row 0 at the bottom
        for c in range(settings.across):
            x0, x1 = (v * pixel_bytes for v in spans[c])
            parts = [(t * width * pixel_bytes + x0, t * width * pixel_bytes + x1) for t in ys]
            is_a = all(out[s:e] == a[s:e] for s, e in parts)
            is_b = all(out[s:e] == b[s:e] for s, e in parts)
            n_b += is_b and not is_a
            split += not is_a and not is_b
    return n_b, split


def model_count(progress, settings):
    n = settings.across * settings.down
    if progress <= 0:
        return 0
    if progress >= 1:
        return n
    return sum(1 for rank in ranks_of(settings) if rank <= level_of(progress, n))


def compare(name, out_path, a_path, b_path, width, height, rate, s0, n, b_still, deep, settings, show_counts=False):
    """Every frame of the output against the model."""
    pix_fmt, fmt = ("rgb48le", "gbrp16") if deep else ("rgb24", "gbrp")
    pixel_bytes = 6 if deep else 3
    size = width * height * pixel_bytes
    out = frames(["-i", out_path], size, pix_fmt)
    a = frames(["-i", a_path, "-vf", f"fps={rate},setsar=1,format={fmt}"], size, pix_fmt)
    b_in = ["-loop", "1", "-framerate", rate, "-t", str(n / rate_value(rate) + 1)] if b_still else []
    b = frames([*b_in, "-i", b_path, "-vf", f"scale={width}:{height},fps={rate},setsar=1,format={fmt}"], size,
               pix_fmt)
    bad, count, counts, shown = [], 0, [], []
    for k, o in enumerate(out):
        count += 1
        fa = next(a, None) if k < s0 + n else None
        fb = next(b, None) if k >= s0 else None
        if k < s0:
            want = fa
        elif k < s0 + n:
            i = k - s0
            if not (fa and fb):
                want = None
            elif settings.classic_grid() and settings.seed == 0:
                want = expected_picture(fa, fb, width, height, i / (n - 1), pixel_bytes)
            else:
                want = expected_picture_with(fa, fb, width, height, i / (n - 1), settings, pixel_bytes)
            got, split = tile_count(o, fa, fb, width, height, pixel_bytes, settings)
            counts.append((i, got, model_count(i / (n - 1), settings), split))
        else:
            want = fb
        if o != want:
            bad.append(k)
    # As long as A up to the transition and then B: a picture for the
    # transition only, a clip to its last frame (none of it left unread).
    total = s0 + n if b_still else count + sum(1 for _ in b)
    for reader in (out, a, b):
        reader.close()
    check(count == total and not bad, f"{name}: all {count} frames are the model's (transition frames {s0} to "
          f"{s0 + n - 1})", f"{count} frames of {total}; frames unlike the model: {bad[:12]}")
    check(all(got == want and split == 0 for _, got, want, split in counts),
          f"{name}: each transition frame has the model's count of B tiles, every tile wholly A or B",
          " ".join(f"{i}:{got}/{want}/{split}" for i, got, want, split in counts if got != want or split))
    if show_counts:
        print(f"      {name}: frame: tiles of B (model)")
        for j in range(0, len(counts), 9):
            print("      " + "  ".join(f"{i:2d}: {got:3d} ({want:3d})" for i, got, want, _ in counts[j:j + 9]))


def audio_checks(name, out_path, start, a_has_audio, length):
    """The sound lasts as long as the picture; it is silence before the
    transition when A has none."""
    r = run(["ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries", "stream=codec_type:format=duration",
             "-of", "default=nw=1:nk=1", out_path])
    fields = r.stdout.decode().split()
    ok = len(fields) == 2 and fields[0] == "audio" and abs(float(fields[1]) - length) < 0.1
    check(ok, f"{name}: the output has sound, {length:.2f} s long", r.stdout.decode() + r.stderr.decode())
    if not a_has_audio:
        pcm = run(["ffmpeg", "-v", "error", "-nostdin", "-i", out_path, "-t", str(start), "-map", "0:a", "-f",
                   "s16le", "-"]).stdout
        check(len(pcm) > 0 and pcm.count(0) == len(pcm), f"{name}: silence while A (which has none) plays")


def readme_command(repo):
    """The shell command of the FFmpeg guide's section "The plain FFmpeg
    command": its first sh block, whose first line names the inputs."""
    with open(os.path.join(repo, "docs", "ffmpeg.md"), encoding="utf-8") as f:
        text = f.read()
    section = text.split("\n## The plain FFmpeg command\n", 1)[1].split("\n## ", 1)[0]
    block = re.search(r"```sh\n(.*?)```", section, re.S).group(1)
    first, rest = block.split("\n", 1)
    return first, rest


# The cases: which way, the size, the frame rate, the transition's length in
# frames (n = round(D x rate)), the seconds of A before it and of B after it,
# and what else varies: a picture for B, A without sound, a 10-bit A (the
# 16-bit route), a given PNG map.
CASES = [
    ("script", 355, 200, "25", 25, 0.4, 0.6, {"b_still": True}),
    ("script", 356, 201, "25", 26, 0.4, 0.2, {"a_silent": True}),
    ("script", 720, 576, "30000/1001", 26, 0.5, 0.3, {"map": "png16"}),
    ("script", 720, 576, "25", 51, 0.2, 0.2, {"deep": True, "map": "png8"}),
    ("script", 1920, 1080, "25", 51, 0.2, 0.2, {}),
    ("script", 320, 180, "25", 26, 0.2, 0.2, {"tiles": "16x9", "seed": "7"}),
    ("script", 320, 180, "25", 25, 0.2, 0.2, {"tiles": "3x2", "map": "png8"}),
    ("readme", 355, 200, "25", 26, 0.4, 0.4, {}),
    ("readme", 720, 576, "25", 51, 0.6, 0.2, {}),
    ("readme", 1920, 1080, "25", 25, 0.2, 0.2, {}),
]


def run_case(mode, luma, repo, work, width, height, rate, n, before, after, extra, show):
    name = f"{mode} {width}x{height} at {rate}, n = {n}" + "".join(f", {k}" + ("" if v is True else f" {v}") for k, v in extra.items())
    d = f"{work}/{mode}-{width}x{height}-{n}"
    os.makedirs(d)
    fr = rate_value(rate)
    duration = n / fr
    s0 = round(before * fr)
    start = s0 / fr
    a_len = start + duration + 0.3
    b_len = duration + after
    deep = extra.get("deep", False)
    make_clip(f"{d}/a.mkv", width, height, rate, a_len, audio=None if extra.get("a_silent") else 440,
              pix_fmt="yuv444p10le" if deep else "yuv444p")
    if extra.get("b_still"):
        b = f"{d}/b.png"
        make_clip(b, 400, 300, rate, 0, source="smptehdbars", still=True)
    else:
        b = f"{d}/b.mkv"
        make_clip(b, 640, 360, rate, b_len, source="testsrc2", audio=660)
        subprocess.run([*FFMPEG, "-i", b, "-vf", "negate", "-c:v", "ffv1", "-c:a", "copy", f"{d}/bn.mkv"], check=True)
        b = f"{d}/bn.mkv"
    out = f"{d}/out.mkv"
    env = dict(os.environ, PATH=os.path.dirname(luma) + os.pathsep + os.environ["PATH"])
    if mode == "script":
        args = [f"{repo}/tools/dapple-ffmpeg", f"{d}/a.mkv", b, out, "--start", f"{start:.6f}",
                "--duration", f"{duration:.6f}"]
        if extra.get("tiles"):
            args += ["--tiles", extra["tiles"]]
        if extra.get("map"):
            flags = ["--8-bit"] if extra["map"] == "png8" else []
            run([luma, *flags, "--tiles", extra.get("tiles", "10x10"), f"{width}x{height}", f"{d}/map.png"])
            args += ["--map", f"{d}/map.png"]
        elif extra.get("seed"):
            args += ["--seed", extra["seed"]]
        r = run([*args, "--", "-c:v", "ffv1", "-c:a", "flac"], env=env)
    else:
        first, rest = readme_command(repo)
        check(re.fullmatch(r"A=\S+ B=\S+ MAP=\S+ S=\S+ D=\S+ OUT=\S+", first) is not None,
              "the README's command begins with a line naming A, B, MAP, S, D and OUT", first)
        run([luma, f"{width}x{height}", f"{d}/map.pgm"])
        line = f"A=a.mkv B={os.path.basename(b)} MAP=map.pgm S={start:.6f} D={duration:.6f} OUT=out.mkv\n"
        r = run(["sh", "-c", line + rest], env=env, cwd=d)
    if not check(r.returncode == 0 and os.path.isfile(out), f"{name}: runs", r.stderr.decode(errors="replace")[-2000:]):
        return
    leftovers = sorted(f for f in os.listdir(d) if f.startswith("."))
    check(not leftovers, f"{name}: leaves no temporary file", str(leftovers))
    across, down = map(int, extra.get("tiles", "10x10").split("x"))
    settings = Settings(across, down, int(extra.get("seed", 0)))
    compare(name, out, f"{d}/a.mkv", b, width, height, rate, s0, n, extra.get("b_still", False), deep, settings, show)
    audio_checks(name, out, start, not extra.get("a_silent"), start + (duration if extra.get("b_still") else b_len))
    shutil.rmtree(d)


def default_signals():
    """The script can trap only signals it was not started ignoring (as a
    background job of a shell starts with SIGINT ignored)."""
    for s in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(s, signal.SIG_DFL)


def listing(d):
    return sorted((f, open(os.path.join(d, f), "rb").read()) for f in os.listdir(d))


def test_errors(luma, repo, work):
    """Bad arguments and inputs: exit 2, a message, and the folder as it was
    (OUT missing stays missing; an OUT that was there keeps its bytes)."""
    d = f"{work}/errors"
    os.makedirs(d)
    make_clip(f"{d}/a.mkv", 320, 180, "25", 2, audio=440)
    make_clip(f"{d}/b.mkv", 320, 180, "25", 1, source="smptebars")
    run([luma, "160x90", f"{d}/small.pgm"])
    script = f"{repo}/tools/dapple-ffmpeg"
    # The map it makes goes in a folder of TMPDIR, which must be empty again.
    os.makedirs(f"{work}/tmp")
    env = dict(os.environ, PATH=os.path.dirname(luma) + os.pathsep + os.environ["PATH"], TMPDIR=f"{work}/tmp")
    base = [f"{d}/a.mkv", f"{d}/b.mkv", f"{d}/out.mp4"]
    cases = [
        ("a missing clip", [f"{d}/none.mkv", f"{d}/b.mkv", f"{d}/out.mp4", "--start", "1", "--duration", "0.5"],
         "cannot read the clip"),
        ("a start beyond A's end", [*base, "--start", "3", "--duration", "0.5"], "A lasts"),
        ("a transition running past A's end", [*base, "--start", "1.8", "--duration", "0.5"], "A lasts"),
        ("a transition longer than B", [*base, "--start", "0.5", "--duration", "1.2"], "B lasts"),
        ("a transition under 2 frames", [*base, "--start", "1", "--duration", "0.05"], "2 frames or more"),
        ("a map of another size", [*base, "--start", "1", "--duration", "0.5", "--map", f"{d}/small.pgm"],
         "the map is 160x90, the clips are 320x180"),
        ("softness", [*base, "--start", "1", "--duration", "0.5", "--softness", "0.2"], "softness"),
        ("no --start", [*base, "--duration", "0.5"], "--start"),
        ("a time that is no number", [*base, "--start", "1s", "--duration", "0.5"], "seconds"),
        ("a clip with no picture", [f"{d}/small.pgm.txt", f"{d}/b.mkv", f"{d}/out.mp4", "--start", "0",
                                    "--duration", "0.5"], "no picture"),
        ("an unknown option", [*base, "--start", "1", "--duration", "0.5", "--tile", "5"], "unknown option"),
        ("tiles beyond 100", [*base, "--start", "1", "--duration", "0.5", "--tiles", "101x2"], "--tiles must be"),
        ("tiles of no number", [*base, "--start", "1", "--duration", "0.5", "--tiles", "ax2"], "--tiles must be"),
        ("a seed beyond 99999", [*base, "--start", "1", "--duration", "0.5", "--seed", "100000"], "--seed must be"),
        ("a seed with a map", [*base, "--start", "1", "--duration", "0.5", "--seed", "3", "--map", f"{d}/small.pgm"],
         "without --map"),
    ]
    with open(f"{d}/small.pgm.txt", "w") as f:
        f.write("not a picture\n")
    for keep in (False, True):
        for what, args, message in cases:
            if keep:
                with open(f"{d}/out.mp4", "wb") as f:
                    f.write(b"the old file")
            before = listing(d)
            r = run([script, *args], env=env)
            err = r.stderr.decode(errors="replace")
            check(r.returncode == 2 and message in err and listing(d) == before,
                  f"dapple-ffmpeg, {what}{' (OUT there)' if keep else ''}: exit 2, says so, writes nothing",
                  f"exit {r.returncode}, {err!r}")
        if keep:
            os.remove(f"{d}/out.mp4")

    # FFmpeg's own failure: exit 1, and nothing left.
    before = listing(d)
    r = run([script, *base, "--start", "1", "--duration", "0.5", "--", "-c:v", "no-such-codec"], env=env)
    check(r.returncode == 1 and "ffmpeg failed" in r.stderr.decode() and listing(d) == before,
          "dapple-ffmpeg: when FFmpeg fails it exits 1 and leaves the folder as it was",
          f"exit {r.returncode}, {r.stderr.decode(errors='replace')[-500:]!r}")

    # A signal while FFmpeg writes: 128 + n, FFmpeg gone, OUT as it was.
    make_clip(f"{d}/long.mkv", 1280, 720, "25", 12, audio=440)
    for sig, status in ((signal.SIGTERM, 143), (signal.SIGINT, 130), (signal.SIGHUP, 129)):
        with open(f"{d}/out.mkv", "wb") as f:
            f.write(b"the old file")
        before = listing(d)
        p = subprocess.Popen([script, f"{d}/long.mkv", f"{d}/b.mkv", f"{d}/out.mkv", "--start", "10",
                              "--duration", "1", "--", "-c:v", "ffv1"], env=env, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, start_new_session=True, preexec_fn=default_signals)
        deadline = time.time() + 60
        while time.time() < deadline and not any(f.startswith(".dapple-ffmpeg.") for f in os.listdir(d)):
            time.sleep(0.05)
        writing = any(f.startswith(".dapple-ffmpeg.") for f in os.listdir(d))
        time.sleep(0.3)
        p.send_signal(sig)
        _, err = p.communicate(timeout=60)
        time.sleep(0.2)
        try:
            os.killpg(p.pid, 0)
            alive = True
        except ProcessLookupError:
            alive = False
        check(writing and p.returncode == status and not alive and listing(d) == before,
              f"dapple-ffmpeg stopped by {sig.name} while writing: exit {status}, FFmpeg gone, OUT as it was",
              f"writing {writing}, exit {p.returncode}, processes left {alive}, {err.decode(errors='replace')!r}")
    check(not os.listdir(f"{work}/tmp"), "dapple-ffmpeg leaves nothing in TMPDIR", str(os.listdir(f"{work}/tmp")))
    r = run([script, "--help"])
    check(r.returncode == 0 and r.stdout.startswith(b"usage: dapple-ffmpeg A B OUT"), "dapple-ffmpeg --help")


def main():
    mode, luma, repo, work = sys.argv[1:5]
    if not shutil.which("ffmpeg") or not shutil.which("ffprobe"):
        print("skip  the FFmpeg route (ffmpeg is not installed: apt-get install ffmpeg)")
        return 77
    luma = os.path.abspath(luma)
    work = os.path.abspath(work)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    version = run(["ffmpeg", "-version"]).stdout.decode().split("\n")[0]
    print(f"      {version}")
    if mode == "errors":
        test_errors(luma, repo, work)
    else:
        shown = False
        for case in CASES:
            if case[0] == mode:
                run_case(*case[:1], luma, repo, work, *case[1:], show=not shown)
                shown = True
    shutil.rmtree(work, ignore_errors=True)
    return summary()


if __name__ == "__main__":
    sys.exit(main())
