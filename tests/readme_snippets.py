"""Checks that every README code block marked `<!-- snippet: PATH -->` is exactly the file PATH.

The files are built and run by the tests, so the README's copies cannot go stale.
    readme_snippets.py REPO_ROOT
"""
import pathlib
import re
import sys

root = pathlib.Path(sys.argv[1])
readme = (root / "README.md").read_text()
blocks = re.findall(r"<!-- snippet: (\S+) -->\n```[a-z]*\n(.*?)```\n", readme, re.S)
if len(blocks) < 2:
    sys.exit(f"expected the README's snippets, found {len(blocks)}")
stale = [path for path, text in blocks if (root / path).read_text() != text]
if stale:
    sys.exit("README snippets differ from their files: " + ", ".join(stale))
print("README snippets match:", ", ".join(path for path, _ in blocks))
