# SPDX-License-Identifier: MIT
"""The FFmpeg route: dapple-ffmpeg and the FFmpeg guide's plain command
(taken from docs/ffmpeg.md itself), run by the FFmpeg installed.

Every frame of every RGB output is decoded and compared with the model: A
before the transition, on frame i of its n frames exactly the model's
picture at progress i / (n - 1) (any grid, seed, softness, reverse), then
the rest of B; the same in 4:2:0 with each tile's chroma its own. The
parts:
  render   a table of clips and settings (MPEG-TS, a sound longer than the
           picture, anamorphic, rotated, stills, 1x1, softness, reverse,
           10 bits, MP4 and MOV frame counts, protocol-like names)
  readme   the guide's plain command on a table of clips
  errors   what is refused (exit 2) and what fails (exit 1), the folder as
           it was each time
  files    OUT as the project's writer treats it: a link written through,
           a FIFO and a device written into, mode and owner kept, OUT that
           is an input refused, planted temporaries not followed, -f null
  signals  SIGTERM, SIGINT and SIGHUP at random moments, to the program or
           its whole group, in a loop: every child ended, OUT as it was

Usage: ffmpeg_test.py PART DAPPLE_FFMPEG DAPPLE_LUMA REPO WORK_DIR [NAME_PART]
  (NAME_PART: only the cases whose names hold it)
Prints one line per check and ends with 'N passed, N failed'; exits 77
when ffmpeg is not installed.
"""
import json
import os
import random
import re
import shutil
import signal
import stat
import subprocess
import sys
import threading
import time

_here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(_here, ".."))
sys.path.insert(0, os.path.join(_here, "..", "model"))
from checks import check, skip, summary  # noqa: E402
from tile_model import Settings, expected_picture, expected_picture_with, level_of, ranks_of, tiles_of_side  # noqa: E402

FFMPEG = ["ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y"]


def run(args, timeout=600, **kw):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout, **kw)


def rate_value(rate):
    num, _, den = rate.partition("/")
    return int(num) / int(den or 1)


def ffmpeg_major():
    m = re.match(r"ffmpeg version n?(\d+)", run(["ffmpeg", "-version"]).stdout.decode())
    return int(m.group(1)) if m else 0


def make_clip(path, width, height, rate="25", seconds=1.0, source="testsrc2", audio=None, audio_seconds=None,
              pix_fmt="yuv444p", still=False, codec="ffv1", sar=None, rotate=None, container=None):
    """A clip of a moving test source: lossless FFV1 (FLAC sound) in
    Matroska unless told otherwise, or one PNG. The sound may last longer
    than the picture. (Not 4:2:0, which has no odd width, unless asked.)"""
    # (testsrc2 rounds an odd width down: the picture is cut to it instead.)
    video = f"{source}=s={width + width % 2}x{height + height % 2}:r={rate},format=rgb24,crop={width}:{height}:0:0"
    if sar:
        video += f",setsar={sar.replace(':', '/')}"
    if still:
        subprocess.run([*FFMPEG, "-f", "lavfi", "-i", video, "-frames:v", "1", path], check=True)
        return
    # Each source's own length (an output -t would cut the sound too).
    args = [*FFMPEG, "-f", "lavfi", "-t", str(seconds), "-i", video]
    if audio:
        args += ["-f", "lavfi", "-t", str(audio_seconds or seconds), "-i", f"sine=f={audio}:sample_rate=48000"]
    args += ["-map", "0:v", "-c:v", codec, "-pix_fmt", pix_fmt]
    if codec == "libx264":
        args += ["-qp", "0", "-preset", "ultrafast"]
    if audio:
        args += ["-map", "1:a", "-c:a", "flac" if codec == "ffv1" else "aac"]
    if container:
        args += ["-f", container]
    if rotate is None:
        subprocess.run([*args, path], check=True)
        return
    # A quarter-turned phone clip: the picture as coded, and a display
    # matrix that FFmpeg applies when it decodes.
    coded = path + ".coded.mp4"
    subprocess.run([*args, coded], check=True)
    r = run([*FFMPEG, "-display_rotation", str(rotate), "-i", coded, "-c", "copy", path])
    if r.returncode != 0:  # FFmpeg before 6: the rotate tag
        subprocess.run([*FFMPEG, "-i", coded, "-c", "copy", "-metadata:s:v:0", f"rotate={rotate}", path], check=True)
    os.remove(coded)


def probe(path):
    r = run(["ffprobe", "-v", "error", "-show_streams", "-show_format", "-of", "json", path])
    return json.loads(r.stdout.decode() or "{}")


def video_stream(info):
    return next((s for s in info.get("streams", []) if s.get("codec_type") == "video"), {})


def frames(args, frame_bytes, pix_fmt):
    """Decodes to raw video (packed RGB of 8 or 16 bits, or planar YUV), one
    frame at a time."""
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
    """How many tiles of `out` are wholly B (and not wholly A), how many are
    neither wholly A nor wholly B, and how many are both (where the clips
    are alike)."""
    classic = settings.classic_grid()
    columns = tiles_of_side(width, settings.across, classic)
    rows = tiles_of_side(height, settings.down, classic)
    spans = {}
    for x, c in enumerate(columns):
        spans.setdefault(c, [x, x])[1] = x + 1
    n_b = split = both = 0
    for tile_row in range(settings.down):
        ys = [height - 1 - y for y in range(height) if rows[y] == tile_row]  # tile row 0 at the bottom
        for c in range(settings.across):
            x0, x1 = (v * pixel_bytes for v in spans[c])
            parts = [(t * width * pixel_bytes + x0, t * width * pixel_bytes + x1) for t in ys]
            is_a = all(out[s:e] == a[s:e] for s, e in parts)
            is_b = all(out[s:e] == b[s:e] for s, e in parts)
            n_b += is_b and not is_a
            split += not is_a and not is_b
            both += is_a and is_b
    return n_b, split, both


