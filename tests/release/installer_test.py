# SPDX-License-Identifier: MIT
"""The Windows installer as a user runs it, under 64-bit Wine, in a prefix
of its own that holds stand-in editors: their folders and registry entries
as each editor's own installer leaves them. For each case of the table it
checks that a silent install puts every file of the zip, byte for byte,
where that editor reads it (the test's own list of where each host looks,
below, not the installer's rules), that a second run upgrades in place,
that the uninstaller named in Add/Remove Programs leaves the folders and
the registry as they were, that an editor not found is left alone, that a
failing step leaves nothing behind, and that the texts follow the system's
language.

Usage: installer_test.py SOURCE_DIR WORK_DIR
Prints one line per check and ends with 'N passed, N failed'; exits 77 when
Wine is missing here.
"""
import glob
import hashlib
import os
import random
import re
import shutil
import subprocess
import sys
import time
import zipfile

_here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(_here, ".."))
from checks import check, skip, summary  # noqa: E402

UNINSTALL = r"Software\Microsoft\Windows\CurrentVersion\Uninstall"


class Prefix:
    """A 64-bit Wine prefix, its C: drive as Linux paths."""

    def __init__(self, source, folder):
        self.source, self.folder = source, folder
        self.drive = os.path.join(folder, "drive_c")

    def env(self, lang="zh_TW.UTF-8"):
        env = dict(os.environ, DAPPLE_WINEPREFIX=self.folder, DAPPLE_LC_ALL=lang)
        return env

    def run(self, args, lang="zh_TW.UTF-8", timeout=300):
        r = subprocess.run([f"{self.source}/scripts/wine-run", "--win64", *args], env=self.env(lang),
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=timeout)
        return r.returncode, r.stdout.decode(errors="replace")

    def settle(self):
        """Waits until every program in the prefix has ended (an uninstaller
        runs on from a copy of itself) and the registry is on disk."""
        subprocess.run(["wineserver", "-w"], env=dict(os.environ, WINEPREFIX=self.folder), timeout=300)

    def unix(self, windows_path):
        assert re.match(r"^[A-Za-z]:\\", windows_path), windows_path
        return os.path.join(self.drive, *windows_path[3:].split("\\"))

    def reg_add(self, key, name, value, view, kind="REG_SZ"):
        args = ["reg", "add", key, "/f", f"/reg:{view}", "/t", kind, "/d", value]
        args += ["/ve"] if name == "" else ["/v", name]
        status, out = self.run(args)
        assert status == 0, f"reg add {key} {name}: {out}"

    def reg_values(self, key, view):
        """A key's values ({} when it is missing), exported as Wine's reg
        writes them (UTF-16), so that any language's text reads right."""
        out = os.path.join(self.drive, "dapple-reg-export.reg")
        if os.path.exists(out):
            os.remove(out)
        status, _ = self.run(["reg", "export", key, "C:\\dapple-reg-export.reg", "/y", f"/reg:{view}"])
        if status != 0 or not os.path.exists(out):
            return {}
        with open(out, "rb") as f:
            text = f.read().decode("utf-16")
        os.remove(out)
        values = {}
        for line in text.splitlines():
            m = re.match(r'^("(?:[^"\\]|\\.)*"|@)=(.*)$', line)
            if m:
                name = "" if m[1] == "@" else m[1][1:-1].replace("\\\\", "\\")
                raw = m[2]
                values[name] = raw[1:-1].replace('\\"', '"').replace("\\\\", "\\") if raw.startswith('"') else raw
        return values

    def reg_keys(self, root, view):
        """The whole of one root's uninstall entries, as text, for before
        vs after."""
        out = os.path.join(self.drive, "dapple-reg-export.reg")
        if os.path.exists(out):
            os.remove(out)
        self.run(["reg", "export", f"{root}\\{UNINSTALL}", "C:\\dapple-reg-export.reg", "/y", f"/reg:{view}"])
        if not os.path.exists(out):
            return ""
        with open(out, "rb") as f:
            text = f.read().decode("utf-16")
        os.remove(out)
        return text


