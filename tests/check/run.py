"""VellorinCheck.exe under Wine on the synthetic game images of tests/e2e.

  run.py list                      names of all tests
  run.py [options] TEST            runs one test

Tests:
  scenario.NAME        the checker on an end-to-end scenario's image, file name and INI: its log
                       lines are the ones the scenario expects of the game; every write in its
                       report is a patch the scenario expects, with the file's bytes before it;
                       every step that fails is one the scenario's lines show failing
  case.NAME            a table of INIs and images with their report rows, lint and exit status
  bad.NAME             bad usage and bad files: one line on standard error and status 2
  same-as-game.NAME    the checker's log next to the log the game writes in the same folder:
                       only the time and thread columns differ
  zip                  the release zip holds exactly the listed files, at the project's version,
                       its text files with CRLF line endings
"""

import argparse
import hashlib
import os
import re
import shutil
import subprocess
import sys
import zipfile
from types import SimpleNamespace

sys.dont_write_bytecode = True  # keep the source folder clean
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
import pe  # noqa: E402
import run as e2e  # noqa: E402
from expect import (ALL, BORDERLESS_ONLY, EVERYTHING_ON, FULL, MG, MGS2, MGS3, Detour)  # noqa: E402
from scenarios import SCENARIOS  # noqa: E402

GAMES = (MGS2, MGS3, MG)
LOG_HEADER = "== Vellorin.log as the game would write it =="
REPORT_HEADER = "== Report (addresses relative to the image base 0x140000000) =="
LINT_HEADER = "== Lint of "
RESULTS = {"applied", "signature not found", "unexpected code", "write refused", "nothing written",
           "did not run", "off by its settings", "not for this game"}
FAILURES = RESULTS - {"applied", "off by its settings", "not for this game"}
# 2026-12-23 14:02:11.348 (   0.004s) [Main            ]      dllmain.cpp:58     INFO| text
LINE = re.compile(r"^(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \( *\d+\.\d{3}s\)) \[(.{16})\] "
                  r"( +[\w.]+:\d+ +(INFO|ERR))\| (.*)$")


class Failed(Exception):
    pass


def expect(condition, text):
    if not condition:
        raise Failed(text)


# --- running the checker -----------------------------------------------------------------------


class Output:
    """What one run of the checker printed, in its three parts."""

    def __init__(self, result):
        self.status = result.returncode
        self.stdout = result.stdout.decode("latin-1")
        self.stderr = result.stderr.decode("latin-1")
        lines = self.stdout.splitlines()
        self.log, self.rows, self.lint, self.result = [], [], [], None
        part = None
        for line in lines:
            if line == LOG_HEADER:
                part = "log"
            elif line == REPORT_HEADER:
                part = "report"
            elif line.startswith(LINT_HEADER):
                part = "lint"
            elif line.startswith("Result: "):
                self.result = line
                part = None
            elif not line:
                continue
            elif part == "log":
                self.log.append(line)
            elif part == "report":
                self.report_line(line)
            elif part == "lint":
                self.lint.append(line)

    def report_line(self, line):
        if not line.startswith("    "):
            result, label = line[:21].strip(), line[22:]
            if result in RESULTS:
                self.rows.append(SimpleNamespace(result=result, label=label, writes=[], notes=[]))
            else:
                self.rows.append(SimpleNamespace(result=None, label=line, writes=[], notes=[]))
            return
        row = self.rows[-1]
        m = re.match(r"^    (write|hook) at 0x([0-9a-f]+)(?:, (\d+) bytes)?: ([0-9A-F ]+) -> ([0-9A-F ]+)$", line)
        if m:
            row.writes.append(SimpleNamespace(rva=int(m.group(2), 16), hook=int(m.group(3) or 0),
                                              before=bytes.fromhex(m.group(4)),
                                              after=bytes.fromhex(m.group(5))))
        else:
            row.notes.append(line.strip())

    @property
    def messages(self):
        out = []
        for i, line in enumerate(self.log):
            m = LINE.match(line)
            expect(m, f"log line {i + 1} has no preamble: {line!r}")
            out.append(m.group(5))
        return out

    def row(self, label):
        found = [r for r in self.rows if r.label == label]
        expect(len(found) == 1, f"report has {len(found)} rows {label!r}:\n{self.stdout}")
        return found[0]

    @property
    def findings(self):
        return [] if self.lint == ["No findings: the fix reads every line as it is meant."] else self.lint


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def environment():
    env = dict(os.environ, WINEDEBUG="-all")
    for variable in ("DISPLAY", "WAYLAND_DISPLAY"):  # the desktop is then 1024 x 768
        env.pop(variable, None)
    expect("WINEPREFIX" in env, "WINEPREFIX is not set")
    return env