def model_count(progress, settings):
    n = settings.across * settings.down
    if progress <= 0:
        return 0
    if progress >= 1:
        return n
    return sum(1 for rank in ranks_of(settings) if rank <= level_of(progress, n))


def model_frame(fa, fb, width, height, i, n, settings, reverse, pixel_bytes, channel_bytes):
    """The model's transition frame i of n. Reversed: the modules' Reverse
    (progress 1 - p) with the clips' parts swapped, from A to B still."""
    p = i / (n - 1)
    if reverse:
        fa, fb, p = fb, fa, 1.0 - p
    if settings.classic_grid() and settings.seed == 0 and settings.softness == 0:
        return expected_picture(fa, fb, width, height, p, pixel_bytes)
    return expected_picture_with(fa, fb, width, height, p, settings, pixel_bytes, channel_bytes)


def yuv420_model(fa, fb, width, height, i, n, settings, reverse):
    """A hard-tile 4:2:0 frame: each luma sample from the clip of its tile,
    and each chroma sample from the clip of the tile of its top left luma
    sample (which holds all four, the edges being even)."""
    y_bytes, c_w, c_h = width * height, (width + 1) // 2, (height + 1) // 2
    zeros, ones = bytes(y_bytes), bytes([1]) * y_bytes
    mask = model_frame(zeros, ones, width, height, i, n, settings, reverse, 1, 1)
    out = bytearray(fa)
    for k in range(y_bytes):
        if mask[k]:
            out[k] = fb[k]
    for plane in range(2):
        base = y_bytes + plane * c_w * c_h
        for cy in range(c_h):
            for cx in range(c_w):
                if mask[2 * cy * width + 2 * cx]:
                    out[base + cy * c_w + cx] = fb[base + cy * c_w + cx]
    return bytes(out)


def compare(name, out_path, a_input, b_input, width, height, rate, s0, n, b_still, settings, reverse=False,
            deep=False, yuv420=False, show_counts=False):
    """Every frame of the output against the model, and the count of B tiles
    on each transition frame (hard tiles)."""
    if yuv420:
        pix_fmt = fmt = "yuv420p"
        size = width * height + 2 * ((width + 1) // 2) * ((height + 1) // 2)
        pixel_bytes = channel_bytes = 1
    else:
        pix_fmt, fmt = ("rgb48le", "gbrp16le") if deep else ("rgb24", "gbrp")
        pixel_bytes, channel_bytes = (6, 2) if deep else (3, 1)
        size = width * height * pixel_bytes
    out = frames(["-i", out_path], size, pix_fmt)
    a = frames([*a_input, "-vf", f"fps={rate},setsar=1,format={fmt}"], size, pix_fmt)
    b_in = list(b_input)
    if b_still:
        b_in = ["-loop", "1", "-framerate", rate, "-t", str(n / rate_value(rate) + 1), *b_in]
    b = frames([*b_in, "-vf", f"scale={width}:{height},fps={rate},setsar=1,format={fmt}"], size, pix_fmt)
    bad, count, counts = [], 0, []
    hard = settings.softness == 0 and not yuv420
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
            elif yuv420:
                want = yuv420_model(fa, fb, width, height, i, n, settings, reverse)
            else:
                want = model_frame(fa, fb, width, height, i, n, settings, reverse, pixel_bytes, channel_bytes)
            if hard and fa and fb:
                got, split, both = tile_count(o, fa, fb, width, height, pixel_bytes, settings)
                p = i / (n - 1)
                expect = settings.across * settings.down - model_count(1 - p, settings) if reverse else \
                    model_count(p, settings)
                # A tile alike in both clips counts as B where the model says so.
                counts.append((i, min(got + both, expect) if got <= expect else got, expect, split))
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
          f"{s0 + n - 1})", f"expected {total} frames, got {count}; frames unlike the model: {bad[:12]}")
    if hard:
        check(all(got == want and split == 0 for _, got, want, split in counts),
              f"{name}: each transition frame has the model's count of B tiles, every tile wholly A or B",
              "frame:got/expected/split " + " ".join(f"{i}:{got}/{want}/{split}" for i, got, want, split in counts
                                                     if got != want or split))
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
    if not a_has_audio and start > 0:
        pcm = run(["ffmpeg", "-v", "error", "-nostdin", "-i", out_path, "-t", str(start), "-map", "0:a", "-f",
                   "s16le", "-"]).stdout
        check(len(pcm) > 0 and pcm.count(0) == len(pcm), f"{name}: silence while A (which has none) plays")


def frame_count(path):
    r = run(["ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
             "stream=nb_read_frames", "-of", "csv=p=0", path])
    try:
        return int(r.stdout.decode().split()[0])
    except (ValueError, IndexError):
        return -1


def leftovers(d):
    return sorted(f for f in os.listdir(d) if f.startswith("."))