def tree(prefix):
    """Every folder and file of the C: drive outside Wine's own (windows\\,
    the temporary folders), with each file's sum."""
    out = {}
    for root, dirs, files in os.walk(prefix.drive):
        rel = os.path.relpath(root, prefix.drive)
        rel = "" if rel == "." else rel
        parts = rel.split(os.sep)
        if parts[0] == "windows" or "Temp" in parts:
            dirs[:] = []
            continue
        dirs.sort()
        for d in dirs:
            out[os.path.join(rel, d)] = "folder"
        for name in files:
            path = os.path.join(root, name)
            if os.path.islink(path):
                out[os.path.join(rel, name)] = "link"
                continue
            with open(path, "rb") as f:
                out[os.path.join(rel, name)] = hashlib.sha256(f.read()).hexdigest()
    out.pop("dapple-reg-export.reg", None)
    return out


def diff(before, after):
    return {"added": sorted(set(after) - set(before)), "removed": sorted(set(before) - set(after)),
            "changed": sorted(p for p in set(before) & set(after) if before[p] != after[p])}


def homes(staged, hosts, profile):
    """Where each host reads a file of the zip, from the hosts' own layouts
    (a list of Windows paths), for the hosts in use. `hosts` maps kdenlive,
    shotcut, shotcut-melt, obs, ofx, editor and instdir to their folders."""
    out = []
    local = profile + r"\AppData\Local"
    win = staged.replace("/", "\\")
    name = os.path.basename(staged)
    if "kdenlive" in hosts:
        k = hosts["kdenlive"]
        # MLT for Windows reads frei0r modules from lib\frei0r-1\ beside its
        # program, its own modules from lib\mlt\ and their data from share\mlt\.
        if staged.startswith(("lib/frei0r-1/", "lib/mlt/", "share/mlt/")):
            out.append(f"{k['dir']}\\{win}")
        # Kdenlive reads descriptions beside its own wipe.xml; before 24.12
        # the composition whose ramp is a switch.
        if staged.startswith("kdenlive/"):
            old = k["version"] < (24, 12)
            if staged == "kdenlive/frei0r_dapple.xml":
                if not old:
                    out.append(f"{k['transitions']}\\{name}")
            elif staged == "kdenlive/22.12/frei0r_dapple.xml":
                if old:
                    out.append(f"{k['transitions']}\\{name}")
            else:
                out.append(f"{k['transitions']}\\{name}")
        # Its wipes: lumas\HD\ for projects wider than 1000 pixels, PAL\ else.
        m = re.match(r"^maps/dapple-.*-(\d+)x\d+\.pgm$", staged)
        if m:
            out.append(f"{local}\\kdenlive\\lumas\\{'HD' if int(m[1]) > 1000 else 'PAL'}\\{name}")
    if "shotcut" in hosts and staged.startswith("maps/"):
        # Shotcut's app data folder's transitions\ (its default app data).
        out.append(f"{local}\\Meltytech\\Shotcut\\transitions\\{name}")
    if "shotcut-melt" in hosts:
        if staged.startswith(("lib/frei0r-1/", "lib/mlt/", "share/mlt/")):
            out.append(f"{hosts['shotcut-melt']}\\{win}")
    if "obs" in hosts:
        # OBS Studio 29 and later: modules in obs-plugins\64bit\, their data
        # in data\obs-plugins\<module>\.
        if staged.startswith("obs/dapple/bin/64bit/"):
            out.append(f"{hosts['obs']}\\obs-plugins\\64bit\\{name}")
        if staged.startswith("obs/dapple/data/"):
            out.append(f"{hosts['obs']}\\data\\obs-plugins\\dapple\\{win[len('obs/dapple/data/'):]}")
    if "ofx" in hosts and staged.startswith("dapple.ofx.bundle/"):
        # OpenFX hosts on Windows: Common Files\OFX\Plugins\<bundle>.
        out.append(f"{hosts['ofx']}\\{win}")
    if "editor" in hosts and staged == "DAPPLE.EFP":
        out.append(f"{hosts['editor']}\\DAPPLE.EFP")
    if staged in ("dapple-luma.exe", "LICENSE.txt") or staged.startswith("licences/") or \
            re.match(r"^INSTALL-.*\.txt$", staged):
        out.append(f"{hosts['instdir']}\\{win}")
    return out


