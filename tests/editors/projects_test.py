# SPDX-License-Identifier: MIT
"""What the editors save, rendered by melt.

- A Kdenlive 22.12 project with the Dapple composition as Kdenlive writes it
  from the shipped description: every pixel of every frame against the
  model, the mix's first frame all A and its last all B; then with the
  settings' sliders moved (16 x 9 tiles, seed 7, softness 30), written as
  Kdenlive writes a slider's value over its factor.
- The composition as Kdenlive 22.12, 24.12 and 26.08 saved it after each
  edit (kdenlive-saved-forms.txt: dropped, resized after the monitor showed
  it, moved, Reverse, cut and pasted, reopened), each in a project of its
  own: every frame of it against the model at the progress its keyframes
  give, the whole ramp from one clip to the other.
- A Shotcut 22.12 project whose transition uses a shipped wipe map at
  softness 0: every pixel of every frame wholly A or wholly B, and B in
  exactly the tiles of the lowest thresholds.
- Shipped maps on projects of other sizes: MLT scales a map to the project
  by nearest neighbour, so B still comes in whole tiles, those of the map's
  own grid drawn at the project's size.

- The composition of MLT's own dapple transition, in the same projects at
  the same spans: every frame against the model at the transition's own
  progress, with the settings as Kdenlive writes them.

Usage: projects_test.py FREI0R_DIR MAPS_DIR WORK_DIR [MLT_MODULE_DIR
SYSTEM_MODULES SYSTEM_DATA | -]   (MAPS_DIR "-": the Kdenlive projects alone;
MLT_MODULE_DIR "-": the MLT module as installed; FREI0R_DIR "-": MLT's own
transition alone)
Prints one line per check and ends with 'N passed, N failed'.
"""
import math
import os
import random
import shutil
import subprocess
import sys
import xml.etree.ElementTree as ET

_here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(_here, "..", "frei0r"))
import mlt_clips  # noqa: E402  (also puts the shared helpers on the path)
from checks import check, summary  # noqa: E402
from tile_model import (THRESHOLDS, Settings, expected_picture, expected_picture_with, picture_of,  # noqa: E402
                        spans_of, tiles_along)

SOURCE = os.path.join(_here, "..", "..")
MIX_START, MIX = 25, 25  # both projects mix frames 25 to 49 of 75


def run(args, **kw):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=600, **kw)


def render(work, project, out, width, height, image_format, env=None):
    """melt renders a project (or clips) into a PNG sequence, read back as RGB."""
    os.makedirs(f"{work}/{out}")
    cmd = ["melt", "-silent", *project, "-consumer", f"avformat:{work}/{out}/%04d.png", "vcodec=png",
           "pix_fmt=rgb24", f"mlt_image_format={image_format}"]
    r = run(cmd, cwd=work, env=env)
    check(r.returncode == 0, f"melt renders {out}", r.stderr.decode(errors="replace")[-1500:])
    return mlt_clips.read_frames(f"{work}/{out}/%04d.png", width, height)


def clips(work, width, height, seed):
    rng = random.Random(seed)
    frames = {}
    for c in ("a", "b"):
        frames[c] = [rng.randbytes(width * height * 3) for _ in range(50)]
        mlt_clips.write_clip(f"{work}/{c}.mkv", frames[c], width, height)
    return frames["a"], frames["b"]


# ---- Kdenlive ----------------------------------------------------------------

# The settings' sliders in both descriptions: (name, default, min, max,
# factor). The default is the module's value; the slider shows value x
# factor, whole numbers from min to max. Each factor lies a hair above the
# round number the module counts in (100 tiles, 100000 seeds, 100 %), so
# that Kdenlive's read-back (below) gives the number typed.
SLIDERS = [("across", "0.1", "1", "100", "100.0000001"), ("down", "0.1", "1", "100", "100.0000001"),
           ("seed", "0", "0", "99999", "100000.0001"), ("softness", "0", "0", "100", "100.0000001")]
# What the module's value counts: hundredths of the grid's side, hundred-
# thousandths of a seed, hundredths of the composition.
UNITS = {"across": 100, "down": 100, "seed": 100000, "softness": 100}


def kdenlive_saved(number, factor):
    """A slider's number as Kdenlive writes it into the project: the number
    over the factor, to six significant digits (Kdenlive 22.12.3, 24.12.3
    and 26.08.2 wrote 58 over a factor of 100.001 as 0.579994)."""
    return format(number / float(factor), ".6g")