# The rendering cases. Each: a name; clip A and clip B (make_clip's
# arguments; "name" the file's, "still" a PNG); the frames of A before the
# transition and the transition's (n = round(D x rate)); dapple-ffmpeg's
# options; what the output is ("rgb" lossless FFV1 in planar RGB, checked
# frame by frame; "yuv420" lossless FFV1 in 4:2:0; "mp4"/"mov" H.264, whose
# frames are counted) and the pixel aspect it must keep.
A = {"width": 320, "height": 180, "audio": 440}
B = {"width": 400, "height": 300, "source": "smptehdbars", "audio": 660}
RENDER = [
    ("a picture as B, odd width", dict(A, width=355, height=200), {"still": True, "width": 400, "height": 300}, 10,
     25, {}, "rgb"),
    ("A without sound, odd height", dict(A, width=356, height=201, audio=None), B, 10, 26, {}, "rgb"),
    ("30000/1001 frames a second", dict(A, width=720, height=576, rate="30000/1001"), dict(B, rate="30000/1001"), 15,
     26, {}, "rgb"),
    ("1920x1080", dict(A, width=1920, height=1080), B, 5, 51, {}, "rgb"),
    ("10 bits, softness 0.3", dict(A, pix_fmt="yuv444p10le"), B, 5, 26, {"softness": "0.3"}, "rgb48"),
    ("16x9 tiles, seed 7", A, B, 5, 26, {"tiles": "16x9", "seed": "7"}, "rgb"),
    ("1x1 tile", A, B, 5, 25, {"tiles": "1x1"}, "rgb"),
    ("100x100 tiles, seed 99999", dict(A, width=200, height=150), B, 3, 26, {"tiles": "100x100", "seed": "99999"},
     "rgb"),
    ("7x5 tiles, seed 3, softness 0.5, reverse", A, B, 5, 26,
     {"tiles": "7x5", "seed": "3", "softness": "0.5", "reverse": True}, "rgb"),
    ("softness 1 (a dissolve)", dict(A, width=160, height=90), B, 5, 25, {"softness": "1"}, "rgb"),
    ("reverse, hard tiles", A, B, 5, 26, {"reverse": True}, "rgb"),
    ("MPEG-TS A", {"width": 160, "height": 120, "seconds": 4, "codec": "libx264", "pix_fmt": "yuv420p",
                   "container": "mpegts", "name": "a.m2ts"}, B, 25, 50, {}, "rgb"),
    ("A's sound lasting longer than its picture", dict(A, seconds=2.0, audio_seconds=3.5), B, 15, 30, {}, "rgb"),
    ("anamorphic A (SAR 64:45)", dict(A, width=720, height=576, sar="64:45"), B, 10, 26, {}, "rgb"),
    ("B at 50 frames a second", A, dict(B, rate="50"), 10, 26, {}, "rgb"),
    ("A turned a quarter", dict(A, width=180, height=320, codec="libx264", rotate=90, name="a.mp4"), B, 10, 26, {},
     "rgb"),
    ("a picture as A", {"still": True, "width": 320, "height": 180}, B, 10, 26, {}, "rgb"),
    ("the transition at once", A, B, 0, 26, {}, "rgb"),
    ("4:2:0 output, 16x9 tiles", A, B, 5, 26, {"tiles": "16x9", "seed": "5"}, "yuv420"),
    ("MP4 output", A, B, 10, 26, {}, "mp4"),
    ("MOV output", A, B, 10, 26, {}, "mov"),
    ("names FFmpeg reads as protocols", dict(A, name="concat:a.mkv"), dict(B, name="http:b.mkv"), 5, 26, {}, "rgb"),
]


def clip_seconds(clip, default):
    return clip.get("seconds", default)


def render_case(tool, work, case, show):
    name, a_clip, b_clip, s0, n, options, output = case
    d = os.path.join(work, "render-" + re.sub(r"[^a-z0-9]+", "-", name.lower()).strip("-"))
    os.makedirs(d)
    rate = a_clip.get("rate", "25") if not a_clip.get("still") else b_clip.get("rate", "25")
    fr = rate_value(rate)
    duration = n / fr
    start = s0 / fr

    def make(clip, default_name, seconds):
        clip = dict(clip)
        path = os.path.join(d, clip.pop("name", default_name if not clip.get("still") else default_name[0] + ".png"))
        width, height = clip.pop("width"), clip.pop("height")
        clip.setdefault("seconds", seconds)
        make_clip(path, width, height, **clip)
        return path

    a = make(a_clip, "a.mkv", start + duration + 0.4)
    b = make(b_clip, "b.mkv", duration + 0.6)
    info = video_stream(probe(a))
    width, height = info.get("width", 0), info.get("height", 0)
    rotation = 0
    for item in info.get("side_data_list", []):
        rotation = item.get("rotation", rotation)
    if rotation in (90, -90, 270, -270):
        width, height = height, width
    ext = {"rgb": "mkv", "rgb48": "mkv", "yuv420": "mkv", "mp4": "mp4", "mov": "mov"}[output]
    out = os.path.join(d, "out." + ext)
    args = [tool, a, b, out, "--start", f"{start:.6f}", "--duration", f"{duration:.6f}"]
    cwd = None
    if "protocol" in name:
        args[1:4] = [os.path.basename(a), os.path.basename(b), "out.mkv"]
        cwd = d
    for key in ("tiles", "seed", "softness"):
        if key in options:
            args += [f"--{key}", options[key]]
    if options.get("reverse"):
        args.append("--reverse")
    codec = {"rgb": ["-c:v", "ffv1"], "rgb48": ["-c:v", "ffv1"], "yuv420": ["-c:v", "ffv1", "-pix_fmt", "yuv420p"],
             "mp4": ["-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac"],
             "mov": ["-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac"]}[output]
    if ext == "mkv":
        codec += ["-c:a", "flac"]
    tmp = os.path.join(work, "tmp")
    os.makedirs(tmp, exist_ok=True)
    r = run([*args, "--", *codec], cwd=cwd, env=dict(os.environ, TMPDIR=tmp))
    if not check(r.returncode == 0 and os.path.isfile(out), f"{name}: runs",
                 f"exit {r.returncode}: {r.stderr.decode(errors='replace')[-2000:]}"):
        shutil.rmtree(d)
        return
    check(not leftovers(d) and not os.listdir(tmp), f"{name}: leaves no temporary file",
          f"{leftovers(d)} {os.listdir(tmp)}")
    across, down = map(int, options.get("tiles", "10x10").split("x"))
    settings = Settings(across, down, int(options.get("seed", 0)), float(options.get("softness", 0)))
    b_still = bool(b_clip.get("still"))
    b_frames = n if b_still else round((duration + 0.6) * fr)
    out_info = video_stream(probe(out))
    check(out_info.get("r_frame_rate") == (rate if "/" in rate else rate + "/1") and
          (out_info.get("width"), out_info.get("height")) == (width, height),
          f"{name}: the output is {width}x{height} at A's {rate} frames a second",
          f"got {out_info.get('width')}x{out_info.get('height')} at {out_info.get('r_frame_rate')}")
    sar = a_clip.get("sar", "1:1")
    check(out_info.get("sample_aspect_ratio", "1:1") in (sar, "0:1" if sar == "1:1" else sar),
          f"{name}: the output keeps A's pixel aspect {sar}", f"got {out_info.get('sample_aspect_ratio')}")
    if output in ("mp4", "mov"):
        got = frame_count(out)
        check(got == s0 + b_frames, f"{name}: {s0 + b_frames} frames decode (A's {s0}, then B's)",
              f"expected {s0 + b_frames}, got {got}")
    else:
        compare(name, out, ["-i", a] if not a_clip.get("still") else
                ["-loop", "1", "-framerate", rate, "-t", str(start + duration + 1), "-i", a],
                ["-i", b], width, height, rate, s0, n, b_still, settings, reverse=bool(options.get("reverse")),
                deep=output == "rgb48", yuv420=output == "yuv420", show_counts=show)
    a_sound = bool(a_clip.get("audio")) and not a_clip.get("still")
    b_sound = bool(b_clip.get("audio")) and not b_clip.get("still")
    if a_sound or b_sound:
        length = start + (duration if b_still else b_frames / fr)
        audio_checks(name, out, start, a_sound, length)
    shutil.rmtree(d)