def check(args, folder, *arguments):
    """Runs the checker in folder; the files there are the same afterwards."""
    before = {name: sha256(os.path.join(folder, name)) for name in os.listdir(folder)
              if os.path.isfile(os.path.join(folder, name))}
    result = subprocess.run([args.wine, args.checker, *arguments], cwd=folder, env=environment(),
                            capture_output=True, timeout=120, stdin=subprocess.DEVNULL)
    after = {name: sha256(os.path.join(folder, name)) for name in os.listdir(folder)
             if os.path.isfile(os.path.join(folder, name))}
    expect(after == before, f"the check changed the folder: {sorted(set(after.items()) ^ set(before.items()))}")
    return Output(result)


def fresh_folder(args, name):
    folder = os.path.join(args.build, "runs", name)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    return folder


def put(folder, name, data):
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data.encode() if isinstance(data, str) else data)


def image_bytes(args, image):
    with open(os.path.join(args.images, image + ".exe"), "rb") as f:
        return f.read()


def game_folder(args, name, image, exe, ini):
    folder = fresh_folder(args, name)
    put(folder, exe, image_bytes(args, image))
    if ini is not None:
        put(folder, "Vellorin.ini", ini)
    return folder


# --- scenario.NAME --------------------------------------------------------------------------------

def checkable(scenario):
    return scenario.lines is not None and not scenario.log_folder


def fix_label(line):
    """The label of a fix's log line: its games and fix name, the first two ': ' fields."""
    return ": ".join(line.split(": ")[:2])


def belongs(line_label, row_label):
    return line_label == row_label or line_label.startswith(row_label + " ") or \
        line_label.startswith(row_label + ":")


def line_result(line):
    """What a fix's log line says of its step: a failure the report must show, or None."""
    if line.lower().endswith("pattern scan failed."):
        return "signature not found"
    if "Unexpected code at" in line:
        return "unexpected code"
    if line.endswith(", not patched.") or line.endswith(", not hooked."):
        return "nothing written"
    return None


def expected_rows(scenario):
    """Label -> result, for every step that the scenario's fix lines name: a failure that a line
    shows wins, otherwise a step with patches is applied."""
    results = {}
    for fix in scenario.fixes:
        for i, line in enumerate(fix.lines):
            label = fix_label(line)
            failure = line_result(line)
            if failure and results.get(label) in (None, "applied"):
                results[label] = failure
            elif fix.patches and i == 0:
                results.setdefault(label, "applied")
    return results


