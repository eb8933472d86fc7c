#!/usr/bin/env python3
"""Checks the README and the guides in docs/.

1. Every relative link and anchor in README.md and docs/**/*.md resolves: the
   file or folder exists inside the checkout, and an anchor names a heading of
   the Markdown file it points into (GitHub's rule for heading anchors).
2. Every guide under docs/ is one click from README.md, and every code block
   whose info string names a file (```cpp examples/library/write_draft.cpp)
   is a part of that file, line for line (blank lines aside), so the guide
   shows code that is compiled and run.
3. With a build folder: every option that `--help` of each program in it
   prints (and of each subcommand the help lists) appears in that program's
   guide, and every program found there has a guide.

Usage: scripts/check-docs.py [BUILD_DIR]
Prints each fault as FILE:LINE: message and exits 1 when there is one.
"""
import os
import re
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent

# Which guide names the options of which program. A subcommand without an
# entry of its own uses its program's guide.
GUIDES = {
    # The command's page holds what every subcommand shares (--help, --version,
    # --json, the exit statuses), so it is part of each subcommand's guide.
    "tools/kestrum": ["docs/drafts/kestrum.md"],
    "tools/kestrum build": ["docs/drafts/recipes.md", "docs/drafts/kestrum.md"],
    "tools/kestrum fill": ["docs/drafts/fill.md", "docs/drafts/kestrum.md"],
    "tools/kestrum lint": ["docs/drafts/inspect.md", "docs/drafts/kestrum.md"],
    "tools/kestrum info": ["docs/drafts/inspect.md", "docs/drafts/kestrum.md"],
    "tools/kestrum timeline": ["docs/drafts/inspect.md", "docs/drafts/kestrum.md"],
    "tools/kestrum catalogue": ["docs/drafts/catalogue.md", "docs/drafts/kestrum.md"],
    "tools/kestrum sample": ["docs/drafts/kestrum.md"],
    "tools/kestrum_catalogue": ["docs/drafts/catalogue.md", "docs/drafts/kestrum.md"],
    "tools/kestrum_sample_draft": ["docs/drafts/kestrum.md"],
    "tools/kestrum_demo": ["docs/library/model.md", "docs/drafts/kestrum.md"],
    "tools/kestrum_sim_export": ["docs/library/automation.md", "docs/drafts/kestrum.md"],
    "app/tavrel": ["docs/users/tavrel.md"],
    "app/tavrel-cli": ["docs/users/tavrel.md", "docs/users/windows.md"],
    "app/tavrel-farm": ["docs/users/farm.md"],
    "app/tavrel-editor-standin": ["docs/developers/windows.md"],
}
# Folders of the build whose programs are for users (tests and benchmarks
# have their own options and are described with their figures).
PROGRAM_DIRS = ["tools", "app"]

faults = []


def fault(where, message):
    faults.append(f"{where}: {message}")


def rel(path):
    try:
        return str(Path(path).resolve().relative_to(ROOT))
    except ValueError:
        return str(path)


def prose_lines(text):
    """(line number, line) outside fenced code blocks, inline code removed."""
    fence = None
    for number, line in enumerate(text.split("\n"), 1):
        stripped = line.lstrip()
        marker = re.match(r"(`{3,}|~{3,})", stripped)
        if fence:
            if marker and marker.group(1)[0] == fence[0] and len(marker.group(1)) >= len(fence):
                fence = None
            continue
        if marker:
            fence = marker.group(1)
            continue
        yield number, re.sub(r"(`+)(.+?)\1", "", line)


def slug(heading):
    text = re.sub(r"`", "", heading)
    text = re.sub(r"!?\[([^\]]*)\]\([^)]*\)", r"\1", text)  # links keep their text
    text = re.sub(r"<[^>]+>", "", text)
    text = text.strip().lower()
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


_anchor_cache = {}


def anchors(path):
    if path not in _anchor_cache:
        found, seen = set(), {}
        text = path.read_text(encoding="utf-8")
        fence = None
        for line in text.split("\n"):
            marker = re.match(r"\s*(`{3,}|~{3,})", line)
            if fence:
                if marker and marker.group(1)[0] == fence[0]:
                    fence = None
                continue
            if marker:
                fence = marker.group(1)
                continue
            m = re.match(r"(#{1,6})\s+(.*?)\s*#*\s*$", line)
            if m:
                base = slug(m.group(2))
                n = seen.get(base, 0)
                seen[base] = n + 1
                found.add(base if n == 0 else f"{base}-{n}")
            for m in re.finditer(r"<a\s+(?:id|name)=\"([^\"]+)\"", line):
                found.add(m.group(1))
        _anchor_cache[path] = found
    return _anchor_cache[path]


LINK = re.compile(r"!?\[(?:[^\[\]]|\[[^\]]*\])*\]\(\s*<?([^)\s>]+)>?(?:\s+\"[^\"]*\")?\s*\)")
REFDEF = re.compile(r"^\s{0,3}\[[^\]]+\]:\s*<?(\S+?)>?(?:\s|$)")
HTML = re.compile(r"<(?:a|img)\s[^>]*?(?:href|src)=\"([^\"]+)\"")