# The guide's plain command: the size, the rate, n, the seconds of A before
# and of B after, and what else varies (an MPEG-TS A, the map of 1 x 1
# tiles, an anamorphic A).
README = [
    ("355x200 at 25", 355, 200, "25", 26, 0.4, 0.4, {}),
    ("720x576 at 25", 720, 576, "25", 51, 0.6, 0.2, {}),
    ("1920x1080 at 25", 1920, 1080, "25", 25, 0.2, 0.2, {}),
    ("MPEG-TS A", 160, 120, "25", 50, 1.0, 0.4, {"ts": True}),
    ("1x1 tile", 320, 180, "25", 25, 0.2, 0.2, {"tiles": "1x1"}),
    ("anamorphic A (SAR 64:45)", 720, 576, "25", 26, 0.4, 0.2, {"sar": "64:45"}),
]


def readme_command(repo):
    """The shell command of the FFmpeg guide's section "The plain FFmpeg
    command": its first sh block, whose first line names the inputs."""
    with open(os.path.join(repo, "docs", "ffmpeg.md"), encoding="utf-8") as f:
        text = f.read()
    section = text.split("\n## The plain FFmpeg command\n", 1)[1].split("\n## ", 1)[0]
    block = re.search(r"```sh\n(.*?)```", section, re.S).group(1)
    first, rest = block.split("\n", 1)
    return first, rest


def readme_case(luma, repo, work, case, show):
    name, width, height, rate, n, before, after, extra = case
    name = "plain command, " + name
    d = os.path.join(work, "readme-" + re.sub(r"[^a-z0-9]+", "-", name.lower()).strip("-"))
    os.makedirs(d)
    fr = rate_value(rate)
    duration = n / fr
    s0 = round(before * fr)
    start = s0 / fr
    a = "a.m2ts" if extra.get("ts") else "a.mkv"
    a_len = start + duration + 0.3
    if extra.get("ts"):
        make_clip(f"{d}/{a}", width, height, rate, a_len, audio=440, codec="libx264", pix_fmt="yuv420p",
                  container="mpegts")
    else:
        make_clip(f"{d}/{a}", width, height, rate, a_len, audio=440, sar=extra.get("sar"))
    make_clip(f"{d}/b.mkv", 640, 360, rate, duration + after, source="smptehdbars", audio=660)
    tiles = extra.get("tiles", "10x10")
    across, down = map(int, tiles.split("x"))
    first, rest = readme_command(repo)
    check(re.fullmatch(r"A=\S+ B=\S+ MAP=\S+ S=\S+ D=\S+ OUT=\S+", first) is not None,
          "the guide's command begins with a line naming A, B, MAP, S, D and OUT", first)
    if across * down != 100:
        # As the guide says: the number of tiles in place of the two 100s.
        check(rest.count("100") == 2, "the guide's command has the two 100s to replace for other settings",
              str(rest.count("100")))
        rest = rest.replace("100", str(across * down))
    run([luma, "--tiles", tiles, f"{width}x{height}", f"{d}/map.pgm"])
    line = f"A={a} B=b.mkv MAP=map.pgm S={start:.6f} D={duration:.6f} OUT=out.mkv\n"
    r = run(["sh", "-c", line + rest], cwd=d)
    out = f"{d}/out.mkv"
    if not check(r.returncode == 0 and os.path.isfile(out), f"{name}: runs", r.stderr.decode(errors="replace")[-2000:]):
        shutil.rmtree(d)
        return
    sar = extra.get("sar", "1:1")
    got_sar = video_stream(probe(out)).get("sample_aspect_ratio", "1:1")
    check(got_sar in (sar, "0:1" if sar == "1:1" else sar), f"{name}: the output keeps A's pixel aspect {sar}",
          f"got {got_sar}")
    compare(name, out, ["-i", f"{d}/{a}"], ["-i", f"{d}/b.mkv"], width, height, rate, s0, n, False,
            Settings(across, down), show_counts=show)
    audio_checks(name, out, start, True, start + duration + after)
    shutil.rmtree(d)


def listing(d):
    """Each entry of a folder: its name, kind, mode, owner and bytes (a
    link's target)."""
    out = []
    for f in sorted(os.listdir(d)):
        p = os.path.join(d, f)
        st = os.lstat(p)
        if stat.S_ISLNK(st.st_mode):
            body = os.readlink(p).encode()
        elif stat.S_ISREG(st.st_mode):
            with open(p, "rb") as fh:
                body = fh.read()
        else:
            body = b""
        out.append((f, stat.S_IFMT(st.st_mode), stat.S_IMODE(st.st_mode), st.st_uid, body))
    return out


