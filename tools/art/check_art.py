#!/usr/bin/env python3
"""Checks the SVG files under assets/images against what the game's SVG renderer (SDL2_image) can draw,
and that the drawn-by-script files are what their scripts write.

    tools/art/check_art.py [--images DIR]

Every file: a square <svg> with width, height and a viewBox "0 0 W H" of its kind's size (512 for board
thumbnails, 256 for everything else); only shapes, paths, groups and linear gradients; no text, filters,
masks, clip paths, <use>, images, radial gradients, CSS or outside references. Then every expected file
exists, nothing else is there, the coin table in assets/README.md matches the coins, and make_tokens.py,
make_portraits.py, make_logo.py and make_thumbnails.py each find their files up to date. Exits 1 and names each problem otherwise.
"""
import argparse
import pathlib
import re
import subprocess
import sys
import xml.etree.ElementTree as ET

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parents[1]
NS = "{http://www.w3.org/2000/svg}"
ALLOWED = {"svg", "defs", "g", "path", "rect", "circle", "ellipse", "line", "polyline", "polygon",
           "linearGradient", "stop"}
FORBIDDEN_ATTRS = {"style", "class", "filter", "mask", "clip-path", "href", "{http://www.w3.org/1999/xlink}href"}
GENERATORS = ["make_tokens.py", "make_portraits.py", "make_logo.py", "make_thumbnails.py"]


def expected_names():
    names = {"logo.svg", "photo.svg"}
    names |= {f"fakePlayer_{i}.svg" for i in range(8)}
    names |= {f"Coins/coins{i}.svg" for i in range(22)}
    names |= {f"die_{n}.svg" for n in range(1, 7)}
    return names


def check_file(path, rel):
    problems = []
    try:
        root = ET.parse(path).getroot()
    except ET.ParseError as e:
        return [f"{rel}: not well-formed XML ({e})"]
    if root.tag != NS + "svg":
        return [f"{rel}: the root element is {root.tag}, not an SVG <svg>"]
    size = 512 if rel.startswith("board_") else 256
    w, h, box = root.get("width"), root.get("height"), root.get("viewBox")
    if w != str(size) or h != str(size):
        problems.append(f"{rel}: width and height are {w} x {h}, want {size} x {size}")
    if box is None or box.split() != ["0", "0", str(size), str(size)]:
        problems.append(f"{rel}: viewBox is {box!r}, want '0 0 {size} {size}'")
    gradients = {g.get("id") for g in root.iter(NS + "linearGradient")}
    for el in root.iter():
        if not isinstance(el.tag, str):
            continue  # comments
        tag = el.tag.replace(NS, "")
        if tag not in ALLOWED:
            problems.append(f"{rel}: <{tag}> is not drawn by the renderer")
        for attr, value in el.attrib.items():
            if attr in FORBIDDEN_ATTRS:
                problems.append(f"{rel}: <{tag}> has the attribute {attr}, which the renderer ignores")
            for ref in re.findall(r"url\(#([^)]*)\)", value):
                if ref not in gradients:
                    problems.append(f"{rel}: <{tag}> {attr} refers to #{ref}, which is no linear gradient here")
        if el.text and el.text.strip():
            problems.append(f"{rel}: <{tag}> contains text")
    return problems


def check_readme(readme):
    """The coin table in assets/README.md lists make_tokens.py's coins: number, colour name, hex and mark."""
    sys.path.insert(0, str(HERE))
    from make_tokens import COINS
    if not readme.exists():
        return [f"{readme.name}: missing"]
    rows = re.findall(r"^\| (\d+) \| ([^|]+?) \| `(#[0-9a-f]{6})` \| ([^|]+?) \|$", readme.read_text(), re.M)
    want = [(str(i), name, colour, mark) for i, (name, colour, mark) in enumerate(COINS)]
    if rows != want:
        return [f"{readme.relative_to(ROOT)}: its coin table differs from make_tokens.py's COINS"]
    return []


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--images", type=pathlib.Path, default=ROOT / "assets" / "images")
    args = parser.parse_args()
    problems = []
    present = {p.relative_to(args.images).as_posix() for p in args.images.rglob("*.svg")}
    boards = {n for n in present if re.fullmatch(r"board_\d+_thump\.svg", n)}
    wanted = expected_names()
    for name in sorted(wanted - present):
        problems.append(f"{name}: missing")
    for name in sorted(present - wanted - boards):
        problems.append(f"{name}: not an asset of the game")
    for name in sorted(present, key=lambda n: [int(t) if t.isdigit() else t for t in re.split(r"(\d+)", n)]):
        problems += check_file(args.images / name, name)
    if args.images.resolve() == (ROOT / "assets" / "images").resolve():
        problems += check_readme(ROOT / "assets" / "README.md")
        for script in GENERATORS:
            run = subprocess.run([sys.executable, str(HERE / script), "--check"], capture_output=True, text=True)
            if run.returncode != 0:
                out = (run.stdout + run.stderr).strip() or f"exit {run.returncode}"
                problems.append(f"{script} --check: {out}")
    for p in problems:
        print(f"check_art: {p}")
    print(f"check_art: {len(present)} files, {len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
