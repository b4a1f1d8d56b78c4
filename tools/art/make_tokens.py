#!/usr/bin/env python3
"""Writes the coin tokens (assets/images/Coins/coins0..21.svg) and the die faces (assets/images/die_1..6.svg).

    tools/art/make_tokens.py [--check]

Each coin has its own colour and its own mark, so that two coins never differ by colour alone. A coin is a
thick round token seen from above: a white halo and a dark outline around it read on light and dark board
cells alike. With --check nothing is written; the exit status is 1 when a file differs from what the
script would write.
"""
import math
import pathlib
import sys

from svg import document, linear_gradient, luminance, mix, num, write

ROOT = pathlib.Path(__file__).resolve().parents[2]
IMAGES = ROOT / "assets" / "images"

OUTLINE = "#16181d"
HALO = "#ffffff"

# (name, colour, mark): the index in this table is the coin's number in the game.
COINS = [
    ("red", "#e02b2b", "dot"),
    ("orange", "#f47a1f", "ring"),
    ("yellow", "#f7d43a", "star"),
    ("lime", "#9bd33c", "upright cross"),
    ("green", "#2e9e48", "slanted cross"),
    ("teal", "#14857f", "level stripe"),
    ("cyan", "#38c6e0", "triangle"),
    ("sky blue", "#6aaef0", "square"),
    ("blue", "#2756d6", "diamond"),
    ("navy", "#22306e", "heart"),
    ("purple", "#7d3cc4", "hexagon"),
    ("lavender", "#b9a0f2", "crescent"),
    ("magenta", "#cc2a9a", "two dots"),
    ("pink", "#ff9fc0", "three dots"),
    ("maroon", "#7e1f35", "chevron"),
    ("brown", "#8a5530", "lightning"),
    ("tan", "#d9b47f", "two upright stripes"),
    ("olive", "#7a7d22", "slanted stripe"),
    ("grey", "#9aa3ad", "drop"),
    ("black", "#2a2c33", "clover"),
    ("white", "#f4f4f2", "arrow up"),
    ("mint", "#8fe6c4", "ring and dot"),
]


def polygon(points):
    return "M" + " L".join(f"{num(x)} {num(y)}" for x, y in points) + " Z"


def star_points(n, outer, inner, rotation=-90):
    pts = []
    for i in range(2 * n):
        r = outer if i % 2 == 0 else inner
        a = math.radians(rotation + i * 180 / n)
        pts.append((r * math.cos(a), r * math.sin(a)))
    return pts


def rotated(points, degrees):
    a = math.radians(degrees)
    c, s = math.cos(a), math.sin(a)
    return [(x * c - y * s, x * s + y * c) for x, y in points]


def circle(cx, cy, r):
    return f'<circle cx="{num(cx)}" cy="{num(cy)}" r="{num(r)}"'


def path(d):
    return f'<path d="{d}"'


# Each mark is a list of ("fill", element) or ("stroke", element, width), drawn around (0, 0) within a
# radius of about 52. The element strings are open tags without paint; paint is added when drawing.
PLUS = [(-11, -46), (11, -46), (11, -11), (46, -11), (46, 11), (11, 11), (11, 46), (-11, 46), (-11, 11),
        (-46, 11), (-46, -11), (-11, -11)]
HEART = ("M0 44 C-10 34 -50 12 -50 -14 C-50 -34 -34 -46 -20 -46 C-10 -46 -3 -40 0 -32 "
         "C3 -40 10 -46 20 -46 C34 -46 50 -34 50 -14 C50 12 10 34 0 44 Z")


def crescent(outer=48, inner=40, shift=(22, -10), steps=48):
    """The part of a circle of radius `outer` at (0, 0) outside a circle of radius `inner` at `shift`,
    as a polygon of sampled points (the renderer's arcs go wrong when the two ends nearly meet)."""
    sx, sy = shift

    def inside_inner(x, y):
        return (x - sx) ** 2 + (y - sy) ** 2 < inner ** 2

    def inside_outer(x, y):
        return x * x + y * y < outer * outer

    ring = [(outer * math.cos(2 * math.pi * i / steps), outer * math.sin(2 * math.pi * i / steps))
            for i in range(steps)]
    start = next(i for i in range(steps) if inside_inner(*ring[i]) and not inside_inner(*ring[i - 1]))
    outside = []
    for k in range(steps):  # walk the outer circle from where it leaves the inner one
        x, y = ring[(start + k) % steps]
        if not inside_inner(x, y):
            outside.append((x, y))
    # The inner circle's arc inside the outer one lies around the direction from its centre to (0, 0).
    towards = math.atan2(-sy, -sx)
    inner_pts = [(sx + inner * math.cos(towards + a), sy + inner * math.sin(towards + a))
                 for a in (math.pi * (i / steps - 1) for i in range(2 * steps + 1))]
    inner_pts = [p for p in inner_pts if inside_outer(*p)]
    if math.dist(inner_pts[0], outside[-1]) > math.dist(inner_pts[-1], outside[-1]):
        inner_pts.reverse()
    return outside + inner_pts