def test_errors(tool, work):
    """Bad arguments and inputs: exit 2, a message, and the folder as it was
    (OUT missing stays missing; an OUT that was there keeps its bytes).
    FFmpeg's failures: exit 1, the same."""
    d = f"{work}/errors"
    os.makedirs(d)
    tmp = f"{work}/tmp"
    os.makedirs(tmp, exist_ok=True)
    env = dict(os.environ, TMPDIR=tmp)
    make_clip(f"{d}/a.mkv", 320, 180, "25", 2, audio=440)
    make_clip(f"{d}/b.mkv", 320, 180, "25", 1, source="smptebars")
    make_clip(f"{d}/long-sound.mkv", 320, 180, "25", 2, audio=440, audio_seconds=4)
    make_clip(f"{d}/long.mkv", 320, 180, "25", 4)
    make_clip(f"{d}/p1.png", 64, 48, still=True)
    make_clip(f"{d}/p2.png", 64, 48, still=True, source="smptebars")
    with open(f"{d}/text.mkv", "w") as f:
        f.write("not a picture\n")
    turned = f"{d}/turned.mp4"
    make_clip(turned, 160, 120, "25", 2, codec="libx264", rotate=45)
    turned_ok = any(abs(abs(item.get("rotation", 0)) - 45) < 1
                    for item in video_stream(probe(turned)).get("side_data_list", []))
    base = [f"{d}/a.mkv", f"{d}/b.mkv", f"{d}/out.mkv"]
    t = ["--start", "1", "--duration", "0.5"]
    cases = [
        ("a missing clip", [f"{d}/none.mkv", f"{d}/b.mkv", f"{d}/out.mkv", *t], "cannot read the clip"),
        ("a start beyond A's end", [*base, "--start", "3", "--duration", "0.5"], "A lasts"),
        ("a transition running past A's end", [*base, "--start", "1.8", "--duration", "0.5"], "A lasts"),
        ("a transition past A's picture, its sound lasting on",
         [f"{d}/long-sound.mkv", f"{d}/b.mkv", f"{d}/out.mkv", "--start", "1.8", "--duration", "0.5"], "A lasts 2.0"),
        ("a transition longer than B", [*base, "--start", "0.5", "--duration", "1.2"], "B lasts"),
        ("a transition longer than B's picture, its sound lasting on",
         [f"{d}/long.mkv", f"{d}/long-sound.mkv", f"{d}/out.mkv", "--start", "0", "--duration", "2.5"], "B lasts 2.0"),
        ("a transition under 2 frames", [*base, "--start", "1", "--duration", "0.05"], "2 frames or more"),
        ("no --start", [*base, "--duration", "0.5"], "--start"),
        ("no --duration", [*base, "--start", "0.5"], "--duration"),
        ("a time that is no number", [*base, "--start", "1s", "--duration", "0.5"], "seconds"),
        ("a huge duration with two pictures",
         [f"{d}/p1.png", f"{d}/p2.png", f"{d}/out.mkv", "--start", "0", "--duration", "99999999999999999"],
         "at most 1000000 seconds"),
        ("a huge start", [*base, "--start", "99999999999", "--duration", "1"], "at most 1000000 seconds"),
        ("a start in another notation", [*base, "--start", "1e9", "--duration", "1"], "seconds such as"),
        ("a clip with no picture", [f"{d}/text.mkv", f"{d}/b.mkv", f"{d}/out.mkv", "--start", "0", "--duration",
                                    "0.5"], "no picture in A"),
        ("an unknown option", [*base, *t, "--tile", "5"], "unknown option"),
        ("tiles beyond 100", [*base, *t, "--tiles", "101x2"], "--tiles must be"),
        ("tiles of 0", [*base, *t, "--tiles", "0x2"], "--tiles must be"),
        ("tiles of no number", [*base, *t, "--tiles", "ax2"], "--tiles must be"),
        ("a seed beyond 99999", [*base, *t, "--seed", "100000"], "--seed must be"),
        ("a negative seed", [*base, *t, "--seed", "-1"], "--seed must be"),
        ("softness above 1", [*base, *t, "--softness", "1.5"], "--softness must be"),
        ("softness of no number", [*base, *t, "--softness", "soft"], "--softness must be"),
        ("a map given", [*base, *t, "--map", f"{d}/p1.png"], "--map"),
        ("OUT the clip A itself", [f"{d}/a.mkv", f"{d}/b.mkv", f"{d}/a.mkv", *t], "is the clip"),
        ("OUT B by another name", [f"{d}/a.mkv", f"{d}/b.mkv", f"{d}/./b.mkv", *t], "is the clip"),
        ("OUT a link to A", [f"{d}/a.mkv", f"{d}/b.mkv", f"{d}/link-to-a.mkv", *t], "is the clip"),
        ("OUT a second name of B", [f"{d}/a.mkv", f"{d}/b.mkv", f"{d}/hard-b.mkv", *t], "is the clip"),
        ("OUT empty", [f"{d}/a.mkv", f"{d}/b.mkv", "", *t], "OUT is empty"),
        ("OUT without an extension", [f"{d}/a.mkv", f"{d}/b.mkv", f"{d}/out", *t], "extension"),
        ("OUT a folder", [f"{d}/a.mkv", f"{d}/b.mkv", f"{d}/folder", *t], "folder"),
    ]
    if turned_ok:
        cases.append(("A turned by 45 degrees", [turned, f"{d}/b.mkv", f"{d}/out.mkv", *t], "quarter turns"))
    else:
        skip("dapple-ffmpeg, A turned by 45 degrees", "this FFmpeg cannot write a 45-degree display matrix")
    os.symlink("a.mkv", f"{d}/link-to-a.mkv")
    os.link(f"{d}/b.mkv", f"{d}/hard-b.mkv")
    os.mkdir(f"{d}/folder")
    for keep in (False, True):
        for what, args, message in cases:
            if keep:
                with open(f"{d}/out.mkv", "wb") as f:
                    f.write(b"the old file")
            before = listing(d)
            r = run([tool, *args], env=env)
            err = r.stderr.decode(errors="replace")
            check(r.returncode == 2 and message in err and listing(d) == before and not os.listdir(tmp),
                  f"dapple-ffmpeg, {what}{' (OUT there)' if keep else ''}: exit 2, says so, writes nothing",
                  f"expected exit 2 and {message!r}, got exit {r.returncode}, {err!r}")
        if keep:
            os.remove(f"{d}/out.mkv")

    # FFmpeg's own failures, in the encoder and in the conversion for it:
    # exit 1, and nothing left.
    for what, options, message in (("an unknown codec", ["-c:v", "no-such-codec"], "ffmpeg failed"),
                                   ("an unknown pixel format", ["-pix_fmt", "no-such-format"], "ffmpeg failed"),
                                   ("an unknown container", ["-f", "no-such-container"], "ffmpeg failed")):
        for keep in (False, True):
            if keep:
                with open(f"{d}/out.mkv", "wb") as f:
                    f.write(b"the old file")
            before = listing(d)
            r = run([tool, *base, *t, "--", *options], env=env)
            err = r.stderr.decode(errors="replace")
            check(r.returncode == 1 and message in err and listing(d) == before and not os.listdir(tmp),
                  f"dapple-ffmpeg, FFmpeg failing on {what}{' (OUT there)' if keep else ''}: exit 1, the folder "
                  "as it was", f"expected exit 1 and {message!r}, got exit {r.returncode}, {err[-500:]!r}")
            if keep:
                os.remove(f"{d}/out.mkv")
    r = run([tool, "--help"])
    check(r.returncode == 0 and r.stdout.startswith(b"usage: dapple-ffmpeg A B OUT") and b"--softness" in r.stdout
          and b"--reverse" in r.stdout, "dapple-ffmpeg --help names every setting")


