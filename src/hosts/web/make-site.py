#!/usr/bin/python3
"""Makes the browser version's site folder from what emscripten built, the page's files and the icons.

Every file the game loads is named after its content (name.<digest>.ext), so that a browser keeps it for
good and a new build brings new names; index.html, the service worker (sw.js) and the privacy page keep
their names, as addresses others link to. The page learns the files' names and sizes from index.html
itself, the service worker the build's name and its files. Each file gets a gzip'd copy beside it.

usage: make-site.py BUILT PAGE ICONS LOGO OUT
  BUILT  the folder holding kestrune.js, kestrune.wasm and kestrune.data
  PAGE   src/hosts/web/page
  ICONS  the folder holding icon-192.png, icon-512.png and icon-maskable-512.png
  LOGO   the logo's SVG (the page's favicon and loading screen)
  OUT    the site folder, made anew
"""
import gzip
import hashlib
import json
import shutil
import sys
from pathlib import Path


def digest(data: bytes) -> str:
    return hashlib.sha256(data).hexdigest()[:16]


def content_name(name: str, data: bytes) -> str:
    stem, dot, ext = name.rpartition(".")
    return f"{stem}.{digest(data)}.{ext}"


def fill(text: str, names: dict) -> str:
    for plain, named in names.items():
        text = text.replace(f"@{plain}@", named)
    return text


def main(argv):
    if len(argv) != 6:
        sys.exit(__doc__)
    built, page, icons, logo, out = (Path(a) for a in argv[1:])
    if out.exists():
        shutil.rmtree(out)
    out.mkdir(parents=True)
    files = {}  # plain name -> (content name, bytes)

    def add(plain: str, data: bytes):
        named = content_name(plain, data)
        (out / named).write_bytes(data)
        files[plain] = (named, data)

    for name in ["kestrune.js", "kestrune.wasm", "kestrune.data"]:
        add(name, (built / name).read_bytes())
    for name in ["kestrune-page.js", "kestrune-page.css"]:
        add(name, (page / name).read_bytes())
    for name in ["icon-192.png", "icon-512.png", "icon-maskable-512.png"]:
        add(name, (icons / name).read_bytes())
    add("logo.svg", logo.read_bytes())
    names = {plain: named for plain, (named, _) in files.items()}
    add("kestrune.webmanifest", fill((page / "kestrune.webmanifest").read_text(), names).encode())
    names["kestrune.webmanifest"] = files["kestrune.webmanifest"][0]

    loaded = {name: {"url": files[name][0], "bytes": len(files[name][1])}
              for name in ["kestrune.js", "kestrune.wasm", "kestrune.data"]}
    build = digest("".join(sorted(names.values())).encode())
    index = fill((page / "index.html").read_text(), names)
    index = index.replace("@SITE@", json.dumps({"build": build, "files": loaded}, separators=(",", ":")))
    (out / "index.html").write_text(index)
    shutil.copyfile(page / "privacy.html", out / "privacy.html")
    kept = ["./", "privacy.html"] + sorted(names.values())
    worker = (page / "sw.js").read_text().replace("@BUILD@", build).replace("@FILES@", json.dumps(kept))
    (out / "sw.js").write_text(worker)

    for f in sorted(out.iterdir()):
        if f.suffix == ".png":
            continue  # compressed already
        with open(f.with_name(f.name + ".gz"), "wb") as raw:
            with gzip.GzipFile(filename="", mode="wb", fileobj=raw, compresslevel=9, mtime=0) as z:
                z.write(f.read_bytes())
    print(f"site: build {build} in {out}")


if __name__ == "__main__":
    main(sys.argv)