def test_scenario(args, name):
    scenario = SCENARIOS[name]
    folder = game_folder(args, "scenario." + name, scenario.image, scenario.exe, scenario.ini)
    # With no argument the checker takes the game of the folder; a file of another name is named.
    out = check(args, folder, *([] if scenario.exe in GAMES else [scenario.exe]))

    # The log: the lines the scenario expects the game to write, with the game's own addresses.
    place = e2e.Run(SimpleNamespace(build=os.path.dirname(args.images), nm=args.nm), name)
    place.folder = folder
    expected = [place.expand(line) for line in scenario.lines]
    if out.messages != expected:
        raise Failed("log messages differ (- the game's, + the checker's):\n" + e2e.diff(expected, out.messages))
    for i, line in enumerate(out.log):
        m = LINE.match(line)
        thread, level, message = m.group(2).strip(), m.group(4), m.group(5)
        expect(thread.isdigit() if i == 0 else thread == "Main", f"log line {i + 1} shows thread {thread!r}")
        expect(level == ("ERR" if message in e2e.ERROR_LINES else "INFO"), f"log line {i + 1}: {level} {message}")

    # Every write of the report is a patch of the scenario, with the file's bytes before it.
    mapped = place.image.mapped()
    wanted = {}
    for fix in scenario.fixes:
        for site, patch in fix.patches:
            wanted[place.resolve(site) - place.image.image_base] = patch
    writes = [w for row in out.rows for w in row.writes]
    expect(sorted(w.rva for w in writes) == sorted(wanted),
           f"the report writes at {sorted(hex(w.rva) for w in writes)}, the scenario patches "
           f"{sorted(hex(r) for r in wanted)}")
    for w in writes:
        patch = wanted[w.rva]
        expect(w.before == bytes(mapped[w.rva:w.rva + len(w.before)]),
               f"the bytes before the write at {w.rva:#x} are not the file's")
        if isinstance(patch, Detour):
            expect(w.hook == patch.length and len(w.after) == patch.length
                   and w.after[:6] == bytes.fromhex("FF 25 00 00 00 00")
                   and w.after[14:] == b"\x90" * (patch.length - 14),
                   f"the hook at {w.rva:#x} is not a {patch.length}-byte jump: {w.after.hex(' ')}")
        else:
            expect(w.hook == 0 and w.after == bytes.fromhex(patch),
                   f"the write at {w.rva:#x} leaves {w.after.hex(' ')}, not {patch}")

    # Each step that the fix lines name shows their result: the first failure that its lines show,
    # or applied; no other step fails.
    wanted_rows = {}
    for label, result in expected_rows(scenario).items():
        rows = [r for r in out.rows if belongs(label, r.label)]
        expect(len(rows) == 1, f"no single report row for {label!r}:\n{out.stdout}")
        if wanted_rows.get(rows[0].label) in (None, "applied"):
            wanted_rows[rows[0].label] = result
    failing = set()
    for row in out.rows:
        if row.label in wanted_rows:
            expect(row.result == wanted_rows[row.label],
                   f"{row.label}: the report says {row.result}, not {wanted_rows[row.label]}")
        expect(row.result not in FAILURES or row.label in wanted_rows,
               f"{row.label}: {row.result}, which the scenario's lines do not show")
        if row.result in FAILURES:
            failing.add(row.label)

    # Status: 1 when a step fails, the lint finds something or no step is for the file's name.
    status = 1 if failing or out.findings or scenario.exe not in GAMES else 0
    expect(out.status == status, f"exit status {out.status}, expected {status}:\n{out.stdout}")


# --- case.NAME ------------------------------------------------------------------------------------

BORDERLESS3 = "MG/MG2 | MGS 3: Borderless"
INTRO = "MGS 2 | MGS 3: Skip Intro Logos"
DISPLAY_STEPS = [f"{ALL}: Custom Resolution", f"{ALL}: Framebuffer 1", f"{ALL}: Framebuffer 2",
                 f"{ALL}: Window Mode"]
# MGS 3 steps of the widescreen and input groups that none of these INIs turns on.
OTHER_MGS3 = ["MG/MG2 | MGS 3: Aspect Ratio", "MGS 3: FOV", "MGS 3: HUD Width", "MGS 2 | MGS 3: Letterboxing",
              f"{ALL}: Mouse Cursor", f"{ALL}: Disable Background Input",
              "MGS 2 | MGS 3: Anisotropic Filtering", "MGS 3: Mouse Sensitivity",
              "MG/MG2 | MGS 3: Texture Buffer Size"]
MGS2_ONLY = ["MGS 2: Scale Effects", "MGS 2: Radar", "MGS 2: Codec Portraits", "MGS 2: Motion Blur"]


def rows(applied=(), off=(), not_for=(), **others):
    table = {label: "applied" for label in applied}
    table.update({label: "off by its settings" for label in off})
    table.update({label: "not for this game" for label in not_for})
    for result, labels in others.items():
        table.update({label: result.replace("_", " ") for label in labels})
    return table


