#!/usr/bin/env python3
"""Fails when the README, CONTRIBUTING.md or bench/README.md holds a
paragraph of another of them or of a manual page: each fact is written once,
and the others point there. A paragraph of at least MIN_WORDS words that is,
once markup, case and spacing are set aside, the text of a paragraph of
another document or a part of one is reported with both places. The pages
of strpack(1) and strunpack(1) each describe the same replacement of an
output in full, so two pages are not compared with each other.

    docs_test.py SOURCE_DIR      exit 0: none; 1: some; 77: no groff
"""

import re
import shutil
import subprocess
import sys

MIN_WORDS = 12
MARKDOWN = ["README.md", "CONTRIBUTING.md", "bench/README.md"]
PAGES = ["man/strpack.1", "man/strunpack.1", "man/strget.1", "man/strpack.3", "man/strpack.5"]


def normalize(text):
    """The words of a paragraph, lower case, without markup and punctuation."""
    text = text.replace("\u2010", "-").replace("\u2019", "'").replace("\u2018", "'")
    text = re.sub(r"[`*_|\"'\u201c\u201d()\[\],.;:!?]", " ", text)
    return " ".join(text.lower().split())


def markdown_paragraphs(path):
    """Paragraphs of a Markdown file: code blocks, tables and headings left out."""
    paragraphs, current, in_code = [], [], False
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith("```"):
                in_code = not in_code
                current = flush(paragraphs, current)
                continue
            if in_code or line.startswith("#") or line.startswith("|") or not line.strip():
                current = flush(paragraphs, current)
                continue
            if re.match(r"\s*([-*]|\d+\.)\s", line):  # a list item starts a paragraph
                current = flush(paragraphs, current)
                line = re.sub(r"^\s*([-*]|\d+\.)\s", "", line)
            current.append(line)
    flush(paragraphs, current)
    return paragraphs


def flush(paragraphs, current):
    if current:
        paragraphs.append(" ".join(current))
    return []


def page_paragraphs(path):
    """Paragraphs of a manual page as groff sets it, each on one long line."""
    text = subprocess.run(["groff", "-man", "-Tutf8", "-P-cbou", "-rLL=5000n", path],
                          capture_output=True, check=True, text=True).stdout
    return [line.strip() for line in text.split("\n") if line.strip()]


def main(argv):
    if len(argv) == 2 and argv[1] == "--help":
        print(__doc__.strip())
        return 0
    if len(argv) != 2 or argv[1].startswith("-"):
        sys.stderr.write("Usage: docs_test.py SOURCE_DIR\n")
        return 2
    if shutil.which("groff") is None:
        print("SKIP: groff (Debian package groff-base) is not installed")
        return 77
    top = argv[1]
    docs = {}
    for name in MARKDOWN:
        docs[name] = markdown_paragraphs(f"{top}/{name}")
    for name in PAGES:
        docs[name] = page_paragraphs(f"{top}/{name}")
    normalized = {name: [normalize(p) for p in paras] for name, paras in docs.items()}
    found = 0
    for name, paras in normalized.items():
        for para in paras:
            if len(para.split()) < MIN_WORDS:
                continue
            for other, other_paras in normalized.items():
                if other == name or (name in PAGES and other in PAGES):
                    continue
                for other_para in other_paras:
                    if para in other_para:
                        found += 1
                        print(f"FAIL: a paragraph of {name} is also in {other}:\n  {para}")
                        break
    if found:
        return 1
    print(f"no paragraph of {len(docs)} documents is in another")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