DROP = "M0 -50 C14 -30 36 -8 36 14 C36 34 20 48 0 48 C-20 48 -36 34 -36 14 C-36 -8 -14 -30 0 -50 Z"
BOLT = [(10, -52), (-30, 6), (-4, 6), (-14, 52), (30, -8), (4, -8)]
ARROW = [(0, -50), (40, -6), (14, -6), (14, 46), (-14, 46), (-14, -6), (-40, -6)]
MARKS = {
    "dot": [("fill", circle(0, 0, 28))],
    "ring": [("stroke", circle(0, 0, 33) + ' fill="none"', 15)],
    "star": [("fill", path(polygon(star_points(5, 52, 22))))],
    "upright cross": [("fill", path(polygon(PLUS)))],
    "slanted cross": [("fill", path(polygon(rotated(PLUS, 45))))],
    "level stripe": [("fill", '<rect x="-50" y="-13" width="100" height="26" rx="4"')],
    "triangle": [("fill", path(polygon([(0, -44), (46, 36), (-46, 36)])))],
    "square": [("fill", '<rect x="-34" y="-34" width="68" height="68" rx="4"')],
    "diamond": [("fill", path(polygon([(0, -52), (36, 0), (0, 52), (-36, 0)])))],
    "heart": [("fill", path(HEART))],
    "hexagon": [("fill", path(polygon(star_points(3, 46, 46, rotation=0))))],  # six equal corners
    "crescent": [("fill", path(polygon(crescent())))],
    "two dots": [("fill", circle(-24, 0, 17)), ("fill", circle(24, 0, 17))],
    "three dots": [("fill", circle(0, -26, 15)), ("fill", circle(-26, 20, 15)), ("fill", circle(26, 20, 15))],
    "chevron": [("stroke", path("M-36 18 L0 -18 L36 18") + ' fill="none" stroke-linejoin="miter"', 20)],
    "lightning": [("fill", path(polygon(BOLT)))],
    "two upright stripes": [("fill", '<rect x="-30" y="-40" width="20" height="80" rx="3"'),
                 ("fill", '<rect x="10" y="-40" width="20" height="80" rx="3"')],
    "slanted stripe": [("fill", path(polygon(rotated([(-52, -12), (52, -12), (52, 12), (-52, 12)], -45))))],
    "drop": [("fill", path(DROP))],
    "clover": [("fill", circle(0, -22, 19)), ("fill", circle(-21, 10, 19)), ("fill", circle(21, 10, 19)),
               ("fill", path(polygon([(-5, 8), (5, 8), (9, 48), (-9, 48)])))],
    "arrow up": [("fill", path(polygon(ARROW)))],
    "ring and dot": [("stroke", circle(0, 0, 38) + ' fill="none"', 11), ("fill", circle(0, 0, 15))],
}
MARK_EDGE = 12  # the width of the contrasting edge around a mark


def draw_mark(mark, ink, edge):
    """The mark in `ink` over a contrasting edge of colour `edge`, so it reads on any coin."""
    under, over = [], []
    for part in MARKS[mark]:
        if part[0] == "fill":
            el = part[1]
            under.append(f'{el} fill="{edge}" stroke="{edge}" stroke-width="{MARK_EDGE}" stroke-linejoin="round"/>')
            over.append(f'{el} fill="{ink}"/>')
        else:
            el, width = part[1], part[2]
            join = "" if "stroke-linejoin" in el else ' stroke-linejoin="round"'
            under.append(f'{el} stroke="{edge}" stroke-width="{width + MARK_EDGE}"{join}/>')
            over.append(f'{el} stroke="{ink}" stroke-width="{width}"{join}/>')
    return "".join(under) + "".join(over)


