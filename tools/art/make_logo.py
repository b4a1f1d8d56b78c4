#!/usr/bin/env python3
"""Writes the game's logo, assets/images/logo.svg: a hovering kestrel over a checkered board and a die.

    tools/art/make_logo.py [--check]

The logo is also the window icon, so its shapes are few and bold enough to read at 64 and 32 pixels.
"""
import pathlib
import sys

from svg import document, linear_gradient, num, write

ROOT = pathlib.Path(__file__).resolve().parents[2]
OUT = ROOT / "assets" / "images" / "logo.svg"
INK = "#1b1612"


def iso_board(cx, top, half_w, half_h, n, light, dark):
    """An n x n checkered board seen from above at an angle: a rhombus with its top corner at (cx, top)."""
    parts = []
    for i in range(n):
        for j in range(n):
            def corner(a, b):
                return cx + (a - b) * half_w, top + (a + b) * half_h
            pts = [corner(i, j), corner(i + 1, j), corner(i + 1, j + 1), corner(i, j + 1)]
            d = "M" + " L".join(f"{num(x)} {num(y)}" for x, y in pts) + " Z"
            parts.append(f'<path d="{d}" fill="{light if (i + j) % 2 == 0 else dark}"/>')
    outline = [(cx, top), (cx + n * half_w, top + n * half_h), (cx, top + 2 * n * half_h),
               (cx - n * half_w, top + n * half_h)]
    d = "M" + " L".join(f"{num(x)} {num(y)}" for x, y in outline) + " Z"
    side = [(cx - n * half_w, top + n * half_h), (cx, top + 2 * n * half_h), (cx + n * half_w, top + n * half_h),
            (cx + n * half_w, top + n * half_h + 10), (cx, top + 2 * n * half_h + 10),
            (cx - n * half_w, top + n * half_h + 10)]
    side_d = "M" + " L".join(f"{num(x)} {num(y)}" for x, y in side) + " Z"
    return (f'<path d="{side_d}" fill="#7a4a24" stroke="{INK}" stroke-width="5" stroke-linejoin="round"/>'
            + "".join(parts)
            + f'<path d="{d}" fill="none" stroke="{INK}" stroke-width="5" stroke-linejoin="round"/>\n')


def die(cx, cy, size, angle):
    h = size / 2
    pips = [(-1, -1), (0, 0), (1, 1)]
    step = size * 0.27
    body = (f'<g transform="translate({num(cx)} {num(cy)}) rotate({num(angle)})">'
            f'<rect x="{num(-h)}" y="{num(-h + 6)}" width="{num(size)}" height="{num(size)}" rx="{num(size * 0.2)}" '
            f'fill="#a39d90" stroke="{INK}" stroke-width="5"/>'
            f'<rect x="{num(-h)}" y="{num(-h)}" width="{num(size)}" height="{num(size)}" rx="{num(size * 0.2)}" '
            f'fill="url(#dieFace)" stroke="{INK}" stroke-width="5"/>')
    for px, py in pips:
        body += f'<circle cx="{num(px * step)}" cy="{num(py * step)}" r="{num(size * 0.1)}" fill="{INK}"/>'
    return body + "</g>\n"


# The kestrel, facing the viewer with its wings spread as it hovers; the right half is drawn and mirrored.
RIGHT_WING = ("M136 86 C166 64 206 42 250 30 L230 60 L238 63 L214 80 L222 85 L196 99 L201 105 L172 118 "
              "L142 130 Z")
RIGHT_TIP = "M250 30 L230 60 L238 63 L214 80 L222 85 L200 97 C198 78 202 60 210 46 C222 40 236 34 250 30 Z"
WING_SPOTS = "M162 92 L170 88 M178 84 L186 80 M160 106 L168 103 M176 98 L184 95"
TAIL = "M120 126 L136 126 L166 164 C148 178 108 178 90 164 Z"
TAIL_BAND = "M96 158 C114 168 142 168 160 158 L166 164 C148 178 108 178 90 164 Z"