KNOWN = re.compile(r"^(DAPPLE\.EFP|lib/frei0r-1/.*|lib/mlt/.*|share/mlt/.*|kdenlive/.*|maps/.*|obs/dapple/.*|"
                   r"dapple\.ofx\.bundle/.*|dapple-luma\.exe|LICENSE\.txt|licences/.*|INSTALL-.*\.txt)$")


def folders_of(paths, prefix, before):
    """The folders that had to be made for these files."""
    made = set()
    for p in paths:
        rel = os.path.relpath(prefix.unix(p), prefix.drive)
        parent = os.path.dirname(rel)
        while parent and parent not in before:
            made.add(parent)
            parent = os.path.dirname(parent)
    return made


def stand_in(prefix, folder, files):
    """A host's folder with the files its own installer leaves there that
    matter here (their content says whose they are)."""
    for rel in files:
        path = os.path.join(prefix.unix(folder), *rel.split("\\"))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(f"the host's own {rel}\n")


def main():
    source, work = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    installers = glob.glob(f"{source}/dist/release/dapple-*-setup.exe")
    zips = glob.glob(f"{source}/dist/release/dapple-*-windows.zip")
    if not shutil.which("wine") or not shutil.which("wineserver"):
        skip("the installer under Wine", "Wine is not installed (make test installs it)")
        return summary()
    if not check(len(installers) == 1 and len(zips) == 1, "make release left one installer and one zip",
                 f"{installers} {zips}"):
        return summary()
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    installer = installers[0]
    with zipfile.ZipFile(zips[0]) as z:
        top = z.namelist()[0].split("/")[0]
        zipped = {n[len(top) + 1:]: z.read(n) for n in z.namelist() if not n.endswith("/")}
    unknown = [p for p in zipped if not KNOWN.match(p)]
    check(not unknown, "this test knows where each host reads every file of the zip", str(unknown))

    for case in CASES:
        run_case(source, work, installer, zipped, case)
    run_stopped(source, work, installer)
    shutil.rmtree(work, ignore_errors=True)
    return summary()


