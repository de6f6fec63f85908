#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Every command the guides give a user to paste is accounted for. The ones
that render (melt, gst-launch-1.0, dapple-luma, dapple-ffmpeg) are run here
as they are written, block by block in a scratch folder holding the files
they name (a.mp4 all red, b.mp4 all blue, and so on), with the built
modules and tools and no installed copy: each must exit 0 and write its
file, and each video must go from A through frames that show tiles of both
to B (a plain cut, as melt makes for a transition it does not know, fails).
Every other command must be named in tests/docs/run-by-tests.txt with a
test of this build that runs it (or "ci", for the commands .ci/run runs),
or in the table of untried commands in docs/testing.md with its reason.
Entries of either list that name no documented command fail too, as does
a package file name of another version than the project's.
Usage: commands_test.py REPO BUILD_DIR TOOLS_DIR FREI0R_DIR MLT_MODULE_DIR
       MLT_SYSTEM_MODULES MLT_SYSTEM_DATA WORK_DIR"""

import os
import re
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "frei0r"))
from checks import check, summary  # noqa: E402
from mlt_clips import module_env  # noqa: E402
import doc_commands  # noqa: E402

FFMPEG = ["ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y"]
# The commands run here, by the program they start.
RUN_HERE = ("melt ", "gst-launch-1.0 ", "dist/dapple-luma ", "dapple-ffmpeg ", "dapple-luma ")
RED, BLUE = (255, 0, 0), (0, 0, 255)


def run(args, **kw):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=600, **kw)


def make_fixtures(folder, repo):
    """The files the guides' commands name: two clips of 7 seconds with
    sound, a still, and a Kdenlive project with its two clips."""
    def clip(path, colour, seconds, audio=True):
        args = [*FFMPEG, "-f", "lavfi", "-i", f"color=c={colour}:s=320x180:r=25:d={seconds}"]
        if audio:
            args += ["-f", "lavfi", "-i", f"sine=frequency=440:duration={seconds}", "-c:a", "aac"]
        subprocess.run([*args, "-pix_fmt", "yuv420p", "-shortest", path], check=True)
    clip(f"{folder}/a.mp4", "red", 7)
    clip(f"{folder}/b.mp4", "blue", 7)
    subprocess.run([*FFMPEG, "-f", "lavfi", "-i", "color=c=blue:s=320x180", "-frames:v", "1", f"{folder}/title.png"],
                   check=True)
    # The project Kdenlive saved (tests/editors/projects), over its own clips.
    shutil.copy(f"{repo}/tests/editors/projects/dapple.kdenlive", f"{folder}/project.kdenlive")
    for name, colour in (("a.mkv", "red"), ("b.mkv", "blue")):
        subprocess.run([*FFMPEG, "-f", "lavfi", "-i", f"color=c={colour}:s=320x180:r=25:d=2", "-c:v", "ffv1",
                        f"{folder}/{name}"], check=True)


def frames_rgb(path, width=80, height=45):
    raw = run([*FFMPEG, "-i", path, "-vf", f"scale={width}:{height}", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"]).stdout
    size = width * height * 3
    return [raw[i:i + size] for i in range(0, len(raw) - size + 1, size)]


def share(frame, colour):
    """The share of a frame's pixels within 80 levels of colour, per channel."""
    n = len(frame) // 3
    hits = sum(1 for i in range(0, len(frame), 3)
               if all(abs(frame[i + c] - colour[c]) < 80 for c in range(3)))
    return hits / n


def check_video(name, path):
    """A from the start, then frames with tiles of A and of B at once, then B."""
    frames = frames_rgb(path)
    if not check(len(frames) > 0, f"{name}: its video decodes", path):
        return
    stage = 0  # 0: looking for all A, 1: for a mix, 2: for all B
    for frame in frames:
        red, blue = share(frame, RED), share(frame, BLUE)
        if stage == 0 and red > 0.9:
            stage = 1
        elif stage == 1 and red > 0.15 and blue > 0.15:
            stage = 2
        elif stage == 2 and blue > 0.9:
            stage = 3
            break
    what = ["no frame all A", "no frame with tiles of both A and B after A", "no frame all B after the tiles"]
    check(stage == 3, f"{name}: A, then tiles of A and B together, then B",
          what[stage] if stage < 3 else "")


def check_output(name, path, command):
    if path.endswith((".mp4", ".mkv")):
        check_video(name, path)
    elif path.endswith(".pgm"):
        with open(path, "rb") as f:
            head = f.read(32).split()
        size = re.search(r"(\d+)x(\d+) " + re.escape(os.path.basename(path)), command)
        check(len(head) >= 4 and head[0] == b"P5" and size is not None
              and (head[1], head[2]) == (size.group(1).encode(), size.group(2).encode()),
              f"{name}: {os.path.basename(path)} is a PGM map of the size asked for", repr(head[:4]))
    elif path.endswith(".png"):
        # gst-launch's still half way between SMPTE bars and a black field
        # with a ball: black where the tiles show the ball.
        frame = frames_rgb(path, 64, 36)
        black = share(frame[0], (0, 0, 0)) if frame else 0
        check(0.3 < black < 0.7, f"{name}: {os.path.basename(path)} shows tiles of both inputs",
              f"{black:.0%} of it is black")
    else:
        check(False, f"{name}: writes {os.path.basename(path)}, a file this test cannot judge")


