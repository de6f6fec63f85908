# SPDX-License-Identifier: MIT
"""scripts/make-installer.py on small staged trees: where its rules put
each file (the native MLT module's files too, once they are staged), and
its failures: a staged file no rule places, a name NSIS cannot quote, a bad
version, makensis failing. A failure leaves no installer, no temporary
folder, and an earlier installer at that path as it was.

Usage: make_installer_test.py SOURCE_DIR WORK_DIR
"""
import importlib.machinery
import os
import shutil
import subprocess
import sys
import types

_here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(_here, ".."))
from checks import check, skip, summary  # noqa: E402

# A staged tree as release/windows.txt lays it out, a few files of each kind.
BASE = {
    "DAPPLE.EFP": b"efp",
    "lib/frei0r-1/dapple.dll": b"frei0r",
    "kdenlive/frei0r_dapple.xml": b"<new/>",
    "kdenlive/22.12/frei0r_dapple.xml": b"<old/>",
    "maps/dapple-1080p-1920x1080.pgm": b"P5 hd",
    "maps/dapple-pal-720x576.pgm": b"P5 sd",
    "obs/dapple/bin/64bit/dapple.dll": b"obs",
    "obs/dapple/data/locale/zh-TW.ini": b"ini",
    "dapple.ofx.bundle/Contents/Win64/dapple.ofx": b"ofx",
    "dapple-luma.exe": b"luma",
    "INSTALL-OBS.txt": b"guide",
    "LICENSE.txt": b"licence",
    "licences/zlib.txt": b"zlib",
}
# The native MLT module and Kdenlive's native description, as they are to
# be staged.
MLT = {
    "lib/mlt/libmltdapple.dll": b"mlt module",
    "share/mlt/dapple/transition_dapple.yml": b"yml",
    "kdenlive/dapple.xml": b"<native/>",
}
# Each staged file: (group, path under the group's folder).
WANT = {
    "DAPPLE.EFP": ("editor", "DAPPLE.EFP"),
    "lib/frei0r-1/dapple.dll": ("mlt", "lib/frei0r-1/dapple.dll"),
    "kdenlive/frei0r_dapple.xml": ("kdenlive_new", "frei0r_dapple.xml"),
    "kdenlive/22.12/frei0r_dapple.xml": ("kdenlive_old", "frei0r_dapple.xml"),
    "maps/dapple-1080p-1920x1080.pgm": ("maps_hd", "dapple-1080p-1920x1080.pgm"),
    "maps/dapple-pal-720x576.pgm": ("maps_sd", "dapple-pal-720x576.pgm"),
    "obs/dapple/bin/64bit/dapple.dll": ("obs", "obs-plugins/64bit/dapple.dll"),
    "obs/dapple/data/locale/zh-TW.ini": ("obs", "data/obs-plugins/dapple/locale/zh-TW.ini"),
    "dapple.ofx.bundle/Contents/Win64/dapple.ofx": ("ofx", "dapple.ofx.bundle/Contents/Win64/dapple.ofx"),
    "dapple-luma.exe": ("core", "dapple-luma.exe"),
    "INSTALL-OBS.txt": ("core", "INSTALL-OBS.txt"),
    "LICENSE.txt": ("core", "LICENSE.txt"),
    "licences/zlib.txt": ("core", "licences/zlib.txt"),
    "lib/mlt/libmltdapple.dll": ("mlt", "lib/mlt/libmltdapple.dll"),
    "share/mlt/dapple/transition_dapple.yml": ("mlt", "share/mlt/dapple/transition_dapple.yml"),
    "kdenlive/dapple.xml": ("kdenlive_any", "dapple.xml"),
}


def stage(folder, files):
    shutil.rmtree(folder, ignore_errors=True)
    for rel, data in files.items():
        path = os.path.join(folder, *rel.split("/"))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
    return folder


def main():
    source, work = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    tool = types.ModuleType("make_installer")
    tool.__file__ = f"{source}/scripts/make-installer.py"
    importlib.machinery.SourceFileLoader("make_installer", tool.__file__).exec_module(tool)

    # Where the rules put each file.
    rules = tool.read_rules(f"{source}/release/windows-installer/where.txt")
    tree = stage(f"{work}/stage", {**BASE, **MLT})
    groups = tool.groups_of(tree, rules)
    got = {os.path.relpath(src, tree).replace(os.sep, "/"): (group, under)
           for group, files in groups.items() for under, src in files}
    for staged, want in WANT.items():
        check(got.get(staged) == want, f"{staged} goes to group {want[0]} as {want[1]}",
              f"expected {want}, got {got.get(staged)}")
    check(set(got) == set(WANT), "no staged file is placed twice or left out", str(sorted(set(got) ^ set(WANT))))

    if shutil.which("makensis") is None:
        skip("makensis on the staged trees", "NSIS is not installed (make test installs it)")
        return summary()
    out = f"{work}/out"
    os.makedirs(out)
    installer = f"{out}/dapple-9.8.7-setup.exe"
    r = subprocess.run([sys.executable, "-B", f"{source}/scripts/make-installer.py", stage(f"{work}/stage", BASE),
                        installer, "9.8.7"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    ok = r.returncode == 0 and os.path.isfile(installer) and open(installer, "rb").read(2) == b"MZ"
    check(ok, "a staged tree without the MLT module makes an installer", r.stdout.decode(errors="replace")[-800:])
    r = subprocess.run([sys.executable, "-B", f"{source}/scripts/make-installer.py", stage(f"{work}/stage", {**BASE, **MLT}),
                        f"{out}/with-mlt.exe", "9.8.7"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    check(r.returncode == 0 and os.path.isfile(f"{out}/with-mlt.exe"),
          "and with the MLT module staged, with no edit", r.stdout.decode(errors="replace")[-800:])
    earlier = open(installer, "rb").read() if os.path.isfile(installer) else b""

    # A copy of the script and rules elsewhere, to break makensis's input.
    clone = f"{work}/clone"
    shutil.copytree(f"{source}/scripts", f"{clone}/scripts")
    shutil.copytree(f"{source}/release/windows-installer", f"{clone}/release/windows-installer")
    with open(f"{clone}/release/windows-installer/dapple.nsi", "a") as f:
        f.write("\nThisIsNoInstruction\n")
    failures = [
        ("a staged file that no rule places", f"{source}/scripts/make-installer.py",
         {**BASE, "stray.txt": b"?"}, "9.8.7", "stray.txt"),
        ("a staged name with a double quote", f"{source}/scripts/make-installer.py",
         {**BASE, 'licences/a"b.txt': b"?"}, "9.8.7", "no quote"),
        ("a version that is not major.minor.patch", f"{source}/scripts/make-installer.py", BASE, "9.8", "version"),
        ("makensis failing", f"{clone}/scripts/make-installer.py", BASE, "9.8.7", "makensis failed"),
    ]
    for what, script, files, version, says in failures:
        r = subprocess.run([sys.executable, "-B", script, stage(f"{work}/stage", files), installer, version],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        text = r.stdout.decode(errors="replace")
        left = sorted(n for n in os.listdir(out) if n.startswith("."))
        same = os.path.isfile(installer) and open(installer, "rb").read() == earlier
        check(r.returncode != 0 and says in text and not left and same,
              f"{what}: it stops, says so, and leaves the earlier installer and no temporary folder",
              f"status {r.returncode}, output {text[-300:]!r}, left {left}, earlier installer kept: {same}")
    shutil.rmtree(work, ignore_errors=True)
    return summary()


if __name__ == "__main__":
    sys.exit(main())
