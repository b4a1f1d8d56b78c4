#!/usr/bin/env python3
"""Renders every SVG under assets/images the way the game's SDL2_image does, for a person to look at.

    tools/art/render_svgs.py [--assets DIR] [--out DIR]

For each SVG it writes OUT/<name>.png at the file's own size (IMG_Load), and for the logo, the coins and
the dice also OUT/small/<name>_<px>.png rendered at the small sizes they are shown at (the window icon,
a coin on a board cell). OUT/contact_sheet.png puts every asset in one grid, with the coins and dice
also on light, middle and dark board colours. It then checks what a renderer would get wrong: a picture
that came out empty, or one whose opaque pixels touch its edge (cut off), and exits 1 when any did.

Needs libSDL2-2.0.so.0 and libSDL2_image-2.0.so.0 (Debian: libsdl2-image-dev or libsdl2-image-2.0-0).
OUT defaults to build/art-preview inside the repository, which git ignores.
"""
import argparse
import ctypes
import ctypes.util
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parents[2]


class SDL_Rect(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("w", ctypes.c_int), ("h", ctypes.c_int)]


class SDL_Surface(ctypes.Structure):
    _fields_ = [
        ("flags", ctypes.c_uint32),
        ("format", ctypes.c_void_p),
        ("w", ctypes.c_int),
        ("h", ctypes.c_int),
        ("pitch", ctypes.c_int),
        ("pixels", ctypes.c_void_p),
        ("userdata", ctypes.c_void_p),
        ("locked", ctypes.c_int),
        ("list_blitmap", ctypes.c_void_p),
        ("clip_rect", SDL_Rect),
        ("map", ctypes.c_void_p),
        ("refcount", ctypes.c_int),
    ]


SurfacePtr = ctypes.POINTER(SDL_Surface)
SDL_PIXELFORMAT_RGBA32 = 0x16762004  # SDL_PIXELFORMAT_ABGR8888 on little-endian machines


def load_library(names):
    for name in names:
        try:
            return ctypes.CDLL(name)
        except OSError:
            continue
    sys.exit(f"render_svgs: cannot load any of {', '.join(names)}; install libsdl2-image-dev")


sdl = load_library(["libSDL2-2.0.so.0", ctypes.util.find_library("SDL2") or "libSDL2.so"])
img = load_library(["libSDL2_image-2.0.so.0", ctypes.util.find_library("SDL2_image") or "libSDL2_image.so"])

sdl.SDL_GetError.restype = ctypes.c_char_p
sdl.SDL_RWFromFile.restype = ctypes.c_void_p
sdl.SDL_RWFromFile.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
sdl.SDL_RWclose.argtypes = [ctypes.c_void_p]
sdl.SDL_CreateRGBSurfaceWithFormat.restype = SurfacePtr
sdl.SDL_CreateRGBSurfaceWithFormat.argtypes = [ctypes.c_uint32, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                               ctypes.c_uint32]
sdl.SDL_ConvertSurfaceFormat.restype = SurfacePtr
sdl.SDL_ConvertSurfaceFormat.argtypes = [SurfacePtr, ctypes.c_uint32, ctypes.c_uint32]
sdl.SDL_FreeSurface.argtypes = [SurfacePtr]
sdl.SDL_FillRect.argtypes = [SurfacePtr, ctypes.POINTER(SDL_Rect), ctypes.c_uint32]
sdl.SDL_UpperBlit.argtypes = [SurfacePtr, ctypes.POINTER(SDL_Rect), SurfacePtr, ctypes.POINTER(SDL_Rect)]
img.IMG_Load.restype = SurfacePtr
img.IMG_Load.argtypes = [ctypes.c_char_p]
img.IMG_LoadSizedSVG_RW.restype = SurfacePtr
img.IMG_LoadSizedSVG_RW.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
img.IMG_SavePNG.argtypes = [SurfacePtr, ctypes.c_char_p]


def error():
    return sdl.SDL_GetError().decode(errors="replace")


def rgba_surface(surface):
    """The surface converted to RGBA32 (the caller frees both)."""
    converted = sdl.SDL_ConvertSurfaceFormat(surface, SDL_PIXELFORMAT_RGBA32, 0)
    if not converted:
        raise RuntimeError(f"convert: {error()}")
    return converted


def load(path, size=None):
    if size is None:
        surface = img.IMG_Load(str(path).encode())
    else:
        rw = sdl.SDL_RWFromFile(str(path).encode(), b"rb")
        if not rw:
            raise RuntimeError(f"{path}: {error()}")
        surface = img.IMG_LoadSizedSVG_RW(rw, size, size)
        sdl.SDL_RWclose(rw)
    if not surface:
        raise RuntimeError(f"{path}: {error()}")
    return surface


def save(surface, path):
    path.parent.mkdir(parents=True, exist_ok=True)
    if img.IMG_SavePNG(surface, str(path).encode()) != 0:
        raise RuntimeError(f"{path}: {error()}")


