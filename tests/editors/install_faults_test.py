# SPDX-License-Identifier: MIT
"""install.sh when things go wrong part-way: a signal at each step, a copy
or a rename that fails at each file, a kill outright at each phase (the
next run puts back the earlier install), a second run while one is going,
a file it may not replace, a full disk,
folders of other users, names with odd characters, files of the same name
that it did not install, and the arguments and homes it must refuse. For
each: the exit status, the message, and the tree before and after, byte for
byte. Everything happens in scratch folders; the failures come from shims
of cp and mv on PATH, an immutable file, and a small tmpfs of its own.

Usage: install_faults_test.py SOURCE_DIR WORK_DIR
Prints one line per check and ends with 'N passed, N failed'.
"""
import hashlib
import os
import shutil
import stat
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from checks import check, skip, summary  # noqa: E402

ROOT = os.geteuid() == 0

# cp and mv that misbehave on their Nth call: FAULT is "fail" (exit 1 with a
# message) or a signal name sent to the installer's whole process group.
SHIM = """#!/bin/sh
count_file="$FAULT_DIR/count.$(basename "$0")"
n=$(cat "$count_file" 2>/dev/null || echo 0)
n=$((n + 1))
echo $n > "$count_file"
if [ "$n" = "$FAULT_AT" ]; then
  case "$FAULT" in
    fail) echo "$(basename "$0"): injected failure" >&2; exit 1 ;;
    *) kill -s "$FAULT" 0; sleep 1 ;;
  esac
fi
exec "/bin/$(basename "$0")" "$@"
"""


def tree(folder):
    """Every entry under `folder`: type, mode, and a file's bytes' digest."""
    out = []
    for base, dirs, files in os.walk(folder):
        for n in sorted(dirs + files):
            p = os.path.join(base, n)
            st = os.lstat(p)
            digest = ""
            if stat.S_ISREG(st.st_mode):
                with open(p, "rb") as f:
                    digest = hashlib.sha256(f.read()).hexdigest()[:16]
            elif stat.S_ISLNK(st.st_mode):
                digest = os.readlink(p)
            out.append((os.path.relpath(p, folder), oct(st.st_mode), digest))
    return sorted(out)


def install(stage, home, *args, env=None, fault=None, user=None):
    e = {k: v for k, v in os.environ.items()
         if k not in ("FREI0R_PATH", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "OFX_PLUGIN_PATH", "CDPATH")}
    e["HOME"] = home
    e.update(env or {})
    cmd = ["sh", f"{stage}/install.sh", *args]
    if user:
        cmd = ["setpriv", f"--reuid={user}", f"--regid={user}", "--clear-groups", *cmd]
    r = subprocess.run(cmd, env=e, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120,
                       start_new_session=True)
    return r.returncode, r.stdout.decode(errors="replace")


def stage_copy(stage, work, name, change=False):
    """A copy of the staged package; with `change`, its module differs (a new release)."""
    copy = f"{work}/{name}"
    shutil.copytree(stage, copy, symlinks=True)
    if change:
        with open(f"{copy}/frei0r/dapple.so", "ab") as f:
            f.write(b"\0new release")
    return copy


def fresh_home(work, name):
    home = f"{work}/{name}"
    os.makedirs(f"{home}/.local/share")
    os.makedirs(f"{home}/.config")
    return home


def shims(work):
    folder = f"{work}/shims"
    os.makedirs(folder, exist_ok=True)
    for tool in ("cp", "mv"):
        with open(f"{folder}/{tool}", "w") as f:
            f.write(SHIM)
        os.chmod(f"{folder}/{tool}", 0o755)
    return folder


def faulty_env(work, tool, at, fault):
    counts = f"{work}/counts"
    shutil.rmtree(counts, ignore_errors=True)
    os.makedirs(counts)
    return {"PATH": f"{shims(work)}:{os.environ['PATH']}", "FAULT_DIR": counts, "FAULT_AT": str(at), "FAULT": fault,
            "ONLY": tool}


def calls(work, stage, home, over):
    """How many times one install over the release `over` calls cp and mv
    (a fresh home's install makes its folders, and moves its journal in)."""
    install(over, home)
    env = faulty_env(work, "cp", 0, "fail")
    code, out = install(stage, home, env=env)
    counts = {t: int(open(f"{env['FAULT_DIR']}/count.{t}").read()) for t in ("cp", "mv")}
    install(stage, home, "--uninstall")
    return code, counts


