"""Signature files for one build of a game, under Wine: the checker writes one for an "updated"
image (run.py's UPDATES), and the game then starts with Vellorin and the file.

  signature_files.py list               names of all tests
  signature_files.py [options] TEST     runs one test (the options as run.py takes them)

Tests:
  updated.NAME   the checker writes the file for the update; the entries are the sites whose
                 proposal the update lets the fix adopt, every other failing search a comment;
                 with the file the checker and the game apply each such step at the update, with
                 the log lines and written bytes of the image before the update
  case.NAME      a file for another build (one code byte changed), an entry pointing at a wrong
                 place, one that matches twice, one that matches nowhere: the game's log lines
  refused.NAME   --write-signatures where the file may not go: one line, status 2, nothing written
"""

import difflib
import json
import os
import re
import shutil
import struct
import subprocess
import sys

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import run as check_run  # noqa: E402
from run import (ALL, LINE, MG, MGS2, MGS3, TEXTURE, UPDATE_INI, UPDATES, Failed, build_update, check, environment,  # noqa: E402
                 expect, fresh_folder, image_bytes, put)
from signatures import SIGNATURES  # noqa: E402

EXES = {"mgs2": MGS2, "mgs3": MGS3, "mg": MG}

# For each update, by hand from what the update did: the searches the file gives an entry (the
# step's row applies with it), the rest of its failing searches being comments. A signature that
# serves several places is named by its first search (pass 1, place #0).
ENTRIES = {
    "moved": [],
    "one-byte": ["MGS 2: Radar Fix"],
    "two-bytes": [],                  # the REX byte at +0 changed: the covered code differs
    "disp32": [],                     # the first hook's covered code differs at its modrm
    "instruction-inserted": [],       # the hook lies 3 bytes further from the match: its offset changes
    "instruction-removed": [],        # the hook would cover the removed instruction's place
    "removed": [],                    # no place near
    "refused": [],                    # the covered code differs
    "refused-patch": [],              # the byte patch's layout differs
    "twice": [],                      # nothing failed: the first match is the site
    "mouse-one-byte": ["MGS 3: Mouse Sensitivity"],
    "shared-framebuffer": [f"{ALL}: Framebuffer 1"],
    "shared-texture": [f"{TEXTURE}: #0"],  # the place 4 bytes into the grown jump, for all nine places
    "jump-grown": ["MGS 2: Aspect Ratio"],
    "prefix": [],                     # the grown call is of another length than the patch's layout
    "first-grown": [],                # the grown jump is of another length than the patch's layout
    "out-of-reach": [],               # the signature matches as shipped; the fix refuses the reach
    "rip-inserted": ["MGS 2: Codec Portraits"],
    "swapped": [],                    # the covered code differs at its first byte
    "register": [],                   # the covered code differs at the register
}


def file_name(data):
    """Vellorin-<TimeDateStamp>-<SizeOfImage>.signatures for the image's bytes."""
    nt = struct.unpack_from("<I", data, 0x3C)[0]
    stamp = struct.unpack_from("<I", data, nt + 8)[0]
    return f"Vellorin-{stamp:08X}-{check_run.pe.Image(bytes(data)).size_of_image:08X}.signatures"


def write_signatures(args, folder, *arguments):
    """Runs the checker with --write-signatures; the status, stdout and stderr."""
    result = subprocess.run([args.wine, args.checker, *arguments], cwd=folder, env=environment(),
                            capture_output=True, timeout=120, stdin=subprocess.DEVNULL)
    return result.returncode, result.stdout.decode("latin-1"), result.stderr.decode("latin-1")


def parse(text):
    """The file's entries {site: signature} and its comment lines after [signatures]."""
    entries, comments, part = {}, [], None
    for line in text.splitlines():
        if line.startswith("["):
            part = line
        elif part == "[signatures]" and line.startswith("# "):
            comments.append(line[2:])
        elif part == "[signatures]" and " = " in line:
            site, _, signature = line.partition(" = ")
            entries[site] = signature
    return entries, comments


def run_game(args, folder, exe):
    """The game started in folder with Vellorin.asi: its log's messages."""
    shutil.copy(args.asi, os.path.join(folder, "Vellorin.asi"))
    game = subprocess.run([args.wine, exe], cwd=folder, env=environment(), capture_output=True, timeout=120)
    expect(game.returncode == 99, f"the game exited with {game.returncode}")
    with open(os.path.join(folder, "Vellorin.log"), "rb") as f:
        lines = f.read().decode("latin-1").splitlines()
    os.remove(os.path.join(folder, "Vellorin.asi"))
    os.remove(os.path.join(folder, "Vellorin.log"))
    messages = []
    for line in lines:
        m = LINE.match(line)
        expect(m, f"no preamble: {line!r}")
        messages.append(m.group(5))
    return messages