def check_links(md):
    targets = set()
    text = md.read_text(encoding="utf-8")
    for number, line in prose_lines(text):
        links = [m.group(1) for m in LINK.finditer(line)]
        links += [m.group(1) for m in HTML.finditer(line)]
        m = REFDEF.match(line)
        if m:
            links.append(m.group(1))
        for link in links:
            where = f"{rel(md)}:{number}"
            if re.match(r"[A-Za-z][A-Za-z0-9+.-]*:", link):
                continue  # a web address or mail: not ours to check here
            path_part, _, anchor = link.partition("#")
            target = md if not path_part else (md.parent / path_part)
            try:
                target.resolve().relative_to(ROOT)
            except ValueError:
                fault(where, f"link {link} leaves the checkout")
                continue
            if not target.exists():
                fault(where, f"link {link}: no such file or folder ({rel(target)})")
                continue
            targets.add(target.resolve())
            if anchor:
                if target.suffix != ".md" or not target.is_file():
                    fault(where, f"link {link}: an anchor into something that is not a Markdown file")
                elif anchor not in anchors(target.resolve()):
                    fault(where, f"link {link}: no heading or anchor '{anchor}' in {rel(target)}")
    return targets


def check_excerpts(md):
    lines = md.read_text(encoding="utf-8").split("\n")
    i = 0
    while i < len(lines):
        m = re.match(r"^(\s*)(`{3,})\w+\s+(\S+/\S+)\s*$", lines[i])
        if not m:
            i += 1
            continue
        indent, fence, name = m.group(1), m.group(2), m.group(3)
        start, block = i + 1, []
        i += 1
        while i < len(lines) and lines[i].strip() != fence:
            block.append(lines[i][len(indent):] if lines[i].startswith(indent) else lines[i])
            i += 1
        i += 1
        where = f"{rel(md)}:{start}"
        source = ROOT / name
        if not source.is_file():
            fault(where, f"the code block names {name}, which does not exist")
            continue
        wanted = [l.rstrip() for l in block if l.strip()]
        have = [l.rstrip() for l in source.read_text(encoding="utf-8").split("\n") if l.strip()]
        n = len(wanted)
        if not any(have[k:k + n] == wanted for k in range(len(have) - n + 1)):
            fault(where, f"the code block is not a part of {name} as it stands")


def documents():
    return [ROOT / "README.md"] + sorted((ROOT / "docs").rglob("*.md"))


def check_all_links():
    from_readme = set()
    for md in documents():
        targets = check_links(md)
        check_excerpts(md)
        if md.name == "README.md" and md.parent == ROOT:
            from_readme = targets
    for md in sorted((ROOT / "docs").rglob("*.md")):
        if md.resolve() not in from_readme:
            fault("README.md", f"the guide {rel(md)} is not linked from the README")


def help_text(program, args):
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen", LC_ALL="C.UTF-8")
    with tempfile.TemporaryDirectory() as scratch:
        try:
            done = subprocess.run([str(program), *args, "--help"], cwd=scratch, env=env,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
        except (OSError, subprocess.TimeoutExpired) as error:
            return None, str(error)
    if done.returncode != 0:
        return None, f"exit status {done.returncode}: {done.stderr.decode(errors='replace').strip()[:200]}"
    return done.stdout.decode("utf-8", errors="replace"), None


def subcommands(text):
    names, inside = [], False
    for line in text.split("\n"):
        if re.match(r"^(SUBCOMMANDS|Subcommands|Commands):\s*$", line):
            inside = True
            continue
        if inside:
            if not line.strip():
                if names:
                    inside = False
                continue
            m = re.match(r"^  ([a-z][a-z0-9_-]*)(\s|$)", line)
            if m:
                names.append(m.group(1))
            elif not line.startswith(" "):
                inside = False
    return names


def options_of(text):
    return sorted(set(re.findall(r"(?<![\w-])(--[A-Za-z][A-Za-z0-9-]*)", text)))


def check_program(build, key, args, depth=0):
    program = build / key.split(" ")[0]
    text, error = help_text(program, args)
    name = " ".join([program.name, *args])
    if text is None:
        fault(rel(program), f"`{name} --help` failed: {error}")
        return
    # The nearest entry: the subcommand's own, else its parent command's.
    guide_key = key
    while guide_key not in GUIDES:
        guide_key = guide_key.rsplit(" ", 1)[0]
    guides = GUIDES[guide_key]
    words = ""
    for g in guides:
        words += (ROOT / g).read_text(encoding="utf-8")
    named = set(re.findall(r"(?<![\w-])(--[A-Za-z][A-Za-z0-9-]*)", words))
    for option in options_of(text):
        if option not in named:
            fault(guides[0], f"`{name} --help` prints {option}, which the guide does not name")
    if depth < 2:
        for sub in subcommands(text):
            check_program(build, f"{key} {sub}", [*args, sub], depth + 1)


def check_options(build):
    listed = {k for k in GUIDES if " " not in k}
    checked = 0
    for folder in PROGRAM_DIRS:
        for program in sorted((build / folder).glob("*")):
            if not (program.is_file() and os.access(program, os.X_OK)):
                continue
            if program.suffix in (".so", ".a", ".sh", ".py"):
                continue
            key = f"{folder}/{program.name}"
            if key not in listed:
                fault(rel(program), f"a program without a guide: add it to GUIDES in {rel(__file__)}")
                continue
            check_program(build, key, [])
            checked += 1
    if checked == 0:
        fault(str(build), "no program found to check (is this a build folder?)")
    return checked


def main():
    if len(sys.argv) > 2 or (len(sys.argv) == 2 and sys.argv[1] in ("-h", "--help")):
        print(__doc__.strip())
        return 0 if len(sys.argv) == 2 else 2
    check_all_links()
    checked = None
    if len(sys.argv) == 2:
        build = Path(sys.argv[1]).resolve()
        checked = check_options(build)
    for f in faults:
        print(f, file=sys.stderr)
    documents_checked = len(documents())
    if faults:
        print(f"check-docs: {len(faults)} fault(s)", file=sys.stderr)
        return 1
    print(f"check-docs: {documents_checked} documents, links and anchors resolve"
          + (f"; options of {checked} programs named in their guides" if checked is not None else ""))
    return 0


if __name__ == "__main__":
    sys.exit(main())
