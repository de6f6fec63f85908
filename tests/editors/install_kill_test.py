# SPDX-License-Identifier: MIT
"""install.sh killed outright (SIGKILL, which no trap sees), of its own
process or of its whole process group, at random moments and right before
or after each command it runs: in a home that has nothing yet and over an
earlier install with files of the user's own among ours. After each kill
the next run (an install of either release, or an uninstall) must leave
the tree exactly as a run that was never killed leaves it: every entry,
its mode and its bytes, no hidden copy (.dapple.*, .dapple-old.*) and no
journal, and the user's files as they were. A journal whose process number
now belongs to another program (after a restart) must not stop that run;
one whose install is still going must. Then four installs at once, and the
messages: OFX_PLUGIN_PATH or --ofx-dir naming a file, folder names with a
tab or a line break, and the printed commands, which a user must be able
to paste whatever the paths hold.

Usage: install_kill_test.py SOURCE_DIR WORK_DIR [ROUNDS [PART]]
ROUNDS (default 1) repeats the random kills, to run them many times over;
PART is one of "bare" (the kills in a bare home), "over" (over an earlier
install) and "others" (the journals, four at once and the messages), so
that ctest can run them side by side; without it, all.
Prints one line per check and ends with 'N passed, N failed'.
"""
import os
import random
import re
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from checks import check, skip, summary  # noqa: E402
from install_faults_test import stage_copy, tree  # noqa: E402

ROOT = os.geteuid() == 0
HIDDEN = re.compile(r"^\.dapple[.-]|\.dapple-old$|^journal$")

# A command that counts its calls and, at call FAULT_AT, kills the
# installer (its process, or with FAULT_GROUP its whole group) right before
# or right after doing its work (FAULT_WHEN).
SHIM = """#!/bin/sh
tool=$(basename "$0")
count_file="$FAULT_DIR/count.$tool"
n=$(cat "$count_file" 2>/dev/null || echo 0)
n=$((n + 1))
echo $n > "$count_file"
real=$(PATH=$FAULT_PATH command -v "$tool")
if [ "$n" = "$FAULT_AT" ] && [ "$tool" = "$FAULT_TOOL" ]; then
  victim=$(cat "$FAULT_DIR/pid")
  [ -n "$FAULT_GROUP" ] && victim=-$victim
  if [ "$FAULT_WHEN" = before ]; then kill -9 $victim; exit 1; fi
  "$real" "$@"
  status=$?
  kill -9 $victim
  exit $status
fi
exec "$real" "$@"
"""
SHIMMED = ("mktemp", "cp", "mv", "mkdir", "rm", "chmod", "flock", "rmdir")


def environment(home, extra=None):
    e = {k: v for k, v in os.environ.items()
         if k not in ("FREI0R_PATH", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "OFX_PLUGIN_PATH", "CDPATH")}
    e["HOME"] = home
    # The Kdenlive composition is picked by this version, not by a Kdenlive found here.
    e["DAPPLE_KDENLIVE"] = "26.08.2"
    e.update(extra or {})
    return e


def gone(group):
    """Whether no process of the process group `group` is left."""
    for p in os.listdir("/proc"):
        if p.isdigit():
            try:
                with open(f"/proc/{p}/stat") as f:
                    fields = f.read().rsplit(")", 1)[1].split()
            except OSError:
                continue
            if int(fields[2]) == group:
                return False
    return True


def start(stage, home, *args, env=None, pid_file=None):
    """install.sh as a session of its own (its process group is its pid);
    with `pid_file`, its pid is written there before it starts."""
    cmd = ["sh", f"{stage}/install.sh", *args]
    if pid_file:
        cmd = ["sh", "-c", 'echo $$ > "$0"; exec "$@"', pid_file, *cmd]
    return subprocess.Popen(cmd, env=environment(home, env), stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            start_new_session=True)


def finish(p):
    """Waits for the run and for every process it left (after a kill of its
    pid alone, a command it had started goes on to its end)."""
    out = p.communicate(timeout=120)[0].decode(errors="replace")
    for _ in range(600):
        if gone(p.pid):
            break
        time.sleep(0.05)
    return p.returncode, out


