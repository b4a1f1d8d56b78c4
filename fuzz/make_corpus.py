#!/usr/bin/env python3
"""Writes the fuzz targets' seed corpora (corpus/<target>/) and dictionaries (<target>.dict) beside this file.

The seeds are well-formed inputs from the game's own messages and the protocol document, with a few of the
refused kinds; the file formats are described at the top of GameReceive.cpp and ServerRequest.cpp. Run it
again after changing a seed here; it replaces the folders' contents.
"""
import base64
import json
import pathlib
import shutil

HERE = pathlib.Path(__file__).resolve().parent

# game_receive: the prepared states, in the order of GameReceive.cpp's Start.
OPPONENTS_TURN, PLAYERS_TURN, AWAITING_ACK, SEARCHING, SEARCHING_READY, COIN_SELECTION, COIN_CHOSEN, \
    MAIN_MENU, OUTSIDE_ROOM = range(9)


def message(payload, reliable=True, stranger=False, as_text=False, frames=60):
    """One message: its header byte, its length byte and its bytes (wire bytes unless as_text)."""
    data = payload.encode("utf-8") if as_text else payload if isinstance(payload, bytes) \
        else payload.encode("utf-16-le")
    assert len(data) <= 255, payload
    header = (1 if reliable else 0) | (6 if stranger else 0) | (8 if as_text else 0) | (min(frames // 4, 15) << 4)
    return bytes([header, len(data)]) + data


def game(start, *messages):
    return bytes([start]) + b"".join(messages)


PROFILE = "URL:http://127.0.0.1:9/avatars/p7.bmp,NAME:Zed"

GAME_SEEDS = {
    "roll": game(OPPONENTS_TURN, message("RANDOM_NO:4,FORCE:0.5")),
    "roll-six-then-held-roll": game(OPPONENTS_TURN, message("RANDOM_NO:6,FORCE:0.25", frames=20),
                                    message("RANDOM_NO:2,FORCE:0.75")),
    "roll-small-force": game(OPPONENTS_TURN, message("RANDOM_NO:5,FORCE:5E-05", as_text=True)),
    "roll-refused": game(OPPONENTS_TURN, message("RANDOM_NO:9,FORCE:0.5"), message("RANDOM_NO:3"),
                         message("RANDOM_NO:3,FORCE:2"), message("RANDOM_NO"), message("RANDOM_NO:3,,FORCE:1")),
    "roll-odd-bytes": game(OPPONENTS_TURN, message("RANDOM_NO:3,FORCE:0.5".encode("utf-16-le") + b"\0")),
    "roll-from-stranger": game(OPPONENTS_TURN, message("RANDOM_NO:3,FORCE:0.5", stranger=True)),
    "chat": game(OPPONENTS_TURN, message("Hello!", reliable=False, frames=20),
                 message("Thanks!", reliable=False, frames=60)),
    "chat-surrogates": game(PLAYERS_TURN, message("Good game \U0001F600", reliable=False),
                            message(b"H\0\x00\xd8i\0", reliable=False)),
    "acknowledgement-out-of-turn": game(PLAYERS_TURN, message("ACKNOWLEDGEMENT:1")),
    "acknowledgement": game(AWAITING_ACK, message("ACKNOWLEDGEMENT:1"), message("RANDOM_NO:3,FORCE:0.1")),
    "profile-and-ready": game(SEARCHING, message(PROFILE, frames=8), message("CONFIRMED:1")),
    "profile-name-with-colons": game(SEARCHING, message("URL:http://127.0.0.1:9/a:b,NAME:Zed:Lee,EXTRA")),
    "name-alone": game(SEARCHING, message("NAME:Zed"), message("CONFIRMED_COIN:5")),
    "ready": game(SEARCHING_READY, message("CONFIRMED:1")),
    "coin": game(COIN_SELECTION, message("CONFIRMED_COIN:5"), message("CONFIRMED_COIN:22")),
    "coin-after-own": game(COIN_CHOSEN, message("CONFIRMED_COIN:5")),
    "coin-same-as-own": game(COIN_CHOSEN, message("CONFIRMED_COIN:3")),
    "main-menu": game(MAIN_MENU, message("CONFIRMED:1"), message("Hello!", reliable=False)),
    "outside-room": game(OUTSIDE_ROOM, message("RANDOM_NO:4,FORCE:0.5"), message("Hello!", reliable=False)),
}

# server_request: the connection's states, in the order of ServerRequest.cpp's Start, and the identifiers
# its preparation makes (Bea p1, Cid p2, Dee p3, Ann p4 once signed in; then the room and the invitation).
FRESH, GREETED, GREETED_BEA_PLAYING, SIGNED_IN, SEARCHING_MATCH, IN_ROOM, CHALLENGING, INVITED, \
    RATE_LIMITED = range(9)
BEA = "p1"
ANN = "p4"
ROOM_PARTNER = "r5-a"
INVITATION = "i000000000006"


def request(start, body):
    text = body if isinstance(body, str) else json.dumps(body, separators=(",", ":"))
    return bytes([start]) + text.encode("utf-8")


def payload(text):
    return base64.b64encode(text.encode("utf-16-le")).decode()


SERVER_SEEDS = {
    "hello": request(FRESH, {"type": "hello", "version": 1}),
    "hello-other-version": request(FRESH, {"type": "hello", "version": 2}),
    "sign-in-before-hello": request(FRESH, {"type": "signIn", "name": "Ann"}),
    "hello-twice": request(GREETED, {"type": "hello", "version": 1, "id": 3}),
    "sign-in-name": request(GREETED, {"type": "signIn", "name": "Ann", "id": "a-1"}),
    "sign-in-token": request(GREETED, {"type": "signIn", "token": "0123456789abcdef" * 4}),
    "sign-in-both": request(GREETED, {"type": "signIn", "name": "Ann", "token": "00"}),
    "sign-in-name-not-text": request(GREETED, {"type": "signIn", "name": 5}),
    "sign-in-long-name": request(GREETED, {"type": "signIn", "name": "n" * 65}),
    "sign-in-name-control": request(GREETED, '{"type":"signIn","name":"A\\u0007"}'),
    "sign-in-as-invited-bea": request(GREETED, {"type": "signIn", "token": "$token"}),
    "sign-in-as-playing-bea": request(GREETED_BEA_PLAYING, {"type": "signIn", "token": "$token"}),
    "presence": request(SIGNED_IN, {"type": "presence", "id": 7}),
    "search": request(SIGNED_IN, {"type": "search", "name": "bea"}),
    "search-blank": request(SIGNED_IN, {"type": "search", "name": "  "}),
    "quick-match-pairs": request(SIGNED_IN, {"type": "quickMatch", "variant": 101}),
    "quick-match-waits": request(SIGNED_IN, {"type": "quickMatch", "variant": 100}),
    "quick-match-bad-variant": request(SIGNED_IN, {"type": "quickMatch", "variant": 1.5}),
    "challenge": request(SIGNED_IN, {"type": "challenge", "to": BEA, "variant": 202}),
    "challenge-nobody": request(SIGNED_IN, {"type": "challenge", "to": "p99", "variant": 202}),
    "challenge-self": request(SIGNED_IN, {"type": "challenge", "to": ANN, "variant": 202}),
    "challenge-no-one": request(SIGNED_IN, {"type": "challenge", "variant": 202}),
    "challenge-in-room": request(IN_ROOM, {"type": "challenge", "to": "p2", "variant": 202}),
    "sign-out": request(SIGNED_IN, {"type": "signOut"}),
    "leave-search": request(SEARCHING_MATCH, {"type": "leaveRoom"}),
    "search-twice": request(SEARCHING_MATCH, {"type": "quickMatch", "variant": 105}),
    "send-reliable": request(IN_ROOM, {"type": "send", "to": ROOM_PARTNER, "reliable": True,
                                       "data": payload("RANDOM_NO:4,FORCE:0.5")}),
    "send-chat": request(IN_ROOM, {"type": "send", "to": ROOM_PARTNER, "reliable": False,
                                   "data": payload("Hello!")}),
    "send-bad-base64": request(IN_ROOM, {"type": "send", "to": ROOM_PARTNER, "reliable": True, "data": "Q?=="}),
    "leave-room": request(IN_ROOM, {"type": "leaveRoom", "id": "x"}),
    "sign-out-in-room": request(IN_ROOM, {"type": "signOut"}),
    "withdraw-challenge": request(CHALLENGING, {"type": "leaveRoom"}),
    "accept": request(INVITED, {"type": "accept", "invitationId": INVITATION}),
    "decline": request(INVITED, {"type": "decline", "invitationId": INVITATION}),
    "accept-unknown": request(INVITED, {"type": "accept", "invitationId": "i9"}),
    "not-json": request(SIGNED_IN, "{nope"),
    "not-an-object": request(SIGNED_IN, "[1,2]"),
    "type-not-text": request(SIGNED_IN, '{"type":7}'),
    "bad-id": request(SIGNED_IN, '{"type":"presence","id":{}}'),
    "unknown-type": request(SIGNED_IN, '{"type":"teleport","id":1}'),
    "rate-limited": request(RATE_LIMITED, {"type": "presence", "id": 2}),
}

GAME_WORDS = ["RANDOM_NO", "FORCE", "ACKNOWLEDGEMENT", "CONFIRMED_COIN", "CONFIRMED", "URL", "NAME", ":", ",",
              "http://", "0.5", "5E-05", "1", "6", "21"]
SERVER_WORDS = ['"type"', '"hello"', '"version"', '"signIn"', '"name"', '"token"', '"signOut"', '"presence"', '"search"',
                '"quickMatch"', '"variant"', '"challenge"', '"to"', '"accept"', '"decline"', '"invitationId"',
                '"leaveRoom"', '"send"', '"reliable"', '"data"', '"id"', "true", "false", "null",
                '"' + BEA + '"', '"' + ANN + '"', '"' + ROOM_PARTNER + '"', '"' + INVITATION + '"', '"$token"',
                "1000000", "\\u0000", "\\u0007", "=="]


def dict_entry(raw):
    return '"' + "".join(chr(b) if 0x20 <= b < 0x7F and chr(b) not in '"\\' else "\\x%02x" % b for b in raw) + '"'


def write(target, seeds, words, utf16):
    folder = HERE / "corpus" / target
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True)
    for name, data in seeds.items():
        (folder / name).write_bytes(data)
    lines = ["# Words of %s's inputs, made by make_corpus.py." % target]
    for w in words:
        lines.append(dict_entry(w.encode("utf-8")))
        if utf16:
            lines.append(dict_entry(w.encode("utf-16-le")))
    (HERE / (target + ".dict")).write_text("\n".join(lines) + "\n")


write("game_receive", GAME_SEEDS, GAME_WORDS, utf16=True)
write("server_request", SERVER_SEEDS, SERVER_WORDS, utf16=False)
