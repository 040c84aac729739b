#!/usr/bin/python3
# SPDX-License-Identifier: LGPL-2.1-or-later
"""Checks the relative links of README.md and docs/*.md.

Every link or image that is not a URL must name a file of the tree, and a
#fragment must name a heading of the Markdown file it points into (headings
turned into anchors as the usual Markdown renderers do). Also keeps the README
within one screen. Prints each fault with its file and line; exit status 1 when
there is any.
"""
import os
import re
import sys

README_MAX_LINES = 150

LINK = re.compile(r'!?\[(?:[^\]\\]|\\.)*\]\(([^)\s]+)(?:\s+"[^"]*")?\)')


def slug(heading):
    text = re.sub(r'`|\*\*|\*', '', heading.strip()).lower()
    text = re.sub(r'[^\w\- ]', '', text)
    return text.replace(' ', '-')


def prose_lines(path):
    """(number, line) of the lines outside fenced code blocks."""
    fenced = False
    with open(path, encoding='utf-8') as f:
        for number, line in enumerate(f, 1):
            if line.lstrip().startswith('```'):
                fenced = not fenced
                continue
            if not fenced:
                yield number, line


def anchors(path):
    seen = {}
    result = set()
    for _, line in prose_lines(path):
        m = re.match(r'#{1,6}\s+(.*?)\s*#*\s*$', line)
        if not m:
            continue
        base = slug(m.group(1))
        n = seen.get(base, 0)
        seen[base] = n + 1
        result.add(base if n == 0 else '%s-%d' % (base, n))
    return result


def check(root):
    faults = []
    files = [os.path.join(root, 'README.md')]
    docs = os.path.join(root, 'docs')
    if os.path.isdir(docs):
        files += sorted(os.path.join(docs, n) for n in os.listdir(docs) if n.endswith('.md'))
    for path in files:
        where = os.path.relpath(path, root)
        for number, line in prose_lines(path):
            for target in LINK.findall(line):
                if re.match(r'[a-z][a-z0-9+.-]*:', target):
                    continue   # a URL or mailto: not ours to check offline
                file_part, _, fragment = target.partition('#')
                resolved = os.path.normpath(os.path.join(os.path.dirname(path), file_part)) if file_part else path
                if not os.path.exists(resolved):
                    faults.append('%s:%d: %s: no such file' % (where, number, target))
                    continue
                if fragment and resolved.endswith('.md') and fragment not in anchors(resolved):
                    faults.append('%s:%d: %s: no heading "#%s" in %s'
                                  % (where, number, target, fragment, os.path.relpath(resolved, root)))
    with open(files[0], encoding='utf-8') as f:
        count = sum(1 for _ in f)
    if count > README_MAX_LINES:
        faults.append('README.md: %d lines, more than %d: move the detail into docs/'
                      % (count, README_MAX_LINES))
    return faults


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), '..', '..', '..')
    faults = check(os.path.abspath(root))
    for fault in faults:
        print(fault)
    print('%d fault(s)' % len(faults))
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main())
