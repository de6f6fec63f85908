# SPDX-License-Identifier: MIT
"""Makes the Windows installer from the staged Windows tree: the rules of
release/windows-installer/where.txt give each staged file a group, one
NSIS macro a group (written to a folder of its own, never into the
source), and makensis packs them with release/windows-installer/dapple.nsi.
The same staged files give the same bytes wherever they are made: the
installer stores no file times, and the source paths it reads are not in
its output.

Usage: make-installer.py STAGED_DIR INSTALLER VERSION
"""
import fnmatch
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT_DIR = os.path.join(HERE, "..", "release", "windows-installer")


def read_rules(path):
    rules = []
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            parts = line.split()
            if not parts or parts[0].startswith("#"):
                continue
            if len(parts) != 3:
                sys.exit(f"make-installer: {path}:{number}: three columns, not {len(parts)}")
            rules.append(tuple(parts))
    return rules


def place(rules, staged):
    """(group, path under the group's folder) for one staged path, or None."""
    for pattern, group, under in rules:
        if pattern.endswith("/"):
            if staged.startswith(pattern):
                rest = staged[len(pattern):]
                return group, rest if under == "." else under + rest
        elif fnmatch.fnmatchcase(staged, pattern):
            return group, os.path.basename(staged) if under == "." else under
    return None


def map_width(name):
    m = re.search(r"-(\d+)x\d+\.pgm$", name)
    if not m:
        sys.exit(f"make-installer: {name}: a map's name ends in -WIDTHxHEIGHT.pgm")
    return int(m[1])


def nsis_text(text):
    """A string as NSIS reads it between double quotes."""
    if '"' in text or "\n" in text:
        sys.exit(f"make-installer: {text!r}: no quote or line end in a staged name")
    return text.replace("$", "$$")


def groups_of(stage, rules):
    groups = {group.replace("-", "_"): [] for _, group, _ in rules if group != "maps"}
    groups.update(maps_hd=[], maps_sd=[])
    unplaced = []
    for folder, dirs, files in os.walk(stage):
        dirs.sort()
        for name in sorted(files):
            full = os.path.join(folder, name)
            staged = os.path.relpath(full, stage).replace(os.sep, "/")
            found = place(rules, staged)
            if found is None:
                unplaced.append(staged)
                continue
            group, under = found
            if group == "maps":
                group = "maps-hd" if map_width(name) > 1000 else "maps-sd"
            groups[group.replace("-", "_")].append((under, os.path.abspath(full)))
    if unplaced:
        sys.exit("make-installer: no rule of where.txt places " + ", ".join(unplaced))
    return groups


def write_include(groups, path):
    """One macro a group; each file goes to ROOT\\folder\\name through
    DAPPLE_PUT, which makes and records its folders and the file."""
    lines = ["; Made by scripts/make-installer.py from the staged tree: do not edit.\n"]
    for group in sorted(groups):
        lines.append(f"!macro DAPPLE_GROUP_{group} ROOT\n")
        for under, source in sorted(groups[group]):
            folder, name = os.path.split(under)
            sub = ("\\" + folder.replace("/", "\\")) if folder else ""
            lines.append(f'  !insertmacro DAPPLE_PUT "${{ROOT}}" "{nsis_text(sub)}" "{nsis_text(name)}" '
                         f'"{nsis_text(source)}"\n')
        lines.append("!macroend\n")
    with open(path, "w", encoding="utf-8") as f:
        f.writelines(lines)


def main():
    stage, installer, version = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2]), sys.argv[3]
    if not re.fullmatch(r"\d+\.\d+\.\d+", version):
        sys.exit(f"make-installer: {version}: a version is major.minor.patch")
    makensis = shutil.which("makensis")
    if makensis is None:
        sys.exit("make-installer: makensis is missing (scripts/install-deps.sh installer installs it)")
    groups = groups_of(stage, read_rules(os.path.join(SCRIPT_DIR, "where.txt")))
    work = tempfile.mkdtemp(prefix=".installer.", dir=os.path.dirname(installer))
    try:
        include = os.path.join(work, "files.nsh")
        write_include(groups, include)
        partial = os.path.join(work, os.path.basename(installer))
        # -WX: a warning (a string missing in one language among them) fails.
        r = subprocess.run([makensis, "-WX", "-V2", "-NOCD", f"-DVERSION={version}", f"-DFILES={include}",
                            f"-DOUTFILE={partial}", os.path.join(SCRIPT_DIR, "dapple.nsi")],
                           cwd=work, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if r.returncode != 0 or not os.path.isfile(partial):
            sys.stdout.write(r.stdout.decode(errors="replace"))
            sys.exit(f"make-installer: makensis failed ({r.returncode})")
        os.chmod(partial, 0o644)
        os.replace(partial, installer)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print(installer)


if __name__ == "__main__":
    main()
