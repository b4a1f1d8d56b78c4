#!/usr/bin/env python3
"""Writes the board thumbnails, assets/images/board_<i>_thump.svg, from the tables in src/scene/Boards.cpp.

    tools/art/make_thumbnails.py [--check] [--boards FILE]

Board i of boardDefinitions() becomes board_<i>_thump.svg: a 10 x 10 grid with cell 1 at the lower left,
the rows running back and forth (1..10 left to right, 11..20 right to left, ...), each ladder drawn from
its foot's cell to its top's cell and each snake from its head's cell to its tail's cell. Cell 1 has a
small start arrow in its corner and cell 100 a flag. With --check nothing is written; the exit status is
1 when a thumbnail is missing, differs from the tables or is left over from a board that is gone.
"""
import argparse
import math
import pathlib
import re
import sys

from svg import document, linear_gradient, mix, num, write

ROOT = pathlib.Path(__file__).resolve().parents[2]
IMAGES = ROOT / "assets" / "images"
FIELDS = ["snakeHeads", "snakeTails", "ladderFeet", "ladderTops"]

SIZE, MARGIN = 512, 16
CELL = (SIZE - 2 * MARGIN) / 10
OUTLINE = "#1d1a17"

# Cell colours (two, in a checker) and frame colour of each board, by index; more boards reuse them.
PALETTES = [
    ("#d5ecb0", "#abd67f", "#4c7a2c"),  # meadow greens
    ("#c9e8f5", "#93cbe8", "#285c87"),  # river blues
    ("#f6d2a6", "#e4a66f", "#86461f"),  # canyon sands
    ("#e6e7f2", "#babfdb", "#454a6d"),  # summit snow and slate
]
SNAKE_COLOURS = ["#3f9e4a", "#d9503e", "#8e5bd1", "#f0902a", "#3a7bd5", "#e3bd2c", "#1f9a93", "#e0609a"]


class TableError(Exception):
    pass


def strip_comments(text):
    text = re.sub(r"/\*.*?\*/", "", text, flags=re.S)
    return re.sub(r"//[^\n]*", "", text)


def read_fields(header):
    """The order of the table fields in BoardDefinition, which the initialisers in Boards.cpp follow."""
    text = strip_comments(header.read_text())
    names = []
    for m in re.finditer(r"std::vector<std::uint8_t>\s+([\w\s,]+);", text):
        names += [n.strip() for n in m.group(1).split(",")]
    if names != FIELDS:
        raise TableError(f"{header}: BoardDefinition's tables are {names}, this script reads {FIELDS}")
    return names


def read_boards(source):
    """[(name, {field: [cells]})] in the order of boardDefinitions()."""
    text = strip_comments(source.read_text())
    number_list = r"\{([\d\s,]*)\}"
    entry = re.compile(r'\{\s*"([^"]*)"\s*,\s*' + r"\s*,\s*".join([number_list] * 4) + r"\s*\}")
    boards = []
    for m in entry.finditer(text):
        lists = [[int(v) for v in group.replace(",", " ").split()] for group in m.groups()[1:]]
        boards.append((m.group(1), dict(zip(FIELDS, lists))))
    if not boards:
        raise TableError(f"{source}: no board definition found")
    for name, t in boards:
        check_board(name, t)
    return boards


def check_board(name, t):
    for a, b in (("snakeHeads", "snakeTails"), ("ladderFeet", "ladderTops")):
        if len(t[a]) != len(t[b]):
            raise TableError(f"board {name}: {len(t[a])} {a} but {len(t[b])} {b}")
    for field, cells in t.items():
        for c in cells:
            if not 1 <= c <= 100:
                raise TableError(f"board {name}: {field} has cell {c}, outside 1..100")
    for head, tail in zip(t["snakeHeads"], t["snakeTails"]):
        if tail >= head:
            raise TableError(f"board {name}: snake {head} -> {tail} does not go down")
    for foot, top in zip(t["ladderFeet"], t["ladderTops"]):
        if top <= foot:
            raise TableError(f"board {name}: ladder {foot} -> {top} does not go up")