CASES = {
    # Every step that the INI turns on applies: status 0.
    "everything-on": SimpleNamespace(
        image="mgs3", exe=MGS3, ini=EVERYTHING_ON, status=0, lint=[],
        rows=rows(applied=DISPLAY_STEPS + [BORDERLESS3, INTRO], off=OTHER_MGS3, not_for=MGS2_ONLY)),
    "borderless-only": SimpleNamespace(
        image="mgs3", exe=MGS3, ini=BORDERLESS_ONLY, status=0, lint=[],
        rows=rows(applied=[BORDERLESS3, INTRO], off=DISPLAY_STEPS + OTHER_MGS3)),
    "missing-site": SimpleNamespace(
        image="mgs3-one-fb", exe=MGS3, ini=EVERYTHING_ON, status=1, lint=[],
        rows=rows(applied=DISPLAY_STEPS[:2] + DISPLAY_STEPS[3:] + [BORDERLESS3, INTRO],
                  signature_not_found=[f"{ALL}: Framebuffer 2"])),
    "refused-site": SimpleNamespace(
        image="mgs3-odd-borderless", exe=MGS3, ini=EVERYTHING_ON, status=1, lint=[],
        rows=rows(applied=DISPLAY_STEPS + [INTRO], unexpected_code=[BORDERLESS3])),
    "no-sites": SimpleNamespace(
        image="no-sites", exe=MGS3, ini=EVERYTHING_ON, status=1, lint=[],
        rows=rows(signature_not_found=DISPLAY_STEPS + [BORDERLESS3, INTRO], off=OTHER_MGS3)),
    "no-ini": SimpleNamespace(
        image="mgs3", exe=MGS3, ini=None, status=1,
        lint=["Vellorin.ini not found: the game runs with every setting off."],
        rows=rows(off=DISPLAY_STEPS + [BORDERLESS3, INTRO] + OTHER_MGS3, not_for=MGS2_ONLY)),
    "empty-ini": SimpleNamespace(
        image="mg", exe=MG, ini="", status=1, lint=["Vellorin.ini is empty: every setting stays off."],
        rows=rows(off=DISPLAY_STEPS + [BORDERLESS3], not_for=[INTRO] + MGS2_ONLY)),
    "ini-with-findings": SimpleNamespace(
        image="mgs3", exe=MGS3, status=1,
        ini=EVERYTHING_ON.replace("[Framebuffer Fix]\nEnabled = true", "[Framebuffer Fix]\nEnabled = 1"),
        lint=["line 9: 'Enabled = 1' is not true or false (lower case), so bFramebufferFix stays off."],
        rows=rows(applied=DISPLAY_STEPS[:1] + DISPLAY_STEPS[3:] + [BORDERLESS3, INTRO],
                  off=DISPLAY_STEPS[1:3])),
    "not-a-game-name": SimpleNamespace(
        image="mgs3", exe="Game.exe", ini=EVERYTHING_ON, status=1, lint=[],
        rows=rows(not_for=DISPLAY_STEPS + ["MGS 2: Borderless", INTRO] + MGS2_ONLY),
        says="The file name is none of the three games' names: no fix is for it."),
    "never-starts": SimpleNamespace(
        image="mgs2-msvcrt", exe=MGS2, ini=EVERYTHING_ON, status=1, lint=[], rows={}, no_log=True,
        says="(none: the game does not import memset from VCRUNTIME140.dll, so the fix never starts in it)"),
    # The shipped file lints clean; what the steps do depends on the image.
    "shipped-ini": SimpleNamespace(image="mgs3", exe=MGS3, ini=None, shipped=True, status=None, lint=[],
                                   rows=rows(applied=[f"{ALL}: Custom Resolution", INTRO])),
}


def test_case(args, name):
    case = CASES[name]
    ini = case.ini
    if getattr(case, "shipped", False):
        with open(os.path.join(args.source, "package", "Vellorin.ini")) as f:
            ini = f.read()
    folder = game_folder(args, "case." + name, case.image, case.exe, ini)
    out = check(args, folder, *([] if case.exe in GAMES else [case.exe]))
    for label, result in case.rows.items():
        row = out.row(label)
        expect(row.result == result, f"{label}: {row.result}, expected {result}:\n{out.stdout}")
    if getattr(case, "no_log", False):
        expect(out.log == [case.says] and out.rows == [],
               f"a log or report for a game the fix never starts in:\n{out.stdout}")
    else:
        expect(out.messages[:2] == ["Logging to 'Vellorin.log', mode: 'w', verbosity: 9",
                                    f"Vellorin v{args.version} loaded"], f"log begins {out.messages[:2]}")
        expect(any(m.startswith("Game Name: ") for m in out.messages), "no detection lines")
    if ini is None:
        expect("Failed to load config file." in out.messages, "no config error line")
    expect(out.findings == case.lint, f"lint says {out.findings}, expected {case.lint}")
    if hasattr(case, "says"):
        expect(case.says in out.stdout.splitlines(), f"does not say {case.says!r}:\n{out.stdout}")
    if case.status is not None:
        expect(out.status == case.status, f"exit status {out.status}, expected {case.status}:\n{out.stdout}")
    expect(out.result is not None, "no result line")
    expect(not os.path.exists(os.path.join(folder, "Vellorin.log")), "the check wrote Vellorin.log")


