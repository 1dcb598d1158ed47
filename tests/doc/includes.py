#!/usr/bin/env python3
"""The files a guide shows are the repository's files, byte for byte.

A block of a Markdown guide that shows a file is marked on the line before
its opening fence:

    <!-- file: examples/node/crashmail.prefs -->
    ```
    ...the file, exactly...
    ```

Usage: includes.py [--update] GUIDE...
Checks every marked block against its file (paths relative to the source
tree) and fails naming each that differs; with --update, writes the files'
text into the blocks instead. A guide without a marked block fails too.
"""

import os
import re
import sys

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
MARK = re.compile(r"<!-- file: (\S+) -->\n(`{3,})([^\n]*)\n(.*?)^\2[ \t]*$", re.S | re.M)


def main(argv):
    update = "--update" in argv
    guides = [a for a in argv if a != "--update"]
    failures = []
    for guide in guides:
        with open(guide, encoding="utf-8") as f:
            text = f.read()
        blocks = list(MARK.finditer(text))
        if not blocks:
            failures.append("%s: no block marked with <!-- file: ... -->" % guide)

        def replace(m):
            path = os.path.join(SOURCE, m.group(1))
            with open(path, encoding="latin-1") as f:
                want = f.read()
            if m.group(4) != want:
                if not update:
                    failures.append("%s: the block of %s differs from the file" % (
                        guide, m.group(1)))
                return "<!-- file: %s -->\n%s%s\n%s%s" % (
                    m.group(1), m.group(2), m.group(3), want, m.group(2))
            return m.group(0)

        new = MARK.sub(replace, text)
        if update and new != text:
            with open(guide, "w", encoding="utf-8") as f:
                f.write(new)
            print("%s: blocks updated" % guide)
    for f in failures:
        print("includes: FAIL: %s" % f, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