def video_md5(path, extra=()):
    r = run(["ffmpeg", "-v", "error", "-nostdin", *extra, "-i", path, "-map", "0:v", "-f", "framemd5", "-"])
    return [line.split(",")[-1].strip() for line in r.stdout.decode().splitlines() if not line.startswith("#")]


def test_files(tool, work):
    """OUT as the project's writer treats every output file."""
    d = f"{work}/files"
    os.makedirs(d)
    tmp = f"{work}/tmp"
    os.makedirs(tmp, exist_ok=True)
    env = dict(os.environ, TMPDIR=tmp)
    make_clip(f"{d}/a.mkv", 160, 90, "25", 1.5, audio=440)
    make_clip(f"{d}/b.mkv", 160, 90, "25", 1, source="smptebars", audio=660)
    t = ["--start", "0.4", "--duration", "0.8", "--", "-c:v", "ffv1", "-c:a", "flac"]

    def tool_run(out, *more, cwd=None, a=f"{d}/a.mkv", b=f"{d}/b.mkv"):
        return run([tool, a, b, out, *t, *more], env=env, cwd=cwd)

    r = tool_run(f"{d}/plain.mkv")
    check(r.returncode == 0, "dapple-ffmpeg writes a plain OUT", r.stderr.decode(errors="replace")[-500:])
    want = video_md5(f"{d}/plain.mkv")
    check(len(want) == 10 + 25, "the plain OUT has A's 10 frames and B's 25", str(len(want)))

    # A link: written through, the link stays.
    os.makedirs(f"{d}/elsewhere")
    with open(f"{d}/elsewhere/target.mkv", "wb") as f:
        f.write(b"old")
    os.symlink("elsewhere/target.mkv", f"{d}/link.mkv")
    r = tool_run(f"{d}/link.mkv")
    check(r.returncode == 0 and os.path.islink(f"{d}/link.mkv") and video_md5(f"{d}/elsewhere/target.mkv") == want
          and not leftovers(f"{d}/elsewhere") and not leftovers(d),
          "OUT a symbolic link: the file it names gets the frames, the link stays",
          f"exit {r.returncode}, link {os.path.islink(f'{d}/link.mkv')}, {r.stderr.decode(errors='replace')[-300:]}")

    # A dangling link: the file it names is made.
    os.symlink("elsewhere/new.mkv", f"{d}/dangling.mkv")
    r = tool_run(f"{d}/dangling.mkv")
    check(r.returncode == 0 and os.path.islink(f"{d}/dangling.mkv") and video_md5(f"{d}/elsewhere/new.mkv") == want,
          "OUT a dangling link: the file it names is made, the link stays", r.stderr.decode(errors="replace")[-300:])

    # Mode and owner kept.
    with open(f"{d}/kept.mkv", "wb") as f:
        f.write(b"old")
    os.chmod(f"{d}/kept.mkv", 0o640)
    owner = 4321 if os.geteuid() == 0 else os.getuid()
    if os.geteuid() == 0:
        os.chown(f"{d}/kept.mkv", owner, 4321)
    r = tool_run(f"{d}/kept.mkv")
    st = os.stat(f"{d}/kept.mkv")
    check(r.returncode == 0 and stat.S_IMODE(st.st_mode) == 0o640 and st.st_uid == owner and
          video_md5(f"{d}/kept.mkv") == want, "an existing OUT keeps its mode 0640 and its owner",
          f"mode {oct(stat.S_IMODE(st.st_mode))}, owner {st.st_uid}, exit {r.returncode}")
    if os.geteuid() != 0:
        os.chmod(f"{d}/kept.mkv", 0o444)
        before = listing(d)
        r = tool_run(f"{d}/kept.mkv")
        check(r.returncode == 1 and listing(d) == before, "a read-only OUT is refused, as cp refuses it",
              f"exit {r.returncode}")
    else:
        # Another user's file, read-only to this user, in this user's own
        # folder: the rename would replace it, cp would refuse it.
        user = f"{d}/user"
        os.makedirs(f"{user}/tmp")
        for f in ("a.mkv", "b.mkv"):
            shutil.copy(f"{d}/{f}", f"{user}/{f}")
        with open(f"{user}/theirs.mkv", "wb") as f:
            f.write(b"the other user's bytes")
        os.chmod(f"{user}/theirs.mkv", 0o644)
        for dirpath, dirnames, filenames in os.walk(user):
            for name in dirnames + filenames:
                if name != "theirs.mkv":
                    os.chown(os.path.join(dirpath, name), 65534, 65534)
        os.chown(user, 65534, 65534)
        as_nobody = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
        can = shutil.which("setpriv") and run([*as_nobody, tool, "--help"]).returncode == 0 and \
            run([*as_nobody, "test", "-r", f"{user}/a.mkv"]).returncode == 0
        if can:
            before = listing(user)
            r = run([*as_nobody, tool, f"{user}/a.mkv", f"{user}/b.mkv", f"{user}/theirs.mkv", *t],
                    env=dict(env, TMPDIR=f"{user}/tmp"))
            check(r.returncode == 1 and b"cannot write" in r.stderr and listing(user) == before,
                  "another user's read-only OUT in this user's folder: refused as cp refuses it, left as it was",
                  f"exit {r.returncode}, {r.stderr[-300:]!r}")
        else:
            skip("another user's read-only OUT is refused", "the user nobody cannot run the tool or read here")

    # Two names: this one gets the new bytes, the other keeps the old.
    with open(f"{d}/two.mkv", "wb") as f:
        f.write(b"old")
    os.link(f"{d}/two.mkv", f"{d}/other-name.mkv")
    r = tool_run(f"{d}/two.mkv")
    check(r.returncode == 0 and open(f"{d}/other-name.mkv", "rb").read() == b"old" and b"2 names" in r.stderr,
          "an OUT of two names: a file of its own, the other name keeps the old bytes, and it says so",
          r.stderr.decode(errors="replace")[-300:])

    # A FIFO: written into, as a stream (Matroska without seeking).
    fifo = f"{d}/pipe.mkv"
    os.mkfifo(fifo)
    got = {}

    def drain():
        with open(fifo, "rb") as f:
            got["bytes"] = f.read()
    reader = threading.Thread(target=drain, daemon=True)
    reader.start()
    time.sleep(0.2)
    r = tool_run(fifo)
    reader.join(60)
    with open(f"{d}/from-fifo.mkv", "wb") as f:
        f.write(got.get("bytes", b""))
    check(r.returncode == 0 and stat.S_ISFIFO(os.lstat(fifo).st_mode) and video_md5(f"{d}/from-fifo.mkv") == want,
          "OUT a FIFO: the frames go into it, and it stays a FIFO", f"exit {r.returncode}, "
          f"{len(got.get('bytes', b''))} bytes, {r.stderr.decode(errors='replace')[-300:]}")
    os.remove(f"{d}/from-fifo.mkv")
    # A FIFO nobody reads: said at once, not a wait for ever.
    r = tool_run(fifo)
    check(r.returncode == 1 and b"no program is reading" in r.stderr and stat.S_ISFIFO(os.lstat(fifo).st_mode),
          "OUT a FIFO no program reads: exit 1, says so", f"exit {r.returncode}, {r.stderr[-300:]!r}")
    os.remove(fifo)

    # A device: written into, never replaced (as root too). As root the
    # device is a null device of the test's own, so that a tool that
    # replaced its OUT could not take the machine's /dev/null with it.
    device = "/dev/null"
    if os.geteuid() == 0:
        try:
            os.mknod(f"{d}/null-device", stat.S_IFCHR | 0o666, os.makedev(1, 3))
            device = f"{d}/null-device"
        except OSError:
            pass  # no device nodes here (a container): the machine's own
    r = run([tool, f"{d}/a.mkv", f"{d}/b.mkv", device, *t, "-f", "matroska"], env=env)
    check(r.returncode == 0 and stat.S_ISCHR(os.lstat(device).st_mode),
          "OUT a null device with -f matroska: written into, still the device", r.stderr.decode(errors="replace")[-300:])
    if device != "/dev/null":
        os.remove(device)

    # -f null: nothing written, OUT as it was, and it says so.
    with open(f"{d}/untouched.mkv", "wb") as f:
        f.write(b"old")
    before = listing(d)
    r = tool_run(f"{d}/untouched.mkv", "-f", "null")
    check(r.returncode == 0 and listing(d) == before and b"nothing written" in r.stderr,
          "-- -f null: the frames made and thrown away, OUT untouched, and it says so",
          f"exit {r.returncode}, {r.stderr[-300:]!r}")
    r = tool_run("", "-f", "null")
    check(r.returncode == 0 and listing(d) == before, "-- -f null with OUT '': runs, writes nothing",
          f"exit {r.returncode}, {r.stderr[-300:]!r}")

    # OUT in a folder that is not there: exit 1, the writer's reason.
    r = tool_run(f"{d}/no-such-folder/out.mkv")
    check(r.returncode == 1 and b"cannot write" in r.stderr and not os.path.exists(f"{d}/no-such-folder"),
          "OUT in a missing folder: exit 1, cannot write it", f"exit {r.returncode}, {r.stderr[-300:]!r}")

    # Planted links at every name the temporary could have had by the
    # program's pid: none is followed, the file they name stays as it was.
    os.makedirs(f"{d}/planted")
    with open(f"{d}/victim", "wb") as f:
        f.write(b"the victim's bytes")
    try:
        with open("/proc/sys/kernel/ns_last_pid") as f:
            last = int(f.read())
    except OSError:
        last = os.getpid()
    for pid in range(last + 1, last + 400):
        os.symlink(f"{d}/victim", f"{d}/planted/.dapple-ffmpeg.{pid}.out.mkv")
    before = listing(f"{d}/planted")
    r = tool_run(f"{d}/planted/out.mkv")
    after = [e for e in listing(f"{d}/planted") if e[0] != "out.mkv"]
    check(r.returncode == 0 and open(f"{d}/victim", "rb").read() == b"the victim's bytes" and after == before and
          video_md5(f"{d}/planted/out.mkv") == want,
          "links planted at the temporary names a pid gives: none followed, OUT written",
          f"exit {r.returncode}, victim {open(f'{d}/victim', 'rb').read()[:40]!r}")

    # Names FFmpeg would read as protocols, as A, B and OUT.
    for f in ("a.mkv", "b.mkv"):
        shutil.copy(f"{d}/{f}", f"{d}/concat:{f}")
    r = run([tool, "concat:a.mkv", "concat:b.mkv", "http:out.mkv", *t], env=env, cwd=d)
    check(r.returncode == 0 and video_md5(f"{d}/http:out.mkv") == want,
          "names like concat:a.mkv and http:out.mkv are files", r.stderr.decode(errors="replace")[-300:])
    check(not os.listdir(tmp) and not leftovers(d), "nothing left in TMPDIR or beside OUT",
          f"{os.listdir(tmp)} {leftovers(d)}")


