#!/usr/bin/env python3
"""Writes the player portraits: the default photo (assets/images/photo.svg, a neutral silhouette) and the
eight computer opponents (assets/images/fakePlayer_0..7.svg), flat and friendly.

    tools/art/make_portraits.py [--check]

A portrait fills its square: background, head and shoulders, centred so that a round crop keeps the face.
"""
import pathlib
import sys

from svg import document, linear_gradient, mix, write

ROOT = pathlib.Path(__file__).resolve().parents[2]
IMAGES = ROOT / "assets" / "images"
INK = "#2b211c"
LINE = f'stroke="{INK}" stroke-width="4" stroke-linejoin="round"'

HEAD = '<ellipse cx="128" cy="112" rx="50" ry="56"'
NECK = '<path d="M106 150 L150 150 L152 200 L104 200 Z"'
TORSO = '<path d="M30 262 C30 208 66 190 104 186 C112 202 144 202 152 186 C190 190 226 208 226 262 Z"'
EARS = '<circle cx="79" cy="118" r="12"/><circle cx="177" cy="118" r="12"/>'

# Hair that lies behind the head (drawn first) and in front of it (drawn after the face).
HAIR_BACK = {
    "long": "M68 124 C60 62 94 40 128 40 C164 40 196 62 188 124 L196 206 C170 218 86 218 60 206 Z",
    "bun": "M106 40 A22 22 0 1 1 150 40 A22 22 0 1 1 106 40 Z",
    "afro": ("M62 118 C40 104 44 70 66 62 C64 36 94 24 112 32 C124 14 156 18 164 34 C186 28 210 50 200 70 "
             "C220 84 216 114 194 120 C184 96 72 96 62 118 Z"),
    "ponytail": "M170 84 C204 80 214 120 206 156 C202 176 190 186 180 190 C188 160 186 120 170 100 Z",
}
HAIR_FRONT = {
    "short": ("M76 120 C68 62 100 44 130 44 C162 44 190 62 180 120 C176 98 170 88 156 80 C134 94 102 94 86 88 "
              "C80 98 78 108 76 120 Z"),
    "long": "M78 110 C80 66 104 50 130 50 C158 50 178 68 178 110 C168 86 150 74 126 76 C108 80 90 88 78 110 Z",
    "bun": "M78 106 C80 64 104 50 128 50 C152 50 176 64 178 106 C160 84 150 78 128 78 C106 78 96 84 78 106 Z",
    "afro": "M78 104 C82 70 104 58 128 58 C152 58 174 70 178 104 C162 88 146 84 128 84 C110 84 94 88 78 104 Z",
    "spiky": ("M78 112 L72 78 L90 84 L88 52 L108 66 L116 36 L130 60 L146 34 L152 64 L172 50 L170 82 L188 78 "
              "L178 112 C170 92 156 84 128 84 C100 84 86 92 78 112 Z"),
    "ponytail": "M78 108 C78 64 104 48 130 48 C160 48 180 66 178 108 C170 90 154 76 132 74 C114 86 96 92 78 108 Z",
    "sides": ("M80 126 C70 114 72 96 84 88 C84 100 88 110 94 118 C90 120 84 122 80 126 Z "
              "M176 126 C186 114 184 96 172 88 C172 100 168 110 162 118 C166 120 172 122 176 126 Z"),
}

PLAYERS = [
    # skin, hair colour, hair style, shirt, background, extras
    dict(skin="#f4cfae", hair="#6b4126", style="short", shirt="#2f6fd0", bg="#f7d774", extras=[]),
    dict(skin="#8d5524", hair="#1d1512", style="afro", shirt="#f08a24", bg="#5cc2b4", extras=["earrings"]),
    dict(skin="#d8a068", hair="#231815", style="long", shirt="#d83c3c", bg="#c6b4f0", extras=["glasses"]),
    dict(skin="#eab48c", hair="#d9d4cc", style="sides", shirt="#3f9a4d", bg="#9fd0f2", extras=["beard"]),
    dict(skin="#c68642", hair="#4a2a17", style="bun", shirt="#7d45c4", bg="#a8ebc8", extras=["blush"]),
    dict(skin="#ffe0c6", hair="#d2592a", style="spiky", shirt="#178f8c", bg="#ffc4a3", extras=["freckles"]),
    dict(skin="#5e3a22", hair="#1d1512", style="short", shirt="#26386e", bg="#f6a6c4", extras=["cap"]),
    dict(skin="#b37c50", hair="#f0c75e", style="ponytail", shirt="#e25c8e", bg="#c9e79a",
         extras=["headband", "glasses"]),
]


