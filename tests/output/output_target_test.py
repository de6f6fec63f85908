# SPDX-License-Identifier: MIT
"""What the project's programs do with each kind of output target.

Each case lays a fixture in a scratch folder (never the machine's own /dev
nodes), runs the program onto it and checks the exit status, the message
and the state of every fixture afterwards.

Usage:
  output_target_test.py luma DAPPLE_LUMA WORK_DIR [RUNNER...]
  output_target_test.py efphost EFPHOST PLUGIN WORK_DIR RUNNER...
RUNNER runs the program (scripts/wine-run for a Windows program).
Prints one line per check and ends with 'N passed, N failed'.
"""
import os
import shutil
import stat
import struct
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from checks import check, skip, summary  # noqa: E402

UNDER_WINE = False


class Luma:
    """dapple-luma writing one map onto the target."""
    name = "dapple-luma"

    def __init__(self, tool, runner):
        self.tool, self.runner = tool, runner
        self.reads_fifo = not runner  # a runner is Wine: see the FIFO cases

    def target_in(self, folder):
        return os.path.join(folder, "map.pgm")

    def run(self, target, size="64x64", user=None):
        cmd = [*self.runner, self.tool, size, target]
        if user:
            cmd = ["setpriv", f"--reuid={user}", f"--regid={user}", "--clear-groups", *cmd]
        return run(cmd, NATIVE_UMASK if not self.runner else None)