# Each case: the stand-in hosts (their folders, as Windows paths, and the
# registry values their installers write), the options given, and what the
# install must then do.
CASES = [
    {
        "name": "every host, installed for all users",
        "lang": "zh_TW.UTF-8",
        "display_name": "DAPPLE：影片剪輯軟體的散磚轉場",
        "folders": {
            # Kdenlive's installer (KDE's Craft, a 32-bit NSIS installer)
            # puts kdenlive.exe in bin\ and its data in bin\data\.
            r"C:\Program Files\kdenlive": [r"bin\kdenlive.exe", r"bin\data\kdenlive\transitions\wipe.xml",
                                           r"lib\frei0r-1\frei0r_mix.dll", r"lib\mlt\libmltcore.dll"],
            # Shotcut's NSIS installer: shotcut.exe and melt.exe at the top.
            r"C:\Program Files\Shotcut": [r"shotcut.exe", r"melt.exe", r"lib\frei0r-1\frei0r_mix.dll"],
            # OBS Studio's NSIS installer: bin\64bit\obs64.exe, its modules in
            # obs-plugins\64bit\, their data in data\obs-plugins\.
            r"C:\Program Files\obs-studio": [r"bin\64bit\obs64.exe", r"obs-plugins\64bit\obs-transitions.dll",
                                             r"data\obs-plugins\obs-transitions\locale\en-US.ini"],
            # Another vendor's OFX plug-in, as Resolve and Vegas users have.
            r"C:\Program Files\Common Files\OFX\Plugins": [r"Other.ofx.bundle\Contents\Win64\Other.ofx"],
            # The old editor, where its user keeps it (a Chinese name).
            r"C:\舊剪輯軟體\Plugins": [r"MOSAIC.EFP"],
        },
        "registry": [
            # Craft's installer template: Uninstall\<product> with DisplayName,
            # a quoted UninstallString and DisplayVersion, from a 32-bit
            # installer, so in the 32-bit view.
            ("HKLM", 32, "Kdenlive", {"DisplayName": "Kdenlive", "DisplayVersion": "24.12.3",
                                      "UninstallString": r'"C:\Program Files\kdenlive\uninstall.exe"'}),
            # Shotcut's shotcut.nsi: Uninstall\Shotcut with a quoted
            # UninstallString, and Software\Shotcut's Install_Dir.
            ("HKLM", 32, "Shotcut", {"DisplayName": "Shotcut", "DisplayVersion": "24.11.17",
                                     "UninstallString": r'"C:\Program Files\Shotcut\uninstall.exe"'}),
            # OBS Studio's installer: Uninstall\OBS Studio, UninstallString
            # unquoted, and Software\OBS Studio's default value, 64-bit view.
            ("HKLM", 64, "OBS Studio", {"DisplayName": "OBS Studio", "DisplayVersion": "30.2.3",
                                        "UninstallString": r"C:\Program Files\obs-studio\uninstall.exe"}),
        ],
        "keys": [("HKLM", 32, r"Software\Shotcut", "Install_Dir", r"C:\Program Files\Shotcut"),
                 ("HKLM", 64, r"Software\OBS Studio", "", r"C:\Program Files\obs-studio")],
        "options": [r"/EDITOR=C:\舊剪輯軟體\Plugins"],
        "hosts": {"kdenlive": {"dir": r"C:\Program Files\kdenlive", "version": (24, 12),
                               "transitions": r"C:\Program Files\kdenlive\bin\data\kdenlive\transitions"},
                  "shotcut": r"C:\Program Files\Shotcut", "obs": r"C:\Program Files\obs-studio",
                  "ofx": r"C:\Program Files\Common Files\OFX\Plugins", "editor": r"C:\舊剪輯軟體\Plugins",
                  "instdir": r"C:\Program Files\DAPPLE"},
        "root": "HKLM",
        "components": "kdenlive,shotcut,obs,ofx,editor",
    },
    {
        "name": "Kdenlive 22.12 for one user, nothing else",
        "lang": "en_US.UTF-8",
        "display_name": "DAPPLE: the scattered-tile transition for video editors",
        "folders": {
            # Craft's installer in its per-user mode: the user's own folder,
            # its entry in HKCU.
            r"%LOCAL%\Programs\kdenlive": [r"bin\kdenlive.exe", r"bin\data\kdenlive\transitions\wipe.xml",
                                          r"lib\frei0r-1\frei0r_mix.dll"],
        },
        "registry": [("HKCU", 64, "Kdenlive", {"DisplayName": "Kdenlive", "DisplayVersion": "22.12.3",
                                               "UninstallString": r'"%LOCAL%\Programs\kdenlive\uninstall.exe"'})],
        "keys": [],
        # /D= is NSIS's own: last, and never quoted, so here without a space
        # (a program's arguments with one reach Windows quoted).
        "options": [r"/D=%LOCAL%\Tools\DAPPLE散磚"],
        "hosts": {"kdenlive": {"dir": r"%LOCAL%\Programs\kdenlive", "version": (22, 12),
                               "transitions": r"%LOCAL%\Programs\kdenlive\bin\data\kdenlive\transitions"},
                  "instdir": r"%LOCAL%\Tools\DAPPLE散磚"},
        "root": "HKCU",
        "components": "kdenlive",
        # Hosts asked for but not here: the install stops before it begins.
        "missing": [["/COMPONENTS=kdenlive,obs"], ["/COMPONENTS=shotcut"], ["/COMPONENTS=editor"]],
    },
    {
        "name": "the components and folders named on the command line",
        "lang": "zh_TW.UTF-8",
        "display_name": "DAPPLE：影片剪輯軟體的散磚轉場",
        "folders": {
            # A Kdenlive no registry entry names, with its data in share\.
            r"C:\Apps\kdenlive": [r"bin\kdenlive.exe", r"share\kdenlive\transitions\wipe.xml"],
            r"C:\Program Files\Shotcut": [r"shotcut.exe", r"melt.exe"],
        },
        "registry": [("HKLM", 32, "Shotcut", {"DisplayName": "Shotcut",
                                              "UninstallString": r'"C:\Program Files\Shotcut\uninstall.exe"'})],
        "keys": [],
        "options": [r"/COMPONENTS=kdenlive,shotcut-melt", r"/KDENLIVE=C:\Apps\kdenlive"],
        "hosts": {"kdenlive": {"dir": r"C:\Apps\kdenlive", "version": (99, 0),
                               "transitions": r"C:\Apps\kdenlive\share\kdenlive\transitions"},
                  "shotcut-melt": r"C:\Program Files\Shotcut", "instdir": r"C:\Program Files\DAPPLE"},
        "root": "HKLM",
        "components": "kdenlive,shotcut-melt",
        # A folder it may not write in: it fails and leaves nothing.
        "locked": r"C:\Apps\kdenlive\share\kdenlive\transitions",
    },
]