# --- bad.NAME -------------------------------------------------------------------------------------

def patched(data, offset_of, value, size):
    data = bytearray(data)
    offset = offset_of(data)
    data[offset:offset + size] = value.to_bytes(size, "little")
    return bytes(data)


def nt(data):
    return int.from_bytes(data[0x3C:0x40], "little")


def first_section(data):
    optional_size = int.from_bytes(data[nt(data) + 20:nt(data) + 22], "little")
    return nt(data) + 24 + optional_size


# Each: files of the folder (name -> bytes, None for a folder), arguments, the line's pattern.
BAD = {
    "no-such-file": ({}, ["missing.exe"], r"missing\.exe: no such file"),
    "a-folder": ({MGS3: None}, [MGS3], r"METAL GEAR SOLID3\.exe: a folder, not a game executable"),
    "text-file": ({MGS3: b"[Custom Resolution]\nEnabled = true\n" * 4}, [MGS3],
                  r"METAL GEAR SOLID3\.exe: not a 64-bit game executable: not a Windows executable "
                  r"\(no MZ signature\)"),
    "tiny-file": ({MGS3: b"MZ"}, [MGS3], r"not a 64-bit game executable: too short for an executable \(2 bytes\)"),
    "truncated-headers": ("mgs3", lambda d: d[:0x100], r"not a 64-bit game executable: its optional header "
                                                       r"lies outside the file"),
    "truncated-sections": ("mgs3", lambda d: d[:0x600], r"not a 64-bit game executable: section 1 \(\.text\) "
                                                        r"points outside the file \(0x[0-9a-f]+ bytes at 0x[0-9a-f]+\)"),
    "32-bit": ("mgs3", lambda d: patched(d, lambda d: nt(d) + 4, 0x14C, 2),
               r"not a 64-bit game executable: a 32-bit image \(machine 0x14c\); the games are 64-bit"),
    "pe32": ("mgs3", lambda d: patched(d, lambda d: nt(d) + 24, 0x10B, 2),
             r"not a 64-bit game executable: a 32-bit image \(PE32\); the games are 64-bit"),
    "section-outside-file": ("mgs3", lambda d: patched(d, lambda d: first_section(d) + 20, 0x7FFF0000, 4),
                             r"not a 64-bit game executable: section 1 \(\.text\) points outside the file "
                             r"\(0x[0-9a-f]+ bytes at 0x7fff0000\)"),
    "section-outside-image": ("mgs3", lambda d: patched(d, lambda d: first_section(d) + 12, 0x7FFF0000, 4),
                              r"not a 64-bit game executable: section 1 \(\.text\) lies outside SizeOfImage"),
    "header-offset": ("mgs3", lambda d: patched(d, lambda d: 0x3C, 0x7FFFFFF0, 4),
                      r"not a 64-bit game executable: its PE header offset 0x7ffffff0 lies outside the file"),
    "no-game-here": ({"Vellorin.ini": EVERYTHING_ON, "game.exe": b"MZ"}, [],
                     r"no game executable in this folder \(METAL GEAR SOLID2\.exe, METAL GEAR SOLID3\.exe "
                     r"or METAL GEAR\.exe\); name one"),
    "two-games-here": ({MGS2: b"MZ", MG: b"MZ"}, [],
                       r"more than one game executable in this folder \(.+ and .+\); name the one to check"),
    "too-many-arguments": ({}, ["a.exe", "b.ini", "c"], r"too many arguments \(see --help\)"),
    "unknown-option": ({}, ["--fast"], r"unknown option --fast \(see --help\)"),
}


def test_bad(args, name):
    files, arguments, pattern = BAD[name]
    folder = fresh_folder(args, "bad." + name)
    if isinstance(files, str):  # an image changed by a function, under the game's name
        put(folder, MGS3, arguments(image_bytes(args, files)))
        arguments = [MGS3]
    else:
        for file, data in files.items():
            if data is None:
                os.mkdir(os.path.join(folder, file))
            else:
                put(folder, file, data)
    out = check(args, folder, *arguments)
    expect(out.status == 2, f"exit status {out.status}, not 2:\n{out.stdout}{out.stderr}")
    expect(out.stdout == "", f"printed on standard output:\n{out.stdout}")
    lines = out.stderr.splitlines()
    name_part = "" if pattern.startswith(("missing", "METAL", "no game", "more than", "too many", "unknown")) \
        else r"METAL GEAR SOLID3\.exe: "
    expect(len(lines) == 1 and re.fullmatch("VellorinCheck: " + name_part + pattern, lines[0]),
           f"standard error is not one line matching {pattern!r}:\n{out.stderr}")


