# SPDX-License-Identifier: MIT
"""The writers when things go wrong part-way: dapple-luma (natively, or
dapple-luma.exe under 64-bit Wine) and efphost render (under Wine) stopped
by SIGINT, SIGTERM and SIGHUP before they write and while they write, a
frame that cannot be replaced at the first, a middle and the last place of
a set, a full disk, ten renders into one folder at once, and names of 250
bytes. For each: the exit status, the message, and the folder before and
after, byte for byte.

Usage: faults_test.py luma TOOL WORK_DIR [RUNNER...]
       faults_test.py efphost EFPHOST PLUGIN WORK_DIR RUNNER...
Prints one line per check and ends with 'N passed, N failed'.
"""
import hashlib
import os
import pty
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from checks import check, skip, summary  # noqa: E402

ROOT = os.geteuid() == 0
SIGNALS = ((signal.SIGINT, 130), (signal.SIGTERM, 143), (signal.SIGHUP, 129))


def tree(folder):
    out = []
    for base, dirs, files in os.walk(folder):
        for n in sorted(dirs + files):
            p = os.path.join(base, n)
            digest = ""
            if os.path.isfile(p) and not os.path.islink(p):
                with open(p, "rb") as f:
                    digest = hashlib.sha256(f.read()).hexdigest()[:16]
            out.append((os.path.relpath(p, folder), digest))
    return sorted(out)


def start(cmd):
    return subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, start_new_session=True)


def finish(p, timeout=300):
    out = p.communicate(timeout=timeout)[0].decode("utf-8", "replace")
    return p.returncode, out


def staged(cmd, stage, work, signal_to=None):
    """Starts cmd in a session of its own with a test stage named: the
    program (or the Wine wrapper, for "launched") creates a file when it gets
    there and waits until the file goes or a request to stop comes. Returns
    the process and whether the stage was reached."""
    flag = f"{work}/.stage"
    if os.path.exists(flag):
        os.remove(flag)
    env = dict(os.environ, DAPPLE_TEST_STAGE=stage, DAPPLE_TEST_STAGE_FILE=flag)
    p = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, start_new_session=True, env=env)
    reached = wait_for(lambda: os.path.exists(flag) or p.poll() is not None, 120) and os.path.exists(flag)
    return p, reached, flag


def program_of(p):
    """The Windows program's process: the Wine wrapper's child."""
    kids = []
    for task in os.listdir(f"/proc/{p.pid}/task"):
        with open(f"/proc/{p.pid}/task/{task}/children") as f:
            kids += [int(k) for k in f.read().split()]
    return kids[0] if kids else None


def stop_folder_of(pid):
    """The folder a process was told to look in for requests to stop
    (DAPPLE_STOP_FOLDER, a Windows name of a folder of this system), or None."""
    try:
        with open(f"/proc/{pid}/environ", "rb") as f:
            variables = f.read().split(b"\0")
    except OSError:
        return None
    for v in variables:
        if v.startswith(b"DAPPLE_STOP_FOLDER="):
            return v.split(b"=", 1)[1].decode().replace("\\\\?\\unix", "", 1).replace("\\", "/")
    return None


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def wait_for(predicate, limit=60.0):
    end = time.time() + limit
    while time.time() < end:
        if predicate():
            return True
        time.sleep(0.005)
    return False


def hidden(folder):
    return [n for n in os.listdir(folder) if n.startswith(".")] if os.path.isdir(folder) else []


def bmp(width, height, value):
    stride = (3 * width + 3) // 4 * 4
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, stride * height, 0, 0, 0, 0)
    return b"BM" + struct.pack("<IHHI", 54 + stride * height, 0, 0, 54) + info + bytes([value]) * (stride * height)


# ---- dapple-luma -------------------------------------------------------------