def run_block(name, block, folder, env, repo, tools):
    os.makedirs(f"{folder}/dist")
    os.symlink(f"{tools}/dapple-luma", f"{folder}/dist/dapple-luma")
    make_fixtures(folder, repo)
    for command in block:
        before = {n: os.stat(f"{folder}/{n}").st_mtime_ns for n in os.listdir(folder)}
        r = run(["sh", "-c", command], cwd=folder, env=env)
        first = command.split("\n", 1)[0]
        if not check(r.returncode == 0, f"{name}: `{first[:90]}` exits 0",
                     f"exit {r.returncode}: " + r.stderr.decode(errors="replace")[-1500:]):
            return
        written = sorted(n for n in os.listdir(folder) if not n.startswith(".")
                         and before.get(n) != os.stat(f"{folder}/{n}").st_mtime_ns)
        if check(written, f"{name}: `{first[:60]}` writes a file"):
            for n in written:
                check_output(name, f"{folder}/{n}", command)


def main():
    repo, build, tools, frei0r_dir, mlt_dir, mlt_modules, mlt_data, work = map(os.path.abspath, sys.argv[1:9])
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    version = doc_commands.version_of(repo)
    documented = doc_commands.documented(repo)
    check(len(documented) > 0, "the guides hold commands to paste")

    # The built tools on the PATH, and dist/ as in a checkout.
    bin_dir = f"{work}/bin"
    os.makedirs(bin_dir)
    ffmpeg_script = next((p for p in (f"{tools}/dapple-ffmpeg", f"{repo}/tools/dapple-ffmpeg") if os.path.isfile(p)),
                         None)
    check(ffmpeg_script is not None, "dapple-ffmpeg is built or in tools/")
    os.symlink(f"{tools}/dapple-luma", f"{bin_dir}/dapple-luma")
    if ffmpeg_script:
        os.symlink(ffmpeg_script, f"{bin_dir}/dapple-ffmpeg")
    env = module_env(mlt_dir, mlt_modules, mlt_data, f"{work}/mlt")
    env.update(PATH=bin_dir + os.pathsep + env["PATH"], FREI0R_PATH=frei0r_dir, HOME=f"{work}/home",
               GST_REGISTRY=f"{work}/gst-registry.bin", LC_ALL="C.UTF-8")
    env.pop("DISPLAY", None)
    os.makedirs(env["HOME"])

    # Package names of another version are stale.
    for path, _, command, _ in documented:
        for other in sorted(set(re.findall(r"dapple(?:-mlt)?[_-](\d+\.\d+\.\d+)", command)) - {version}):
            check(False, f"{path}: `{command.splitlines()[0]}` names version {other}, not {version}")

    # The commands run here, a block at a time.
    by_block = {}
    for path, n, command, k in documented:
        by_block.setdefault((path, n), []).append((command, k))
    here = set()
    for (path, n), cmds in sorted(by_block.items()):
        runnable = [k.startswith(RUN_HERE) for _, k in cmds]
        if not any(runnable):
            continue
        name = f"{path} block {n + 1}"
        if not check(all(runnable), f"{name}: every command of a block that renders is run here",
                     "; ".join(k for (_, k), r in zip(cmds, runnable) if not r)):
            continue
        run_block(name, [c for c, _ in cmds], f"{work}/{path.replace('/', '-')}-{n + 1}", dict(env), repo, tools)
        here.update(k for _, k in cmds)

    # The others: run by a test, or untried with a reason.
    tests = set(re.findall(r"^\s*Test\s+#\d+: (\S+)$", run(["ctest", "--test-dir", build, "-N"]).stdout.decode(),
                           re.M))
    with open(f"{repo}/.ci/run", encoding="utf-8") as f:
        ci = f.read()
    elsewhere, block_wide = {}, {}
    for line, test, k in doc_commands.run_by_tests(repo):
        target = block_wide if k.endswith(" ...") else elsewhere
        target[k[:-4] if k.endswith(" ...") else k] = (line, test)
        if test == "ci":
            check(re.search(r"^" + re.escape(k) + r"$", ci, re.M) is not None,
                  f"run-by-tests.txt line {line}: .ci/run runs `{k}`")
        else:
            check(test in tests, f"run-by-tests.txt line {line}: {test} is a test of this build",
                  f"not among the {len(tests)} tests of {build}")
    untried = doc_commands.untried(repo)
    if not check(untried is not None, f"docs/testing.md has a section \"{doc_commands.UNTRIED_HEADING[3:]}\""):
        untried = []
    untried_keys = {}
    for k, reason in untried:
        check(len(reason) > 10, f"docs/testing.md: `{k}` is untried with a reason", reason)
        untried_keys[k] = reason
    used = set()
    for (path, n), cmds in sorted(by_block.items()):
        covering = None
        for command, k in cmds:
            if k in here:
                continue
            if k in block_wide:
                covering = k
            if covering is not None:
                used.add(covering)
                continue
            if k in elsewhere:
                used.add(k)
            elif k in untried_keys:
                used.add(k)
            else:
                check(False, f"{path}: `{k}` is run here, by a test (tests/docs/run-by-tests.txt), "
                             "or untried in docs/testing.md")
    keys = {k for *_, k in documented}
    for k in list(elsewhere) + list(block_wide) + list(untried_keys):
        check(k in keys and k not in here, f"`{k}` of the lists is a command of the guides that is not run here",
              "no guide holds it" if k not in keys else "the docs test runs it itself")
    print(f"      {len(documented)} commands: {len(here)} run here, "
          f"{len([k for k in used if k in elsewhere or k in block_wide])} by other tests, "
          f"{len([k for k in used if k in untried_keys])} untried")
    return summary()


if __name__ == "__main__":
    sys.exit(main())
