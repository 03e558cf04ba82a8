#!/usr/bin/env python3
"""Checks that every relative link in README.md and docs/*.md names a file that exists and, with
a #fragment, a heading of that file.
usage: check_links.py REPOSITORY"""
import pathlib
import re
import sys

LINK = re.compile(r"\[[^\]]*\]\(([^)\s]+)\)")


def anchor(heading):
    # The fragment a Markdown renderer gives a heading: lower case, punctuation dropped, spaces
    # to hyphens.
    text = re.sub(r"[^\w\- ]", "", heading.strip().lower())
    return text.replace(" ", "-")


def anchors(path):
    return {anchor(line.lstrip("#")) for line in path.read_text().splitlines()
            if line.startswith("#")}


def main():
    root = pathlib.Path(sys.argv[1])
    pages = [root / "README.md"] + sorted((root / "docs").glob("*.md"))
    broken = []
    for page in pages:
        for target in LINK.findall(page.read_text()):
            if re.match(r"[a-z]+:", target):
                continue  # a web address
            file, _, fragment = target.partition("#")
            resolved = (page.parent / file).resolve() if file else page
            if not resolved.exists():
                broken.append("%s: %s: no such file" % (page.relative_to(root), target))
            elif fragment and (resolved.suffix != ".md" or fragment not in anchors(resolved)):
                broken.append("%s: %s: no such heading" % (page.relative_to(root), target))
    for line in broken:
        print(line)
    sys.exit(1 if broken else 0)


main()
