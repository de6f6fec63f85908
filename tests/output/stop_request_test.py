# SPDX-License-Identifier: MIT
"""Requests to stop at random moments, run after run: efphost render under
Wine, dapple-luma natively and dapple-luma.exe under 64-bit Wine. SIGINT,
SIGTERM or SIGHUP goes to the run's whole process group (as a terminal,
`timeout` or job control sends it) at a moment drawn from the whole run,
Wine's start included, in short runs and longer ones, several at once.

Each run must end in one of two ways: exit 0 with the new files in place
and nothing else beside them, or exit 128 + the signal with the earlier
files as they were and no temporary left. And no request is lost: one that
reached the program (under Wine: once the wrapper has left it in its file)
while the program could not yet have begun the last step that puts its new
files in place stops the run. Which of the two a moment is, the test tells
from the files alone, looked at after the request has been passed on, so
that no moment is judged by a clock: under Wine, while the last frame but
one (or the map's temporary) is not yet whole and in place, at least one
look for the request is still to come.

Usage: stop_request_test.py efphost EFPHOST PLUGIN WORK_DIR RUNNER...
       stop_request_test.py luma TOOL WORK_DIR [RUNNER...]
DAPPLE_TEST_SEED repeats a run's moments (the first line gives the seed).
Prints one line per check and ends with 'N passed, N failed'.
"""
import concurrent.futures
import os
import random
import shutil
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from checks import check, summary  # noqa: E402
from faults_test import bmp, stop_folder_of, tree  # noqa: E402

SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)
WORKERS = 4
# Runs for each signal and each kind of run.
RUNS = 10


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return None


class Case:
    """One kind of run: the command, the files before, the files a whole
    run leaves, and whether the files show the program could not yet have
    begun its last step."""

    def __init__(self, label, command, earlier, wrapped):
        self.label, self.command, self.earlier, self.wrapped = label, command, earlier, wrapped

    def prepare(self, folder):
        shutil.copytree(self.earlier, folder)

    def before_last_step(self, folder):
        raise NotImplementedError


class EfphostCase(Case):
    def __init__(self, label, efphost, plugin, runner, clips, frames, earlier, new):
        command = lambda out: [*runner, efphost, "render", plugin, clips, clips, out, "--frames", str(frames)]
        super().__init__(label, command, earlier, True)
        self.frames = frames
        # The last frame but one: once it is in place, only the last frame's
        # look for a request and rename remain.
        self.watched = f"frame_{frames - 2:04d}.bmp"
        self.new_watched = read(f"{new}/{self.watched}")

    def before_last_step(self, folder):
        return read(f"{folder}/{self.watched}") != self.new_watched


class LumaCase(Case):
    def __init__(self, label, tool, runner, size, earlier, new):
        super().__init__(label, lambda out: [*runner, tool, size, f"{out}/map.pgm"], earlier, bool(runner))
        self.size = len(read(f"{new}/map.pgm"))
        self.old = read(f"{earlier}/map.pgm")

    def before_last_step(self, folder):
        # The temporary first, then the map: a temporary renamed in between
        # leaves the new map to be read.
        sizes = []
        for name in os.listdir(folder):
            if name.startswith(".map.pgm."):
                try:
                    sizes.append(os.path.getsize(f"{folder}/{name}"))
                except OSError:
                    return False
        if sizes:
            return min(sizes) < self.size
        return read(f"{folder}/map.pgm") == self.old


def stop_folder(wrapper):
    """The folder where the Wine wrapper leaves requests for its program, as
    the program's environment names it (None until the program is started)."""
    kids = []
    try:
        for task in os.listdir(f"/proc/{wrapper}/task"):
            with open(f"/proc/{wrapper}/task/{task}/children") as f:
                kids += f.read().split()
    except OSError:
        return None
    for kid in kids:
        folder = stop_folder_of(kid)
        if folder:
            return folder
    return None


def one_run(case, work, index, sig, delay, retried=False):
    """Runs the case once with a request after `delay` seconds; returns the
    faults found (empty if none) and how the run went."""
    run = f"{work}/run-{index}"
    out = f"{run}/out"
    case.prepare(out)
    before = tree(out)
    p = subprocess.Popen(case.command(out), stdout=subprocess.PIPE, stderr=subprocess.STDOUT, start_new_session=True)
    folder = None
    passed_on = not case.wrapped
    time.sleep(delay)
    try:
        os.killpg(p.pid, sig)
    except ProcessLookupError:
        pass
    # Under Wine the request has reached the program's side once the wrapper
    # has left it in its folder (or the wrapper has ended).
    while case.wrapped and p.poll() is None:
        folder = folder or stop_folder(p.pid)
        if folder and os.path.exists(f"{folder}/request"):
            passed_on = True
            break
        time.sleep(0.001)
    strict = case.before_last_step(out)
    try:
        text = p.communicate(timeout=300)[0].decode("utf-8", "replace")
    except subprocess.TimeoutExpired:
        os.killpg(p.pid, signal.SIGKILL)
        text = p.communicate()[0].decode("utf-8", "replace")
        return [f"run {index}: did not end"], "hung"
    # Ended by the signal itself (before a handler was set): as a shell
    # sees it, 128 + the signal.
    code = p.returncode if p.returncode >= 0 else 128 - p.returncode
    after = tree(out)
    what = f"run {index} ({sig.name} after {delay:.3f} s)"
    if case.wrapped and not passed_on and code not in (0, 128 + sig) and after == before and not retried:
        # Wine failed on its own before the request reached the program (it
        # does now and then when many programs start at once in one prefix):
        # that says nothing of requests, so the run is made again, once.
        print(f"note  {case.label}: {what} ended with exit {code} before the request reached it "
              f"({text[-200:]!r}); made again")
        shutil.rmtree(run, ignore_errors=True)
        return one_run(case, work, index, sig, delay, retried=True)
    faults = []
    if code not in (0, 128 + sig):
        faults.append(f"{what}: exit {code}, not 0 or {128 + sig}: {text[-300:]!r}")
    elif code == 0 and after != case.new_tree:
        faults.append(f"{what}: exit 0 without the new files alone: {sorted(n for n, _ in after)}: {text[-300:]!r}")
    elif code != 0 and after != before:
        faults.append(f"{what}: exit {code} without the earlier files as they were: "
                      f"{'the new ones instead' if after == case.new_tree else sorted(n for n, _ in after)}: "
                      f"{text[-300:]!r}")
    if strict and code == 0:
        faults.append(f"{what}: the request came before the last step and was lost (exit 0): {text[-300:]!r}")
    if folder and os.path.exists(folder):
        faults.append(f"{what}: the wrapper's folder {folder} stays")
    shutil.rmtree(run, ignore_errors=True)
    return faults, ("stopped" if code else "finished") + (" before the last step" if strict else "")