def run(stage, home, *args, env=None):
    return finish(start(stage, home, *args, env=env))


def leftovers(home):
    """Hidden copies and journals in the home that were not there at first."""
    first = {p for p, _, _ in home.none}
    return [p for p, _, _ in tree(home.path) if HIDDEN.search(os.path.basename(p)) and p not in first]


def differences(a, b):
    return sorted(set(a) ^ set(b))[:6]


class Home:
    """A home of one kind and the trees a run must leave in it: nothing of
    ours (`none`), the earlier release (`old`), the new one (`new`)."""

    def __init__(self, work, kind, old, new):
        self.path = f"{work}/home-{kind}"
        self.kind, self.old_stage, self.new_stage = kind, old, new
        os.makedirs(self.path)
        if kind == "over":
            # Files of the user's own in our folders, two named like ours.
            for rel, text in ((".frei0r-1/lib/other.so", "the user's own module\n"),
                              (".frei0r-1/lib/.dapple.notes", "the user's own notes\n"),
                              (".local/share/kdenlive/lumas/HD/mine.pgm", "the user's own map\n"),
                              (".local/share/dapple.txt", "the user's own list\n")):
                os.makedirs(os.path.dirname(f"{self.path}/{rel}"), exist_ok=True)
                with open(f"{self.path}/{rel}", "w") as f:
                    f.write(text)
        else:
            with open(f"{self.path}/notes.txt", "w") as f:
                f.write("the user's own notes\n")
        self.none = tree(self.path)
        self.ok = True
        for stage, name in ((new, "new"), (old, "old")):
            code, out = run(stage, self.path)
            self.ok &= check(code == 0, f"{kind} home: the {name} release installs", out[-300:])
            setattr(self, name, tree(self.path))
        code, out = run(old, self.path, "--uninstall")
        self.ok &= check(code == 0 and tree(self.path) == self.none,
                         f"{kind} home: uninstall leaves it as it was", f"{differences(tree(self.path), self.none)}")
        self.start_state = "none" if kind == "bare" else "old"
        self.restore()

    def restore(self):
        """Back to the state each case starts from."""
        if self.start_state == "old":
            run(self.old_stage, self.path)
        else:
            run(self.new_stage, self.path, "--uninstall")
        return tree(self.path) == getattr(self, self.start_state)


def killed_then(home, p, then, what, detail_out=""):
    """After run `p` was killed: the next run `then` ("new", "old" or
    "uninstall") leaves exactly its tree."""
    code, out = finish(p)
    stage = home.old_stage if then == "old" else home.new_stage
    args = ["--uninstall"] if then == "uninstall" else []
    code2, out2 = run(stage, home.path, *args)
    want = getattr(home, "none" if then == "uninstall" else then)
    got = tree(home.path)
    ok = check(code2 == 0 and got == want and not leftovers(home),
               f"{what}, then {then}: exactly its tree, no hidden copy or journal left",
               f"killed run: exit {code}; next: exit {code2}, {differences(got, want)}: {out2[-300:]}")
    if got != getattr(home, home.start_state) and not home.restore():
        check(False, f"{what}: the home is back where the next case starts")
    return ok, code == -signal.SIGKILL