def expand(value, profile):
    if isinstance(value, str):
        return value.replace("%LOCAL%", profile + r"\AppData\Local")
    if isinstance(value, dict):
        return {expand(k, profile): expand(v, profile) for k, v in value.items()}
    if isinstance(value, list):
        return [expand(v, profile) for v in value]
    if isinstance(value, tuple):
        return tuple(expand(v, profile) for v in value)
    return value


def lock(path):
    """Makes a folder one may not write in (chattr for root, whom modes do
    not stop); gives the way to undo it, or None."""
    if os.geteuid() == 0:
        if shutil.which("chattr") and subprocess.run(["chattr", "+i", path], stderr=subprocess.DEVNULL).returncode == 0:
            return lambda: subprocess.run(["chattr", "-i", path])
        return None
    os.chmod(path, 0o555)
    return lambda: os.chmod(path, 0o755)


def run_case(source, work, installer, zipped, case):
    label = case["name"]
    prefix = Prefix(source, os.path.join(work, re.sub(r"\W+", "-", label)))
    status, out = prefix.run(["--boot"])
    if not check(status == 0, f"{label}: a fresh 64-bit prefix", out[-500:]):
        return
    users = [u for u in os.listdir(os.path.join(prefix.drive, "users")) if u != "Public"]
    profile = f"C:\\users\\{users[0]}"
    case = expand(case, profile)
    for folder, files in case["folders"].items():
        stand_in(prefix, folder, files)
    for root, view, key, values in case["registry"]:
        for name, value in values.items():
            prefix.reg_add(f"{root}\\{UNINSTALL}\\{key}", name, value, view)
    for root, view, key, name, value in case["keys"]:
        prefix.reg_add(f"{root}\\{key}", name, value, view)
    prefix.settle()
    before = tree(prefix)
    registry_before = {(r, v): prefix.reg_keys(r, v) for r in ("HKLM", "HKCU") for v in (32, 64)}

    for options in case.get("missing", []):
        status, out = prefix.run([installer, "/S", *options], case["lang"])
        prefix.settle()
        check(status == 2 and diff(before, tree(prefix)) == diff(before, before),
              f"{label}: {' '.join(options)} names a host that is not here: status 2, nothing made",
              f"status {status}, {diff(before, tree(prefix))}")

    if "locked" in case:
        unlock = lock(prefix.unix(case["locked"]))
        if unlock is None:
            skip(f"{label}: a folder it may not write in", "chattr does not work here")
        else:
            try:
                status, out = prefix.run([installer, "/S", *case["options"]], case["lang"])
                prefix.settle()
            finally:
                unlock()
            check(status == 2 and diff(before, tree(prefix)) == diff(before, before),
                  f"{label}: a folder it may not write in: status 2, and what it had made is gone",
                  f"status {status}, {diff(before, tree(prefix))}")
            check(prefix.reg_values(f"{case['root']}\\{UNINSTALL}\\DAPPLE", 64) == {},
                  f"{label}: the failed install left no uninstall entry")

    want = {}
    for staged, data in zipped.items():
        for home in homes(staged, case["hosts"], profile):
            want[home] = data
    for run in ("install", "upgrade"):
        if run == "upgrade":
            # An earlier install's file, older than this one's.
            with open(prefix.unix(next(iter(sorted(want)))), "wb") as f:
                f.write(b"an older DAPPLE's file\n")
        status, out = prefix.run([installer, "/S", *case["options"]], case["lang"])
        prefix.settle()
        after = tree(prefix)
        wrong = [h for h, data in want.items()
                 if not os.path.isfile(prefix.unix(h)) or open(prefix.unix(h), "rb").read() != data]
        check(status == 0 and not wrong, f"{label}: {run}: every file of the zip, byte for byte, where its host reads it",
              f"status {status}, missing or different: {wrong[:8]} {out[-500:]}")
        uninstaller = case["hosts"]["instdir"] + r"\uninstall.exe"
        record = case["hosts"]["instdir"] + r"\installed.txt"
        made_files = {os.path.relpath(prefix.unix(h), prefix.drive) for h in list(want) + [uninstaller, record]}
        made = made_files | folders_of(list(want) + [uninstaller, record], prefix, before)
        changes = diff(before, after)
        check(changes["removed"] == [] and changes["changed"] == [] and set(changes["added"]) == made,
              f"{label}: {run}: it made those files and their folders and nothing else; the hosts' own files are as they were",
              f"removed {changes['removed']}, changed {changes['changed']}, "
              f"unexpected {sorted(set(changes['added']) - made)}, not made {sorted(made - set(changes['added']))}")
        entry = prefix.reg_values(f"{case['root']}\\{UNINSTALL}\\DAPPLE", 64)
        other = "HKCU" if case["root"] == "HKLM" else "HKLM"
        check(entry.get("UninstallString") == f'"{uninstaller}"' and entry.get("InstallLocation") ==
              case["hosts"]["instdir"] and entry.get("Components") == case["components"],
              f"{label}: {run}: one uninstall entry in {case['root']}, naming its uninstaller and components",
              str(entry))
        check(entry.get("DisplayName") == case["display_name"],
              f"{label}: {run}: Add/Remove Programs shows it in the system's language ({case['lang']})",
              f"expected {case['display_name']!r}, got {entry.get('DisplayName')!r}")
        check(prefix.reg_values(f"{other}\\{UNINSTALL}\\DAPPLE", 64) == {},
              f"{label}: {run}: none in {other}")
        try:
            with open(prefix.unix(record), "rb") as f:
                lines = f.read().decode("utf-16-le").splitlines()
        except OSError:
            lines = []
        recorded = [line.split(" ", 1)[1] for line in lines if line.startswith("file ")]
        # With the name the uninstaller is written under before its rename.
        named = set(want) | {uninstaller, case["hosts"]["instdir"] + r"\uninstall.new"}
        check(sorted(recorded) == sorted(set(recorded)) and set(recorded) == named,
              f"{label}: {run}: its record names each file it installed once",
              f"extra {sorted(set(recorded) - named)}, missing {sorted(named - set(recorded))}")

    # An uninstaller that may not write in its folder removes nothing (it
    # would ask for an administrator's rights; a silent one only says so).
    installed = tree(prefix)
    unlock = lock(prefix.unix(case["hosts"]["instdir"]))
    if unlock is None:
        skip(f"{label}: an uninstaller that may not write in its folder", "chattr does not work here")
    else:
        try:
            prefix.run([uninstaller, "/S"], case["lang"])
            prefix.settle()
        finally:
            unlock()
        changes = diff(installed, tree(prefix))
        check(changes == diff(installed, installed) and
              prefix.reg_values(f"{case['root']}\\{UNINSTALL}\\DAPPLE", 64).get("InstallLocation") ==
              case["hosts"]["instdir"],
              f"{label}: an uninstaller that may not write in its folder removes nothing, its entry neither",
              str(changes))

    # Removed as Add/Remove Programs does it: the UninstallString, which
    # copies itself away and runs on after the first process ends.
    status, out = prefix.run([uninstaller, "/S"], case["lang"])
    prefix.settle()
    changes = diff(before, tree(prefix))
    check(status == 0 and changes == diff(before, before),
          f"{label}: the uninstaller leaves every folder as it was before the install",
          f"status {status}, {changes}")
    registry_after = {(r, v): prefix.reg_keys(r, v) for r in ("HKLM", "HKCU") for v in (32, 64)}
    check(registry_after == registry_before, f"{label}: and the registry's uninstall entries as they were")
    shutil.rmtree(prefix.folder, ignore_errors=True)