def kdenlive_shown(saved, factor, rounds):
    """The number a slider shows for a saved value: the value times the
    factor, cut down to a whole number by Kdenlive 22.12.3 and 24.12.3 (over
    a factor of 100, 0.29 showed as 28) and rounded by 26.08.2 (29)."""
    shown = float(saved) * float(factor)
    return round(shown) if rounds else math.trunc(shown)


def check_kdenlive_read_back():
    """The model of Kdenlive's arithmetic gives what each Kdenlive showed."""
    observed = [("58, over a factor of 100.001, is saved as", kdenlive_saved(58, "100.001"), "0.579994"),
                ("16 tiles over 100 are saved as", kdenlive_saved(16, "100"), "0.16"),
                ("seed 7 over 100000 is saved as", kdenlive_saved(7, "100000"), "7e-05"),
                ("0.29 over 100 is shown by 22.12.3 and 24.12.3 as", kdenlive_shown("0.29", "100", False), 28),
                ("7e-05 over 100000 is shown by 22.12.3 and 24.12.3 as", kdenlive_shown("7e-05", "100000", False), 6),
                ("0.29 over 100 is shown by 26.08.2 as", kdenlive_shown("0.29", "100", True), 29)]
    for what, got, want in observed:
        check(got == want, f"Kdenlive's arithmetic: {what} {want}", f"got {got!r}")


def check_slider_read_back(parameter, name, which):
    """Every whole number of a slider is saved as the module's value for it,
    in its fewest digits (29 tiles as 0.29, seed 7 as 7e-05), and shown as
    itself again by every Kdenlive: none comes back one less."""
    factor, low, high, unit = parameter.get("factor"), int(parameter.get("min")), int(parameter.get("max")), UNITS[name]
    wrong = []
    for number in range(low, high + 1):
        saved = kdenlive_saved(number, factor)
        shown = {kdenlive_shown(saved, factor, rounds) for rounds in (False, True)}
        if saved != format(number / unit, ".6g") or float(saved) != number / unit or shown != {number}:
            wrong.append((number, saved, sorted(shown)))
    check(not wrong, f"{which}: every {name} from {low} to {high} is saved as its value over {unit} and read back "
          f"as typed", f"{len(wrong)} wrong, first {wrong[:5]}")


def check_sliders(description, which):
    for name, default, low, high, factor in SLIDERS:
        p = description.find(f"parameter[@name='{name}']")
        got = None if p is None else (p.get("type"), p.get("default"), p.get("min"), p.get("max"), p.get("factor"),
                                      p.get("decimals"), bool(p.findtext("name")), bool(p.findtext("comment")))
        check(got == ("constant", default, low, high, factor, "0", True, True),
              f"{which}: {name} is a whole-number slider from {low} to {high} over factor {factor}, "
              f"default {default}, named and explained", str(got))
    # The slider's ends reach the module's ends: 1 tile is saved as 0.01,
    # 100 tiles as 1, seed 99999 as 0.99999, softness 100 as 1.
    for name, _, low, high, factor in SLIDERS:
        ends = (float(kdenlive_saved(int(low), factor)), float(kdenlive_saved(int(high), factor)))
        want = {"across": (0.01, 1.0), "down": (0.01, 1.0), "seed": (0.0, 0.99999), "softness": (0.0, 1.0)}[name]
        check(ends == want, f"{which}: {name}'s slider ends are the module's {want}", str(ends))
        p = description.find(f"parameter[@name='{name}']")
        if p is not None:
            check_slider_read_back(p, name, which)


