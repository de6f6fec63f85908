# SPDX-License-Identifier: MIT
"""The release archives as a user gets them: SHA256SUMS (the Windows
installer's too, which is made again elsewhere to the same bytes), the contents of
each against its list in release/, text files as their system's users
read them (the guides' lines for that system alone), the Win64 test programs on the dapple.dll, the dapple.ofx and
the OBS module from inside the zip, the zip's MLT module in melt.exe for Windows, our OFX host on the tarball's dapple.ofx, and
install.sh from the unpacked tarball into a scratch home: melt then finds
frei0r.dapple with no variable set and renders a mix that matches the
model, the OFX bundle goes where OFX_PLUGIN_PATH says, and install.sh
--uninstall removes it all again.

Usage: archive_test.py SOURCE_DIR WORK_DIR
Prints one line per check and ends with 'N passed, N failed'; exits 77
(skipped) when all passed but MLT for Windows could not be built here (its
source not fetched).
"""
import glob
import hashlib
import os
import re
import shutil
import stat
import subprocess
import sys
import tarfile
import zipfile

_here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(_here, ".."))
from checks import SKIPPED, check, skip, summary  # noqa: E402


def listed(source, name):
    """The archive's files as its list in release/ names them, maps expanded,
    each with its source and its flag ("windows", "linux" or "")."""
    maps = []
    with open(f"{source}/editors/luma-maps.txt") as f:
        for line in f:
            m = re.match(r"^([a-z0-9]+)\s+(\d+x\d+)", line)
            if m:
                maps.append(f"maps/dapple-{m[1]}-{m[2]}.pgm")
    files = {}
    with open(f"{source}/release/{name}") as f:
        for line in f:
            parts = line.split()
            if not parts or parts[0].startswith("#"):
                continue
            flag = parts[2] if len(parts) > 2 else ""
            for path in (maps if parts[0] == "maps/" else [parts[0]]):
                files[path] = (parts[1], flag)
    return files


def run(cmd, **kw):
    return subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=600, **kw)


def tree(folder):
    out = []
    for root, dirs, files in os.walk(folder):
        for n in dirs + files:
            p = os.path.join(root, n)
            out.append((os.path.relpath(p, folder), stat.S_IFMT(os.lstat(p).st_mode)))
    return sorted(out)


BOM = b"\xef\xbb\xbf"
# What only one system's users can follow: a line with one of these in the
# other system's archive is a line for the wrong system.
LINUX_ONLY = ("install.sh", "~/", "sudo ")
WINDOWS_ONLY = ("%LOCALAPPDATA%", "C:\\", ".exe", ".dll")