def recorded_lines(prefix):
    """How many lines the record in the install folder holds (0 if none)."""
    try:
        with open(prefix.unix(r"C:\Program Files\DAPPLE\installed.txt"), "rb") as f:
            return len(f.read().decode("utf-16-le", errors="replace").splitlines())
    except OSError:
        return 0


def run_stopped(source, work, installer, runs=24):
    """The installer killed at random moments (as by Task Manager or a
    power cut): whatever it had made, its uninstaller (when its entry and
    uninstaller were made) or the next run and then the uninstaller leave
    the folders and the registry as they were."""
    label = "stopped part-way"
    prefix = Prefix(source, os.path.join(work, "stopped"))
    status, out = prefix.run(["--boot"])
    if not check(status == 0, f"{label}: a fresh 64-bit prefix", out[-500:]):
        return
    stand_in(prefix, r"C:\Program Files\kdenlive", [r"bin\kdenlive.exe", r"bin\data\kdenlive\transitions\wipe.xml"])
    stand_in(prefix, r"C:\Program Files\obs-studio", [r"bin\64bit\obs64.exe"])
    stand_in(prefix, r"C:\Program Files\Common Files\OFX\Plugins", [r"Other.ofx.bundle\Contents\Win64\Other.ofx"])
    prefix.reg_add(f"HKLM\\{UNINSTALL}\\Kdenlive", "DisplayName", "Kdenlive", 32)
    prefix.reg_add(f"HKLM\\{UNINSTALL}\\Kdenlive", "UninstallString", r'"C:\Program Files\kdenlive\uninstall.exe"', 32)
    prefix.reg_add(r"HKLM\Software\OBS Studio", "", r"C:\Program Files\obs-studio", 64)
    prefix.settle()
    before = tree(prefix)
    registry_before = {(r, v): prefix.reg_keys(r, v) for r in ("HKLM", "HKCU") for v in (32, 64)}
    uninstaller = prefix.unix(r"C:\Program Files\DAPPLE\uninstall.exe")
    # When the install makes its files here (after Wine has started it),
    # from its record growing, to pick moments in and around that.
    started = time.monotonic()
    child = subprocess.Popen([f"{source}/scripts/wine-run", "--win64", installer, "/S"], env=prefix.env(),
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    first = last = None
    lines = 0
    while child.poll() is None:
        now = recorded_lines(prefix)
        if now != lines:
            first = first if first is not None else time.monotonic() - started
            last, lines = time.monotonic() - started, now
        time.sleep(0.005)
    whole = recorded_lines(prefix)
    first, last = (first or 0.0), (last or time.monotonic() - started)
    prefix.run([uninstaller, "/S"])
    prefix.settle()
    seed = random.randrange(1 << 30)
    rng = random.Random(seed)
    bad = []
    moments = {"before its record": 0, "part-way": 0, "after it ended": 0}
    for n in range(runs):
        env = prefix.env()
        child = subprocess.Popen([f"{source}/scripts/wine-run", "--win64", installer, "/S"], env=env,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(rng.uniform(max(0.0, first - 0.3), last + 0.1))
        subprocess.run(["wineserver", "-k"], env=dict(os.environ, WINEPREFIX=prefix.folder))
        child.wait(timeout=300)
        prefix.settle()
        lines = recorded_lines(prefix)
        moments["before its record" if lines == 0 else "after it ended" if lines >= whole else "part-way"] += 1
        entry = prefix.reg_values(f"HKLM\\{UNINSTALL}\\DAPPLE", 64)
        if n % 2 == 0 and entry and os.path.isfile(uninstaller):
            way = "its uninstaller"
        else:
            way = "another run, then its uninstaller"
            prefix.run([installer, "/S"])
            prefix.settle()
        if os.path.isfile(uninstaller):
            prefix.run([uninstaller, "/S"])
            prefix.settle()
        changes = diff(before, tree(prefix))
        registry = {(r, v): prefix.reg_keys(r, v) for r in ("HKLM", "HKCU") for v in (32, 64)}
        if changes != diff(before, before) or registry != registry_before:
            bad.append(f"run {n} ({way}): {changes}, registry {'as before' if registry == registry_before else 'changed'}")
    print("      killed " + ", ".join(f"{count} {when}" for when, count in moments.items()))
    check(moments["part-way"] > 0, f"{label}: some of the kills came part-way through the install", str(moments))
    check(not bad, f"{label}: {runs} installs killed at random moments, then undone, leave everything as it was "
          f"(seed {seed})", "; ".join(bad[:3]))
    shutil.rmtree(prefix.folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