def column_of(n):
    i = n - 1
    column = i % 10
    return 9 - column if (i // 10) % 2 == 1 else column


def cell_centre(n):
    row = (n - 1) // 10
    return MARGIN + (column_of(n) + 0.5) * CELL, MARGIN + (9 - row + 0.5) * CELL


def cell_corner(n):
    x, y = cell_centre(n)
    return x - CELL / 2, y - CELL / 2


def board_grid(light, dark, frame):
    parts = [
        f'<rect x="2" y="2" width="{SIZE - 4}" height="{SIZE - 4}" rx="18" fill="url(#frame)" '
        f'stroke="{OUTLINE}" stroke-width="4"/>\n',
        f'<rect x="{MARGIN}" y="{MARGIN}" width="{num(10 * CELL)}" height="{num(10 * CELL)}" fill="{light}"/>\n',
        f'<g fill="{dark}">',
    ]
    for n in range(1, 101):
        if ((n - 1) // 10 + column_of(n)) % 2 == 1:
            x, y = cell_corner(n)
            parts.append(f'<rect x="{num(x)}" y="{num(y)}" width="{num(CELL)}" height="{num(CELL)}"/>')
    parts.append("</g>\n")
    parts.append(f'<rect x="{MARGIN}" y="{MARGIN}" width="{num(10 * CELL)}" height="{num(10 * CELL)}" '
                 f'fill="none" stroke="{OUTLINE}" stroke-width="3"/>\n')
    return "".join(parts)


def start_and_finish():
    """Cell 1 in white with an arrow into the board, cell 100 in gold with a flag. They lie under the
    ladders and snakes, which may start or end on them; the cell colours still show."""
    sx, sy = cell_corner(1)
    fx, fy = cell_corner(100)
    c = num(CELL)
    arrow = [(sx + 6, sy + CELL - 22), (sx + 22, sy + CELL - 14), (sx + 6, sy + CELL - 6)]
    return (f'<rect x="{num(sx)}" y="{num(sy)}" width="{c}" height="{c}" fill="#fbfbf4"/>'
            f'<rect x="{num(fx)}" y="{num(fy)}" width="{c}" height="{c}" fill="#f5c637"/>'
            f'<path d="{polygon(arrow)}" fill="#2e7d32" stroke="{OUTLINE}" stroke-width="2" stroke-linejoin="round"/>'
            f'<path d="M{num(fx + 10)} {num(fy + CELL - 6)} V{num(fy + 6)}" stroke="{OUTLINE}" stroke-width="3"/>'
            f'<path d="{polygon([(fx + 11, fy + 6), (fx + 30, fy + 13), (fx + 11, fy + 20)])}" fill="#e53935" '
            f'stroke="{OUTLINE}" stroke-width="2" stroke-linejoin="round"/>\n')


def polygon(points):
    return "M" + " L".join(f"{num(x)} {num(y)}" for x, y in points) + " Z"


def ladder(foot, top):
    """The ladder from cell `foot` up to cell `top`, drawn along x in a frame placed on the foot's centre and
    turned towards the top's: the rails run from x = -8 to x = length + 8, so both ends sit inside their
    cells. The frame's translate and rotate and the rails' far end tell where the ladder goes."""
    (x1, y1), (x2, y2) = cell_centre(foot), cell_centre(top)
    length = math.hypot(x2 - x1, y2 - y1)
    angle = math.degrees(math.atan2(y2 - y1, x2 - x1))
    half, ext = 9.5, 8
    far = num(length + ext)
    rail_d = f"M-{ext} -{half} L{far} -{half} M-{ext} {half} L{far} {half}"
    count = max(2, int((length + 2 * ext) // 15))
    rung_xs = [-ext + (length + 2 * ext) * k / count for k in range(1, count)]
    rung_d = " ".join(f"M{num(x)} -{half} L{num(x)} {half}" for x in rung_xs)
    return (f'<g id="ladder-{foot}-{top}" transform="translate({num(x1)} {num(y1)}) rotate({num(angle)})" '
            f'fill="none" stroke-linecap="round">'
            f'<path d="{rung_d}" stroke="{OUTLINE}" stroke-width="7"/>'
            f'<path d="{rail_d}" stroke="{OUTLINE}" stroke-width="9"/>'
            f'<path d="{rung_d}" stroke="#e8c27a" stroke-width="3.5"/>'
            f'<path d="{rail_d}" stroke="#c47f33" stroke-width="5"/>'
            f"</g>\n")


def snake(head, tail, index):
    """(body, head) of the snake from cell `head` down to cell `tail`, drawn apart so that heads go on top."""
    (hx, hy), (tx, ty) = cell_centre(head), cell_centre(tail)
    length = math.hypot(tx - hx, ty - hy)
    dx, dy = (tx - hx) / length, (ty - hy) / length
    nx, ny = -dy, dx
    waves = max(1, round(length / 110))
    amp = min(16, 6 + length / 14) * (1 if index % 2 == 0 else -1)
    steps = max(24, int(length / 5))

    def centre(t):
        wobble = amp * math.sin(2 * math.pi * waves * t) * math.sin(math.pi * t) ** 0.6
        return hx + dx * length * t + nx * wobble, hy + dy * length * t + ny * wobble

    pts = [centre(i / steps) for i in range(steps + 1)]
    left, right = [], []
    for i, (px, py) in enumerate(pts):
        qx, qy = pts[min(i + 1, steps)]
        rx, ry = pts[max(i - 1, 0)]
        tx_, ty_ = qx - rx, qy - ry
        tl = math.hypot(tx_, ty_) or 1
        ox, oy = -ty_ / tl, tx_ / tl
        t = i / steps
        # Half width: thick behind the head, down to a point on the tail's cell centre.
        w = 0 if i == steps else 7.5 - 5.5 * t ** 1.3
        left.append((px + ox * w, py + oy * w))
        right.append((px - ox * w, py - oy * w))
    outline = left + right[::-1]
    body_d = "M" + " L".join(f"{num(x)} {num(y)}" for x, y in outline) + " Z"
    spine = pts[2:int(steps * 0.85)]
    spine_d = "M" + " L".join(f"{num(x)} {num(y)}" for x, y in spine)
    colour = SNAKE_COLOURS[index % len(SNAKE_COLOURS)]
    # The head looks away from the body.
    bx, by = pts[2]
    angle = math.degrees(math.atan2(hy - by, hx - bx))
    head_g = (f'<g id="snake-{head}-{tail}" transform="translate({num(hx)} {num(hy)}) rotate({num(angle)})">'
              f'<path d="M12 0 L20 -3 M12 0 L20 3" stroke="#d32f2f" stroke-width="2" stroke-linecap="round"/>'
              f'<ellipse cx="0" cy="0" rx="13" ry="10" fill="{colour}" stroke="{OUTLINE}" stroke-width="3"/>'
              f'<circle cx="3" cy="-5" r="3.6" fill="#ffffff" stroke="{OUTLINE}" stroke-width="1.2"/>'
              f'<circle cx="3" cy="5" r="3.6" fill="#ffffff" stroke="{OUTLINE}" stroke-width="1.2"/>'
              f'<circle cx="4.2" cy="-5" r="1.7" fill="{OUTLINE}"/><circle cx="4.2" cy="5" r="1.7" fill="{OUTLINE}"/>'
              f"</g>")
    body = (f'<path id="snake-body-{head}-{tail}" d="{body_d}" fill="{colour}" stroke="{OUTLINE}" stroke-width="3" stroke-linejoin="round"/>'
            f'<path d="{spine_d}" fill="none" stroke="{mix(colour, "#ffffff", 0.55)}" stroke-width="3" '
            f'stroke-dasharray="6 6" stroke-linecap="round"/>\n')
    return body, head_g + "\n"


def thumbnail(index, name, t):
    light, dark, frame = PALETTES[index % len(PALETTES)]
    defs = linear_gradient("frame", [(0, mix(frame, "#ffffff", 0.2)), (1, mix(frame, "#000000", 0.2))])
    body = [board_grid(light, dark, frame), start_and_finish()]
    for foot, top in zip(t["ladderFeet"], t["ladderTops"]):
        body.append(ladder(foot, top))
    # Every snake's body first and then every head, so that no body hides the cell a snake starts from.
    snakes = [snake(head, tail, i) for i, (head, tail) in enumerate(zip(t["snakeHeads"], t["snakeTails"]))]
    body += [b for b, _ in snakes] + [h for _, h in snakes]
    snakes = ", ".join(f"{h}->{s}" for h, s in zip(t["snakeHeads"], t["snakeTails"]))
    ladders = ", ".join(f"{f}->{u}" for f, u in zip(t["ladderFeet"], t["ladderTops"]))
    comment = (f"Kestrune board {index} ({name}), written by tools/art/make_thumbnails.py from src/scene/Boards.cpp. "
               f"Snakes {snakes}; ladders {ladders}")
    return document(SIZE, "".join(body), defs, comment)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--check", action="store_true", help="write nothing; fail when a thumbnail is stale")
    parser.add_argument("--boards", type=pathlib.Path, default=ROOT / "src" / "scene" / "Boards.cpp")
    parser.add_argument("--out", type=pathlib.Path, default=IMAGES)
    args = parser.parse_args()
    try:
        read_fields(args.boards.with_suffix(".hpp"))
        boards = read_boards(args.boards)
    except (OSError, TableError) as e:
        print(f"make_thumbnails: {e}", file=sys.stderr)
        return 2
    wanted = {args.out / f"board_{i}_thump.svg": thumbnail(i, name, t) for i, (name, t) in enumerate(boards)}
    leftover = sorted(set(args.out.glob("board_*_thump.svg")) - set(wanted))
    stale = []
    for path, text in wanted.items():
        if args.check:
            if not path.exists() or path.read_text() != text:
                stale.append(f"{path.name} does not match the tables")
        elif write(path, text):
            print(f"wrote {path}")
    for path in leftover:
        if args.check:
            stale.append(f"{path.name} has no board in the tables")
        else:
            path.unlink()
            print(f"removed {path}")
    for s in stale:
        print(f"make_thumbnails: {s}; run tools/art/make_thumbnails.py", file=sys.stderr)
    return 1 if stale else 0


if __name__ == "__main__":
    sys.exit(main())
