#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The guides the archives carry, and their translations.
- Every comment in docs/ is a mark scripts/guide-text.py knows (a misspelt
  one would silently leave a section out of the archives' guides).
- Every guide the archive lists name (release/*.txt, "guide:") turns into
  text for its system, with no line that only the other system's users
  can follow.
- Each Traditional Chinese guide (docs/zh-TW/) follows its English
  original as the zip carries it: the same headings, the same numbered
  steps, the same commands (code blocks) and the same paths and values
  (code spans); README.zh-TW.md follows README.md the same way. Each
  Windows guide of the zip has one, and the old editor's and OBS's name
  the effect as strings.rc and the OBS module's zh-TW.ini have it.
- Every link and picture of the guides leads to a file of the tree, and
  the man pages describe every option the guides give their tools.
Usage: guides_test.py REPO"""

import collections
import importlib.machinery
import os
import re
import sys
import types

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from checks import check, summary  # noqa: E402

# The Windows guides the zip carries in Traditional Chinese too.
TRANSLATED = ("old-editor", "kdenlive", "shotcut", "obs", "ofx", "ffmpeg")


def load(path, name):
    loader = importlib.machinery.SourceFileLoader(name, path)
    module = types.ModuleType(name)
    module.__file__ = path
    loader.exec_module(module)
    return module


def outline(blocks):
    """What a translation keeps of a list of guide blocks: the heading
    levels, each list's step numbers, the code blocks' lines, and the code
    spans (spaces collapsed), counted."""
    levels, steps, code, spans = [], [], [], collections.Counter()
    for block in blocks:
        if block[0] == "heading":
            levels.append(block[1])
            continue
        if block[0] != "text":
            continue
        lines, inside, prose = block[1], False, []
        for line in lines:
            if line.lstrip().startswith("```"):
                inside = not inside
                continue
            if inside:
                code.append(line.strip())
            else:
                prose.append(line)
                m = re.match(r"^\s*(\d+)\. ", line)
                if m:
                    steps.append(int(m.group(1)))
        for span in re.findall(r"`([^`]+)`", "\n".join(prose)):
            spans[re.sub(r"\s+", " ", span.strip())] += 1
    return levels, steps, code, spans


def compare(label, english, chinese):
    e, c = outline(english), outline(chinese)
    check(e[0] == c[0], f"{label}: the same headings, level by level", f"English {e[0]}, Chinese {c[0]}")
    check(e[1] == c[1], f"{label}: the same numbered steps", f"English {e[1]}, Chinese {c[1]}")
    check(e[2] == c[2], f"{label}: the same commands",
          f"only in English: {[l for l in e[2] if l not in c[2]][:3]}; only in Chinese: {[l for l in c[2] if l not in e[2]][:3]}")
    check(e[3] == c[3], f"{label}: the same paths and values",
          f"only in English: {sorted((e[3] - c[3]).elements())}; only in Chinese: {sorted((c[3] - e[3]).elements())}")


def main():
    repo = os.path.abspath(sys.argv[1])
    guide = load(f"{repo}/scripts/guide-text.py", "guide_text")
    archive = load(f"{repo}/tests/release/archive_test.py", "archive_test")

    # Marks: the guides' only comments are marks.
    for root, _, files in os.walk(f"{repo}/docs"):
        for name in sorted(files):
            if not name.endswith(".md"):
                continue
            path = os.path.join(root, name)
            with open(path, encoding="utf-8") as f:
                for n, line in enumerate(f, 1):
                    bare = re.sub(r"`[^`]*`", "", line)  # marks quoted as code are text
                    if "<!--" in bare and not guide.MARK.match(line):
                        check(False, f"{os.path.relpath(path, repo)}:{n}: a mark guide-text.py knows", line.strip())

    # The archives' guides.
    listed = []
    for lst in ("linux-x86_64.txt", "windows.txt"):
        with open(f"{repo}/release/{lst}", encoding="utf-8") as f:
            for line in f:
                fields = line.split()
                if len(fields) == 3 and fields[1].startswith("guide:"):
                    listed.append((fields[0], fields[1][len("guide:"):], fields[2]))
    check(listed, "the archives carry guides made from docs/")
    for name, source, system in listed:
        try:
            text = guide.render(guide.select(f"{repo}/{source}", system))
        except (OSError, SystemExit) as e:
            check(False, f"{name}: {source} turns into text for {system}", str(e))
            continue
        other = archive.LINUX_ONLY if system == "windows" else archive.WINDOWS_ONLY
        wrong = [l for l in text.split("\n") if any(w in l for w in other)]
        check(text.count("\n") > 5 and not wrong,
              f"{name}: {source}'s text for {system} has its steps and no line for the other system", str(wrong[:3]))

    # The translations.
    zip_guides = {source for _, source, system in listed if system == "windows"}
    for host in TRANSLATED:
        english, chinese = f"docs/{host}.md", f"docs/zh-TW/{host}.md"
        check(english in zip_guides and chinese in zip_guides, f"the zip carries {english} and {chinese}")
        if not os.path.isfile(f"{repo}/{chinese}"):
            check(False, f"{chinese} exists")
            continue
        compare(chinese, guide.select(f"{repo}/{english}", "windows"), guide.select(f"{repo}/{chinese}", "windows"))

    # Links and pictures: each relative one names a file of the tree, and
    # a #part a heading of that guide (as the web names headings).
    def anchors(path):
        with open(path, encoding="utf-8") as f:
            heads = [m.group(1) for m in re.finditer(r"^#+ (.*)$", f.read(), re.M)]
        return {re.sub(r"[^\w\- ]", "", h.strip().lower()).replace(" ", "-") for h in heads}
    pages = [f"{repo}/{n}" for n in sorted(os.listdir(repo)) if n.startswith("README") and n.endswith(".md")]
    pages += [os.path.join(r, n) for r, _, fs in os.walk(f"{repo}/docs") for n in sorted(fs) if n.endswith(".md")]
    for page in pages:
        with open(page, encoding="utf-8") as f:
            text = re.sub(r"^ *```.*?^ *```", "", f.read(), flags=re.S | re.M)
        broken = []
        for link in re.findall(r"\]\(([^)\s]+)\)", text):
            if re.match(r"^[a-z]+:", link):
                continue
            target, _, part = link.partition("#")
            path = os.path.normpath(os.path.join(os.path.dirname(page), target)) if target else page
            if not (os.path.exists(path) and (not part or not path.endswith(".md") or part in anchors(path))):
                broken.append(link)
        check(not broken, f"{os.path.relpath(page, repo)}: every link and picture leads somewhere", str(broken))

    # The effect's own names, as the plug-in and the OBS module show them.
    with open(f"{repo}/plugin/win32/resources/strings.rc", encoding="utf-8") as f:
        strings = dict(re.findall(r"^\s*(IDS_\w+)\s+\"([^\"]*)\"", f.read(), re.M))
    names = [strings.get("IDS_EFFECT_NAME", "?")] + strings.get("IDS_EFFECT_TITLE", "?").split("-")
    with open(f"{repo}/plugin/obs/data/locale/zh-TW.ini", encoding="utf-8") as f:
        obs_names = dict(re.findall(r'^(\w+)="([^"]*)"', f.read(), re.M))
    labels = [obs_names.get(k, "?") for k in ("DappleTransition", "DappleCustomTransition", "TilesAcross",
                                              "TilesDown", "Seed", "Softness", "Reverse")]
    for page, wanted in (("old-editor", names), ("obs", labels)):
        path = f"{repo}/docs/zh-TW/{page}.md"
        text = open(path, encoding="utf-8").read() if os.path.isfile(path) else ""
        missing = [n for n in wanted if n not in text]
        check(not missing, f"docs/zh-TW/{page}.md names the effect as it shows itself", f"missing {missing}")

    # The man pages: every option of a command the guides give for a tool
    # is one its man page describes.
    for tool in ("dapple-luma", "dapple-ffmpeg"):
        with open(f"{repo}/tools/{tool}.1", encoding="utf-8") as f:
            man = f.read().replace("\\-", "-")
        used = set()
        for page in pages:
            with open(page, encoding="utf-8") as f:
                text = f.read()
            fragments = re.findall(r"`([^`\n]+)`", text) + text.split("\n")
            for fragment in fragments:
                words = fragment.split()
                if words and re.fullmatch(r"(\S*/)?" + re.escape(tool) + r"(\.exe)?", words[0]):
                    used |= set(re.findall(r"(?<![\w-])--[a-z0-9][a-z0-9-]*", fragment))
        missing = sorted(o for o in used if not re.search(r"(?<![\w-])" + re.escape(o) + r"(?![\w-])", man))
        check(used and not missing, f"tools/{tool}.1 describes every option the guides give it",
              f"not in the man page: {missing}")

    def whole(path):
        with open(path, encoding="utf-8") as f:
            return guide.blocks(f.read().split("\n"))
    compare("README.zh-TW.md", whole(f"{repo}/README.md"), whole(f"{repo}/README.zh-TW.md"))
    with open(f"{repo}/README.md", encoding="utf-8") as f:
        check("(README.zh-TW.md)" in f.read().split("\n## ", 1)[0], "README.md links README.zh-TW.md at its top")
    return summary()


if __name__ == "__main__":
    sys.exit(main())
