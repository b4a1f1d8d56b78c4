#!/usr/bin/env python3
"""Writes the player portraits: the default photo (assets/images/photo.svg, a neutral silhouette) and the
eight computer opponents' photos (assets/images/fakePlayer_0..7.svg).

    tools/art/make_portraits.py [--check]

Every real player's photo is the picture kestrune-server makes of the player's identifier
(server/Avatar.cpp): an 8 x 8 grid, mirrored left and right, of cells in one colour on a light grey. The
computer opponents' photos are that same picture made of identifiers of their own ("kestrune-fake-0" to
"kestrune-fake-7"), by the same steps, so that no photo tells a computer opponent from a person;
tests/desktop/DesktopUnitTest.cpp checks each file, drawn, against the server's own picture of its
identifier.
"""
import pathlib
import sys

from svg import document, linear_gradient, write

ROOT = pathlib.Path(__file__).resolve().parents[2]
IMAGES = ROOT / "assets" / "images"
OPPONENTS = 8
CELLS = 8
BLANK = (240, 240, 240)


def spread(text):
    """FNV-1a of the text's UTF-8 bytes, as the server spreads identifiers over colours and patterns."""
    h = 2166136261
    for byte in text.encode("utf-8"):
        h = ((h ^ byte) * 16777619) & 0xFFFFFFFF
    return h


def identicon(player_id):
    """The server's picture of an identifier: its colour, and whether each cell (row 0 at the top) is on."""
    h = spread(player_id)
    colour = (64 + (h & 127), 64 + ((h >> 7) & 127), 64 + ((h >> 14) & 127))
    bits = spread(player_id + "#pattern")
    grid = []
    for row in range(CELLS):
        up = CELLS - 1 - row  # the server's rows count from the bottom, as its BMP stores them
        cells = []
        for column in range(CELLS):
            cx = column if column < CELLS // 2 else CELLS - 1 - column
            cells.append(bool((bits >> ((up * (CELLS // 2) + cx) % 32)) & 1))
        grid.append(cells)
    return colour, grid


def opponent(index):
    player_id = f"kestrune-fake-{index}"
    colour, grid = identicon(player_id)
    size, cell = 256, 256 // CELLS
    fill = "#{:02x}{:02x}{:02x}".format(*colour)
    parts = ['<rect x="0" y="0" width="256" height="256" fill="#{:02x}{:02x}{:02x}"/>\n'.format(*BLANK)]
    for row, cells in enumerate(grid):
        for column, on in enumerate(cells):
            if on:
                parts.append(f'<rect x="{column * cell}" y="{row * cell}" width="{cell}" height="{cell}" '
                             f'fill="{fill}"/>\n')
    return document(size, "".join(parts), "", f"Kestrune computer opponent {index}: the picture of {player_id}")


def photo():
    defs = linear_gradient("bg", [(0, "#dfe4ea"), (1, "#b9c2cc")])
    figure = "#8b97a4"
    parts = [
        '<rect x="0" y="0" width="256" height="256" fill="url(#bg)"/>\n',
        f'<path d="M34 262 C34 204 76 174 128 174 C180 174 222 204 222 262 Z" fill="{figure}"/>\n',
        f'<circle cx="128" cy="102" r="52" fill="{figure}"/>\n',
    ]
    return document(256, "".join(parts), defs, "Kestrune default player photo: a neutral silhouette")


def outputs():
    files = {IMAGES / "photo.svg": photo()}
    files.update({IMAGES / f"fakePlayer_{i}.svg": opponent(i) for i in range(OPPONENTS)})
    return files


def main():
    check = "--check" in sys.argv[1:]
    stale = []
    for path, text in outputs().items():
        if check:
            if not path.exists() or path.read_text() != text:
                stale.append(path)
        elif write(path, text):
            print(f"wrote {path.relative_to(ROOT)}")
    for path in stale:
        print(f"make_portraits: {path.relative_to(ROOT)} differs from what tools/art/make_portraits.py writes")
    return 1 if stale else 0


if __name__ == "__main__":
    sys.exit(main())