def test_luma(tool, work, runner):
    label = "dapple-luma.exe" if runner else "dapple-luma"
    # Under Wine the first stage is the wrapper's: Wine started, and still
    # starting the program, which may not yet catch the request.
    stages = ("while Wine starts it", "while it writes") if runner else ("before it writes", "while it writes")
    for sig, status in SIGNALS:
        for stage in stages:
            folder = f"{work}/luma-{sig.name}-{stage.replace(' ', '-')}"
            os.makedirs(folder)
            target = f"{folder}/big.pgm"
            with open(target, "wb") as f:
                f.write(b"the old map")
            before = tree(folder)
            if stage == "while Wine starts it":
                p, seen, _ = staged([*runner, tool, "16384x16384", target], "launched", work)
            else:
                p = start([*runner, tool, "16384x16384", target])
            if stage == "while it writes":
                seen = wait_for(lambda: any(n.startswith(".big.pgm.") for n in hidden(folder)))
            elif stage == "before it writes":
                time.sleep(0.3)
                seen = not hidden(folder)
            # To the whole process group, as a terminal or timeout sends it.
            os.killpg(p.pid, sig)
            code, out = finish(p)
            what = f"{label}: {sig.name} {stage}"
            if not seen:
                skip(what, "the moment passed before the signal")
                continue
            if stage == "while Wine starts it":
                # The program may not have run at all: no line of its own.
                check(code == status and tree(folder) == before,
                      f"{what}: exit {status}, the folder as it was", f"exit {code}: {out[-300:]!r}")
                continue
            check(code == status and "interrupted" in out and "nothing was written" in out,
                  f"{what}: exit {status} and a line saying so", f"exit {code}: {out[-300:]!r}")
            check(tree(folder) == before, f"{what}: the folder is as it was, no temporary left",
                  str(os.listdir(folder)))
    # A FIFO that no program reads: refused at once, not waited on (the
    # Windows build refuses every FIFO; the target tests cover that).
    if not runner:
        folder = f"{work}/fifo"
        os.makedirs(folder)
        os.mkfifo(f"{folder}/map.pgm")
        code, out = finish(start([tool, "20x20", f"{folder}/map.pgm"]), timeout=20)
        check(code == 1 and "no program is reading" in out, f"{label}: a FIFO nobody reads is refused at once", out)
    # A file's own rights: its mode stays, one the user may not write is
    # refused as cp would refuse it, and a split hard link is noted.
    if not runner and ROOT:
        # A folder that another user can reach, wherever the build lies.
        folder = tempfile.mkdtemp(prefix="dapple-rights-")
        os.chmod(folder, 0o777)
        shutil.copy(tool, f"{folder}/tool")
        tool_as_nobody = f"{folder}/tool"
        for name, mode in (("private.pgm", 0o600), ("read-only.pgm", 0o444), ("roots.pgm", 0o644)):
            with open(f"{folder}/{name}", "w") as f:
                f.write("old")
            os.chmod(f"{folder}/{name}", mode)
        os.chown(f"{folder}/private.pgm", 65534, 65534)
        as_nobody = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
        code, out = finish(start([*as_nobody, tool_as_nobody, "20x20", f"{folder}/private.pgm"]))
        check(code == 0 and oct(os.stat(f"{folder}/private.pgm").st_mode & 0o777) == oct(0o600),
              f"{label}: a 0600 file stays 0600", out)
        for name in ("read-only.pgm", "roots.pgm"):
            code, out = finish(start([*as_nobody, tool_as_nobody, "20x20", f"{folder}/{name}"]))
            check(code == 1 and "Permission denied" in out and open(f"{folder}/{name}").read() == "old",
                  f"{label}: another user's {name} is refused as cp would refuse it", out)
        os.chown(f"{folder}/roots.pgm", 0, 0)
        code, out = finish(start([tool, "20x20", f"{folder}/roots.pgm"]))
        st = os.stat(f"{folder}/roots.pgm")
        check(code == 0 and st.st_uid == 0 and oct(st.st_mode & 0o777) == oct(0o644),
              f"{label}: as root a file keeps its owner and mode", out)
        os.link(f"{folder}/roots.pgm", f"{folder}/second-name.pgm")
        code, out = finish(start([tool, "20x20", f"{folder}/roots.pgm"]))
        check(code == 0 and "had 2 names" in out, f"{label}: a split hard link is noted", out)
        shutil.rmtree(folder, ignore_errors=True)
    # The folder moved away while the map is written: said so, and nothing
    # left in it (under Wine the temporary file stays where Wine cannot
    # follow it, but no empty map is made).
    folder = f"{work}/moving"
    os.makedirs(folder)
    with open(f"{folder}/map.pgm", "wb") as f:
        f.write(b"the old map")
    before = tree(folder)
    p, reached, flag = staged([*runner, tool, "2000x2000", f"{folder}/map.pgm"], "writing", work)
    os.rename(folder, f"{folder}-moved")
    if reached:
        os.remove(flag)
    code, out = finish(p)
    check(reached and code == 1 and "its folder was moved or removed while it was written" in out
          and "No such file" not in out, f"{label}: a folder moved away during the run is named as such", out[-300:])
    left = tree(f"{folder}-moved")
    if runner:
        check(not os.path.exists(folder) and [n for n, _ in left if not n.startswith(".")] == ["map.pgm"]
              and open(f"{folder}-moved/map.pgm", "rb").read() == b"the old map",
              f"{label}: ... the map in the moved folder is as it was, and no other map is made", str(left))
    else:
        check(not os.path.exists(folder) and left == before,
              f"{label}: ... and the moved folder is as it was, no temporary left", str(left))

    # A name of 250 bytes: its temporary would be 258.
    folder = f"{work}/long"
    os.makedirs(folder)
    name = "m" * 246 + ".pgm"
    code, out = finish(start([*runner, tool, "20x20", f"{folder}/{name}"]))
    check(code == 0 and os.listdir(folder) == [name], f"{label}: a name of 250 bytes is written", out[-300:])