def step_lines(messages, label):
    """The step's lines, addresses as 0x..., without the lines that name the file."""
    return [re.sub(r"0x[0-9a-f]+", "0x...", m) for m in messages
            if m.startswith(label) and "signature from" not in m and "searched with" not in m]


def writes(row):
    """What each write puts there (the bytes before it are the update's own)."""
    return [(w.after_text, w.hook) for w in row.writes]


def without_file(messages, name):
    """The lines but those naming the file, and the game's path (another folder)."""
    return [m for m in messages if not (name and name in m) and not m.startswith("Game Path: ")]


def test_updated(args, name):
    update = UPDATES[name]
    built = build_update(args, update)
    exe = EXES[update.game]
    folder = fresh_folder(args, f"signatures.{name}")
    put(folder, exe, built.data)
    put(folder, "Vellorin.ini", UPDATE_INI)
    status, stdout, stderr = write_signatures(args, folder, "--write-signatures")
    path = os.path.join(folder, file_name(built.data))
    expect(os.path.isfile(path), f"no {os.path.basename(path)} (status {status}):\n{stderr}\n{stdout}")
    expect(not [f for f in os.listdir(folder) if f.endswith(".vellorin-new")], "a file was left beside it")
    with open(path, encoding="utf-8") as f:
        text = f.read()
    entries, comments = parse(text)
    expect(name in ENTRIES, f"no expected entries for the update {name!r}: add them to ENTRIES by hand:\n{text}")
    expect(sorted(entries) == sorted(ENTRIES[name]), f"entries {sorted(entries)}, not {ENTRIES[name]}:\n{text}")
    # Nothing but the build, the entries and comments: no offsets and no bytes to write.
    for line in text.splitlines():
        expect(line.startswith(("#", "[")) or re.match(r"^(file|size|sha256|TimeDateStamp|SizeOfImage) = ", line)
               or line.partition(" = ")[0] in entries, f"a line that is neither build, entry nor comment: {line!r}")
    out = check(args, folder, "--json", os.path.join(args.build, "runs", f"signatures.{name}.json"))
    with open(os.path.join(args.build, "runs", f"signatures.{name}.json"), encoding="utf-8") as f:
        steps = json.load(f)["steps"]
    # The JSON names the file at the searches that used it: the update's step, its entries' signatures.
    named = [(step["label"], search["signature"]) for step in steps for search in step["searches"]
             if search["signatureFile"] is not None]
    expect(bool(named) == bool(entries) and all((label == update.row or any(label.startswith(site) for site in entries))
                                                and signature in entries.values() for label, signature in named),
           f"searches from the file in the JSON: {named}, the entries {entries}")
    expect(all(search["signatureFile"] in (None, os.path.basename(path)) for step in steps
               for search in step["searches"]), "a search names another file")

    # The image before the update, checked with the same INI: its rows are what the file must give.
    before = fresh_folder(args, f"signatures.{name}.before")
    put(before, exe, image_bytes(args, f"{update.game}-update-room"))
    put(before, "Vellorin.ini", UPDATE_INI)
    original = check(args, before)
    original_log = run_game(args, before, exe)
    game_log = run_game(args, folder, exe)
    expect(game_log == out.messages, "the game's lines are not the checker's:\n" + "\n".join(game_log))
    if entries:
        row = out.row(update.row)
        expect(row.result == "applied", f"{update.row}: {row.result} with the file:\n{out.stdout}")
        expect(any(re.search(r"searched with .* from '" + re.escape(os.path.basename(path)) + "'", n)
                   for n in row.notes), f"the row does not name the file:\n{out.stdout}")
        expect(f"signature from '{os.path.basename(path)}'" in " ".join(game_log),
               f"the game's log does not name the file:\n" + "\n".join(game_log))
        expect(writes(row) == writes(original.row(update.row)),
               f"{update.row} writes {writes(row)}, before the update {writes(original.row(update.row))}")
        expect(step_lines(game_log, update.row) == step_lines(original_log, update.row),
               f"{update.row}: the lines differ from the game before the update:\n" +
               "\n".join(step_lines(game_log, update.row)) + "\n--\n" +
               "\n".join(step_lines(original_log, update.row)))
        if update.adopted is not None:
            update.adopted(out, built)
    # Where the file gives nothing, the start is the one without it but for the line naming the file.
    plain = without_file(check(args, fresh_copy(args, folder, name, exe, built)).messages, "")
    if not entries:
        mine = without_file(out.messages, os.path.basename(path))
        expect(mine == plain, "a file without entries changes the start:\n" +
               "\n".join(difflib.unified_diff(plain, mine, lineterm="")))