def kestrel():
    rufous, buff, grey = "#cf6a2c", "#f3d7aa", "#8597b0"
    mirror = 'transform="translate(256 0) scale(-1 1)"'
    wing = (f'<path d="{RIGHT_WING}" fill="{rufous}" stroke="{INK}" stroke-width="5" stroke-linejoin="round"/>'
            f'<path d="{RIGHT_TIP}" fill="#3a2a1f"/>'
            f'<path d="{WING_SPOTS}" stroke="#5b2d12" stroke-width="5" stroke-linecap="round"/>'
            f'<path d="{RIGHT_WING}" fill="none" stroke="{INK}" stroke-width="5" stroke-linejoin="round"/>')
    parts = [
        f"<g>{wing}</g><g {mirror}>{wing}</g>\n",
        f'<path d="{TAIL}" fill="{rufous}" stroke="{INK}" stroke-width="5" stroke-linejoin="round"/>',
        f'<path d="{TAIL_BAND}" fill="#2b2622"/>',
        f'<path d="{TAIL}" fill="none" stroke="{INK}" stroke-width="5" stroke-linejoin="round"/>\n',
        # Body: buff breast with dark spots.
        f'<ellipse cx="128" cy="108" rx="22" ry="32" fill="{buff}" stroke="{INK}" stroke-width="5"/>',
        '<g fill="#6b3b1c">'
        '<circle cx="120" cy="104" r="3"/><circle cx="136" cy="104" r="3"/><circle cx="128" cy="114" r="3"/>'
        '<circle cx="118" cy="120" r="3"/><circle cx="138" cy="120" r="3"/><circle cx="128" cy="128" r="2.6"/>'
        "</g>\n",
        # Head: blue-grey crown, pale cheeks with the dark moustache stripe, hooked beak.
        f'<circle cx="128" cy="66" r="22" fill="{grey}" stroke="{INK}" stroke-width="5"/>',
        f'<path d="M110 70 C112 84 120 90 128 90 C136 90 144 84 146 70 C140 74 116 74 110 70 Z" fill="#fbf1de"/>',
        '<path d="M113 70 L115 82 M143 70 L141 82" stroke="#2b2622" stroke-width="4.5" stroke-linecap="round"/>',
        f'<circle cx="128" cy="66" r="22" fill="none" stroke="{INK}" stroke-width="5"/>',
        '<circle cx="119" cy="63" r="5.5" fill="#1b1612"/><circle cx="137" cy="63" r="5.5" fill="#1b1612"/>',
        '<circle cx="120.5" cy="61.5" r="1.8" fill="#ffffff"/><circle cx="138.5" cy="61.5" r="1.8" fill="#ffffff"/>',
        '<path d="M122 70 L134 70 L128 82 Z" fill="#f3b21b" stroke="#1b1612" stroke-width="3" '
        'stroke-linejoin="round"/>\n',
    ]
    return "".join(parts)


def logo():
    defs = linear_gradient("sky", [(0, "#9ddcf5"), (1, "#2f7fc2")])
    defs += linear_gradient("dieFace", [(0, "#ffffff"), (1, "#e4dfd3")], 0.2, 0, 0.8, 1)
    body = [
        f'<circle cx="128" cy="132" r="116" fill="url(#sky)" stroke="{INK}" stroke-width="8"/>\n',
        iso_board(128, 146, 24, 12, 4, "#f4e6c2", "#5aa04f"),
        # The kestrel's shadow on the board shows that it hovers.
        '<ellipse cx="128" cy="198" rx="34" ry="10" fill="#000000" fill-opacity="0.28"/>\n',
        die(200, 200, 54, 14),
        f'<g transform="translate(0 -8)">{kestrel()}</g>\n',
    ]
    return document(256, "".join(body), defs, "Kestrune logo: a kestrel hovering over a board and a die")


def main():
    text = logo()
    if "--check" in sys.argv[1:]:
        same = OUT.exists() and OUT.read_text() == text
        if not same:
            print("make_logo: assets/images/logo.svg differs from what tools/art/make_logo.py writes")
        return 0 if same else 1
    if write(OUT, text):
        print(f"wrote {OUT.relative_to(ROOT)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
