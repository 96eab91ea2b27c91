"""Writes generated text into the files that show it, or with --check only
compares them: one way for every script that keeps a doc or a page in step
with the table it is made from."""
import os
import sys


def write_or_check(places, argv, root, script, matches):
    """places: (path, wanted text) pairs. With argv == ["--check"], exits 1
    naming each file that is out of date (and `script` to run), else prints
    `matches`. With no arguments, writes each file whole through a
    temporary file beside it, so that no reader sees half a file. Returns
    the exit code."""
    if argv == ["--check"]:
        stale = []
        for path, text in places:
            try:
                with open(path, encoding="utf-8") as f:
                    current = f.read()
            except FileNotFoundError:
                current = None
            if current != text:
                stale.append(os.path.relpath(path, root))
        if stale:
            print("out of date: " + ", ".join(stale) + f": run {script}", file=sys.stderr)
            return 1
        print(matches)
        return 0
    if argv:
        print(f"usage: {os.path.basename(script)} [--check]", file=sys.stderr)
        return 2
    for path, text in places:
        temporary = path + ".tmp"
        with open(temporary, "w", encoding="utf-8") as f:
            f.write(text)
        os.replace(temporary, path)
    return 0
