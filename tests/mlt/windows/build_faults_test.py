# SPDX-License-Identifier: MIT
"""build-framework.sh when things go wrong: a mirror that does not answer,
and the script stopped by a signal at random moments, in the fetch, the
unpacking, the builds and the install.

- Without an answer it exits 77 (a skip, said on screen) and leaves no
  source behind, so that the next run fetches again.
- Stopped at any moment, it leaves either no source or a whole tree (never
  half of one), and the next run, left alone, ends with an MLT for Windows
  that melt.exe runs from under 64-bit Wine.
- Neither touches the system's apt sources, lists or cache.

Usage: build_faults_test.py SOURCE_ROOT WORK_DIR STOPS WINE_RUN...
STOPS is how many times the script is stopped (each at a random moment).
Prints one line per check and ends with 'N passed, N failed'; exits 77
when MLT's source cannot be fetched here at all.
"""
import glob
import hashlib
import os
import random
import shutil
import signal
import subprocess
import sys
import tarfile
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", ".."))
from checks import SKIPPED, check, summary  # noqa: E402

SCRIPT = os.path.join(here, "build-framework.sh")


def apt_state():
    """What a fetch through the system's apt would change: its sources
    (their bytes), and any trixie source list or MLT source file in its
    lists and cache."""
    sources = {}
    for path in ["/etc/apt/sources.list", *sorted(glob.glob("/etc/apt/sources.list.d/*"))]:
        if os.path.isfile(path):
            with open(path, "rb") as f:
                sources[path] = hashlib.sha256(f.read()).hexdigest()
    fetched = sorted(p for p in glob.glob("/var/lib/apt/lists/*") if "trixie" in p and "source" in p)
    fetched += sorted(glob.glob("/var/cache/apt/archives/mlt_*") + glob.glob("/var/cache/apt/archives/partial/mlt_*"))
    return sources, fetched


def source_state(work):
    """'none', 'whole' or what is wrong with WORK/source."""
    tree = f"{work}/source/tree"
    if not os.path.exists(f"{work}/source"):
        return "none"
    tarballs = glob.glob(f"{work}/source/files/mlt_*.orig.tar.*")
    if len(tarballs) != 1 or not os.path.isdir(tree):
        return f"no tarball or tree: {os.listdir(work + '/source')}"
    with tarfile.open(tarballs[0]) as t:
        want = sorted(m.name for m in t.getmembers() if m.isfile())
    got = sorted(os.path.relpath(os.path.join(r, n), tree) for r, _, names in os.walk(tree) for n in names)
    return "whole" if got == want else f"{len(got)} of the tarball's {len(want)} files"


def run_script(root, work, env=None, stop_after=None, sig=signal.SIGTERM):
    """The script, stopped (its whole process group) after stop_after
    seconds if it still runs then. Gives its status and output."""
    proc = subprocess.Popen(["bash", SCRIPT, root, work], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, env=env, start_new_session=True)
    stopped = False
    if stop_after is not None:
        try:
            proc.wait(timeout=stop_after)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, sig)
            stopped = True
    out = proc.communicate(timeout=900)[0].decode(errors="replace")
    # Nothing of it runs on (a compiler, apt) once it has ended.
    try:
        os.killpg(proc.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    return proc.returncode, out, stopped


def main():
    root, work = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    stops = int(sys.argv[3])
    wine_run = sys.argv[4:]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    before = apt_state()

    # A mirror that does not answer (nothing listens on port 9 here).
    dead = f"{work}/dead-mirror"
    env = dict(os.environ, DAPPLE_DEBIAN_MIRROR="http://127.0.0.1:9/debian")
    status, out, _ = run_script(root, dead, env)
    check(status == SKIPPED and "skip  MLT's source could not be fetched" in out,
          "a mirror that does not answer: exit 77, with a skip line", f"status {status}: {out[-600:]}")
    check(sorted(os.listdir(dead)) == ["build.log"], "... and nothing of a source is left behind",
          str(sorted(os.listdir(dead))))

    # The real fetch and builds, stopped at random moments.
    live = f"{work}/live"
    env = {k: v for k, v in os.environ.items() if k != "DAPPLE_DEBIAN_MIRROR"}
    rng = random.Random()
    states = []
    # Each stop in a stage of its own: the fetch and unpacking (the source
    # taken away first), the two builds of MLT (their build folders taken
    # away), or anywhere in a run that finds both.
    stages = {"fetch": (("source",), 0.1, 4.0), "build": (("build-app", "build-renamed"), 0.5, 20.0),
              "any": ((), 0.1, 10.0)}
    for i in range(stops):
        stage = ("fetch", "build", "any")[i % 3]
        removed, low, high = stages[stage]
        for name in removed:
            shutil.rmtree(f"{live}/{name}", ignore_errors=True)
        delay = rng.uniform(low, high)
        sig = rng.choice([signal.SIGTERM, signal.SIGINT, signal.SIGHUP])
        status, out, stopped = run_script(root, live, env, delay, sig)
        if status == SKIPPED and not os.path.exists(f"{live}/source"):
            print("skip  MLT's source could not be fetched here: " + out.strip().splitlines()[-1])
            return SKIPPED
        state = source_state(live)
        states.append(state)
        check(state in ("none", "whole"),
              f"{stage}: stopped by {signal.Signals(sig).name} after {delay:.1f} s "
              f"({'stopped' if stopped else 'it had ended'}): no source or a whole one", state)
    print(f"      the source after each stop: {', '.join(states) or 'no stops'}")

    status, out, _ = run_script(root, live, env)
    check(status == 0, "run again and left alone, it ends", out[-1500:])
    check(source_state(live) == "whole", "the source is whole")
    melt = f"{live}/app/melt.exe"
    if check(os.path.isfile(melt), "melt.exe is there"):
        run = subprocess.run([*wine_run, melt, "-query", "transitions"], stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=300,
                             env={k: v for k, v in os.environ.items() if not k.startswith("MLT_")})
        log = run.stdout.decode(errors="replace")
        check(run.returncode == 0 and "- composite" in log, "melt.exe runs under Wine and lists the core module's "
              "transitions", log[-800:])
    check(apt_state() == before, "the system's apt sources, lists and cache are as they were",
          f"before {before}, after {apt_state()}")
    shutil.rmtree(work, ignore_errors=True)
    return summary()


if __name__ == "__main__":
    sys.exit(main())