class Efphost:
    """efphost render writing two frames into a folder; the target is the
    first frame."""
    name = "efphost render"
    reads_fifo = False  # see the FIFO cases

    def __init__(self, tool, plugin, runner, work):
        self.tool, self.plugin, self.runner = tool, plugin, runner
        self.clip = os.path.join(work, "clip.bmp")
        w, h = 20, 10
        pixels = bytes(range(256)) * (((3 * w + 3) // 4 * 4) * h // 256 + 1)
        pixels = pixels[:((3 * w + 3) // 4 * 4) * h]
        info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, len(pixels), 0, 0, 0, 0)
        with open(self.clip, "wb") as f:
            f.write(b"BM" + struct.pack("<IHHI", 54 + len(pixels), 0, 0, 54) + info + pixels)

    def target_in(self, folder):
        return os.path.join(folder, "frame_0000.bmp")

    def run(self, target, size=None, user=None):
        return run([*self.runner, self.tool, "render", self.plugin, self.clip, self.clip, os.path.dirname(target),
                    "--frames", "2"], NATIVE_UMASK if not self.runner else None)


# Native programs run under a umask of their own, so that a new file's mode
# (0640) tells the umask's rule from a temporary file's 0600. Under Wine files
# are made by the Wine server, which keeps the umask of whichever program
# started it, possibly another test's: Wine programs therefore run under the
# umask every test inherits.
NATIVE_UMASK = 0o027
INHERITED_UMASK = os.umask(0)
os.umask(INHERITED_UMASK)


def run(cmd, umask=None):
    def child():
        if umask is not None:
            os.umask(umask)
    with open(os.devnull, "rb") as null:
        r = subprocess.run(cmd, stdin=null, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120,
                           preexec_fn=child)
    return r.returncode, r.stderr.decode("utf-8", "replace")


def read(path):
    with open(path, "rb") as f:
        return f.read()


def listing(folder):
    return sorted(os.listdir(folder))


def kind(path):
    try:
        m = os.lstat(path).st_mode
    except FileNotFoundError:
        return "missing"
    for test, name in ((stat.S_ISLNK, "link"), (stat.S_ISREG, "file"), (stat.S_ISDIR, "folder"),
                       (stat.S_ISFIFO, "fifo"), (stat.S_ISCHR, "char device")):
        if test(m):
            return name
    return "other"


class FifoReader(threading.Thread):
    """Reads a FIFO in another thread: all of it, or `limit` bytes and then
    closes it early."""

    def __init__(self, path, limit=None):
        super().__init__(daemon=True)
        self.path, self.limit, self.data = path, limit, b""
        self.start()

    def run(self):
        with open(self.path, "rb") as f:
            if self.limit is None:
                self.data = f.read()
            else:
                self.data = f.read(self.limit)


def fresh(work, name):
    folder = os.path.join(work, name)
    os.makedirs(folder)
    return folder


def test_program(prog, work, expected):
    label = prog.name
    first_frame = prog.target_in("x") != os.path.join("x", "map.pgm")

    # A missing target: a new file with what the umask gives, and no other
    # file in the folder.
    folder = fresh(work, "missing")
    target = prog.target_in(folder)
    code, err = prog.run(target)
    mode = stat.S_IMODE(os.stat(target).st_mode) if os.path.exists(target) else None
    umask = INHERITED_UMASK if prog.runner else NATIVE_UMASK
    want_mode = 0o666 & ~umask
    check(code == 0 and read(target) == expected and mode == want_mode,
          f"{label}: a missing target becomes a file with a new file's permissions "
          f"({oct(want_mode)} under umask {umask:03o})",
          f"exit {code}, mode {mode and oct(mode)}, {err!r}")
    want = ["frame_0000.bmp", "frame_0001.bmp"] if first_frame else ["map.pgm"]
    check(listing(folder) == want, f"{label}: nothing else is left in the folder", f"{listing(folder)}")

    # A regular file is replaced whole.
    with open(target, "wb") as f:
        f.write(b"old bytes")
    code, err = prog.run(target)
    check(code == 0 and read(target) == expected and listing(folder) == want,
          f"{label}: a regular file is replaced", f"exit {code}, {err!r}, {listing(folder)}")

    # A symlink is followed: the file it points to gets the bytes, the link stays.
    folder = fresh(work, "symlink")
    os.makedirs(f"{folder}/elsewhere")
    with open(f"{folder}/elsewhere/real", "wb") as f:
        f.write(b"the user's file")
    target = prog.target_in(folder)
    os.symlink("elsewhere/real", target)
    code, err = prog.run(target)
    check(code == 0 and kind(target) == "link" and os.readlink(target) == "elsewhere/real"
          and read(f"{folder}/elsewhere/real") == expected and listing(f"{folder}/elsewhere") == ["real"],
          f"{label}: a symlink stays a link and the file it points to gets the bytes",
          f"exit {code}, {kind(target)}, {err!r}, {listing(f'{folder}/elsewhere')}")

    # A file of the user's own that is named like a temporary file.
    folder = fresh(work, "partial")
    target = prog.target_in(folder)
    for name in (os.path.basename(target) + ".partial", "." + os.path.basename(target) + ".partial"):
        with open(os.path.join(folder, name), "wb") as f:
            f.write(b"mine")
    code, err = prog.run(target)
    others = [n for n in listing(folder) if n.endswith(".partial")]
    check(code == 0 and read(target) == expected and all(read(os.path.join(folder, n)) == b"mine" for n in others)
          and len(others) == 2, f"{label}: the user's FILE.partial is left as it was", f"exit {code}, {err!r}")
    # ... and is left too when the run fails (the target is a folder).
    os.remove(target)
    os.makedirs(target)
    code, err = prog.run(target)
    check(code == 1 and all(read(os.path.join(folder, n)) == b"mine" for n in others),
          f"{label}: the user's FILE.partial is left as it was by a failed run", f"exit {code}, {err!r}")

    # Names as users give them: spaces and Chinese in the folder's name; under
    # Wine also the folder named in another case than on disk (Windows names
    # ignore case), where the files must land in that folder and nowhere else.
    want = ["frame_0000.bmp", "frame_0001.bmp"] if first_frame else ["map.pgm"]
    for on_disk, given in (("名字 with spaces", "名字 with spaces"), ("Mixed Case", "mIXED cASE")):
        if on_disk != given and not prog.runner:
            continue
        folder = fresh(work, on_disk)
        code, err = prog.run(prog.target_in(os.path.join(work, given)))
        check(code == 0 and listing(folder) == want and read(prog.target_in(folder)) == expected
              and (given in listing(work)) == (given == on_disk),
              f"{label}: a folder given as {given!r} gets the files, and only it",
              f"exit {code}, {err!r}, {listing(folder)}")

    # A folder as the target: an error naming it, and the folder as it was.
    folder = fresh(work, "folder")
    target = prog.target_in(folder)
    os.makedirs(f"{target}/inside")
    code, err = prog.run(target)
    check(code == 1 and f"cannot write " in err and os.path.basename(target) in err and "Is a directory" in err,
          f"{label}: a folder as the target fails, naming it", f"exit {code}, {err!r}")
    check(kind(target) == "folder" and listing(target) == ["inside"] and listing(folder) == [os.path.basename(target)],
          f"{label}: the folder is left as it was, and nothing else is made", f"{listing(folder)}")

    # A read-only folder. Root ignores permissions: as root, dapple-luma runs
    # as nobody, and a program under Wine (which will not run as another
    # user in this prefix) gets an immutable folder instead.
    folder = fresh(work, "read-only")
    target = prog.target_in(folder)
    user, immutable = None, False
    os.chmod(folder, 0o555)
    if os.geteuid() == 0:
        if not prog.runner:
            user = "65534"
            os.chmod(work, 0o755)
        else:
            immutable = bool(shutil.which("chattr")) and \
                subprocess.run(["chattr", "+i", folder], stderr=subprocess.DEVNULL).returncode == 0
    try:
        if os.geteuid() != 0 or user or immutable:
            code, err = prog.run(target, user=user)
            check(code == 1 and "Permission denied" in err and os.path.basename(target) in err,
                  f"{label}: a read-only folder fails with the system's reason", f"exit {code}, {err!r}")
            check(listing(folder) == [], f"{label}: nothing is left in the read-only folder", f"{listing(folder)}")
        else:
            skip(f"{label}: a read-only folder", "no way to make one that root cannot write")
    finally:
        if immutable:
            subprocess.run(["chattr", "-i", folder])
        os.chmod(folder, 0o755)

    # A character device that is always full (a node of its own, made here).
    folder = fresh(work, "device")
    target = prog.target_in(folder)
    try:
        os.mknod(target, 0o666 | stat.S_IFCHR, os.makedev(1, 7))
    except OSError as e:
        skip(f"{label}: a full device", str(e))
    else:
        code, err = prog.run(target)
        check(code == 1 and "No space left on device" in err and os.path.basename(target) in err,
              f"{label}: a full device fails with 'No space left on device'", f"exit {code}, {err!r}")
        check(kind(target) == "char device" and listing(folder) == [os.path.basename(target)],
              f"{label}: the device is still a device, and nothing else is made", f"{kind(target)}, {listing(folder)}")
        if first_frame:
            # A device that takes everything: the frames are written to it, and
            # the other frame is put in place.
            os.remove(target)
            os.mknod(target, 0o666 | stat.S_IFCHR, os.makedev(1, 3))
            code, err = prog.run(target)
            check(code == 0 and kind(target) == "char device" and read(f"{folder}/frame_0001.bmp"),
                  f"{label}: a device that takes the bytes is written to and stays a device", f"exit {code}, {err!r}")

    # FIFOs.
    folder = fresh(work, "fifo")
    target = prog.target_in(folder)
    os.mkfifo(target)
    if prog.reads_fifo:
        reader = FifoReader(target)
        code, err = prog.run(target)
        reader.join(30)
        check(code == 0 and reader.data == expected and kind(target) == "fifo" and listing(folder) == ["map.pgm"],
              f"{label}: a FIFO read by another process gets every byte and stays a FIFO",
              f"exit {code}, {len(reader.data)} bytes, {kind(target)}, {err!r}")
        reader = FifoReader(target, limit=10)
        code, err = prog.run(target, size="640x640")
        reader.join(30)
        check(code == 1 and "Broken pipe" in err and kind(target) == "fifo",
              f"{label}: a FIFO whose reader closes early fails with 'Broken pipe'", f"exit {code}, {err!r}")
    else:
        # Under Wine a write to a FIFO without a reader reports success while
        # the bytes are lost: the program must refuse it.
        code, err = prog.run(target)
        check(code == 1 and "FIFO" in err and os.path.basename(target) in err and kind(target) == "fifo"
              and listing(folder) == [os.path.basename(target)],
              f"{label}: a FIFO under Wine is refused, named, and left a FIFO", f"exit {code}, {err!r}, {listing(folder)}")


def test_luma_concurrent(prog, work):
    """Two runs onto one target at once: each has its own temporary file, and
    the target ends up one whole map."""
    folder = fresh(work, "concurrent")
    target = prog.target_in(folder)
    procs = [subprocess.Popen([*prog.runner, prog.tool, size, target], stderr=subprocess.PIPE)
             for size in ("2000x1500", "1500x2000")]
    codes = [p.wait(60) for p in procs]
    data = read(target)
    whole = data.startswith(b"P5\n2000 1500\n65535\n") or data.startswith(b"P5\n1500 2000\n65535\n")
    check(codes == [0, 0] and whole and len(data) == len(b"P5\n2000 1500\n65535\n") + 2000 * 1500 * 2
          and listing(folder) == ["map.pgm"],
          f"{prog.name}: two runs onto one target at once leave one whole map and nothing else",
          f"exits {codes}, {len(data)} bytes, {listing(folder)}")


def main():
    mode = sys.argv[1]
    if mode == "luma":
        tool, work, runner = sys.argv[2], sys.argv[3], sys.argv[4:]
        shutil.rmtree(work, ignore_errors=True)
        os.makedirs(work)
        prog = Luma(tool, runner)
    else:
        tool, plugin, work, runner = sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5:]
        shutil.rmtree(work, ignore_errors=True)
        os.makedirs(work)
        prog = Efphost(tool, plugin, runner, work)
    reference = fresh(work, "reference")
    code, err = prog.run(prog.target_in(reference))
    if not check(code == 0, f"{prog.name}: writes a plain new file", err):
        return summary()
    expected = read(prog.target_in(reference))
    test_program(prog, work, expected)
    if mode == "luma":
        test_luma_concurrent(prog, work)
    shutil.rmtree(work, ignore_errors=True)
    return summary()


if __name__ == "__main__":
    sys.exit(main())