def test_kdenlive(work, frei0r_dir):
    width, height = 320, 180
    folder = f"{work}/kdenlive"
    os.makedirs(folder)
    description = ET.parse(f"{SOURCE}/editors/kdenlive/22.12/frei0r_dapple.xml").getroot()
    param = description.find("parameter[@name='progress']")
    check(description.get("tag") == "frei0r.dapple" and description.get("id") == "frei0r.dapple"
          and param is not None and param.get("type") == "switch"
          and (param.get("default"), param.get("min"), param.get("max")) == ("0=0;-1=1", "0=0;-1=1", "0=1;-1=0")
          and description.findtext("author") == "DAPPLE contributors",
          "Kdenlive 22.12's description names frei0r.dapple and ramps progress 0 to 1, reversed by its switch")
    later = ET.parse(f"{SOURCE}/editors/kdenlive/frei0r_dapple.xml").getroot()
    ramp, reverse = later.find("parameter[@name='progress']"), later.find("parameter[@name='reverse']")
    check(later.get("tag") == "frei0r.dapple" and later.get("id") == "frei0r.dapple"
          and ramp is not None and ramp.get("type") == "animated" and ramp.get("default") == "0=0;%out=1"
          and (ramp.get("min"), ramp.get("max"), ramp.get("factor")) == ("0", "100", "100")
          and reverse is not None and (reverse.get("type"), reverse.get("default")) == ("bool", "0")
          and later.findtext("name") == description.findtext("name") == "Dapple (frei0r)",
          "the later Kdenlive's description keyframes progress from 0 to 1 over the composition, with a Reverse box")
    check_sliders(description, "Kdenlive 22.12's description")
    check_sliders(later, "the later Kdenlive's description")

    project = ET.parse(f"{_here}/projects/dapple.kdenlive").getroot()
    composition = [t for t in project.iter("transition")
                   if t.findtext("property[@name='mlt_service']") == "frei0r.dapple"]
    # Kdenlive 22.12 writes the switch's default as it stands.
    want_ramp = param.get("default")
    check(len(composition) == 1 and composition[0].findtext("property[@name='progress']") == want_ramp
          and composition[0].findtext("property[@name='kdenlive_id']") == "frei0r.dapple",
          f"the project holds the composition as Kdenlive writes it ({want_ramp})")

    a, b = clips(folder, width, height, 11)
    env = dict(os.environ, FREI0R_PATH=frei0r_dir)
    with open(f"{_here}/projects/dapple.kdenlive") as f:
        project = f.read()
    # As saved, and with Reverse switched on (Kdenlive then writes the
    # switch's other value); the mix's frame i shows its keyframes' value.
    for label, value in (("", param.get("default")), (", reversed", param.get("max"))):
        name = f"dapple{'-reversed' if label else ''}.kdenlive"
        with open(f"{folder}/{name}", "w") as f:
            f.write(project.replace(f'<property name="progress">{want_ramp}</property>',
                                    f'<property name="progress">{value}</property>'))
        frames = render(folder, [name], "out" + label.replace(", ", "-"), width, height, "rgb", env=env)
        if not check(len(frames) == 75, f"the Kdenlive project{label} renders 75 frames", str(len(frames))):
            continue
        wrong = []
        for k, frame in enumerate(frames):
            if k < MIX_START:
                want = a[k]
            elif k < MIX_START + MIX:
                i = k - MIX_START
                want = expected_picture(a[k], b[i], width, height, ramp_at(value, i, MIX))
            else:
                want = b[k - MIX_START]
            if frame != want:
                wrong.append(k)
        check(not wrong, f"Kdenlive project{label}: every pixel of every frame is the model's", f"frames {wrong}")
        first, last = (a[MIX_START], b[MIX - 1]) if not label else (b[0], a[MIX_START + MIX - 1])
        check(frames[MIX_START] == first and frames[MIX_START + MIX - 1] == last,
              f"Kdenlive project{label}: the mix's first frame is all {'B' if label else 'A'} "
              f"and its last all {'A' if label else 'B'}")

    # The sliders moved to 16 x 9 tiles, seed 7 and softness 30, and to
    # numbers that Kdenlive read back one less over round factors (29 x 57
    # tiles, seed 13, softness 58): Kdenlive writes each slider's number
    # over its factor, and the module takes it as that number.
    factors = {name: factor for name, _, _, _, factor in SLIDERS}
    for settings in (Settings(16, 9, 7, 0.0), Settings(16, 9, 7, 0.3), Settings(29, 57, 13, 0.58)):
        written = {"across": kdenlive_saved(settings.across, factors["across"]),
                   "down": kdenlive_saved(settings.down, factors["down"]),
                   "seed": kdenlive_saved(settings.seed, factors["seed"]),
                   "softness": kdenlive_saved(round(settings.softness * 100), factors["softness"])}
        extra = "".join(f'\n   <property name="{k}">{v}</property>' for k, v in written.items())
        name = f"dapple-{settings.across}x{settings.down}-{settings.softness}.kdenlive"
        with open(f"{folder}/{name}", "w") as f:
            f.write(project.replace(f'<property name="progress">{want_ramp}</property>',
                                    f'<property name="progress">{want_ramp}</property>{extra}'))
        frames = render(folder, [name], f"out-{settings.across}x{settings.down}-{settings.softness}", width, height,
                        "rgb", env=env)
        wrong = [k for k, frame in enumerate(frames)
                 if frame != (a[k] if k < MIX_START else b[k - MIX_START] if k >= MIX_START + MIX else
                              expected_picture_with(a[k], b[k - MIX_START], width, height,
                                                    ramp_at(want_ramp, k - MIX_START, MIX), settings, pixel_bytes=3))]
        check(len(frames) == 75 and not wrong,
              f"Kdenlive project with {settings}: every pixel of every frame is the model's", f"frames {wrong}")