def test_usage(args):
    folder = fresh_folder(args, "usage")
    for option in ("--help", "-h", "/?"):
        out = check(args, folder, option)
        expect(out.status == 0 and out.stdout.startswith("Usage: VellorinCheck.exe [GAME.exe] [Vellorin.ini]"),
               f"{option}: status {out.status}:\n{out.stdout}")
    out = check(args, folder, "--version")
    expect(out.status == 0 and out.stdout.splitlines() == [f"VellorinCheck {args.version}"],
           f"--version: status {out.status}: {out.stdout!r}")


def test_explicit_files(args):
    """The game and the INI named on the command line, from another folder; the INI under another
    name is read too."""
    folder = fresh_folder(args, "explicit-files")
    os.makedirs(os.path.join(folder, "game"))
    os.makedirs(os.path.join(folder, "mine"))
    put(os.path.join(folder, "game"), MGS3, image_bytes(args, "mgs3"))
    put(os.path.join(folder, "mine"), "ultrawide.ini", EVERYTHING_ON)
    out = check(args, folder, os.path.join("game", MGS3), os.path.join("mine", "ultrawide.ini"))
    expect(out.status == 0, f"exit status {out.status}:\n{out.stdout}")
    windows = "Z:" + os.path.abspath(os.path.join(folder, "game", MGS3)).replace("/", "\\")
    expect(f"Game Path: {windows}" in out.messages, f"no 'Game Path: {windows}':\n{out.stdout}")
    expect(out.row(f"{ALL}: Custom Resolution").result == "applied", out.stdout)
    # A folder name that the system's code page cannot spell: the INI is read all the same, and the
    # path shows one byte per UTF-16 unit, as the game's log shows it.
    other = os.path.join(folder, "\u30b2\u30fc\u30e0 \u00fc")
    os.makedirs(other)
    put(other, MGS3, image_bytes(args, "mgs3"))
    put(other, "Vellorin.ini", EVERYTHING_ON)
    out = check(args, other)
    windows = "Z:" + os.path.abspath(os.path.join(other, MGS3)).replace("/", "\\")
    narrowed = "".join(chr(ord(c) & 0xFF) for c in windows)
    expect(out.status == 0 and f"Game Path: {narrowed}" in out.messages, f"status {out.status}:\n{out.stdout}")
    expect("Failed to load config file." not in out.messages, f"the INI was not read:\n{out.stdout}")

    # Without an INI argument the Vellorin.ini beside the game is read, not the current folder's.
    put(folder, "Vellorin.ini", EVERYTHING_ON)
    out = check(args, folder, os.path.join("game", MGS3))
    expect("Failed to load config file." in out.messages, f"read an INI not beside the game:\n{out.stdout}")


# --- same-as-game.NAME ----------------------------------------------------------------------------

SAME_AS_GAME = ["mgs2.everything-on", "mgs3.no-ini", "mg.native", "unknown.negative-values",
                "mgs3.one-framebuffer"]


def test_same_as_game(args, name):
    scenario = SCENARIOS[name]
    folder = game_folder(args, "same-as-game." + name, scenario.image, scenario.exe, scenario.ini)
    shutil.copy(args.asi, os.path.join(folder, "Vellorin.asi"))
    game = subprocess.run([args.wine, scenario.exe], cwd=folder, env=environment(), capture_output=True,
                          timeout=120)
    # Without the rig's checker DLL the image ends with exit code 99 once the start is done.
    expect(game.returncode == 99, f"the game exited with {game.returncode}")
    with open(os.path.join(folder, "Vellorin.log"), "rb") as f:
        game_log = f.read().decode("latin-1").splitlines()
    out = check(args, folder, scenario.exe)  # leaves Vellorin.log as the game wrote it

    def columns(lines):
        rest = []
        for line in lines:
            m = LINE.match(line)
            expect(m, f"no preamble: {line!r}")
            rest.append(m.group(3) + "| " + m.group(5))
        return rest
    expect(len(game_log) == len(out.log), f"the game wrote {len(game_log)} lines, the checker {len(out.log)}")
    expect(columns(game_log) == columns(out.log),
           "the lines differ beyond time and thread:\n" + e2e.diff(columns(game_log), columns(out.log)))
    threads = [(LINE.match(a).group(2).strip().isdigit(), LINE.match(b).group(2).strip().isdigit())
               for a, b in zip(game_log, out.log)]
    expect(all(x == y for x, y in threads), "the thread columns differ in kind")