def test_faults_at_every_step(stage, work):
    old = stage_copy(stage, work, "old")
    new = stage_copy(stage, work, "new", change=True)
    home = fresh_home(work, "faults")
    code, counts = calls(work, new, home, over=old)
    check(code == 0 and counts["cp"] > 10 and counts["mv"] > 10, "an install calls cp and mv for every file",
          str(counts))
    code, out = install(old, home)
    check(code == 0, "the earlier release installs", out[-600:])
    before = tree(home)
    cases = []
    for tool in ("cp", "mv"):
        n = counts[tool]
        # The first, the middle and the last call, and each signal once at each.
        for at in sorted({1, n // 2, n}):
            cases.append((tool, at, "fail", 1, "nothing was installed"))
            for sig, status in (("INT", 130), ("TERM", 143), ("HUP", 129)):
                cases.append((tool, at, sig, status, f"interrupted by SIG{sig}"))
    for tool, at, fault, status, message in cases:
        env = faulty_env(work, tool, at, fault)
        # Only the named tool misbehaves: the other's counter never reaches FAULT_AT.
        other = "mv" if tool == "cp" else "cp"
        with open(f"{env['FAULT_DIR']}/count.{other}", "w") as f:
            f.write("-100000")
        code, out = install(new, home, env=env)
        after = tree(home)
        what = f"{fault} at {tool} call {at}"
        check(code == status and message in out, f"{what}: exit {status}, '{message}'", f"exit {code}: {out[-500:]}")
        check(after == before, f"{what}: the earlier install is as it was, byte for byte, no temporary left",
              f"{sorted(set(after) ^ set(before))[:6]}")
    code, out = install(new, home)
    check(code == 0 and tree(home) != before, "with nothing in the way the new release then installs", out[-400:])


def test_killed(stage, work):
    """SIGKILL, which no trap sees, in the copy phase and the rename phase:
    the journal is left, and the next run, whatever it is, first puts back
    the earlier install and removes every temporary file."""
    old = stage_copy(stage, work, "old-k")
    new = stage_copy(stage, work, "new-k", change=True)
    home = fresh_home(work, "killed")
    code, counts = calls(work, new, home, over=old)
    install(old, home)
    before = tree(home)
    # cp's calls copy the files beside their places (and, in the rename
    # phase, keep the old ones aside); mv's rename them into place.
    for tool, at, then in (("cp", 1, "old"), ("cp", counts["cp"] - 1, "new"), ("mv", 1, "uninstall"),
                           ("mv", counts["mv"] // 2, "old"), ("mv", counts["mv"], "new")):
        env = faulty_env(work, tool, at, "KILL")
        other = "mv" if tool == "cp" else "cp"
        with open(f"{env['FAULT_DIR']}/count.{other}", "w") as f:
            f.write("-100000")
        code, out = install(new, home, env=env)
        left = [p for p, _, _ in tree(home) if os.path.basename(p).startswith(".dapple")]
        what = f"killed at {tool} call {at}"
        check(code == -9 and left, f"{what}: hidden copies are left", f"exit {code}, {len(left)} left")
        args = ["--uninstall"] if then == "uninstall" else []
        code, out = install(old if then == "old" else new, home, *args)
        after = tree(home)
        leftovers = [p for p, _, _ in after if ".dapple" in os.path.basename(p) or p.endswith("journal")]
        check(code == 0 and "an earlier run here was stopped part-way: put back" in out and not leftovers,
              f"{what}: the next run ({then}) says so, and no hidden copy or journal is left",
              f"exit {code}, {leftovers[:3]}: {out[-300:]}")
        if then == "old":
            check(after == before, f"{what}: ... the earlier install is back, byte for byte",
                  f"{sorted(set(after) ^ set(before))[:4]}")
        elif then == "new":
            check(open(f"{home}/.frei0r-1/lib/dapple.so", "rb").read().endswith(b"\0new release"),
                  f"{what}: ... and the new release is then installed")
            install(old, home)
        else:
            check(not os.path.exists(f"{home}/.frei0r-1") and not os.path.exists(f"{home}/.local/share/dapple"),
                  f"{what}: ... and uninstall then removes it all")
            install(old, home)
    check(tree(home) == before, "after it all, the earlier install is as it was")


def test_running(stage, work):
    """A journal whose process is alive: another run is going; nothing is done."""
    home = fresh_home(work, "running")
    install(stage, home)
    before = tree(home)
    journal = f"{home}/.local/share/dapple/journal"
    sleeper = subprocess.Popen(["sleep", "60"])
    try:
        with open(journal, "w") as f:
            f.write(f"pid {sleeper.pid}\ntemp\t{home}/.frei0r-1/lib/dapple.so\n")
        marked = tree(home)
        for args in ([], ["--uninstall"]):
            code, out = install(stage, home, *args)
            check(code == 1 and f"another install or uninstall is running here (process {sleeper.pid})" in out
                  and tree(home) == marked, f"{' '.join(['install'] + args)} while another run goes: refused, "
                  "nothing touched", out[-300:])
    finally:
        sleeper.kill()
        sleeper.wait()
    # The same journal once its process has gone is one left by a killed run.
    code, out = install(stage, home)
    check(code == 0 and "stopped part-way" in out and not os.path.exists(journal) and tree(home) == before,
          "... once that process is gone, the next run takes the journal as one left behind", out[-300:])


def test_immutable_file(stage, work):
    if not ROOT:
        skip("an immutable file", "needs root")
        return
    old = stage_copy(stage, work, "old-i")
    new = stage_copy(stage, work, "new-i", change=True)
    home = fresh_home(work, "immutable")
    install(old, home)
    target = f"{home}/.local/share/kdenlive/lumas/PAL/dapple-pal-720x576.pgm"
    for victim in (f"{home}/.frei0r-1/lib/dapple.so", target):
        if not shutil.which("chattr") or subprocess.run(["chattr", "+i", victim], stderr=subprocess.DEVNULL).returncode != 0:
            skip("an immutable file", "chattr does not work here")
            return
        before = tree(home)
        try:
            code, out = install(new, home)
        finally:
            subprocess.run(["chattr", "-i", victim])
        check(code == 1 and "cannot put" in out and "nothing was installed" in out,
              f"an immutable {os.path.basename(victim)} stops the install with a message", out[-400:])
        check(tree(home) == before, f"... and the earlier install of every file is as it was ({os.path.basename(victim)})")


def test_full_disk(stage, work):
    if not ROOT:
        skip("a full disk", "needs root to mount a tmpfs")
        return
    home = f"{work}/small"
    os.makedirs(home)
    if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=2m", "tmpfs", home]).returncode != 0:
        skip("a full disk", "cannot mount a tmpfs")
        return
    try:
        os.makedirs(f"{home}/.local/share")
        before = tree(home)
        code, out = install(stage, home)
        check(code == 1 and "No space left on device" in out and "nothing was installed" in out,
              "a full disk stops the install with the system's reason", out[-400:])
        check(tree(home) == before, "... and leaves the home as it was")
    finally:
        subprocess.run(["umount", home])


def test_other_users(stage, work):
    if not ROOT:
        skip("other users' folders", "needs root to run as nobody")
        return
    # A prefix that only root may write, installed into as nobody, in a
    # folder that other users can reach wherever the build lies.
    reach = tempfile.mkdtemp(prefix="dapple-install-")
    os.chmod(reach, 0o755)
    prefix = f"{reach}/root-prefix"
    os.makedirs(f"{prefix}/lib")
    shutil.copytree(stage, f"{reach}/stage-n", symlinks=True)
    subprocess.run(["chmod", "-R", "a+rX", f"{reach}/stage-n"])
    before = tree(prefix)
    code, out = install(f"{reach}/stage-n", "/nonexistent", "--prefix", prefix, user="65534",
                        env={"OFX_PLUGIN_PATH": f"{prefix}/ofx"})
    check(code == 1 and "Permission denied" in out and "nothing was installed" in out,
          "as another user, a folder it may not write stops the install with the system's reason", out[-400:])
    check(tree(prefix) == before, "... and the folder is as it was")
    shutil.rmtree(reach, ignore_errors=True)
    # A folder every user may write to, without the sticky bit: root refuses it.
    shared = f"{work}/shared"
    os.makedirs(f"{shared}/lib")
    os.chmod(shared, 0o777)
    before = tree(shared)
    code, out = install(stage, "/nonexistent", "--prefix", shared, env={"OFX_PLUGIN_PATH": f"{shared}/ofx"})
    check(code == 1 and "other users may write to these folders" in out and shared in out,
          "a prefix every user may write to is refused, named", out[-400:])
    check(tree(shared) == before, "... with nothing written")
    # A folder on the way that is a link (as Debian's /usr/lib/frei0r-1 is):
    # its own mode, always 777, means nothing; the folder it leads to counts.
    for target_mode, refused in ((0o755, False), (0o777, True)):
        linked = f"{work}/linked-{target_mode:o}"
        os.makedirs(f"{linked}/real-lib")
        os.chmod(f"{linked}/real-lib", target_mode)
        os.symlink("real-lib", f"{linked}/lib")
        code, out = install(stage, "/nonexistent", "--prefix", linked, env={"OFX_PLUGIN_PATH": f"{linked}/ofx"})
        if refused:
            check(code == 1 and f"{linked}/real-lib" in out and "other users may write" in out,
                  "a link to a folder every user may write to is refused, naming that folder", out[-400:])
        else:
            check(code == 0 and os.path.isfile(f"{linked}/real-lib/frei0r-1/dapple.so"),
                  "a link to a safe folder on the way installs through it", out[-400:])
            install(stage, "/nonexistent", "--prefix", linked, "--uninstall",
                    env={"OFX_PLUGIN_PATH": f"{linked}/ofx"})
    # Root with another user's HOME.
    home = fresh_home(work, "someone-else")
    subprocess.run(["chown", "-R", "65534:65534", home])
    before = tree(home)
    code, out = install(stage, home)
    check(code == 2 and "belongs to another user" in out, "root with another user's HOME refuses", out[-300:])
    code, out = install(stage, home, "--uninstall")
    check(code == 2 and tree(home) == before, "... to uninstall too, and makes nothing there", out[-300:])


def test_names(stage, work):
    # Spaces, quotes, a backquote and a command substitution in the path:
    # taken as they are, and nothing runs.
    odd = f"{work}/odd name 'q' \"d\" `touch {work}/ran` $(touch {work}/ran2)"
    os.makedirs(odd)
    staged = stage_copy(stage, odd, "stage")
    home = fresh_home(odd, "home")
    code, out = install(staged, home)
    check(code == 0 and os.path.isfile(f"{home}/.frei0r-1/lib/dapple.so"), "a path of odd characters installs",
          out[-400:])
    check(not os.path.exists(f"{work}/ran") and not os.path.exists(f"{work}/ran2"), "... and runs nothing in it")
    code, out = install(staged, home, "--uninstall")
    check(code == 0 and tree(home) == [(".config", oct(0o40755), ""), (".local", oct(0o40755), ""),
                                       (".local/share", oct(0o40755), "")],
          "... and uninstalls to the home it found", out[-400:])
    # A CDPATH exported by the caller.
    code, out = install(staged, home, env={"CDPATH": ".:/"})
    check(code == 0, "an exported CDPATH changes nothing", out[-300:])
    install(staged, home, "--uninstall")


def test_foreign_files(stage, work):
    home = fresh_home(work, "foreign")
    mine = f"{home}/.frei0r-1/lib/dapple.so"
    os.makedirs(os.path.dirname(mine))
    with open(mine, "w") as f:
        f.write("a module of my own\n")
    before = tree(home)
    code, out = install(stage, home)
    check(code == 1 and "not installed by DAPPLE" in out and mine in out and "--force" in out,
          "a file of the same name that it did not install stops the install, named", out[-400:])
    check(tree(home) == before, "... with nothing written")
    code, out = install(stage, home, "--force")
    kept = f"{mine}.dapple-old"
    check(code == 0 and open(kept).read() == "a module of my own\n" and f"kept the file that was there as {mine}"
          in out, "--force replaces it and keeps it as FILE.dapple-old, saying so", out[-400:])
    code, out = install(stage, home, "--uninstall")
    check(code == 0 and os.path.isfile(kept) and not os.path.exists(mine), "uninstall leaves the kept file")


def test_arguments(stage, work):
    home = fresh_home(work, "args")
    before = tree(home)
    for args in (["--prefix", ""], ["--prefix="]):
        code, out = install(stage, home, *args)
        check(code == 2 and "--prefix needs a folder" in out and tree(home) == before,
              f"{' '.join(repr(a) for a in args)} is refused, and nothing is installed", out[-300:])
    code, out = install(stage, home, "--uninstall")
    check(code == 0 and "not installed here" in out and tree(home) == before,
          "uninstall with nothing installed says so and removes nothing", out[-300:])
    # Folders of the user's own that an install would use stay after uninstall.
    os.makedirs(f"{home}/.frei0r-1/lib")
    os.makedirs(f"{home}/.config/obs-studio")
    before = tree(home)
    install(stage, home)
    code, out = install(stage, home, "--uninstall")
    check(code == 0 and tree(home) == before, "uninstall removes the folders it made and only those", out[-400:])


def main():
    source, work = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    stage = f"{work}/stage"
    r = subprocess.run(["bash", f"{source}/scripts/stage.sh", f"{source}/release/linux-x86_64.txt", stage],
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if not check(r.returncode == 0, "the package stages", r.stdout.decode(errors="replace")):
        return summary()
    test_faults_at_every_step(stage, work)
    test_killed(stage, work)
    test_running(stage, work)
    test_immutable_file(stage, work)
    test_full_disk(stage, work)
    test_other_users(stage, work)
    test_names(stage, work)
    test_foreign_files(stage, work)
    test_arguments(stage, work)
    shutil.rmtree(work, ignore_errors=True)
    return summary()


if __name__ == "__main__":
    sys.exit(main())