def frames_of(position):
    """A keyframe's position as MLT reads it at 25 frames a second: a frame
    number, or a clock time."""
    if ":" not in position:
        return int(position)
    h, m, sec = position.split(":")
    return round((int(h) * 3600 + int(m) * 60 + float(sec)) * 25)


def ramp_at(keyframes, frame, length):
    """The value of linear keyframes (negative positions count from the
    end) at a frame of a transition `length` frames long: as MLT
    interpolates, held before the first and after the last."""
    keys = []
    for item in keyframes.split(";"):
        position, value = item.split("=")
        at = frames_of(position)
        keys.append((at + length if at < 0 else at, float(value)))
    if frame <= keys[0][0]:
        return keys[0][1]
    for (p0, v0), (p1, v1) in zip(keys, keys[1:]):
        if frame <= p1:
            return v0 + (v1 - v0) * ((frame - p0) / (p1 - p0))
    return keys[-1][1]


def saved_forms():
    with open(f"{_here}/projects/kdenlive-saved-forms.txt") as f:
        lines = [line.strip() for line in f if line.strip() and not line.startswith("#")]
    return [[field.strip() for field in line.split("|")] for line in lines]


def render_form(folder, template, name, start, end, service, version, values, label, width, height, length, env):
    """A project of the template with the composition on track 2 as
    Kdenlive saves it (in and out, "-" where it writes no in; the service's
    properties), rendered by melt: its first and last frame, and the frames
    (None, after a failed check, when melt renders too few)."""
    first, last = (0 if start == "-" else frames_of(start)), frames_of(end)
    attributes = ("" if start == "-" else f' in="{start}"') + f' out="{end}"'
    properties = ['<property name="a_track">1</property>', '<property name="b_track">2</property>',
                  f'<property name="version">{version}</property>', f'<property name="mlt_service">{service}</property>',
                  f'<property name="kdenlive_id">{service}</property>',
                  *(f'<property name="{k}">{v}</property>' for k, v in values.items())]
    transition = f'<transition id="transition2"{attributes}>\n   ' + "\n   ".join(properties) + "\n  </transition>\n"
    with open(f"{folder}/{name}.kdenlive", "w") as f:
        f.write(template.replace("  @TRANSITION@\n", "  " + transition))
    frames = render(folder, [f"{name}.kdenlive"], f"out-{name}", width, height, "rgb", env=env)
    if not check(len(frames) == length, f"{label}: melt renders {length} frames", str(len(frames))):
        return first, last, None
    return first, last, frames


def test_kdenlive_saved_forms(work, frei0r_dir):
    """Each form Kdenlive saved, rendered by melt: every frame of the
    composition is the model's at the progress its keyframes give (one minus
    it, reversed), and the frames around it are clip B's, which lies over A."""
    width, height, length = 64, 36, 150
    folder = f"{work}/kdenlive-forms"
    os.makedirs(folder)
    rng = random.Random(23)
    a, b = ([rng.randbytes(width * height * 3) for _ in range(length)] for _ in "ab")
    mlt_clips.write_clip(f"{folder}/a.mkv", a, width, height)
    mlt_clips.write_clip(f"{folder}/b.mkv", b, width, height)
    env = dict(os.environ, FREI0R_PATH=frei0r_dir)
    with open(f"{_here}/projects/dapple-forms.kdenlive") as f:
        template = f.read()
    for n, (version, edit, span, progress, reverse) in enumerate(saved_forms()):
        start, end = span.split()
        values = {"progress": progress, **({} if reverse == "-" else {"reverse": reverse})}
        label = f"Kdenlive {version}, {edit} ({progress}{', reverse ' + reverse if reverse != '-' else ''})"
        first, last, frames = render_form(folder, template, f"form-{n}", start, end, "frei0r.dapple", 2, values,
                                          label, width, height, length, env)
        if frames is None:
            continue
        def shown(k):
            p = ramp_at(progress, k - first, last - first + 1)
            return 1.0 - p if reverse == "1" else p

        wrong = [k for k, frame in enumerate(frames)
                 if frame != (expected_picture(a[k], b[k], width, height, shown(k)) if first <= k <= last else b[k])]
        # The whole transition, one way or the other.
        backwards = shown(first) == 1.0
        ends = (frames[first], frames[last]) == ((b[first], a[last]) if backwards else (a[first], b[last]))
        check(not wrong and ends and {shown(first), shown(last)} == {0.0, 1.0},
              f"{label}: every frame is the model's, the first all {'B' if backwards else 'A'} and the last all "
              f"{'A' if backwards else 'B'}", f"frames {wrong[:10]}")