def alpha_stats(surface):
    """(opaque pixel count, whether any clearly visible pixel lies on the outermost row or column)."""
    s = rgba_surface(surface)
    try:
        w, h, pitch = s.contents.w, s.contents.h, s.contents.pitch
        data = ctypes.string_at(s.contents.pixels, pitch * h)
    finally:
        sdl.SDL_FreeSurface(s)
    opaque = 0
    edge = False
    for y in range(h):
        row = data[y * pitch:y * pitch + 4 * w]
        alphas = row[3::4]
        opaque += sum(1 for a in alphas if a > 16)
        if y in (0, h - 1):
            edge = edge or any(a > 64 for a in alphas)
        else:
            edge = edge or alphas[0] > 64 or alphas[-1] > 64
    return opaque, edge


def fill(surface, rect, rgb):
    r, g, b = rgb
    colour = r | (g << 8) | (b << 16) | (0xFF << 24)  # RGBA32 byte order in memory
    sdl.SDL_FillRect(surface, ctypes.byref(rect) if rect else None, colour)


def blit(src, dst, x, y):
    rect = SDL_Rect(x, y, 0, 0)
    sdl.SDL_UpperBlit(src, None, dst, ctypes.byref(rect))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--assets", type=pathlib.Path, default=ROOT / "assets" / "images")
    parser.add_argument("--out", type=pathlib.Path, default=ROOT / "build" / "art-preview")
    args = parser.parse_args()

    files = sorted(args.assets.rglob("*.svg"), key=lambda p: natural_key(p.relative_to(args.assets)))
    if not files:
        sys.exit(f"render_svgs: no SVG under {args.assets}")
    problems = []
    for path in files:
        rel = path.relative_to(args.assets)
        surface = load(path)
        try:
            save(surface, args.out / rel.with_suffix(".png"))
            opaque, edge = alpha_stats(surface)
            w, h = surface.contents.w, surface.contents.h
        finally:
            sdl.SDL_FreeSurface(surface)
        if opaque < w * h // 20:
            problems.append(f"{rel}: nearly empty ({opaque} visible pixels of {w * h})")
        # Tokens, dice and the logo stand free on a transparent margin; portraits and boards fill the square.
        if is_free_standing(rel) and edge:
            problems.append(f"{rel}: visible pixels on its edge, it may be cut off")
        for px in small_sizes(rel):
            small = load(path, px)
            try:
                save(small, args.out / "small" / f"{rel.with_suffix('')}_{px}.png")
            finally:
                sdl.SDL_FreeSurface(small)
        print(f"rendered {rel} ({w}x{h})")

    contact_sheet(files, args.assets, args.out / "contact_sheet.png")
    print(f"contact sheet: {args.out / 'contact_sheet.png'}")
    for p in problems:
        print(f"PROBLEM {p}")
    return 1 if problems else 0


def natural_key(rel):
    return [int(t) if t.isdigit() else t for t in re.split(r"(\d+)", str(rel))]


def is_free_standing(rel):
    name = rel.name
    return rel.parts[0] == "Coins" or name.startswith("die_") or name == "logo.svg"


def small_sizes(rel):
    if rel.name == "logo.svg":
        return [64, 32]
    if rel.parts[0] == "Coins":
        return [48]
    if rel.name.startswith("die_"):
        return [64]
    return []


def contact_sheet(files, assets, out):
    groups = [
        ("logo, photo, players", [f for f in files if f.parent == assets and not f.name.startswith(("die_", "board_"))]),
        ("dice", [f for f in files if f.name.startswith("die_")]),
        ("coins", [f for f in files if f.parent.name == "Coins"]),
        ("boards", [f for f in files if f.name.startswith("board_")]),
    ]
    cell, per_row, pad = 150, 11, 6
    backgrounds = [(240, 228, 200), (120, 160, 110), (40, 44, 60)]  # light, middle and dark board cells
    small = 56
    layout = []
    y = pad
    for name, group in groups:
        if not group:
            continue
        size = 240 if name == "boards" else cell
        n_rows = (len(group) + per_row - 1) // per_row
        layout.append((name, group, size, y))
        y += n_rows * (size + pad)
        if name in ("coins", "dice"):
            y += len(backgrounds) * ((len(group) + 21) // 22) * (small + pad)
    width = per_row * (cell + pad) + pad
    height = y + pad
    sheet = sdl.SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_RGBA32)
    fill(sheet, None, (200, 200, 200))
    for name, group, size, top in layout:
        cols = max(1, min(per_row, (width - pad) // (size + pad)))
        for i, path in enumerate(group):
            x = pad + (i % cols) * (size + pad)
            yy = top + (i // cols) * (size + pad)
            fill(sheet, SDL_Rect(x, yy, size, size), (255, 255, 255) if (i % 2 == 0) else (230, 230, 230))
            s = load(path, size)
            blit(s, sheet, x, yy)
            sdl.SDL_FreeSurface(s)
        if name in ("coins", "dice"):
            yy = top + ((len(group) + cols - 1) // cols) * (size + pad)
            for bg in backgrounds:
                fill(sheet, SDL_Rect(0, yy, width, small + pad), bg)
                for i, path in enumerate(group):
                    s = load(path, small)
                    blit(s, sheet, pad + i * (small + 2), yy + pad // 2)
                    sdl.SDL_FreeSurface(s)
                yy += small + pad
    save(sheet, out)
    sdl.SDL_FreeSurface(sheet)


if __name__ == "__main__":
    sys.exit(main())