def fresh_copy(args, folder, name, exe, built):
    """The same image and INI without the file."""
    plain = fresh_folder(args, f"signatures.{name}.plain")
    put(plain, exe, built.data)
    put(plain, "Vellorin.ini", UPDATE_INI)
    return plain


def main():
    check_run.run(tests, {"updated": test_updated, "case": lambda args, name: CASES[name](args),
                          "refused": lambda args, name: REFUSED[name](args)})

def written_for(args, name, data):
    """MGS 3 as data in a folder of the case's name with the update INI, and the signature file
    the checker wrote there: the folder, the file's path and its text."""
    folder = fresh_folder(args, f"signatures.case.{name}")
    put(folder, MGS3, data)
    put(folder, "Vellorin.ini", UPDATE_INI)
    write_signatures(args, folder, "--write-signatures")
    path = os.path.join(folder, file_name(data))
    expect(os.path.isfile(path), f"no {os.path.basename(path)} in {folder}")
    with open(path, encoding="utf-8") as f:
        return folder, path, f.read()


def case_texture_everywhere(args):
    # All ten texture immediates changed in place: the shared signature's nine places and the
    # last form's, which the game reaches only once the first is fixed, get an entry each, and
    # with the file the fix patches all ten.
    built, rva = check_run.texture_everywhere_image(args)
    folder, _, text = written_for(args, "texture-everywhere", built.data)
    entries, _ = parse(text)
    expect(sorted(entries) == [f"{TEXTURE}: #0", f"{TEXTURE}: #9"], f"entries {sorted(entries)}:\n{text}")
    out = check(args, folder)
    row = out.row(TEXTURE)
    wanted = sorted(rva[n] + 3 for n in range(10))
    expect(row.result == "applied" and sorted(w.rva for w in row.writes) == wanted,
           f"{TEXTURE}: {row.result}, writes {[hex(w.rva) for w in row.writes]}:\n{out.stdout}")
    expect(run_game(args, folder, MGS3) == out.messages, "the game's lines are not the checker's")


# --- case.NAME: one update's file, edited -------------------------------------------------------

MOUSE = "MGS 3: Mouse Sensitivity"


def written_case(args, name):
    """mouse-one-byte's image in a folder with its INI and the file the checker wrote for it."""
    built = build_update(args, UPDATES["mouse-one-byte"])
    folder, path, text = written_for(args, name, built.data)
    expect(MOUSE + " = " in text, f"no entry for {MOUSE}:\n{text}")
    return built, folder, path, text


def with_entry(path, text, signature):
    """The file with the mouse entry's signature edited by hand."""
    put(os.path.dirname(path), os.path.basename(path), re.sub(rf"^{re.escape(MOUSE)} = .*$", f"{MOUSE} = {signature}",
                                                               text, flags=re.MULTILINE))


def expect_lines(messages, wanted, stdout=""):
    for line in wanted:
        expect(any(re.fullmatch(line, m) for m in messages), f"no line {line!r}:\n" + "\n".join(messages))


def expect_mouse_unpatched(args, folder, game_log, result, signature, path=None):
    """The mouse row wrote nothing, and its search was made with signature (from the file at
    path, or the shipped one where path is None)."""
    report = os.path.join(args.build, "runs", os.path.basename(folder) + ".json")
    out = check(args, folder, "--json", report)
    row = out.row(MOUSE)
    expect(row.result == result and not row.writes, f"{MOUSE}: {row.result}, writes {row.writes}:\n{out.stdout}")
    expect(game_log == out.messages, "the game's lines are not the checker's")
    with open(report, encoding="utf-8") as f:
        searches = [s for step in json.load(f)["steps"] if step["label"] == MOUSE for s in step["searches"]
                    if s.get("reached", True)]
    wanted = (signature, os.path.basename(path) if path else None)
    expect([(s["signature"], s["signatureFile"]) for s in searches] == [wanted],
           f"{MOUSE} searched {[(s['signature'], s['signatureFile']) for s in searches]}, not {[wanted]}")


def case_other_build(args):
    # One byte of code changed (an int3 of the room's padding), the headers as they were.
    built, folder, path, text = written_case(args, "other-build")
    data = bytearray(built.data)
    at = check_run.file_offset(check_run.pe.Image(bytes(data)), built.room - 1)
    expect(data[at] == 0xCC, "the room's padding is not int3")
    data[at] = 0x90
    put(folder, MGS3, bytes(data))
    expect(file_name(data) == os.path.basename(path), "the build's file name changed")
    game_log = run_game(args, folder, MGS3)
    name = re.escape(os.path.basename(path))
    expect_lines(game_log, [rf"'{name}' is for another build of the game \(SHA-256 [0-9a-f]{{64}}, this game's "
                            rf"[0-9a-f]{{64}}\), not used\.", rf"{MOUSE}: Pattern scan failed\."])
    expect(not any("signature from" in m for m in game_log), "the file was used")
    expect_mouse_unpatched(args, folder, game_log, "signature not found", SIGNATURES["mouse"])