def test_kdenlive_native(work, env):
    """MLT's own transition: the description, and the composition at every
    span Kdenlive saved (after each edit), with and without Reverse and with
    settings: each frame is the model's at (k - in) / (out - in)."""
    description = ET.parse(f"{SOURCE}/editors/kdenlive/dapple.xml").getroot()
    params = {p.get("name"): p for p in description.iter("parameter")}
    sliders = {name: (p.get("type"), p.get("default"), p.get("min"), p.get("max"), p.get("factor"))
               for name, p in params.items()}
    check(description.get("tag") == description.get("id") == "dapple" and description.findtext("name") == "Dapple"
          and sliders == {"across": ("constant", "10", "1", "100", None), "down": ("constant", "10", "1", "100", None),
                          "seed": ("constant", "0", "0", "99999", None),
                          "softness": ("constant", "0", "0", "100", "100.0000001"),
                          "reverse": ("bool", "0", None, None, None)},
          "Kdenlive's Dapple names MLT's dapple, with the settings as sliders and no progress", str(sliders))
    if "softness" in params:
        check_slider_read_back(params["softness"], "softness", "Kdenlive's Dapple")
    width, height, length = 64, 36, 150
    folder = f"{work}/kdenlive-native"
    os.makedirs(folder)
    rng = random.Random(29)
    a, b = ([rng.randbytes(width * height * 3) for _ in range(length)] for _ in "ab")
    mlt_clips.write_clip(f"{folder}/a.mkv", a, width, height)
    mlt_clips.write_clip(f"{folder}/b.mkv", b, width, height)
    with open(f"{_here}/projects/dapple-forms.kdenlive") as f:
        template = f.read()
    spans = sorted({tuple(span.split()) for _, _, span, _, _ in saved_forms()})
    settings = [({}, Settings(), False), ({"reverse": "1"}, Settings(), True),
                ({"across": "16", "down": "9", "seed": "77", "softness": "0.25"}, Settings(16, 9, 77, 0.25), False),
                # 29 %, as Kdenlive saves it, and as projects of earlier
                # descriptions hold it: MLT's softness 0.29.
                ({"softness": kdenlive_saved(29, params["softness"].get("factor"))}, Settings(softness=0.29), False),
                ({"softness": "0.29"}, Settings(softness=0.29), False)]
    # Every span with the defaults, and the other settings on the first.
    cases = [(span, settings[0]) for span in spans] + [(spans[0], extra) for extra in settings[1:]]
    for n, ((start, end), (props, st, reverse)) in enumerate(cases):
        values = {"across": "10", "down": "10", "seed": "0", "softness": "0", "reverse": "0", **props}
        label = f"Dapple from {start} to {end}, {st}{', reversed' if reverse else ''}"
        first, last, frames = render_form(folder, template, f"native-{n}", start, end, "dapple", 1, values, label,
                                          width, height, length, env)
        if frames is None:
            continue

        def shown(k):
            p = (k - first) / (last - first) if last > first else 1.0
            return 1.0 - p if reverse else p

        wrong = [k for k, frame in enumerate(frames)
                 if frame != (expected_picture_with(a[k], b[k], width, height, shown(k), st, 3)
                              if first <= k <= last else b[k])]
        ends = (frames[first], frames[last]) == ((b[first], a[last]) if reverse else (a[first], b[last]))
        check(not wrong and ends, f"{label}: every frame is the model's, the first all {'B' if reverse else 'A'} "
              f"and the last all {'A' if reverse else 'B'}", f"frames {wrong[:10]}")


# ---- Shotcut and the maps ----------------------------------------------------

def read_pgm(path):
    with open(path, "rb") as f:
        data = f.read()
    magic, size, depth, pixels = data.split(b"\n", 3)
    width, height = map(int, size.split())
    return magic, width, height, int(depth), pixels