def coin(index):
    name, colour, mark = COINS[index]
    cx, cy, r, depth = 128, 120, 100, 16
    light = luminance(colour) > 0.33
    ink, edge = (OUTLINE, "#ffffff") if light else ("#ffffff", OUTLINE)
    side = mix(colour, "#000000", 0.38)
    rim = mix(colour, "#000000", 0.2) if light else mix(colour, "#ffffff", 0.3)
    defs = linear_gradient("face", [(0, mix(colour, "#ffffff", 0.3)), (0.55, colour),
                                    (1, mix(colour, "#000000", 0.12))], 0.2, 0, 0.8, 1)
    body = [
        # Halo and outline around the whole token, face and side together.
        f'<g fill="{HALO}" stroke="{HALO}" stroke-width="22">{circle(cx, cy, r)}/>{circle(cx, cy + depth, r)}/>'
        f'<rect x="{cx - r}" y="{cy}" width="{2 * r}" height="{depth}"/></g>\n',
        f'<g fill="{OUTLINE}" stroke="{OUTLINE}" stroke-width="10">{circle(cx, cy, r)}/>{circle(cx, cy + depth, r)}/>'
        f'<rect x="{cx - r}" y="{cy}" width="{2 * r}" height="{depth}"/></g>\n',
        # The token's side, then its face with a raised rim.
        f'{circle(cx, cy + depth, r - 1)} fill="{side}"/>\n',
        f'{circle(cx, cy, r)} fill="url(#face)" stroke="{OUTLINE}" stroke-width="5"/>\n',
        f'{circle(cx, cy, r - 17)} fill="none" stroke="{rim}" stroke-width="6"/>\n',
        f'<path d="M{num(cx - 70)} {num(cy - 40)} A80 80 0 0 1 {num(cx - 20)} {num(cy - 78)}" fill="none" '
        f'stroke="#ffffff" stroke-opacity="0.45" stroke-width="8" stroke-linecap="round"/>\n',
        f'<g transform="translate({cx} {cy})">{draw_mark(mark, ink, edge)}</g>\n',
    ]
    return document(256, "".join(body), defs, f"Kestrune coin {index}: {name}, mark: {mark}")


# Pip places on a 3 x 3 grid, -1..1 in each direction.
PIPS = {
    1: [(0, 0)],
    2: [(-1, -1), (1, 1)],
    3: [(-1, -1), (0, 0), (1, 1)],
    4: [(-1, -1), (1, -1), (-1, 1), (1, 1)],
    5: [(-1, -1), (1, -1), (0, 0), (-1, 1), (1, 1)],
    6: [(-1, -1), (1, -1), (-1, 0), (1, 0), (-1, 1), (1, 1)],
}


def die(n):
    x, y, size, depth, radius = 30, 22, 196, 14, 38
    cx, cy = x + size / 2, y + size / 2
    step = 56
    defs = linear_gradient("face", [(0, "#ffffff"), (1, "#e6e1d6")], 0.2, 0, 0.8, 1)
    defs += linear_gradient("pip", [(0, "#3a3d48"), (1, "#101217")], 0, 0, 0, 1)
    body = [
        f'<g fill="{HALO}" stroke="{HALO}" stroke-width="20"><rect x="{x}" y="{y}" width="{size}" '
        f'height="{size + depth}" rx="{radius}"/></g>\n',
        f'<rect x="{x}" y="{y}" width="{size}" height="{size + depth}" rx="{radius}" fill="#9c978c" '
        f'stroke="{OUTLINE}" stroke-width="8"/>\n',
        f'<rect x="{x}" y="{y}" width="{size}" height="{size}" rx="{radius}" fill="url(#face)" '
        f'stroke="{OUTLINE}" stroke-width="6"/>\n',
        f'<path d="M{x + 24} {y + 14} L{x + size - 40} {y + 14}" stroke="#ffffff" stroke-width="6" '
        f'stroke-linecap="round"/>\n',
    ]
    pip_r = 26 if n == 1 else 19
    for px, py in PIPS[n]:
        body.append(f'{circle(cx + px * step, cy + py * step, pip_r)} fill="url(#pip)"/>')
    body.append("\n")
    return document(256, "".join(body), defs, f"Kestrune die face {n}")


def outputs():
    files = {IMAGES / "Coins" / f"coins{i}.svg": coin(i) for i in range(len(COINS))}
    files.update({IMAGES / f"die_{n}.svg": die(n) for n in range(1, 7)})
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
        print(f"make_tokens: {path.relative_to(ROOT)} differs from what tools/art/make_tokens.py writes")
    return 1 if stale else 0


if __name__ == "__main__":
    sys.exit(main())
