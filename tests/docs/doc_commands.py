# SPDX-License-Identifier: MIT
"""The commands the guides give a user to paste: every fenced sh block of
README*.md and docs/*.md (docs/zh-TW/ too), cut into whole shell commands
as the shell reads them, and the two lists that account for the commands
the docs test does not run itself: the tests that run them
(tests/docs/run-by-tests.txt) and the untried ones with their reasons
(the table under "Commands the tests do not run" in docs/testing.md)."""

import glob
import os
import re
import subprocess

FENCE = re.compile(r"^( *)```(\w*)[ \t]*\n(.*?)^\1```[ \t]*$", re.S | re.M)
UNTRIED_HEADING = "## Commands the tests do not run"


def guides(repo):
    """The Markdown files users read, README first."""
    return sorted(glob.glob(f"{repo}/README*.md")) + sorted(glob.glob(f"{repo}/docs/**/*.md", recursive=True))


def blocks(path):
    """The fenced sh blocks of one file: a list of lists of lines, the
    fence's indentation taken off."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    out = []
    for m in FENCE.finditer(text):
        if m.group(2) != "sh":
            continue
        indent = len(m.group(1))
        out.append([line[indent:] if line[:indent].strip() == "" else line
                    for line in m.group(3).rstrip("\n").split("\n")])
    return out


def complete(text):
    """Whether the shell reads `text` as whole commands (no open quote,
    substitution or continuation)."""
    return subprocess.run(["bash", "-n", "-c", text], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode == 0


def commands(lines):
    """One block's commands, each the lines the shell reads as one
    command (a line ending in a backslash goes on to the next; an open
    quote or $( goes on until it closes). Blank and comment lines go."""
    out, start = [], 0
    while start < len(lines):
        if not lines[start].strip() or lines[start].lstrip().startswith("#"):
            start += 1
            continue
        end = start
        while end < len(lines) and (lines[end].endswith("\\") or not complete("\n".join(lines[start:end + 1]))):
            end += 1
        out.append("\n".join(lines[start:end + 1]))
        start = end + 1
    return out


def key(command, version):
    """A command as the lists name it: its first line without a trailing
    comment, spaces collapsed, the project's version as VERSION."""
    first = command.split("\n", 1)[0]
    first = re.sub(r"\s+#(\s.*)?$", "", first)
    first = re.sub(r"\s+", " ", first.strip().rstrip("\\").strip())
    return first.replace(version, "VERSION")


def version_of(repo):
    with open(f"{repo}/CMakeLists.txt", encoding="utf-8") as f:
        m = re.search(r"project\(DAPPLE VERSION (\d+\.\d+\.\d+)", f.read())
    return m.group(1)


def documented(repo):
    """Every command of every guide: (file, block number, command, key)."""
    version = version_of(repo)
    out = []
    for path in guides(repo):
        for n, block in enumerate(blocks(path)):
            for command in commands(block):
                out.append((os.path.relpath(path, repo), n, command, key(command, version)))
    return out


def run_by_tests(repo):
    """tests/docs/run-by-tests.txt: TEST, then the command's key; a key that
    ends in " ..." stands for its command and the rest of its block."""
    out = []
    with open(f"{repo}/tests/docs/run-by-tests.txt", encoding="utf-8") as f:
        for n, line in enumerate(f, 1):
            line = line.rstrip("\n")
            if not line.strip() or line.startswith("#"):
                continue
            test, _, command = line.partition(" ")
            out.append((n, test, command.strip()))
    return out


def untried(repo):
    """The table of docs/testing.md under UNTRIED_HEADING: each row's
    command (its first cell's code, `\\|` read as |) and reason."""
    with open(f"{repo}/docs/testing.md", encoding="utf-8") as f:
        text = f.read()
    if UNTRIED_HEADING + "\n" not in text:
        return None
    section = text.split(UNTRIED_HEADING + "\n", 1)[1].split("\n## ", 1)[0]
    out = []
    for line in section.split("\n"):
        cells = [c.strip() for c in re.split(r"(?<!\\)\|", line.strip())[1:-1]]
        if len(cells) < 2 or set(cells[0]) <= set("-: "):
            continue
        m = re.fullmatch(r"`(.*)`", cells[0])
        if m:
            out.append((m.group(1).replace("\\|", "|"), cells[1]))
    return out
