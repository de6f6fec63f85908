#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""A guide of docs/ as the plain text an archive carries (INSTALL-*.txt),
for one system's users, so that the steps offline are the steps online.

Usage: guide-text.py GUIDE.md linux|windows

What goes in is marked in the guide with HTML comments, which the web
shows as nothing:
  <!-- offline -->           before a heading: that heading and the text
  <!-- offline: windows -->  under it, up to the next heading, go in (for
  <!-- offline: linux -->    both systems, or for the one named);
  <!-- windows -->           before a block (a paragraph, a list item with
  <!-- linux -->             what is indented under it, a table, a code
                             block) or a heading: that block, or heading
                             and text, is for that system's users alone;
  <!-- online -->            before a block: it is left out of every text.
Markdown becomes plain text: headings underlined, **x** as "x", code and
links as their text, code blocks indented, each table row a line, pictures
left out. The text is UTF-8 with LF line ends; the archive's maker gives
the Windows copies a byte-order mark and CRLF."""

import re
import sys
import unicodedata

MARK = re.compile(r"^\s*<!--\s*(offline(?::\s*(linux|windows))?|linux|windows|online)\s*-->\s*$")
HEADING = re.compile(r"^(#{1,6}) (.*)$")
ITEM = re.compile(r"^(\s*)(\d+\.|[-*]) ")
FENCE = re.compile(r"^(\s*)```")


def blocks(lines):
    """The guide's blocks: ("mark", kind, system), ("heading", level,
    text) and ("text", lines). A list item starts a block of its own; what
    is indented under it, blank lines between, stays in it."""
    out, i = [], 0
    while i < len(lines):
        line = lines[i]
        m = MARK.match(line)
        if m:
            kind = "offline" if m.group(1).startswith("offline") else "system"
            out.append(("mark", kind, m.group(2) if kind == "offline" else m.group(1)))
            i += 1
            continue
        h = HEADING.match(line)
        if h:
            out.append(("heading", len(h.group(1)), h.group(2).strip()))
            i += 1
            continue
        if not line.strip() or re.match(r"^\s*<!--.*-->\s*$", line):
            i += 1
            continue
        item = ITEM.match(line)
        block, inside_fence = [], False
        while i < len(lines):
            line = lines[i]
            if block and not inside_fence:
                if HEADING.match(line) or MARK.match(line):
                    break
                if not line.strip():
                    # A blank line ends the block, unless an indented line
                    # under a list item follows.
                    nxt = next((l for l in lines[i:] if l.strip()), "")
                    if not (item and nxt.startswith(" " * (len(item.group(1)) + 2))):
                        break
                elif ITEM.match(line) and (not item or len(ITEM.match(line).group(1)) <= len(item.group(1))):
                    break
            if FENCE.match(line):
                inside_fence = not inside_fence
            block.append(line)
            i += 1
        out.append(("text", block))
    return out


def select(path, system):
    """The blocks that go into SYSTEM's text, headings included."""
    with open(path, encoding="utf-8") as f:
        parsed = blocks(f.read().split("\n"))
    chosen, included, section_system, pending_offline, pending_system = [], False, None, None, None
    for block in parsed:
        if block[0] == "mark":
            if block[1] == "offline":
                pending_offline = block[2] or "both"
            else:
                pending_system = block[2]
            continue
        if block[0] == "heading":
            included = pending_offline in ("both", system)
            section_system = pending_system
            pending_offline = pending_system = None
            if included and section_system in (None, system):
                chosen.append(block)
            continue
        for_system = pending_system or section_system
        pending_system = None
        if pending_offline:
            raise SystemExit(f"{path}: an offline mark must stand before a heading")
        if included and for_system in (None, system):
            chosen.append(block)
    return chosen


def inline(text):
    """Markdown's inline marks as plain text; spans may cross lines."""
    text = re.sub(r"!\[[^\]]*\]\([^)]*\)", "", text)
    text = re.sub(r"\[([^\]]+)\]\([^)]*\)", r"\1", text, flags=re.S)
    text = re.sub(r"\*\*(.+?)\*\*", r'"\1"', text, flags=re.S)
    text = re.sub(r"(?<![\w*])\*([^*\s][^*]*?)\*(?![\w*])", r"\1", text, flags=re.S)
    text = re.sub(r"`([^`]+)`", r"\1", text, flags=re.S)
    return text


def width(text):
    return sum(2 if unicodedata.east_asian_width(c) in "WF" else 1 for c in text)


def simple_item(block):
    """A list item of one paragraph, which the next item may follow
    without a blank line."""
    return (block[0] == "text" and ITEM.match(block[1][0]) is not None
            and not any(FENCE.match(l) or not l.strip() for l in block[1]))


def render(chosen):
    out = []
    for n, block in enumerate(chosen):
        if block[0] == "heading":
            title = inline(block[2])
            out += ["", title, ("=" if block[1] == 1 else "-" if block[1] == 2 else "~") * width(title), ""]
            continue
        lines = block[1]
        if all(l.lstrip().startswith("|") for l in lines):
            rows = [[inline(c.strip()) for c in re.split(r"(?<!\\)\|", l.strip())[1:-1]] for l in lines]
            header, body = rows[0], [r for r in rows[2:]]
            for row in body:
                if len(header) == 2:
                    out.append(f"  {row[0]}: {row[1]}" if len(row) > 1 and row[1] else f"  {row[0]}")
                    continue
                rest = "; ".join(f"{h}: {c}" if h else c for h, c in zip(header[1:], row[1:]) if c)
                out.append(f"  {row[0]}" + (f": {rest}" if rest else ""))
            out.append("")
            continue
        inside_fence, indent, prose = False, 0, []
        for line in lines + ["```"]:
            f = FENCE.match(line)
            if f and not inside_fence and prose:
                out += [l.rstrip() for l in inline("\n".join(prose)).split("\n")]
                prose = []
            if f:
                inside_fence, indent = not inside_fence, len(f.group(1))
                continue
            if inside_fence:
                out.append(" " * (indent + 4) + line[indent:])
            elif not re.match(r"^\s*!\[", line):
                prose.append(line)
        following = chosen[n + 1] if n + 1 < len(chosen) else None
        if not (simple_item(block) and following is not None and following[0] == "text"
                and ITEM.match(following[1][0])):
            out.append("")
    text = "\n".join(out).strip("\n") + "\n"
    return re.sub(r"\n{3,}", "\n\n", text)


def main():
    if len(sys.argv) != 3 or sys.argv[2] not in ("linux", "windows"):
        sys.exit("usage: guide-text.py GUIDE.md linux|windows")
    sys.stdout.write(render(select(sys.argv[1], sys.argv[2])))


if __name__ == "__main__":
    main()