def loop(case, work, rng):
    """RUNS runs for each signal, at moments spread over the whole of a run
    and a little past its end (a run's length measured here, not judged).
    Returns how many runs a request stopped before their last step."""
    lengths = []
    for i in range(4):
        folder = f"{work}/measure"
        case.prepare(folder)
        began = time.monotonic()
        subprocess.run(case.command(folder), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        lengths.append(time.monotonic() - began)
        if i == 0:
            case.new_tree = tree(folder)
        shutil.rmtree(folder)
    # The first run may start Wine's server; the others tell a run's length.
    span = 1.3 * sorted(lengths[1:])[1]
    plan = [(sig, rng.uniform(0, span)) for sig in SIGNALS for _ in range(RUNS)]
    rng.shuffle(plan)
    with concurrent.futures.ThreadPoolExecutor(WORKERS) as pool:
        results = list(pool.map(lambda job: (job[1][0], *one_run(case, work, job[0], *job[1])), enumerate(plan)))
    outcomes = {}
    for sig, _, outcome in results:
        outcomes[outcome] = outcomes.get(outcome, 0) + 1
    print(f"      {case.label}: {len(plan)} runs, moments from 0 to {span:.2f} s: "
          + ", ".join(f"{n} {o}" for o, n in sorted(outcomes.items())))
    for sig in SIGNALS:
        faults = [f for s, found, _ in results if s == sig for f in found]
        check(not faults, f"{case.label}: {sig.name} to the process group at random moments: exit 0 only with the new "
              "files in place, else 128 + the signal with the earlier ones, and no request lost", "; ".join(faults))
    return sum(n for o, n in outcomes.items() if o == "stopped before the last step")


def efphost_cases(efphost, plugin, runner, work):
    cases = []
    for label, width, height, frames in (("short", 8, 6, 3), ("longer", 800, 600, 20)):
        clips = {}
        for name, value in (("earlier", 10), ("new", 20)):
            clips[name] = f"{work}/{label}-{name}.bmp"
            with open(clips[name], "wb") as f:
                f.write(bmp(width, height, value))
            result = subprocess.run([*runner, efphost, "render", plugin, clips[name], clips[name],
                                     f"{work}/{label}-{name}", "--frames", str(frames)],
                                    stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            if not check(result.returncode == 0, f"efphost render: the {name} set of the {label} runs",
                         result.stdout.decode("utf-8", "replace")[-300:]):
                return []
        cases.append(EfphostCase(f"efphost render, {label} ({frames} frames of {width}x{height})", efphost, plugin,
                                 runner, clips["new"], frames, f"{work}/{label}-earlier", f"{work}/{label}-new"))
    return cases


def luma_cases(tool, runner, work):
    label = "dapple-luma.exe" if runner else "dapple-luma"
    cases = []
    for kind, size in (("short", "64x48"), ("longer", "4000x4000")):
        earlier, new = f"{work}/{kind}-earlier", f"{work}/{kind}-new"
        os.makedirs(earlier)
        os.makedirs(new)
        with open(f"{earlier}/map.pgm", "wb") as f:
            f.write(b"the old map")
        result = subprocess.run([*runner, tool, size, f"{new}/map.pgm"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if not check(result.returncode == 0, f"{label}: the {size} map", result.stdout.decode("utf-8", "replace")[-300:]):
            return []
        cases.append(LumaCase(f"{label}, {kind} ({size})", tool, runner, size, earlier, new))
    return cases


def main():
    mode = sys.argv[1]
    if mode == "luma":
        tool, work, runner = sys.argv[2], os.path.abspath(sys.argv[3]), sys.argv[4:]
    else:
        efphost, plugin, work, runner = sys.argv[2], sys.argv[3], os.path.abspath(sys.argv[4]), sys.argv[5:]
    work = f"{work}/stop-{mode}{'-wine' if runner else ''}"
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    seed = int(os.environ.get("DAPPLE_TEST_SEED") or random.randrange(1 << 31))
    print(f"      seed {seed}")
    rng = random.Random(seed)
    cases = luma_cases(tool, runner, work) if mode == "luma" else efphost_cases(efphost, plugin, runner, work)
    # That the loops reached the runs' middles at all is asked of the cases
    # together: a short run on a fast machine may be over before any
    # request of its own loop, but the longer one's steps last long enough.
    early = {case.label: loop(case, work, rng) for case in cases}
    check(sum(early.values()) > 0, "... and some of the requests came before the last step",
          ", ".join(f"{label}: {n}" for label, n in early.items()))
    shutil.rmtree(work, ignore_errors=True)
    return summary()


if __name__ == "__main__":
    sys.exit(main())
