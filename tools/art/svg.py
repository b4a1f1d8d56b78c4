"""Small helpers shared by the art scripts: colours, numbers and writing an SVG document.

Everything written here stays inside what SDL2_image's SVG renderer draws: paths and basic shapes, solid
fills and strokes, linear gradients and transforms on groups. No text, filters, masks, clip paths, CSS,
<use> or radial gradients.
"""
import pathlib


def num(v):
    """A coordinate with at most two decimals and no trailing zeros."""
    s = f"{v:.2f}".rstrip("0").rstrip(".")
    return "0" if s in ("-0", "") else s


def hex_to_rgb(h):
    h = h.lstrip("#")
    return tuple(int(h[i:i + 2], 16) for i in (0, 2, 4))


def rgb_to_hex(rgb):
    return "#" + "".join(f"{max(0, min(255, round(c))):02x}" for c in rgb)


def mix(a, b, t):
    """Colour a moved a fraction t of the way towards colour b."""
    ra, rb = hex_to_rgb(a), hex_to_rgb(b)
    return rgb_to_hex([x + (y - x) * t for x, y in zip(ra, rb)])


def luminance(h):
    """Relative luminance (WCAG) of a colour."""
    def channel(c):
        c /= 255
        return c / 12.92 if c <= 0.03928 else ((c + 0.055) / 1.055) ** 2.4
    r, g, b = (channel(c) for c in hex_to_rgb(h))
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


def document(size, body, defs="", comment=""):
    """A square SVG document with an explicit size and viewBox."""
    head = f'<svg xmlns="http://www.w3.org/2000/svg" width="{size}" height="{size}" viewBox="0 0 {size} {size}">\n'
    parts = [head]
    if comment:
        parts.append(f"<!-- {comment} -->\n")
    if defs:
        parts.append(f"<defs>\n{defs}</defs>\n")
    parts.append(body)
    parts.append("</svg>\n")
    return "".join(parts)


def linear_gradient(gid, stops, x1=0, y1=0, x2=0, y2=1):
    """A linear gradient over the shape's bounding box; stops are (offset, colour), ends are fractions.

    The ends are written as percentages: the SVG renderer reads bare numbers as pixels even in the bounding
    box's units.
    """
    s = "".join(f'<stop offset="{num(o)}" stop-color="{c}"/>' for o, c in stops)
    x1, y1, x2, y2 = (num(v * 100) + "%" for v in (x1, y1, x2, y2))
    return f'<linearGradient id="{gid}" x1="{x1}" y1="{y1}" x2="{x2}" y2="{y2}">{s}</linearGradient>\n'


def write(path, text):
    path = pathlib.Path(path)
    path.parent.mkdir(parents=True, exist_ok=True)
    old = path.read_text() if path.exists() else None
    if old != text:
        path.write_text(text)
        return True
    return False