def face(p):
    skin = p["skin"]
    dark_skin = mix(skin, "#000000", 0.25)
    parts = [
        # Eyes with whites and a glint, brows, nose and a smile.
        f'<g fill="#ffffff" stroke="{INK}" stroke-width="2.5"><ellipse cx="108" cy="118" rx="10" ry="9"/>'
        '<ellipse cx="148" cy="118" rx="10" ry="9"/></g>',
        f'<circle cx="109" cy="119" r="6" fill="{INK}"/><circle cx="149" cy="119" r="6" fill="{INK}"/>',
        '<circle cx="111" cy="116.5" r="2.2" fill="#ffffff"/><circle cx="151" cy="116.5" r="2.2" fill="#ffffff"/>',
        f'<path d="M96 102 C102 96 112 96 118 100 M138 100 C144 96 154 96 160 102" fill="none" '
        f'stroke="{mix(p["hair"], INK, 0.5)}" stroke-width="5" stroke-linecap="round"/>',
        f'<path d="M124 128 C122 136 126 140 132 138" fill="none" stroke="{dark_skin}" stroke-width="4" '
        f'stroke-linecap="round"/>',
        f'<path d="M106 146 C116 160 140 160 150 146 C140 152 116 152 106 146 Z" fill="#ffffff" {LINE}/>',
    ]
    if "blush" in p["extras"] or "freckles" in p["extras"]:
        parts.append('<circle cx="94" cy="138" r="9" fill="#ff7a7a" fill-opacity="0.35"/>'
                     '<circle cx="162" cy="138" r="9" fill="#ff7a7a" fill-opacity="0.35"/>')
    if "freckles" in p["extras"]:
        dots = [(90, 132), (98, 138), (92, 142), (158, 132), (166, 138), (160, 142)]
        parts.append("".join(f'<circle cx="{x}" cy="{y}" r="2" fill="#b5653a"/>' for x, y in dots))
    return "".join(parts)


def beard(p):
    colour = p["hair"]
    return (f'<path d="M80 122 C80 170 104 190 128 190 C152 190 176 170 176 122 C170 140 158 142 146 140 '
            f'C136 138 120 138 110 140 C98 142 86 140 80 122 Z" fill="{colour}" {LINE}/>'
            f'<path d="M110 150 C118 158 138 158 146 150 C138 164 118 164 110 150 Z" fill="#ffffff" {LINE}/>'
            f'<path d="M104 142 C114 134 124 136 128 140 C132 136 142 134 152 142 C142 146 134 144 128 142 '
            f'C122 144 114 146 104 142 Z" fill="{mix(colour, "#ffffff", 0.3)}" {LINE}/>')


def glasses():
    lens = 'width="34" height="26" rx="9" fill="#ffffff" fill-opacity="0.25"'
    return (f'<g stroke="{INK}" stroke-width="4.5" stroke-linejoin="round">'
            f'<rect x="91" y="105" {lens}/><rect x="131" y="105" {lens}/>'
            '<path d="M125 116 C127 112 129 112 131 116 M91 114 L80 110 M165 114 L176 110" fill="none"/></g>')


def cap(colour):
    """A baseball cap seen from the front: crown with a front panel and a button, the peak below it."""
    return (f'<path d="M78 98 C74 54 100 36 128 36 C156 36 182 54 178 98 Z" fill="{colour}" {LINE}/>'
            f'<path d="M104 94 C102 66 112 48 128 46 C144 48 154 66 152 94 Z" fill="#ffffff" {LINE}/>'
            f'<circle cx="128" cy="36" r="5" fill="{colour}" {LINE}/>'
            f'<path d="M72 100 C98 88 158 88 184 100 C176 110 80 110 72 100 Z" '
            f'fill="{mix(colour, "#000000", 0.2)}" {LINE}/>')


def player(index):
    p = PLAYERS[index]
    skin, hair, style, shirt = p["skin"], p["hair"], p["style"], p["shirt"]
    defs = linear_gradient("bg", [(0, mix(p["bg"], "#ffffff", 0.35)), (1, p["bg"])])
    parts = [f'<rect x="0" y="0" width="256" height="256" fill="url(#bg)"/>\n']
    if style in HAIR_BACK:
        parts.append(f'<path d="{HAIR_BACK[style]}" fill="{hair}" {LINE}/>\n')
    parts.append(f'{NECK} fill="{mix(skin, "#000000", 0.12)}" {LINE}/>')
    parts.append(f'{TORSO} fill="{shirt}" {LINE}/>')
    parts.append(f'<path d="M104 186 C112 202 144 202 152 186" fill="none" '
                 f'stroke="{mix(shirt, "#ffffff", 0.35)}" stroke-width="6" stroke-linecap="round"/>\n')
    parts.append(f'<g fill="{skin}" {LINE}>{EARS}</g>')
    if "earrings" in p["extras"]:
        parts.append(f'<circle cx="77" cy="136" r="5" fill="#f5c542" {LINE}/>'
                     f'<circle cx="179" cy="136" r="5" fill="#f5c542" {LINE}/>')
    parts.append(f'{HEAD} fill="{skin}" {LINE}/>\n')
    parts.append(face(p) + "\n")
    if "beard" in p["extras"]:
        parts.append(beard(p) + "\n")
    if "cap" in p["extras"]:
        parts.append(f'<path d="{HAIR_FRONT["sides"]}" fill="{hair}" {LINE}/>')
        parts.append(cap("#e8532f") + "\n")
    elif style in HAIR_FRONT:
        parts.append(f'<path d="{HAIR_FRONT[style]}" fill="{hair}" {LINE}/>\n')
    if "headband" in p["extras"]:
        parts.append('<path d="M80 96 C96 74 160 74 176 96" fill="none" stroke="#2aa8d8" stroke-width="9" '
                     'stroke-linecap="round"/>\n')
    if "glasses" in p["extras"]:
        parts.append(glasses() + "\n")
    return document(256, "".join(parts), defs, f"Kestrune computer opponent {index}")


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
    files.update({IMAGES / f"fakePlayer_{i}.svg": player(i) for i in range(len(PLAYERS))})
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