def no_process_left(pgid):
    """Whether the process group has no member left (after a moment)."""
    for _ in range(100):
        try:
            os.killpg(pgid, 0)
        except ProcessLookupError:
            return True
        time.sleep(0.05)
    return False


def default_signals():
    """The program can catch only signals it was not started ignoring (as a
    background job of a shell starts with SIGINT ignored)."""
    for s in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(s, signal.SIG_DFL)


def test_signals(tool, work, runs):
    """A request to stop at a random moment (from the first instant to the
    end), to the program alone or to its whole group as a terminal sends
    it: exit 128 + n with OUT as it was, or 0 with OUT complete; every
    child ended, nothing left beside OUT or in TMPDIR."""
    d = f"{work}/signals"
    os.makedirs(d)
    tmp = f"{work}/tmp"
    os.makedirs(tmp, exist_ok=True)
    env = dict(os.environ, TMPDIR=tmp)
    make_clip(f"{d}/a.mkv", 640, 360, "25", 3, audio=440)
    make_clip(f"{d}/b.mkv", 640, 360, "25", 3, source="smptebars", audio=660)
    args = [tool, f"{d}/a.mkv", f"{d}/b.mkv", f"{d}/out.mkv", "--start", "1", "--duration", "1.5", "--softness",
            "0.2", "--", "-c:v", "ffv1", "-c:a", "flac"]
    started = time.monotonic()
    r = run(args, env=env)
    whole = time.monotonic() - started
    check(r.returncode == 0, "the run to be stopped works when left alone", r.stderr.decode(errors="replace")[-300:])
    want = video_md5(f"{d}/out.mkv")
    rng = random.Random(int(os.environ.get("DAPPLE_TEST_SEED", str(int(time.time())))))
    stopped = finished = 0
    faults = []
    for k in range(runs):
        with open(f"{d}/out.mkv", "wb") as f:
            f.write(b"the old file")
        before = listing(d)
        sig = rng.choice((signal.SIGTERM, signal.SIGINT, signal.SIGHUP))
        group = rng.random() < 0.3
        delay = rng.uniform(0, whole * 0.9)
        p = subprocess.Popen(args, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True,
                             preexec_fn=default_signals)
        time.sleep(delay)
        try:
            (os.killpg if group else os.kill)(p.pid, sig)
        except ProcessLookupError:
            pass
        _, err = p.communicate(timeout=120)
        gone = no_process_left(p.pid)
        clean = not os.listdir(tmp) and not leftovers(d)
        if p.returncode == 128 + sig:
            stopped += 1
            ok = gone and clean and listing(d) == before and b"is as it was" in err
        elif p.returncode == -sig:
            # Before its handler was set (while the loader ran): ended by
            # the signal itself, having started nothing.
            stopped += 1
            ok = gone and clean and listing(d) == before
        elif p.returncode == 0:
            finished += 1
            ok = gone and clean and video_md5(f"{d}/out.mkv") == want
        else:
            ok = False
        if not ok:
            faults.append(f"run {k}: {sig.name} to the {'group' if group else 'program'} after {delay:.2f} s: exit "
                          f"{p.returncode}, children gone {gone}, clean {clean}, {err.decode(errors='replace')[-200:]!r}")
    check(not faults, f"{runs} runs stopped at random moments ({stopped} stopped, {finished} finished first): each "
          "exits 128 + n with OUT as it was (or 0 with OUT complete), every child ended, nothing left",
          "; ".join(faults[:5]))
    # (How many came while it ran depends on the machine's speed: shown, not checked.)
    print(f"      {stopped} of {runs} requests came while it ran")