def check_texts(source, top, files, label):
    """Text files as their system's users read them: the zip's with a UTF-8
    byte-order mark and CRLF line ends (Notepad before Windows 10 1903 shows
    UTF-8 without the mark garbled), the tarball's plain UTF-8 with LF; each
    guide the text scripts/guide-text.py makes of its docs/ guide for that
    system, with no line for the other."""
    for path, (origin, flag) in files.items():
        if not path.endswith(".txt") and path not in ("LICENSE",):
            continue
        with open(f"{top}/{path}", "rb") as f:
            data = f.read()
        windows = flag == "windows"
        lone_lf = data.replace(b"\r\n", b"").count(b"\n")
        ends = (lone_lf == 0 and b"\r\n" in data) if windows else (b"\r" not in data)
        check(ends and data.startswith(BOM) == windows,
              f"{label}: {path} is UTF-8 {'with a byte-order mark and CRLF' if windows else 'without a mark, with LF'} line ends",
              repr(data[:8]))
        try:
            lines = data[len(BOM) if data.startswith(BOM) else 0:].decode("utf-8").replace("\r\n", "\n").split("\n")
        except UnicodeDecodeError as e:
            check(False, f"{label}: {path} is UTF-8", str(e))
            continue
        if not origin.startswith("guide:"):
            continue
        # The guide of docs/ as its maker turns it into text for this system.
        made = subprocess.run([sys.executable, f"{source}/scripts/guide-text.py", f"{source}/{origin[len('guide:'):]}",
                               "windows" if windows else "linux"], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        check(made.returncode == 0 and made.stdout.decode("utf-8").split("\n") == lines,
              f"{label}: {path} is {origin[len('guide:'):]}'s text for {'Windows' if windows else 'Linux'}",
              made.stderr.decode(errors="replace")[-500:])
        wrong = [line for line in lines if any(w in line for w in (LINUX_ONLY if windows else WINDOWS_ONLY))]
        check(not wrong, f"{label}: {path} holds no line for {'Linux' if windows else 'Windows'} alone", str(wrong))


def run_suite(cmd, variable, module, what):
    """A test program's whole suite on one module file."""
    r = run(cmd, env=dict(os.environ, **{variable: module}))
    out = r.stdout.decode(errors="replace")
    passed = re.search(r"\[  PASSED  \] (\d+) tests", out)
    check(r.returncode == 0 and passed is not None, f"{os.path.basename(cmd[-1])} passes on {what}", out[-1500:])
    if passed:
        print(f"      {passed[0]}")


def main():
    source, work = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    release = f"{source}/dist/release"
    zips = glob.glob(f"{release}/dapple-*-windows.zip")
    tars = glob.glob(f"{release}/dapple-*-linux-x86_64.tar.gz")
    if not check(len(zips) == 1 and len(tars) == 1, "make release left one zip and one tarball", f"{zips} {tars}"):
        return summary()
    zip_path, tar_path = zips[0], tars[0]
    version = re.search(r"dapple-(.*)-windows\.zip$", zip_path)[1]

    with open(f"{release}/SHA256SUMS") as f:
        sums = dict(reversed(line.split()) for line in f if line.strip())
    debs = sorted(glob.glob(f"{release}/dapple*_amd64.deb"))
    check(sorted(os.path.basename(d).split("_")[0] for d in debs) == ["dapple", "dapple-mlt"],
          "make release left both Debian packages, dapple and dapple-mlt", str(debs))
    installers = glob.glob(f"{release}/dapple-*-setup.exe")
    check(len(installers) == 1, "make release left the Windows installer", str(installers))
    check(len(sums) == 2 + len(debs) + len(installers),
          "SHA256SUMS names the archives, the installer and the packages, nothing else", str(sums))
    for path in (zip_path, tar_path, *installers, *debs):
        with open(path, "rb") as f:
            digest = hashlib.sha256(f.read()).hexdigest()
        check(sums.get(os.path.basename(path)) == digest, f"SHA256SUMS holds the sum of {os.path.basename(path)}")

    # ---- the zip -------------------------------------------------------------
    top = f"dapple-{version}-windows"
    want = listed(source, "windows.txt")
    with zipfile.ZipFile(zip_path) as z:
        names = z.namelist()
        check(z.testzip() is None, "the zip's entries are whole")
        z.extractall(f"{work}/zip")
    got_files = sorted(n[len(top) + 1:] for n in names if not n.endswith("/"))
    check(all(n.startswith(top + "/") for n in names), f"every entry of the zip is under {top}/")
    check(got_files == sorted(want), "the zip holds exactly the files of release/windows.txt",
          f"extra {sorted(set(got_files) - set(want))}, missing {sorted(set(want) - set(got_files))}")
    unzipped = f"{work}/zip/{top}"
    check_texts(source, unzipped, want, "zip")
    wine64 = [f"{source}/scripts/wine-run", "--win64"]
    run_suite(wine64 + [f"{source}/build/win64/tests/win64/frei0r_module_test_win64.exe"],
              "DAPPLE_FREI0R_MODULE", f"{unzipped}/lib/frei0r-1/dapple.dll", "the dapple.dll from the zip")
    run_suite(wine64 + [f"{source}/build/win64/tests/win64/ofx_host_test_win64.exe"], "DAPPLE_OFX_MODULE",
              f"{unzipped}/dapple.ofx.bundle/Contents/Win64/dapple.ofx", "the dapple.ofx from the zip")
    # The OBS module from the zip, with its data from the zip, beside the stand-in obs.dll.
    r = run(wine64 + [f"{source}/build/win64/tests/win64/obs-load/obs_load_test.exe",
                      f"{unzipped}/obs/dapple/bin/64bit/dapple.dll"],
            env=dict(os.environ, DAPPLE_OBS_DATA=f"{unzipped}/obs/dapple/data"))
    out = r.stdout.decode(errors="replace")
    check(r.returncode == 0 and "registered dapple_transition" in out,
          "the OBS module from the zip loads and registers its transition", out[-800:])
    # MLT's own transition from the zip: the DLL the Win64 tests ran, and in
    # MLT for Windows (built here by the Win64 test's script, in a folder of
    # this test's own), with the zip's lib\ and share\ laid over its install
    # folder, melt.exe describes and renders it.
    zip_mlt = f"{unzipped}/lib/mlt/libmltdapple.dll"
    tested_mlt = f"{source}/build/win64/dist/mlt/lib/mlt/libmltdapple.dll"
    check(os.path.isfile(tested_mlt) and open(zip_mlt, "rb").read() == open(tested_mlt, "rb").read(),
          "the zip's libmltdapple.dll is the one the Win64 tests ran")
    mlt_windows = os.path.join(os.path.dirname(work), "archive-mlt-windows")
    r = subprocess.run(["bash", f"{source}/tests/mlt/windows/build-framework.sh", source, mlt_windows],
                       stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=1200)
    out = r.stdout.decode(errors="replace")
    if r.returncode == SKIPPED:
        skip("the zip's MLT module in melt.exe for Windows", out.strip().splitlines()[-1])
    elif check(r.returncode == 0, "MLT for Windows builds", out[-800:]):
        app = f"{work}/mlt-for-windows"
        shutil.copytree(f"{mlt_windows}/app", app, ignore=shutil.ignore_patterns("include"))
        shutil.copytree(f"{unzipped}/lib/mlt", f"{app}/lib/mlt", dirs_exist_ok=True)
        shutil.copytree(f"{unzipped}/share/mlt", f"{app}/share/mlt", dirs_exist_ok=True)
        env = {k: v for k, v in os.environ.items() if not k.startswith("MLT_")}
        r = run(wine64 + [f"{app}/melt.exe", "-query", "transition=dapple"], env=env, stdin=subprocess.DEVNULL)
        out = r.stdout.decode(errors="replace")
        check(r.returncode == 0 and "identifier: dapple" in out and "title: Dapple" in out,
              "melt.exe for Windows describes dapple from the zip's lib\\mlt and share\\mlt", out[-800:])
        r = run(wine64 + [f"{app}/melt.exe", "-silent", "color:#ff0000", "out=24", "-track", "color:#0000ff", "out=24",
                          "-transition", "dapple", "in=0", "out=24", "a_track=0", "b_track=1", "across=16", "down=9",
                          "-consumer", "null", "terminate_on_pause=1"], env=env, stdin=subprocess.DEVNULL)
        check(r.returncode == 0, "melt.exe for Windows renders dapple from the zip",
              r.stdout.decode(errors="replace")[-800:])

    # ---- the tarball ---------------------------------------------------------
    top = f"dapple-{version}-linux-x86_64"
    want = listed(source, "linux-x86_64.txt")
    with tarfile.open(tar_path) as t:
        members = t.getmembers()
        t.extractall(f"{work}/tar")
    got_files = sorted(m.name[len(top) + 1:] for m in members if m.isfile())
    check(all(m.name == top or m.name.startswith(top + "/") for m in members), f"every entry of the tarball is under {top}/")
    check(got_files == sorted(want), "the tarball holds exactly the files of release/linux-x86_64.txt",
          f"extra {sorted(set(got_files) - set(want))}, missing {sorted(set(want) - set(got_files))}")
    check(all(m.uid == 0 and m.gid == 0 for m in members) and len({m.mtime for m in members}) == 1,
          "every entry is root's and has one time")
    programs = {m.name[len(top) + 1:] for m in members if m.isfile() and m.mode & 0o111}
    ofx = "dapple.ofx.bundle/Contents/Linux-x86-64/dapple.ofx"
    check(programs == {"install.sh", "dapple-luma", "dapple-ffmpeg", "frei0r/dapple.so", "mlt/libmltdapple.so",
                       "obs/dapple/bin/64bit/dapple.so", ofx},
          "install.sh, dapple-luma, dapple-ffmpeg and the four modules are executable, nothing else",
          str(sorted(programs)))
    unpacked = f"{work}/tar/{top}"
    check_texts(source, unpacked, want, "tarball")
    run_suite([f"{source}/build/native/tests/ofx/ofx_host_test"], "DAPPLE_OFX_MODULE", f"{unpacked}/{ofx}",
              "the dapple.ofx from the tarball")

    home = f"{work}/home"
    os.makedirs(f"{home}/.local/share")
    os.makedirs(f"{home}/.config")
    before = tree(home)
    env = {k: v for k, v in os.environ.items()
           if k not in ("FREI0R_PATH", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "OFX_PLUGIN_PATH")}
    env["HOME"] = home
    r = run(["sh", "install.sh"], cwd=unpacked, env=env)
    out = r.stdout.decode(errors="replace")
    check(r.returncode == 0 and f"installed {home}/.frei0r-1/lib/dapple.so" in out,
          "install.sh from the unpacked tarball installs for the user", out[-1500:])
    check("the OpenFX bundle is not installed" in out and "/usr/OFX/Plugins" in out and "OFX_PLUGIN_PATH" in out,
          "without OFX_PLUGIN_PATH it says where the OFX bundle must go and how", out[-1500:])
    r = run(["sh", "install.sh", "--uninstall"], cwd=unpacked, env=env)
    ofx_plugins = f"{home}/ofx-plugins"
    env["OFX_PLUGIN_PATH"] = f"{ofx_plugins}:/somewhere/else"
    r = run(["sh", "install.sh"], cwd=unpacked, env=env)
    out = r.stdout.decode(errors="replace")
    installed_ofx = f"{ofx_plugins}/{ofx}"
    same = os.path.isfile(installed_ofx) and open(installed_ofx, "rb").read() == open(f"{unpacked}/{ofx}", "rb").read()
    check(r.returncode == 0 and same and f"installed {installed_ofx}" in out,
          "with OFX_PLUGIN_PATH it puts the bundle in its first folder", out[-1500:])
    r = run(["melt", "-query", "transitions"], env=env)
    check(b"  - frei0r.dapple\n" in r.stdout, "melt then lists frei0r.dapple with no variable set")
    check(os.path.isfile(f"{home}/.config/obs-studio/plugins/dapple/bin/64bit/dapple.so"),
          "the OBS module is in ~/.config/obs-studio/plugins/dapple/")
    r = run([sys.executable, "-B", f"{source}/tests/frei0r/melt_test.py", "-", f"{work}/melt"], env=env)
    out = r.stdout.decode(errors="replace")
    last = out.strip().splitlines()[-1] if out.strip() else ""
    check(r.returncode == 0, f"melt renders a mix through the installed module that matches the model ({last})",
          out[-1500:])
    r = run(["sh", "install.sh", "--uninstall"], cwd=unpacked, env=env)
    check(not os.path.exists(ofx_plugins), "uninstall removes the OFX folder that the install made")
    check(r.returncode == 0 and tree(home) == before, "install.sh --uninstall leaves the home as it was",
          r.stdout.decode(errors="replace")[-800:])
    r = run(["melt", "-query", "transitions"], env=env)
    check(b"frei0r.dapple" not in r.stdout, "melt no longer lists frei0r.dapple")

    # The same files, staged again elsewhere at another time and with another
    # umask, pack to the same bytes.
    epoch = members[0].mtime
    for name, archive in (("windows.txt", zip_path), ("linux-x86_64.txt", tar_path)):
        folder = os.path.basename(archive).replace(".tar.gz", "").replace(".zip", "")
        stage = f"{work}/again/elsewhere/{folder}"
        r = run(["bash", "-c", 'umask 077 && bash "$0" "$1" "$2" && find "$2" -exec touch -d @1 {} +',
                 f"{source}/scripts/stage.sh", f"{source}/release/{name}", stage])
        again = f"{work}/again/{os.path.basename(archive)}"
        r2 = run([sys.executable, f"{source}/scripts/make-archive.py", stage, again, str(epoch)])
        with open(archive, "rb") as f1, open(again, "rb") as f2:
            same = r.returncode == 0 and r2.returncode == 0 and f1.read() == f2.read()
        check(same, f"{os.path.basename(archive)} packs to the same bytes when staged again elsewhere",
              (r.stdout + r2.stdout).decode(errors="replace")[-800:])
        if name == "windows.txt" and installers:
            # The installer from the same files, made by a copy of its
            # script and rules at another path (another clone's).
            clone = f"{work}/again/another/clone"
            shutil.copytree(f"{source}/scripts", f"{clone}/scripts")
            shutil.copytree(f"{source}/release/windows-installer", f"{clone}/release/windows-installer")
            again = f"{work}/again/{os.path.basename(installers[0])}"
            r3 = run([sys.executable, "-B", f"{clone}/scripts/make-installer.py", stage, again, version])
            with open(installers[0], "rb") as f1:
                same = r.returncode == 0 and r3.returncode == 0 and os.path.isfile(again) and \
                    f1.read() == open(again, "rb").read()
            check(same, f"{os.path.basename(installers[0])} is made to the same bytes from those files elsewhere",
                  r3.stdout.decode(errors="replace")[-800:])

    shutil.rmtree(work, ignore_errors=True)
    return summary()


if __name__ == "__main__":
    sys.exit(main())