def test_random_kills(work, homes, rounds):
    """SIGKILL at random moments: the run's own process or its group."""
    rng = random.Random(int.from_bytes(os.urandom(4), "little"))
    seed_note = rng.randrange(1 << 30)
    rng.seed(seed_note)
    print(f"note  random kills, seed {seed_note}")
    for home in homes:
        # How long a run takes here: the kills fall anywhere within it.
        t0 = time.monotonic()
        run(home.new_stage, home.path)
        span = time.monotonic() - t0
        home.restore()
        failures = killed = 0
        runs = 18 * rounds
        for i in range(runs):
            group = i % 2 == 1
            uninstalling = home.start_state == "old" and i % 6 == 4
            then = ("new", "old", "uninstall")[i % 3]
            if uninstalling:
                then = "uninstall"
            delay = rng.uniform(0, span * (0.5 if uninstalling else 0.95))
            p = start(home.old_stage if uninstalling else home.new_stage, home.path,
                      *(["--uninstall"] if uninstalling else []))
            time.sleep(delay)
            try:
                (os.killpg if group else os.kill)(p.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            what = (f"{home.kind} home: {'uninstall' if uninstalling else 'install'} killed"
                    f" ({'group' if group else 'pid'}) at {delay:.3f} s")
            ok, was_killed = killed_then(home, p, then, what)
            failures += not ok
            killed += was_killed
        print(f"note  {home.kind} home: {killed} of {runs} runs killed before their end")
        check(failures == 0, f"{home.kind} home: {runs} random kills, each repaired by the next run",
              f"{failures} of {runs} failed")


def calls_of(home, stage, env):
    """How many times one install calls each shimmed command."""
    os.makedirs(env["FAULT_DIR"], exist_ok=True)
    for f in os.listdir(env["FAULT_DIR"]):
        os.unlink(f"{env['FAULT_DIR']}/{f}")
    p = start(stage, home.path, env=dict(env, FAULT_AT="0"), pid_file=f"{env['FAULT_DIR']}/pid")
    code, out = finish(p)
    counts = {}
    for tool in SHIMMED:
        try:
            counts[tool] = int(open(f"{env['FAULT_DIR']}/count.{tool}").read())
        except OSError:
            counts[tool] = 0
    home.restore()
    return code, counts


def test_kill_at_each_command(work, homes, rounds):
    """A kill right before or right after a command the installer runs:
    the Nth file made, copied, renamed or removed, the Nth folder made."""
    shims = f"{work}/kill-shims"
    os.makedirs(shims, exist_ok=True)
    # Only those this machine has: a shim would give the script one it lacks.
    for tool in [t for t in SHIMMED if shutil.which(t)]:
        with open(f"{shims}/{tool}", "w") as f:
            f.write(SHIM)
        os.chmod(f"{shims}/{tool}", 0o755)
    rng = random.Random(int.from_bytes(os.urandom(4), "little"))
    for home in homes:
        env = {"PATH": f"{shims}:{os.environ['PATH']}", "FAULT_PATH": os.environ["PATH"],
               "FAULT_DIR": f"{work}/kill-counts-{home.kind}", "FAULT_TOOL": "", "FAULT_WHEN": "after",
               "FAULT_GROUP": ""}
        code, counts = calls_of(home, home.new_stage, env)
        check(code == 0 and counts["cp"] > 10, f"{home.kind} home: an install runs these commands",
              f"exit {code}, {counts}")
        # The case that shows a temporary noted only once it is made: the
        # fifth file mktemp makes, where an install still calls it.
        cases = [("mktemp", 5, "after", False)] if counts["mktemp"] >= 5 else []
        every = [(tool, at) for tool in SHIMMED for at in range(1, counts[tool] + 1)]
        for tool, at in rng.sample(every, min(len(every), 14 * rounds)):
            cases.append((tool, at, rng.choice(("before", "after")), rng.random() < 0.5))
        failures = killed = 0
        for i, (tool, at, when, group) in enumerate(cases):
            for f in os.listdir(env["FAULT_DIR"]):
                os.unlink(f"{env['FAULT_DIR']}/{f}")
            e = dict(env, FAULT_TOOL=tool, FAULT_AT=str(at), FAULT_WHEN=when, FAULT_GROUP="1" if group else "")
            p = start(home.new_stage, home.path, env=e, pid_file=f"{env['FAULT_DIR']}/pid")
            what = f"{home.kind} home: killed ({'group' if group else 'pid'}) {when} {tool} call {at}"
            ok, was_killed = killed_then(home, p, ("new", "old", "uninstall")[i % 3], what)
            failures += not ok
            killed += was_killed
        print(f"note  {home.kind} home: {killed} of {len(cases)} runs killed at their command")
        check(failures == 0, f"{home.kind} home: {len(cases)} kills at commands, each repaired by the next run",
              f"{failures} of {len(cases)} failed")


def journal_of(home):
    return f"{home.path}/.local/share/dapple/journal"


# A cp that stops the installer (SIGSTOP) at its FAULT_AT-th call, then copies.
# The run is stopped once its copy is whole, so that nothing of it is still
# being written while the tests look at the tree: stopped before the copy,
# the copy would go on, and the tree change under them.
STOP_SHIM = """#!/bin/sh
count_file="$FAULT_DIR/count.cp"
n=$(cat "$count_file" 2>/dev/null || echo 0)
n=$((n + 1))
echo $n > "$count_file"
/bin/cp "$@"
status=$?
[ "$n" = "$FAULT_AT" ] && kill -STOP "$(cat "$FAULT_DIR/pid")"
exit $status
"""


def left_journal(home, path):
    """A run stopped part-way, at its fifth copy: it holds its lock, and
    once killed it leaves its journal."""
    shims = f"{home.path}-stop"
    os.makedirs(shims, exist_ok=True)
    with open(f"{shims}/cp", "w") as f:
        f.write(STOP_SHIM)
    os.chmod(f"{shims}/cp", 0o755)
    counts = f"{shims}/counts"
    os.makedirs(counts, exist_ok=True)
    for f in os.listdir(counts):
        os.unlink(f"{counts}/{f}")
    env = {"PATH": f"{shims}:{path}", "FAULT_DIR": counts, "FAULT_AT": "5"}
    return start(home.new_stage, home.path, env=env, pid_file=f"{counts}/pid")


def stopped(p):
    for _ in range(600):
        try:
            with open(f"/proc/{p.pid}/stat") as f:
                if f.read().rsplit(")", 1)[1].split()[0] == "T":
                    return True
        except OSError:
            return False
        time.sleep(0.02)
    return False


def start_time(pid):
    with open(f"/proc/{pid}/stat") as f:
        return f.read().rsplit(")", 1)[1].split()[19]


def test_journals(work, home, path, how):
    """Whether the journal's run is still going: a lock it holds, or its
    process number with that process's start time and boot. `path` is the
    PATH the runs have (`how` says whether flock is on it)."""
    sleeper = subprocess.Popen(["sleep", "300"])
    try:
        boot = open("/proc/sys/kernel/random/boot_id").read().strip()
        # A run that is going: stopped part-way, it holds its lock.
        p = left_journal(home, path)
        if not stopped(p):
            os.killpg(p.pid, signal.SIGKILL)
            code, out = finish(p)
            check(False, f"{how}: a run stopped part-way (SIGSTOP)", f"exit {code}: {out[-300:]}")
            return
        check(True, f"{how}: a run stopped part-way (SIGSTOP)")
        during = tree(home.path)
        for args in ([], ["--uninstall"], ["--repair"]):
            code, out = run(home.new_stage, home.path, *args, env={"PATH": path})
            check(code == 1 and f"another install or uninstall is running here (process {p.pid})" in out
                  and tree(home.path) == during, f"{how}: {' '.join(['install'] + args)} while a run is going: refused, "
                  "nothing touched", f"exit {code}: {out[-300:]}")
        os.kill(p.pid, signal.SIGCONT)
        code, out = finish(p)
        check(code == 0 and tree(home.path) == home.new, f"{how}: ... and the run that was going then ends as it would have",
              f"exit {code}: {out[-300:]}")
        home.restore()
        # Journals that a killed run left, their first line rewritten as if
        # the number were another program's now, or the run had no lock.
        cases = [
            # first line, whether the next run goes on, whether it names --repair
            ("pid {sleeper} {start} {boot} 1", True, False, "with its lock gone, a live process of its number"),
            ("pid {sleeper} {start} {boot} 0", True, False,
             "no lock: its number another program's, begun at another time"),
            ("pid {sleeper} {sleeper_start} other-boot 0", True, False,
             "no lock: its number and start time, but another boot"),
            ("pid {sleeper} {sleeper_start} {boot} 0", False, False, "no lock: a process of that number and start time"),
            ("pid {sleeper}", False, True, "an older journal: a live process of its number"),
            ("pid {dead}", True, False, "an older journal: no process of its number"),
        ]
        dead = subprocess.Popen(["true"])
        dead.wait()
        for first, goes_on, hinted, what in cases:
            what = f"{how}: {what}"
            p = left_journal(home, path)
            if not stopped(p):
                check(False, f"{what}: a run stopped part-way")
                os.killpg(p.pid, signal.SIGKILL)
                finish(p)
                continue
            os.killpg(p.pid, signal.SIGKILL)
            finish(p)
            journal = journal_of(home)
            if not check(os.path.isfile(journal), f"{what}: the killed run left its journal"):
                continue
            with open(journal) as f:
                lines = f.read().split("\n")
            start = lines[0].split()[2] if len(lines[0].split()) > 2 else ""
            lines[0] = first.format(sleeper=sleeper.pid, start=start, boot=boot, dead=dead.pid,
                                    sleeper_start=start_time(sleeper.pid))
            with open(journal, "w") as f:
                f.write("\n".join(lines))
            left = tree(home.path)
            code, out = run(home.new_stage, home.path, env={"PATH": path})
            if goes_on:
                check(code == 0 and "stopped part-way: put back" in out and tree(home.path) == home.new
                      and not leftovers(home), f"{what}: taken as left by a killed run, repaired, installed",
                      f"exit {code}, {differences(tree(home.path), home.new)}: {out[-300:]}")
            else:
                refused = (code == 1 and f"another install or uninstall is running here (process {sleeper.pid})"
                           in out and tree(home.path) == left)
                if not check(refused, f"{what}: refused, nothing touched", f"exit {code}: {out[-300:]}"):
                    continue
                hint = [l for l in out.splitlines() if "--repair" in l]
                words = shlex.split(hint[0].split("with: ", 1)[1]) if hint and "with: " in hint[0] else []
                if hinted:
                    check(words == ["sh", f"{home.new_stage}/install.sh", "--repair"],
                          f"{what}: ... and it names the command that repairs it, ready to paste", out[-300:])
                    code, out = run(home.new_stage, home.path, "--repair", env={"PATH": path})
                    check(code == 0 and tree(home.path) == home.old and not leftovers(home),
                          f"{what}: ... --repair puts back the earlier install, with no hidden copy left",
                          f"exit {code}, {differences(tree(home.path), home.old)}: {out[-300:]}")
                else:
                    check(not hint, f"{what}: ... and, being sure, names no way round it", out[-300:])
                    code, out = run(home.new_stage, home.path, "--repair", env={"PATH": path})
                    check(code == 1 and "another install or uninstall is running here" in out
                          and tree(home.path) == left, f"{what}: ... --repair too is refused", out[-300:])
                    # Once that process has ended, the next run repairs.
                    with open(journal, "w") as f:
                        f.write("\n".join([lines[0].replace(f"pid {sleeper.pid} ", f"pid {dead.pid} ")] + lines[1:]))
                    code, out = run(home.new_stage, home.path, env={"PATH": path})
                    check(code == 0 and tree(home.path) == home.new and not leftovers(home),
                          f"{what}: ... and once that process has ended the next run repairs and installs",
                          f"exit {code}, {differences(tree(home.path), home.new)}: {out[-300:]}")
            home.restore()
    finally:
        sleeper.kill()
        sleeper.wait()


def without_flock(work):
    """A PATH of every command this one has but flock."""
    folder = f"{work}/no-flock"
    os.makedirs(folder, exist_ok=True)
    for d in os.environ["PATH"].split(":"):
        if not os.path.isdir(d):
            continue
        for name in os.listdir(d):
            target = f"{d}/{name}"
            if name != "flock" and not os.path.lexists(f"{folder}/{name}") and os.access(target, os.X_OK):
                os.symlink(target, f"{folder}/{name}")
    return folder


def test_at_once(work, homes, rounds):
    """Four installs started at the same moment: one installs, and each of
    the others installs after it or says that another is running."""
    for home in homes:
        failures = 0
        for i in range(4 * rounds):
            go = f"{work}/go"
            if os.path.exists(go):
                os.unlink(go)
            runs = [subprocess.Popen(["sh", "-c", 'while [ ! -e "$0" ]; do :; done; exec sh "$1"', go,
                                      f"{home.new_stage}/install.sh"], env=environment(home.path),
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT, start_new_session=True)
                    for _ in range(4)]
            time.sleep(0.2)
            open(go, "w").close()
            results = [finish(p) for p in runs]
            bad = [out[-200:] for code, out in results
                   if code != 0 and not (code == 1 and "another install or uninstall is running here" in out)]
            got = tree(home.path)
            if not check(not bad and any(code == 0 for code, _ in results) and got == home.new
                         and not leftovers(home),
                         f"{home.kind} home: four installs at once (round {i + 1}): installed, the others wait "
                         "their turn or say another is running",
                         f"exits {[c for c, _ in results]}, {differences(got, home.new)}: {bad[:1]}"):
                failures += 1
            run(home.new_stage, home.path, "--uninstall")
            home.restore()
            if failures > 2:
                break


def ofx_file_cases(stage, base, who, uid):
    """OFX_PLUGIN_PATH naming a file, or a folder under one: a message that
    says so (not that this user may not write there), the rest installed."""
    home = f"{base}/home"
    os.makedirs(f"{home}/.local/share")
    with open(f"{base}/a-file", "w") as f:
        f.write("not a folder\n")
    if uid is not None:
        subprocess.run(["chown", "-R", f"{uid}:{uid}", home])
    for value, name in ((f"{base}/a-file", "a file"), (f"{base}/a-file/sub", "a folder under a file")):
        before = tree(home)
        cmd = ["sh", f"{stage}/install.sh"]
        if uid is not None:
            cmd = ["setpriv", f"--reuid={uid}", f"--regid={uid}", "--clear-groups", *cmd]
        r = subprocess.run(cmd, env=environment(home, {"OFX_PLUGIN_PATH": value}), stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT)
        out = r.stdout.decode(errors="replace")
        check(r.returncode == 0 and f"OFX_PLUGIN_PATH names {value}, but {base}/a-file is not a folder" in out
              and "may not write" not in out and os.path.isfile(f"{home}/.frei0r-1/lib/dapple.so"),
              f"as {who}, OFX_PLUGIN_PATH naming {name}: said so, the rest installed", out[-400:])
        subprocess.run(cmd + ["--uninstall"], env=environment(home), stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        check(tree(home) == before, f"as {who}, ... and uninstalled as it was")


def test_messages(stage, work):
    odd = f"{work}/a folder's name"
    os.makedirs(odd)
    spaced = stage_copy(stage, odd, "the stage")
    home = f"{work}/home-messages"
    os.makedirs(f"{home}/.local/share")
    with open(f"{work}/a-file", "w") as f:
        f.write("not a folder\n")
    os.makedirs(f"{work}/ofx-root")
    ofx_file_cases(spaced, f"{work}/ofx-root", "root" if ROOT else "this user", None)
    if not ROOT or not shutil.which("setpriv"):
        skip("OFX_PLUGIN_PATH naming a file, as another user", "needs root and setpriv to run as nobody")
    else:
        # In a folder that user can reach wherever the build lies.
        reach = tempfile.mkdtemp(prefix="dapple-install-")
        os.chmod(reach, 0o755)
        shutil.copytree(stage, f"{reach}/the stage", symlinks=True)
        subprocess.run(["chmod", "-R", "a+rX", f"{reach}/the stage"])
        ofx_file_cases(f"{reach}/the stage", reach, "another user", "65534")
        shutil.rmtree(reach, ignore_errors=True)
    before = tree(home)
    code, out = run(spaced, home, "--ofx-dir", f"{work}/a-file")
    check(code == 2 and f"--ofx-dir {work}/a-file: {work}/a-file is not a folder" in out and tree(home) == before,
          "--ofx-dir naming a file: refused, said so, nothing made", out[-300:])
    # Folder names with a tab or a line break: refused before anything is made.
    for args, env, shown in (
            (["--prefix", f"{work}/pre\tfix"], {}, f"{work}/pre\\tfix"),
            (["--prefix", f"{work}/pre\nfix"], {}, f"{work}/pre\\nfix"),
            (["--prefix", f"{work}/prefix\n"], {}, f"{work}/prefix\\n"),
            (["--prefix", f"{work}/prefix/"], {"DESTDIR": f"{work}/st\tage"}, f"{work}/st\\tage"),
            (["--ofx-dir", f"{work}/o\nfx"], {}, f"{work}/o\\nfx"),
            ([], {"HOME": f"{work}/ho\nme"}, f"{work}/ho\\nme"),
            ([], {"XDG_DATA_HOME": f"{home}/da\tta"}, f"{home}/da\\tta")):
        before = sorted(os.listdir(work)), tree(home)
        code, out = run(spaced, env.pop("HOME", home), *args, env=env)
        check(code == 2 and f"({shown}) holds a tab or a line break" in out and "nothing was done" in out
              and (sorted(os.listdir(work)), tree(home)) == before,
              f"{shlex.join(args + [f'{k}={v}' for k, v in env.items()])}: refused, named, nothing made",
              f"exit {code}: {out[-300:]}")
    # The commands it prints, pasted as they are, name the folders they name.
    prefix = f"{odd}/the prefix"
    checks = 0
    for args, env in (([], {}), (["--prefix", prefix], {})):
        code, out = run(spaced, home, *args, env=env)
        for line in out.splitlines():
            for m in re.finditer(r"\bsh ('(?:[^']|'\\'')*'|\S+)", line):
                checks += 1
                check(shlex.split(m.group(1)) == [f"{spaced}/install.sh"], f"pasted, '{m.group(0)}' runs this script",
                      line)
            for m in re.finditer(r"\b(FREI0R_PATH|OBS_PLUGINS_PATH|OBS_PLUGINS_DATA_PATH)=('(?:[^']|'\\'')*'|\S+)", line):
                checks += 1
                check(shlex.split(m.group(2))[0].startswith(prefix + "/"), f"pasted, {m.group(1)}= names a folder of the prefix",
                      line)
            for m in re.finditer(r"--prefix ('(?:[^']|'\\'')*'|\S+)", line):
                if args and "/usr" not in m.group(1):
                    checks += 1
                    check(shlex.split(m.group(1)) == [prefix], "pasted, --prefix names the prefix", line)
        run(spaced, home, *args, "--uninstall", env=env)
    check(checks >= 4, "the runs printed commands to paste", str(checks))


def main():
    source, work = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 1
    part = sys.argv[4] if len(sys.argv) > 4 else "all"
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    stage = f"{work}/stage"
    r = subprocess.run(["bash", f"{source}/scripts/stage.sh", f"{source}/release/linux-x86_64.txt", stage],
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if not check(r.returncode == 0, "the package stages", r.stdout.decode(errors="replace")):
        return summary()
    if not shutil.which("flock"):
        skip("the lock", "no flock here: the journal's process number and start time decide alone")
    old = stage_copy(stage, work, "old")
    new = stage_copy(stage, work, "new", change=True)
    kinds = {"bare": ["bare"], "over": ["over"]}.get(part, ["bare", "over"])
    homes = [Home(work, kind, old, new) for kind in kinds]
    if all(h.ok for h in homes):
        if part != "others":
            test_random_kills(work, homes, rounds)
            test_kill_at_each_command(work, homes, rounds)
        if part in ("others", "all"):
            test_journals(work, homes[-1], os.environ["PATH"], "with flock")
            test_journals(work, homes[-1], without_flock(work), "without flock")
            test_at_once(work, homes, rounds)
    if part in ("others", "all"):
        test_messages(stage, work)
    shutil.rmtree(work, ignore_errors=True)
    return summary()


if __name__ == "__main__":
    sys.exit(main())
