#!/usr/bin/python3
"""Cuts a font down to what the browser version draws, with Debian's fonttools: the characters of the
game's own texts (every character of the sources' string literals, \\u escapes included) and those of the
scripts a display name may be written in: Latin, Greek and Cyrillic, with their accents and punctuation.

usage: subset-font.py FONT.ttf OUT.ttf SOURCES
"""
import logging
import re
import sys
from pathlib import Path

from fontTools import subset

# Latin (Basic, Latin-1, Extended A and B, the additional accented letters), combining accents, Greek,
# Cyrillic, general punctuation, the euro and a few signs, and the replacement character for anything else.
RANGES = [(0x20, 0x7E), (0xA0, 0x24F), (0x300, 0x36F), (0x370, 0x3FF), (0x400, 0x4FF), (0x1E00, 0x1EFF),
          (0x2000, 0x206F), (0x20AC, 0x20AC), (0x2116, 0x2116), (0x2122, 0x2122), (0xFFFD, 0xFFFD)]


def source_characters(root: Path) -> set:
    found = set()
    for f in list(root.rglob("*.cpp")) + list(root.rglob("*.hpp")):
        text = f.read_text(encoding="utf-8", errors="replace")
        found.update(c for c in text if ord(c) > 0x7E)
        found.update(chr(int(h, 16)) for h in re.findall(r"\\u([0-9a-fA-F]{4})", text))
    return found


def main(argv):
    if len(argv) != 4:
        sys.exit(__doc__)
    font, out, sources = argv[1], argv[2], Path(argv[3])
    unicodes = {c for lo, hi in RANGES for c in range(lo, hi + 1)}
    unicodes.update(ord(c) for c in source_characters(sources))
    logging.getLogger("fontTools").setLevel(logging.ERROR)  # tables it drops are no news
    options = subset.Options()
    # SDL_ttf without HarfBuzz reads the glyphs and the old kerning table only: no layout tables.
    options.layout_features = []
    options.drop_tables += ["GPOS", "GSUB", "GDEF", "MATH"]
    options.notdef_outline = True
    options.hinting = False  # FreeType's own hinting serves at a phone's density; the instructions are big
    loaded = subset.load_font(font, options)
    s = subset.Subsetter(options)
    s.populate(unicodes=sorted(unicodes))
    s.subset(loaded)
    subset.save_font(loaded, out, options)


if __name__ == "__main__":
    main(sys.argv)