# --- zip ------------------------------------------------------------------------------------------

def test_zip(args):
    expect(os.path.basename(args.zip) == f"Vellorin-{args.version}.zip", f"zip is named {args.zip}")
    with zipfile.ZipFile(args.zip) as z:
        names = z.namelist()
        expect(sorted(names) == sorted(["Vellorin.asi", "Vellorin.ini", "VellorinCheck.exe", "README.txt",
                                         "CHANGELOG.txt"]), f"the zip holds {names}")
        texts = {name: z.read(name) for name in ("Vellorin.ini", "README.txt", "CHANGELOG.txt")}
        with open(args.asi, "rb") as f:
            expect(z.read("Vellorin.asi") == f.read(), "the zip's Vellorin.asi is not the build's")
        with open(args.checker, "rb") as f:
            expect(z.read("VellorinCheck.exe") == f.read(), "the zip's VellorinCheck.exe is not the build's")
    # Windows line endings in every text file: each LF has its CR before it, and no CR stands alone.
    for name, data in texts.items():
        for what, pattern in (("an LF without CR", rb"(?<!\r)\n"), ("a CR without LF", rb"\r(?!\n)")):
            m = re.search(pattern, data)
            expect(m is None, f"the zip's {name} has {what} at byte {m.start() if m else 0}")
        expect(data.endswith(b"\r\n"), f"the zip's {name} does not end with CRLF")
    # Otherwise the text is the source's (LF) byte for byte; the README with its version filled in.
    sources = {}
    for name in texts:
        with open(os.path.join(args.source, "package", name), "rb") as f:
            sources[name] = f.read()
    sources["README.txt"] = sources["README.txt"].replace(b"@PROJECT_VERSION@", args.version.encode())
    for name, data in texts.items():
        expect(data == sources[name].replace(b"\n", b"\r\n"), f"the zip's {name} is not the shipped one")
    readme = texts["README.txt"].decode().replace("\r\n", "\n")
    changelog = texts["CHANGELOG.txt"].decode().replace("\r\n", "\n")
    expect(readme.splitlines()[0] == f"Vellorin {args.version}", f"README begins {readme.splitlines()[0]!r}")
    expect("@" not in readme, "README.txt holds an unfilled @VARIABLE@")
    entries = re.findall(r"^(\d+\.\d+(?:\.\d+)?)\n-+$", changelog, re.MULTILINE)
    expect(entries and entries[0] == args.version, f"the CHANGELOG's latest entry is {entries[:1]}")


# --- the list -------------------------------------------------------------------------------------

def tests():
    names = [f"scenario.{n}" for n, s in SCENARIOS.items() if checkable(s)]
    names += [f"case.{n}" for n in CASES] + [f"bad.{n}" for n in BAD]
    names += [f"same-as-game.{n}" for n in SAME_AS_GAME]
    return names + ["usage", "explicit-files", "zip"]


def main():
    parser = argparse.ArgumentParser()
    for option in ("build", "images", "checker", "asi", "nm", "version", "zip", "source"):
        parser.add_argument("--" + option)
    parser.add_argument("--wine", default="wine")
    parser.add_argument("test")
    args = parser.parse_args()
    if args.test == "list":
        print(";".join(tests()))
        return
    kind, _, name = args.test.partition(".")
    try:
        if kind == "scenario":
            test_scenario(args, name)
        elif kind == "case":
            test_case(args, name)
        elif kind == "bad":
            test_bad(args, name)
        elif kind == "same-as-game":
            test_same_as_game(args, name)
        elif args.test == "usage":
            test_usage(args)
        elif args.test == "explicit-files":
            test_explicit_files(args)
        elif args.test == "zip":
            test_zip(args)
        else:
            sys.exit(f"no test {args.test}")
    except Failed as failure:
        print(f"{args.test}: {failure}")
        sys.exit(1)
    print(f"{args.test}: ok")


if __name__ == "__main__":
    main()