def nearest(position, project_side, map_side):
    """The map sample MLT takes for a pixel when it stretches the map over
    the picture: it steps through the map in 16.16 fixed point, the step
    rounded down, and takes the sample the step lands in."""
    return (position * ((map_side << 16) // project_side)) >> 16


def b_spans(project_w, project_h, map_w, map_h, level):
    """Per picture row (top first), the spans (x0, x1, from_b) of a frame at
    `level`: a pixel shows B once its map sample's tile threshold is at most
    the level."""
    map_cols, map_rows = tiles_along(map_w), tiles_along(map_h)
    cols = [map_cols[nearest(x, project_w, map_w)] for x in range(project_w)]
    # Tile row 0 is the map's bottom row.
    return [spans_of([THRESHOLDS[map_rows[map_h - 1 - nearest(y, project_h, map_h)] * 10 + c] <= level
                      for c in cols])
            for y in range(project_h)]


def test_wipe(work, maps_dir, map_name, width, height, label):
    folder = f"{work}/{label}"
    os.makedirs(folder)
    map_path = os.path.abspath(f"{maps_dir}/{map_name}")
    _, map_w, map_h, depth, _ = read_pgm(map_path)
    clips(folder, width, height, 12)
    with open(f"{_here}/projects/dapple-wipe.mlt") as f:
        text = f.read()
    text = text.replace("@WIDTH@", str(width)).replace("@HEIGHT@", str(height)).replace("@MAP@", map_path)
    with open(f"{folder}/wipe.mlt", "w") as f:
        f.write(text)
    mlt_clips.write_profile(f"{folder}/profile", width, height)
    # MLT's luma works on YUV 4:2:2: A and B alone go through the same path.
    mix = render(folder, ["wipe.mlt"], "mix", width, height, "yuv422")
    a = render(folder, ["-profile", f"{folder}/profile", "a.mkv", "out=49"], "a", width, height, "yuv422")
    b = render(folder, ["-profile", f"{folder}/profile", "-blank", str(MIX_START - 1), "b.mkv", "out=49"], "b",
               width, height, "yuv422")
    if not check(len(mix) == 75 and len(a) >= 50 and len(b) >= 75, f"{label}: melt renders every frame",
                 f"{len(mix)}, {len(a)}, {len(b)}"):
        return
    wrong = []
    for i in range(MIX):
        k = MIX_START + i
        # MLT's luma position runs i / n over the n frames of the mix.
        level = 100 * i // MIX
        if mix[k] != picture_of(a[k], b[k], b_spans(width, height, map_w, map_h, level), width):
            wrong.append(i)
    check(not wrong, f"{label}: every mix frame shows B in exactly the tiles of thresholds up to 100 i / n "
          f"of the {map_w}x{map_h} map's grid, and A elsewhere", f"mix frames {wrong}")
    check(all(mix[k] == a[k] for k in range(MIX_START + 1)) and all(mix[k] == b[k] for k in range(MIX_START + MIX, 75)),
          f"{label}: A before the mix (and on its first frame), B after it")


def main():
    frei0r_dir, maps_dir, work = sys.argv[1:4]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    check_kdenlive_read_back()
    if frei0r_dir != "-":
        test_kdenlive(work, os.path.abspath(frei0r_dir))
        test_kdenlive_saved_forms(work, os.path.abspath(frei0r_dir))
    if sys.argv[4:5] == ["-"]:
        test_kdenlive_native(work, dict(os.environ))
    elif len(sys.argv) >= 7:
        test_kdenlive_native(work, mlt_clips.module_env(*sys.argv[4:7], f"{work}/mlt"))
    if maps_dir == "-":
        shutil.rmtree(work, ignore_errors=True)
        return summary()
    # The map made for the project's size.
    test_wipe(work, maps_dir, "dapple-ntsc-720x480.pgm", 720, 480, "Shotcut project, the 720x480 map")
    # Kdenlive lists every map of its HD (or PAL) folder for every project of
    # that kind: the 1920x1080 map on a 1280x720 project (the grids meet
    # exactly), and the 720x576 map on a 720x480 project (its tile rows are
    # 57 map rows, drawn 47 or 48 rows high, so the edges drift from the
    # 720x480 grid by up to 5 rows at the top).
    test_wipe(work, maps_dir, "dapple-1080p-1920x1080.pgm", 1280, 720, "the 1920x1080 map on 1280x720")
    test_wipe(work, maps_dir, "dapple-pal-720x576.pgm", 720, 480, "the 720x576 map on 720x480")
    shutil.rmtree(work, ignore_errors=True)
    return summary()


if __name__ == "__main__":
    sys.exit(main())