# The mouse entry edited by hand: its signature, the lines the game then writes ({file} for the
# file's name), the row's result, and the signature the search was made with (True: the entry's).
EDITED = {
    # The last texture place's signature: found once, where the detour's check meets other code.
    "wrong-place": (SIGNATURES["texture9"], [r"{MOUSE}: signature from '{file}'",
                                             r"{MOUSE} X: Unexpected code at 0x[0-9a-f]+, not hooked\.",
                                             r"{MOUSE} Y: Unexpected code at 0x[0-9a-f]+, not hooked\."],
                    "unexpected code", True),
    "twice": (SIGNATURES["fb"], [r"{MOUSE}: the signature from '{file}' matches 2 places, the fix takes 1; not used\.",
                                 r"{MOUSE}: Pattern scan failed\."], "signature not found", False),
    "nowhere": ("F1 F1 0E 0E 0E D6 D6 F1 0E D6",
                [r"{MOUSE}: the signature from '{file}' matches 0 places, the fix takes 1; not used\.",
                 r"{MOUSE}: Pattern scan failed\."], "signature not found", False),
}


def case_edited(name):
    signature, lines, result, used = EDITED[name]

    def test(args):
        built, folder, path, text = written_case(args, name)
        with_entry(path, text, signature)
        game_log = run_game(args, folder, MGS3)
        file = re.escape(os.path.basename(path))
        expect_lines(game_log, [line.format(MOUSE=re.escape(MOUSE), file=file) for line in lines])
        expect_mouse_unpatched(args, folder, game_log, result, signature if used else SIGNATURES["mouse"],
                               path if used else None)
    return test


CASES = {"other-build": case_other_build, "texture-everywhere": case_texture_everywhere, **{name: case_edited(name) for name in EDITED}}


# --- refused.NAME: where the file may not go ----------------------------------------------------

def refused_case(args, name, target, content=None):
    built = build_update(args, UPDATES["mouse-one-byte"])
    folder = fresh_folder(args, f"signatures.refused.{name}")
    put(folder, MGS3, built.data)
    put(folder, "Vellorin.ini", UPDATE_INI)
    if content is not None:
        put(folder, target, content)
    before = {f: check_run.sha256(os.path.join(folder, f)) for f in os.listdir(folder)}
    status, stdout, stderr = write_signatures(args, folder, "--write-signatures", target)
    after = {f: check_run.sha256(os.path.join(folder, f)) for f in os.listdir(folder)}
    return built, folder, status, stderr, before, after


def refused(name, target, content, words):
    def test(args):
        _, _, status, stderr, before, after = refused_case(args, name, target, content)
        expect(status == 2 and words in stderr, f"status {status}, stderr {stderr!r}, not {words!r}")
        expect(after == before, f"the refused run changed the folder: {sorted(set(after) ^ set(before))}")
    return test


def replaces_own(args):
    # An older file of the same build is replaced; the new one holds the mouse entry.
    built = build_update(args, UPDATES["mouse-one-byte"])
    name = file_name(built.data)
    older = f"[build]\nsha256 = {check_run.hashlib.sha256(built.data).hexdigest()}\n"
    _, folder, status, stderr, before, after = refused_case(args, "own", name, older)
    expect(status in (0, 1) and after[name] != before[name], f"status {status}, {stderr}: the file was not replaced")
    with open(os.path.join(folder, name), encoding="utf-8") as f:
        expect(MOUSE + " = " in f.read(), "the new file has no mouse entry")


REFUSED = {
    # Only a name ending in .signatures is taken as the file, so the INI or the game never is.
    "executable": refused("executable", "game.signatures", b"MZ" + bytes(200), "an executable"),
    "other-file": refused("other-file", "notes.signatures", "my own notes\n", "not a signature file of this build"),
    "other-build": refused("other-build", "old.signatures", "[build]\nsha256 = " + "0" * 64 + "\n",
                           "not a signature file of this build"),
    "own": replaces_own,
}


def tests():
    return ([f"updated.{n}" for n in UPDATES] + [f"case.{n}" for n in CASES] + [f"refused.{n}" for n in REFUSED])


if __name__ == "__main__":
    main()