def main():
    part, tool, luma, repo, work = sys.argv[1:6]
    only = sys.argv[6] if len(sys.argv) > 6 else ""  # the cases whose names hold it
    if not shutil.which("ffmpeg") or not shutil.which("ffprobe"):
        print("skip  the FFmpeg route (ffmpeg is not installed: apt-get install ffmpeg)")
        return 77
    tool, luma, work = os.path.abspath(tool), os.path.abspath(luma), os.path.abspath(work)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    version = run(["ffmpeg", "-version"]).stdout.decode().split("\n")[0]
    print(f"      {version}")
    if part == "render":
        for k, case in enumerate(c for c in RENDER if only in c[0]):
            render_case(tool, work, case, show=k == 0)
    elif part == "readme":
        for k, case in enumerate(c for c in README if only in c[0]):
            readme_case(luma, repo, work, case, show=k == 0)
    elif part == "errors":
        test_errors(tool, work)
    elif part == "files":
        test_files(tool, work)
    elif part == "signals":
        test_signals(tool, work, int(os.environ.get("DAPPLE_SIGNAL_RUNS", "40")))
    else:
        print(f"unknown part {part}")
        return 2
    shutil.rmtree(work, ignore_errors=True)
    return summary()


if __name__ == "__main__":
    sys.exit(main())