# ---- efphost render ------------------------------------------------------------

def render(efphost, plugin, runner, a, b, out, frames):
    return [*runner, efphost, "render", plugin, a, b, out, "--frames", str(frames)]


def test_efphost(efphost, plugin, work, runner):
    big = f"{work}/big.bmp"
    with open(big, "wb") as f:
        f.write(bmp(1500, 1000, 7))
    small = {}
    for name, value in (("a", 10), ("b", 20), ("c", 30)):
        small[name] = f"{work}/{name}.bmp"
        with open(small[name], "wb") as f:
            f.write(bmp(8, 6, value))

    def earlier_set(name, frames=4):
        out = f"{work}/{name}"
        code, text = finish(start(render(efphost, plugin, runner, small["a"], small["a"], out, frames)))
        check(code == 0, f"efphost render: the earlier set for {name}", text[-300:])
        return out, tree(out)

    # Requests to stop at each stage, sent to the whole process group as a
    # terminal, timeout or job control sends them: only the wrapper's
    # translated Ctrl-C reaches the program, which puts the folder back, and
    # the status is 128 + the signal whatever Wine's own.
    cases = [(sig, status, "launched", "while Wine is still starting it") for sig, status in SIGNALS]
    cases += [(sig, status, "writing:3", "while it writes frames") for sig, status in SIGNALS]
    cases += [(signal.SIGTERM, 143, "aside:2", "while it sets the earlier frames aside"),
              (signal.SIGHUP, 129, "placing:2", "while it puts the new frames in place")]
    for sig, status, stage, moment in cases:
        out, before = earlier_set(f"stopped-{sig.name}-{stage.split(':')[0]}")
        p, reached, _ = staged(render(efphost, plugin, runner, big, big, out, 12), stage, work)
        os.killpg(p.pid, sig)
        code, text = finish(p)
        what = f"efphost render: {sig.name} to the process group {moment}"
        if not check(reached, f"{what}: the stage is reached", text[-300:]):
            continue
        said = stage == "launched" or ("interrupted" in text and "as it was" in text)
        check(code == status and said, f"{what}: exit {status}" + ("" if stage == "launched" else " and a line saying so"),
              f"exit {code}: {text[-300:]!r}")
        check(tree(out) == before, f"{what}: the earlier set is as it was, no temporary left", str(hidden(out)))
    # A request once the new set is whole: the set stays, and so the status
    # is 0 (any other would say the earlier set was kept), with a line
    # saying the request came too late.
    reference = f"{work}/reference-b"
    finish(start(render(efphost, plugin, runner, small["b"], small["b"], reference, 6)))
    out, before = earlier_set("stopped-clearing")
    p, reached, _ = staged(render(efphost, plugin, runner, small["b"], small["b"], out, 6), "clearing:2", work)
    os.killpg(p.pid, signal.SIGINT)
    code, text = finish(p)
    check(reached and code == 0 and "came too late" in text and tree(out) == tree(reference),
          "efphost render: SIGINT once the new set is whole: exit 0, the new set in place, a line saying so",
          f"exit {code}: {text[-300:]!r}")
    # Stopped in a folder it made: the folder goes too.
    out = f"{work}/stopped-new"
    p, reached, _ = staged(render(efphost, plugin, runner, big, big, out, 12), "writing:3", work)
    os.killpg(p.pid, signal.SIGINT)
    code, text = finish(p)
    check(reached and code == 130 and not os.path.exists(out), "efphost render: stopped, a folder it made is removed",
          f"exit {code}, {os.path.exists(out)}")

    # Ctrl-C typed at the terminal the run has for its own: the terminal
    # signals the wrapper's process group, not the program's.
    out, before = earlier_set("ctrl-c")
    flag = f"{work}/.stage"
    if os.path.exists(flag):
        os.remove(flag)
    cmd = render(efphost, plugin, runner, big, big, out, 12)
    pid, terminal = pty.fork()
    if pid == 0:
        os.execvpe(cmd[0], cmd, dict(os.environ, DAPPLE_TEST_STAGE="writing:3", DAPPLE_TEST_STAGE_FILE=flag))
    reached = wait_for(lambda: os.path.exists(flag), 120)
    os.write(terminal, b"\x03")
    text = b""
    while True:
        try:
            chunk = os.read(terminal, 4096)
        except OSError:
            break
        if not chunk:
            break
        text += chunk
    code = os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1])
    os.close(terminal)
    check(reached and code == 130 and b"interrupted (Ctrl-C)" in text and tree(out) == before,
          "efphost render: Ctrl-C at a terminal: exit 130, a line saying so, the earlier set as it was",
          f"exit {code}, {text[-200:]!r}, {hidden(out)}")

    # The wrapper killed outright: the program does not render on alone, and
    # removes the folder the wrapper would have left requests in.
    out, before = earlier_set("wrapper-killed")
    p, reached, _ = staged(render(efphost, plugin, runner, big, big, out, 12), "writing:3", work)
    program = program_of(p) if reached else None
    requests = stop_folder_of(program) if program else None
    p.kill()
    finish(p)
    ended = program is not None and wait_for(lambda: not alive(program), 120)
    check(ended and tree(out) == before,
          "efphost render: the wrapper killed outright, the program stops too and puts the folder back",
          f"program {program}, alive {program and alive(program)}, {hidden(out)}")
    check(requests is not None and not os.path.exists(requests),
          "efphost render: ... and no folder of the wrapper's is left", str(requests))

    # The program killed outright at each phase: the next run into the folder
    # repairs it under its lock and says so (stopped there, right after the
    # repair, to see the folder as it left it): back to the earlier set, or
    # the new one once it was whole.
    for stage, phase in (("writing:3", "writing frames"), ("aside:2", "setting the earlier frames aside"),
                         ("placing:2", "putting the new frames in place"), ("clearing:2", "removing the earlier frames")):
        out, before = earlier_set(f"killed-{stage.split(':')[0]}")
        p, reached, _ = staged(render(efphost, plugin, runner, small["b"], small["b"], out, 6), stage, work)
        program = program_of(p) if reached else None
        if program:
            os.kill(program, signal.SIGKILL)
        finish(p)
        left = hidden(out)
        what = f"efphost render: killed outright while {phase}"
        check(program is not None and left, f"{what}: leaves its journal and temporaries", str(left))
        p, reached, _ = staged(render(efphost, plugin, runner, small["c"], small["c"], out, 3), "locked", work)
        os.killpg(p.pid, signal.SIGINT)
        code, text = finish(p)
        want = tree(reference) if stage.startswith("clearing") else before
        check(reached and "did not finish" in text, f"{what}: the next run says it repairs the folder", text[-400:])
        check(tree(out) == want, f"{what}: ... and the folder holds the " +
              ("new set" if stage.startswith("clearing") else "earlier set") + ", nothing else",
              f"{sorted(n for n, _ in tree(out))}")

    # The folder moved away during the run: said so, no empty frame made,
    # and a render into the moved folder clears what the run left in it.
    out = f"{work}/moving"
    p, reached, flag = staged(render(efphost, plugin, runner, small["b"], small["b"], out, 6), "writing:3", work)
    os.rename(out, f"{out}-moved")
    if reached:
        os.remove(flag)
    code, text = finish(p)
    check(reached and code == 1 and "was moved or removed during the run" in text and "No such file" not in text,
          "efphost render: a folder moved away during the run is named as such", text[-300:])
    empty = [n for n in os.listdir(f"{out}-moved") if n.startswith("frame") and os.path.getsize(f"{out}-moved/{n}") == 0]
    check(not os.path.exists(out) and not empty, "efphost render: ... no empty frame is left, nor a folder made in its place",
          str(os.listdir(f"{out}-moved")))
    code, text = finish(start(render(efphost, plugin, runner, small["b"], small["b"], f"{out}-moved", 6)))
    check(code == 0 and "did not finish" in text and tree(f"{out}-moved") == tree(reference),
          "efphost render: ... and a render into the moved folder repairs it and leaves the new set alone",
          f"exit {code}, {text[-300:]!r}, {hidden(out + '-moved')}")

    # A frame that cannot be replaced, first, in the middle and last.
    if ROOT:
        for index in (0, 2, 4):
            out = f"{work}/immutable-{index}"
            finish(start(render(efphost, plugin, runner, small["a"], small["b"], out, 5)))
            frame = f"{out}/frame_{index:04d}.bmp"
            before = tree(out)
            if not shutil.which("chattr") or subprocess.run(["chattr", "+i", frame], stderr=subprocess.DEVNULL).returncode != 0:
                skip("efphost render: an immutable frame", "chattr does not work here")
                break
            try:
                code, text = finish(start(render(efphost, plugin, runner, small["c"], small["b"], out, 5)))
            finally:
                subprocess.run(["chattr", "-i", frame])
            check(code == 1 and f"cannot replace" in text and f"frame_{index:04d}.bmp" in text,
                  f"efphost render: frame {index} that cannot be replaced fails, naming it", text[-300:])
            check(tree(out) == before, f"efphost render: ... and every frame of the earlier set is as it was")

        # A full disk.
        disk = f"{work}/small-disk"
        os.makedirs(disk)
        if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=3m", "tmpfs", disk]).returncode == 0:
            try:
                code, text = finish(start(render(efphost, plugin, runner, big, big, f"{disk}/out", 4)))
                check(code == 1 and "No space left on device" in text, "efphost render: a full disk says so",
                      text[-300:])
                check(os.listdir(disk) == [], "efphost render: ... and leaves nothing on it", str(os.listdir(disk)))
            finally:
                subprocess.run(["umount", disk])
        else:
            skip("efphost render: a full disk", "cannot mount a tmpfs")
    else:
        skip("efphost render: an immutable frame and a full disk", "need root")

    # Ten renders into one folder at once: the folder ends up with one whole set.
    out = f"{work}/shared"
    clips = []
    for i in range(10):
        clips.append(f"{work}/clip{i}.bmp")
        with open(clips[-1], "wb") as f:
            f.write(bmp(8, 6, 40 + i))
    runs = [start(render(efphost, plugin, runner, clips[i], clips[i], out, 6)) for i in range(10)]
    results = [finish(p) for p in runs]
    codes = [c for c, _ in results]
    sets = set()
    for n in sorted(os.listdir(out)):
        with open(f"{out}/{n}", "rb") as f:
            sets.add(f.read()[54])
    check(codes == [0] * 10 and len(sets) == 1 and len(os.listdir(out)) == 6,
          "efphost render: ten runs into one folder leave one whole set", f"exit {codes}, values {sorted(sets)}, "
          + " | ".join(t[-200:] for c, t in results if c))


def main():
    mode = sys.argv[1]
    if mode == "luma":
        tool, work, runner = sys.argv[2], os.path.abspath(sys.argv[3]), sys.argv[4:]
    else:
        efphost, plugin, work, runner = sys.argv[2], sys.argv[3], os.path.abspath(sys.argv[4]), sys.argv[5:]
    work = f"{work}/faults-{mode}{'-wine' if runner else ''}"
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    if mode == "luma":
        test_luma(tool, work, runner)
    else:
        test_efphost(efphost, plugin, work, runner)
    shutil.rmtree(work, ignore_errors=True)
    return summary()


if __name__ == "__main__":
    sys.exit(main())
