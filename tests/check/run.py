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
  install.NAME         a game folder as a player left it (no loader, a 32-bit one, one under a name
                       the game does not load, two copies, a log older than the fix, the right
                       install): the install section's problem lines, the exit status, the JSON
  same-as-game.NAME    the checker's log next to the log the game writes in the same folder:
                       only the time and thread columns differ
  zip                  the release zip holds exactly the listed files, at the project's version,
                       its text files with CRLF line endings
"""

import argparse
import hashlib
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import zipfile
from dataclasses import dataclass
from types import SimpleNamespace

sys.dont_write_bytecode = True  # keep the source folder clean
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
import copies  # noqa: E402
import pe  # noqa: E402
import relink  # noqa: E402
import run as e2e  # noqa: E402
from expect import (ALL, BORDERLESS_ONLY, EVERYTHING_ON, FULL, MG, MGS2, MGS3, Detour)  # noqa: E402
from scenarios import SCENARIOS  # noqa: E402
from signatures import SIGNATURES, signature_pattern  # noqa: E402

GAMES = (MGS2, MGS3, MG)
OTHER_COPY = "Another copy of Vellorin is loaded from "
INSTALL_HEADER = "== Install (the game's folder: "
LOG_HEADER = ("== Vellorin.log as the game would write it (the checker writes none: its \"Logging to\" line is "
              "the game's) ==")
REPORT_HEADER = "== Report (addresses relative to the image base 0x140000000) =="
LINT_HEADER = "== Lint of "
RESULTS = {"applied", "signature not found", "unexpected code", "write refused", "past the image's end",
           "refused", "nothing written", "did not run", "off by its settings", "not for this game"}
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
        self.raw = result.stdout
        self.stdout = result.stdout.decode("latin-1")
        self.stderr = result.stderr.decode("latin-1")
        lines = self.stdout.splitlines()
        self.log, self.rows, self.lint, self.result, self.install = [], [], [], None, []
        part = None
        for line in lines:
            if line.startswith(INSTALL_HEADER):
                part = "install"
                self.install.append(line)
            elif line == LOG_HEADER:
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
            elif part == "install":
                self.install.append(line)

    def report_line(self, line):
        if not line.startswith("    "):
            result, rest = line[:21].strip(), line[22:]
            label, _, sections = rest.partition("  [")
            sections = ("[" + sections).split(", ") if sections else []
            if result in RESULTS:
                self.rows.append(SimpleNamespace(result=result, label=label, sections=sections, writes=[],
                                                 notes=[], why=None))
            else:
                self.rows.append(SimpleNamespace(result=None, label=line, sections=[], writes=[], notes=[],
                                                 why=None))
            return
        row = self.rows[-1]
        m = re.match(r"^    (write|hook) at 0x([0-9a-f]+)(?:, (\d+) bytes)?: ([0-9A-F ]+) -> ([0-9A-F? ]+)$", line)
        if m:
            # A hook's cave address lies in the DLL: the report shows it as ?? (None here).
            row.writes.append(SimpleNamespace(rva=int(m.group(2), 16), hook=int(m.group(3) or 0),
                                              before=bytes.fromhex(m.group(4)), after_text=m.group(5),
                                              after=[None if t == "??" else int(t, 16) for t in m.group(5).split()]))
        elif re.match(r"^    (off|on): ", line) and row.why is None and not row.writes and not row.notes:
            row.why = line.strip()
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


def check(args, folder, *arguments, checker=None, env=None, timeout=120):
    """Runs the checker (or another build of it) in folder; the files there are the same afterwards."""
    before = {name: sha256(os.path.join(folder, name)) for name in os.listdir(folder)
              if os.path.isfile(os.path.join(folder, name))}
    for attempt in (1, 2):
        result = subprocess.run([args.wine, checker or args.checker, *arguments], cwd=folder,
                                env=dict(environment(), **(env or {})),
                                capture_output=True, timeout=timeout, stdin=subprocess.DEVNULL)
        # Under heavy load Wine now and then ends a process with status 1 before any of its code
        # ran (the checker prints its first line or refuses with status 2 before anything else).
        if attempt == 2 or result.returncode != 1 or result.stdout or result.stderr:
            break
        print(f"{' '.join(arguments) or 'the checker'}: Wine ended the process with status 1 before it ran; once more")
    after = {name: sha256(os.path.join(folder, name)) for name in os.listdir(folder)
             if os.path.isfile(os.path.join(folder, name))}
    expect(after == before, f"the check changed the folder: {sorted(set(after.items()) ^ set(before.items()))}")
    # Under Wine a process that faults may still end with status 0 or 1: only a run that reached
    # its closing line counts (a check ends with its result line; --help and --version print
    # theirs), and Wine's line for a fault fails it whatever the status.
    expect(b"wine: Unhandled" not in result.stderr, "the checker faulted: " + result.stderr.decode("latin-1")[-400:])
    if result.returncode in (0, 1) and not {"--help", "-h", "/?", "--version"} & set(arguments):
        expect(b"\nResult: " in result.stdout, f"the checker ended with status {result.returncode} before its result line")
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
    # A place that another mod changes in the running game is not in the file the checker reads.
    return scenario.lines is not None and not scenario.log_folder and scenario.other_site is None


def step_names(args):
    """(game, line label) -> the label of its step's row, as tests/unit/step_names.txt names every
    label each step's lines carry (the fix's declarations are held to the same file)."""
    table = {}
    with open(os.path.join(args.source, "tests", "unit", "step_names.txt"), encoding="utf-8") as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            exe, step, _searches, labels = line.rstrip("\n").split("\t")
            for label in labels.split("; "):
                table[(exe, label)] = step
    return table


def step_row_of(names, exe, line):
    """The row of a fix's log line "<label>: <event>": the step whose lines carry the longest
    label the line begins with."""
    labels = [label for (game, label) in names if game == exe and line.startswith(label + ": ")]
    expect(labels, f"{line!r}: no step of {exe} has its label")
    return names[(exe, max(labels, key=len))]


def line_result(line):
    """What a fix's log line says of its step: a failure the report must show, or None."""
    if line.lower().endswith("pattern scan failed."):
        return "signature not found"
    if "Unexpected code at" in line or " already jumps " in line:
        return "unexpected code"
    if line.endswith(", not patched.") or line.endswith(", not hooked."):
        return "refused"
    return None


def expected_rows(scenario, names):
    """Row label -> result, for every step that the scenario's fix lines name: a failure that a
    line shows wins, otherwise a step with patches is applied."""
    results = {}
    for fix in scenario.fixes:
        for i, line in enumerate(fix.lines):
            label = step_row_of(names, scenario.exe, line)
            failure = line_result(line)
            if failure and results.get(label) in (None, "applied"):
                results[label] = failure
            elif fix.patches and i == 0:
                results.setdefault(label, "applied")
    return results


# The steps whose search runs even when the window setting turns them off.
SEARCHED_OFF = {"MGS 2: Motion Blur", f"{ALL}: Mouse Cursor"}


def expect_scenario_writes(out, scenario, place):
    """Every write of the report is a patch of the scenario, with the file's bytes before it; a
    hook's jump reaches into the DLL, its address shown as ??."""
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
                   and w.after[:6] == list(bytes.fromhex("FF 25 00 00 00 00")) and w.after[6:14] == [None] * 8
                   and w.after[14:] == [0x90] * (patch.length - 14),
                   f"the hook at {w.rva:#x} is not a {patch.length}-byte jump to the DLL: {w.after_text}")
        else:
            expect(w.hook == 0 and w.after == list(bytes.fromhex(patch)),
                   f"the write at {w.rva:#x} leaves {w.after_text}, not {patch}")


def test_scenario(args, name):
    scenario = SCENARIOS[name]
    folder = game_folder(args, "scenario." + name, scenario.image, scenario.exe, scenario.ini)
    # The image as the game ran it: a scenario may change the built one first.
    place = e2e.Run(SimpleNamespace(build=os.path.dirname(args.images), nm=args.nm), name)
    place.folder = folder
    put(folder, scenario.exe, read(place.image_path))
    # With no argument the checker takes the game of the folder; a file of another name is named.
    out = check(args, folder, *([] if scenario.exe in GAMES else [scenario.exe]))

    # The log: the lines the scenario expects the game to write, with the game's own addresses.
    # The lines that name other copies of Vellorin come from the game's process, which the
    # checker has not (its install section finds the copies of the folder instead).
    expected = [place.expand(line) for line in scenario.lines if not line.startswith(OTHER_COPY)]
    if out.messages != expected:
        raise Failed(f"log messages differ (- the game's, + the checker's; exit status {out.status}, standard "
                     f"error {out.stderr[-2000:]!r}):\n" + e2e.diff(expected, out.messages))
    for i, line in enumerate(out.log):
        m = LINE.match(line)
        thread, level, message = m.group(2).strip(), m.group(4), m.group(5)
        expect(thread.isdigit() if i == 0 else thread == "Main", f"log line {i + 1} shows thread {thread!r}")
        expect(level == ("ERR" if message in e2e.ERROR_LINES else "INFO"), f"log line {i + 1}: {level} {message}")

    expect_scenario_writes(out, scenario, place)
    # Each step that the fix lines name shows their result: the first failure that its lines show,
    # or applied; no other step fails.
    wanted_rows = {}
    for label, result in expected_rows(scenario, step_names(args)).items():
        rows = [r for r in out.rows if r.label == label]
        expect(len(rows) == 1, f"no single report row for {label!r}:\n{out.stdout}")
        if wanted_rows.get(rows[0].label) in (None, "applied"):
            wanted_rows[rows[0].label] = result
    failing = set()
    for row in out.rows:
        if row.label in SEARCHED_OFF and row.result == "off by its settings" and \
                wanted_rows.get(row.label) not in (None, "applied"):
            # Searched in full screen only so that the log shows a missing place: off all the same.
            expect(row.why == "off: needs Windowed = true in [Custom Resolution]" and row.notes,
                   f"{row.label}: off without its reason or its line:\n{out.stdout}")
        elif row.label in wanted_rows:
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
    # Borderless without the custom resolution: the window stays full screen, which the lint says.
    "borderless-only": SimpleNamespace(
        image="mgs3", exe=MGS3, ini=BORDERLESS_ONLY, status=1,
        lint=["line 5: 'Windowed = true' while Custom Resolution is off ('Enabled = false', line 2): the fix "
              "does not patch the game's full-screen switch, so the game stays full screen, yet the mouse "
              "cursor fix, Disable Background Input and MGS 2's motion blur patch act as in a window. Set "
              "Enabled = true on line 2 to play in a window.",
              "line 6: 'Borderless = true' while Custom Resolution is off ('Enabled = false', line 2): the fix "
              "makes the game's window borderless but does not patch its full-screen switch, so the game "
              "stays full screen; Borderless also turns Windowed on, so the mouse cursor fix, Disable "
              "Background Input and MGS 2's motion blur patch act as in a window. Set Enabled = true on "
              "line 2 for a borderless window."],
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
        lint=["line 9: 'Enabled = 1' is not true or false (lower case), so Enabled is read as false and the framebuffer keeps the game's own size."],
        rows=rows(applied=DISPLAY_STEPS[:1] + DISPLAY_STEPS[3:] + [BORDERLESS3, INTRO],
                  off=DISPLAY_STEPS[1:3])),
    "not-a-game-name": SimpleNamespace(
        image="mgs3", exe="Game.exe", ini=EVERYTHING_ON, status=1, lint=[],
        rows=rows(not_for=DISPLAY_STEPS + ["MGS 2: Borderless", INTRO] + MGS2_ONLY),
        says="Result: 'Game.exe' is not one of the three games (METAL GEAR SOLID2.exe, METAL GEAR SOLID3.exe "
             "or METAL GEAR.exe), so the fix does nothing to it. Rename nothing: check the game's own "
             "executable instead; the INI is clean."),
    "never-starts": SimpleNamespace(
        image="mgs2-msvcrt", exe=MGS2, ini=EVERYTHING_ON, status=1, lint=[], rows={}, no_log=True,
        says="(none: the game does not import memset from VCRUNTIME140.dll, so the fix never starts in it)",
        result="Result: the fix would never start in this file: it does not import memset from "
               "VCRUNTIME140.dll; the INI is clean."),
    # The shipped file lints clean; what the steps do depends on the image.
    "shipped-ini": SimpleNamespace(image="mgs3", exe=MGS3, ini=None, shipped=True, status=None, lint=[],
                                   rows=rows(applied=[f"{ALL}: Custom Resolution", INTRO])),
}


def ini(custom=None, **sections):
    """An INI: [Custom Resolution] from custom's keys, then one [section] Enabled = true per name."""
    text = ""
    if custom is not None:
        text += "[Custom Resolution]\n" + "".join(f"{k} = {v}\n" for k, v in custom.items()) + "\n"
    for section, keys in sections.items():
        text += f"[{section.replace('_', ' ')}]\n" + "".join(f"{k} = {v}\n" for k, v in keys.items()) + "\n"
    return text


ON = {"Enabled": "true"}
WINDOWED_OFF = "off: needs Windowed = true in [Custom Resolution]"
# Each: the rows' results and the words that say why a step is off, or on without its section.
REASONS = {
    # Full screen on a wide screen: the window steps, FOV and the steps left out are off, each
    # naming what turned it off; the rest applies, so the status is 0.
    "mgs2-full-screen": SimpleNamespace(
        image="mgs2", exe=MGS2, status=0, lint=[],
        ini=ini({"Enabled": "true", "Width": 3440, "Height": 1440, "Windowed": "false"},
                Fix_HUD=ON, Fix_FOV=ON, Fix_Aspect_Ratio=ON, Disable_Mouse_Cursor=ON),
        why={"MGS 2: Motion Blur": ("off by its settings", WINDOWED_OFF),
             f"{ALL}: Mouse Cursor": ("off by its settings", WINDOWED_OFF),
             f"{ALL}: Window Mode": ("off by its settings", WINDOWED_OFF),
             f"{ALL}: Disable Background Input": ("off by its settings", WINDOWED_OFF),
             "MGS 2: FOV": ("off by its settings", "off: acts only on screens narrower than 16:9"),
             f"{ALL}: Framebuffer 1": ("off by its settings", "off: needs [Framebuffer Fix] Enabled = true"),
             "MGS 2: Borderless": ("off by its settings", "off: needs Borderless = true in [Custom Resolution]"),
             "MGS 2 | MGS 3: Anisotropic Filtering": ("off by its settings",
                                                      "off: needs Samples above 0 in [Anisotropic Filtering]"),
             "MGS 2: Radar": ("applied", None), "MGS 2: Scale Effects": ("applied", None),
             "MGS 2: HUD": ("applied", None), "MGS 2 | MGS 3: Letterboxing": ("applied", None)}),
    "mgs3-nothing-on": SimpleNamespace(
        image="mgs3", exe=MGS3, status=0, lint=[], ini=ini(Fix_HUD={"Enabled": "false"}),
        why={f"{ALL}: Custom Resolution": ("off by its settings", "off: needs [Custom Resolution] Enabled = true"),
             "MGS 3: HUD Width": ("off by its settings", "off: needs [Fix HUD] Enabled = true"),
             "MGS 3: Mouse Sensitivity": ("off by its settings", "off: needs [Mouse Sensitivity] Enabled = true"),
             "MG/MG2 | MGS 3: Texture Buffer Size": ("off by its settings",
                                                     "off: needs SizeMB above 16 in [Texture Buffer]"),
             "MGS 2 | MGS 3: Skip Intro Logos": ("off by its settings",
                                                 "off: needs [Skip Intro Logos] Enabled = true"),
             "MG/MG2 | MGS 3: Aspect Ratio": ("off by its settings",
                                              "off: needs [Fix Aspect Ratio] Enabled = true"),
             "MGS 2: Radar": ("not for this game", None)}),
    # A narrow screen turns FOV on.
    "mgs3-narrow": SimpleNamespace(
        image="mgs3", exe=MGS3, status=0, lint=[],
        ini=ini({"Enabled": "true", "Width": 1280, "Height": 1024}, Fix_FOV=ON),
        why={"MGS 3: FOV": ("applied", None)}),
    # MG/MG2's HUD width follows the screen's shape, whatever [Fix HUD] says.
    "mg-wide": SimpleNamespace(
        image="mg", exe=MG, status=0, lint=[], ini=ini({"Enabled": "true", "Width": 3440, "Height": 1440}),
        why={"MG1/MG2: HUD Width": (
            "applied", "on: MG/MG2's HUD width follows the screen's shape, whatever [Fix HUD] says")}),
    "mg-16-9": SimpleNamespace(
        image="mg", exe=MG, status=0, lint=[], ini=ini({"Enabled": "true", "Width": 1920, "Height": 1080}),
        why={"MG1/MG2: HUD Width": ("off by its settings", "off: the screen is 16:9, so nothing needs fixing")}),
    # A step that its settings turn off never makes the status 1, even where its search failed.
    "mgs2-no-sites-full-screen": SimpleNamespace(
        image="no-sites", exe=MGS2, status=1, lint=[],
        ini=ini({"Enabled": "true", "Width": 3440, "Height": 1440}, Fix_HUD=ON),
        why={"MGS 2: Motion Blur": ("off by its settings", WINDOWED_OFF),
             "MGS 2: Radar": ("signature not found", None)},
        result="Result: 6 steps would not apply (MG/MG2 | MGS 2 | MGS 3: Custom Resolution; MGS 2: Scale "
               "Effects; MGS 2: HUD; MGS 2: Radar; MGS 2: Codec Portraits; MGS 2 | MGS 3: Letterboxing); "
               "the INI is clean."),
}
for reason_name, reason in REASONS.items():
    CASES["reasons." + reason_name] = SimpleNamespace(rows={}, **vars(reason))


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
    if hasattr(case, "result"):
        expect(out.result == case.result, f"the result line is {out.result!r}")
    for label, (result, why) in getattr(case, "why", {}).items():
        row = out.row(label)
        expect((row.result, row.why) == (result, why),
               f"{label}: {row.result}, {row.why!r}; expected {result}, {why!r}:\n{out.stdout}")
    for row in out.rows:
        expect(row.result is None or row.sections, f"{row.label}: the row names no INI section")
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
    # A folder under a game's name is no game when the checker looks for one.
    "a-folder-under-a-game-name": ({MGS3: None}, [], r"no game executable in this folder \(.*\); name one"),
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
    # The checker's own base is taken: the system would map the copy elsewhere, and every address
    # of the would-be log would be wrong.
    "base-taken": ("mgs3", lambda d: patched(d, lambda d: nt(d) + 24 + 24, 0x100000000, 8),
                   r"cannot be mapped at its preferred base 0x100000000 \(the system placed it at 0x[0-9a-f]+\)"),
    "folder-as-ini": ({MGS3: b"MZ", "settings": None}, [MGS3, "settings"],
                      r"settings: a folder; name a game executable and an INI file"),
    "game-in-other-case": ({"metal gear solid3.exe": b"MZ", "Vellorin.ini": EVERYTHING_ON}, [],
                           r"no game executable in this folder: 'metal gear solid3\.exe' differs from "
                           r"METAL GEAR SOLID3\.exe only in letter case, and the fix takes only that exact name; "
                           r"rename it to METAL GEAR SOLID3\.exe"),
    "no-game-here": ({"Vellorin.ini": EVERYTHING_ON, "game.exe": b"MZ"}, [],
                     r"no game executable in this folder \(METAL GEAR SOLID2\.exe, METAL GEAR SOLID3\.exe "
                     r"or METAL GEAR\.exe\); name one"),
    "two-games-here": ({MGS2: b"MZ", MG: b"MZ"}, [],
                       r"more than one game executable in this folder \(.+ and .+\); name the one to check"),
    "too-many-arguments": ({}, ["a.exe", "b.ini", "c"], r"too many arguments \(see --help\)"),
    "unknown-option": ({}, ["--fast"], r"unknown option --fast \(see --help\)"),
}


def with_section(data, content, characteristics, imports=None):
    return pe.add_section(data, content, characteristics, imports)


def import_maze(data):
    """4 MB of import descriptors that all name one module name a megabyte long: a walk that
    copies the name once per descriptor takes minutes."""
    probe, rva = with_section(data, b"", 0x40000040)
    count = (3 << 20) // 20
    name_at = 20 * count + 20
    maze = b"".join(struct.pack("<IIIII", rva + name_at, 0, 0, rva + name_at, rva + name_at) for _ in range(count))
    maze += bytes(20) + b"A" * (1 << 20) + b"\0"
    return with_section(data, maze, 0x40000040, imports=0)[0]


# Files and INIs no player should have, each with the status the check must end with and what it
# must say; every run must end within ROW_SECONDS and leave every file as it was (check()).
ROW_SECONDS = 60
HARD = {
    "long-section-name": ("mgs3", lambda d: d, lambda: "[" + "A" * (50 << 20) + "]\n" + EVERYTHING_ON, 1,
                          r"line 1: .*'\[A+\]' is not one the fix reads\. Its keys are ignored\."),
    "import-maze": ("mgs3", import_maze, EVERYTHING_ON, 1,
                    r"Result: the fix would never start in this file: it does not import memset from "
                    r"VCRUNTIME140\.dll; the INI is clean\."),
    "no-access-section": ("mgs3", lambda d: with_section(d, b"\x90" * 0x3000, 0)[0], EVERYTHING_ON, 0,
                          r"not readable: 0x3000 bytes at 0x[0-9a-f]+, which the loader maps without access; "
                          r"neither the fix nor this check reads them"),
    "code-only-section": ("mgs3", lambda d: with_section(d, b"\x90" * 0x2000, 0x20)[0], EVERYTHING_ON, 0,
                          r"not readable: 0x2000 bytes at 0x[0-9a-f]+, which the loader maps without access; "
                          r"neither the fix nor this check reads them"),
    # A gigabyte of zeros under the game's name (a broken download): refused from its first bytes,
    # not read whole first.
    "gigabyte-of-zeros": (None, 1 << 30, EVERYTHING_ON, 2,
                          r"VellorinCheck: METAL GEAR SOLID3\.exe: not a 64-bit game executable: not a Windows "
                          r"executable \(no MZ signature\)"),
}


def test_hard(args, name):
    image, change, ini, status, pattern = HARD[name]
    folder = fresh_folder(args, "hard." + name)
    put(folder, "Vellorin.ini", ini() if callable(ini) else ini)
    if image is None:  # change is the size of a file of zeros, made sparse
        with open(os.path.join(folder, MGS3), "wb") as f:
            f.truncate(change)
    else:
        put(folder, MGS3, change(image_bytes(args, image)))
    out = check(args, folder, timeout=ROW_SECONDS)
    expect(out.status == status, f"exit status {out.status}, not {status}:\n{out.stdout[-3000:]}{out.stderr}")
    lines = out.stdout.splitlines() + out.stderr.splitlines()
    expect(any(re.fullmatch(pattern, line) for line in lines),
           f"no line matches {pattern!r}:\n{out.stdout[-3000:]}{out.stderr}")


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
    name_part = "" if pattern.startswith(("missing", "METAL", "no game", "more than", "too many", "unknown",
                                          "settings")) \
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


def test_either_order(args):
    """The executable is told from the INI by its MZ header: either order gives the same check, and
    the INI alone checks the game of its folder, from anywhere."""
    folder = fresh_folder(args, "either-order")
    os.makedirs(os.path.join(folder, "game"))
    put(os.path.join(folder, "game"), MGS3, image_bytes(args, "mgs3"))
    put(os.path.join(folder, "game"), "Vellorin.ini", EVERYTHING_ON)
    game, ini = os.path.join("game", MGS3), os.path.join("game", "Vellorin.ini")
    first = check(args, folder, game, ini)
    expect(first.status == 0 and first.rows, f"status {first.status}:\n{first.stdout}")
    for arguments in ([ini, game], [ini]):
        out = check(args, folder, *arguments)
        expect(out.status == first.status and out.messages == first.messages
               and [(r.label, r.result) for r in out.rows] == [(r.label, r.result) for r in first.rows],
               f"{arguments}: not the same check as {[game, ini]}:\n{out.stdout}")
    # A text under the game's name is no executable, and two INIs name no game.
    out = check(args, folder, ini, ini)
    expect(out.status == 2 and "neither file is an executable" in out.stderr, out.stderr)


def test_advice(args):
    """What the result line and the report files say where the file's name or path is the trouble:
    a game named in another letter case, a path longer than the game reads of itself, and a folder
    whose name is not Latin, shown as it is on the console and in both report files."""
    folder = game_folder(args, "advice", "mgs3", "metal gear solid3.exe", EVERYTHING_ON)
    out = check(args, folder, "metal gear solid3.exe")
    expect(out.status == 1 and out.result == "Result: 'metal gear solid3.exe' differs from METAL GEAR SOLID3.exe "
           "only in letter case, and the fix takes only that exact name, so it would do nothing. Rename the file "
           "to METAL GEAR SOLID3.exe; the INI is clean.", f"status {out.status}: {out.result}")

    # Named from a folder above it: no program's working folder may be that long.
    top = fresh_folder(args, "advice-long")
    deep = os.path.join(*["a long folder name of thirty c"] * 8)
    os.makedirs(os.path.join(top, deep))
    put(os.path.join(top, deep), MGS3, image_bytes(args, "mgs3"))
    put(os.path.join(top, deep), "Vellorin.ini", EVERYTHING_ON)
    out = check(args, top, os.path.join(deep, MGS3))
    expect(out.status == 1 and re.fullmatch(r"Result: its path is \d+ characters long, and the fix reads at most 259 "
                                            r"of the game's path, so it would not recognise the game\. Move the "
                                            r"game's folder to a shorter path; the INI is clean\.", out.result or ""),
           f"status {out.status}: {out.result}\n{out.stderr}")

    name = "ゲーム ü"
    root = fresh_folder(args, "advice-utf8")
    game = os.path.join(root, name)
    os.makedirs(game)
    put(game, MGS3, image_bytes(args, "mgs3"))
    put(game, "Vellorin.ini", EVERYTHING_ON)
    outdir = os.path.join(root, "out " + name)
    os.makedirs(outdir)
    out = check(args, game, "--report", os.path.join(outdir, "r.txt"), "--json", os.path.join(outdir, "r.json"))
    head = out.raw.decode("utf-8", "replace").splitlines()[0]
    expect(out.status == 0 and head.endswith(os.path.join(name, MGS3).replace("/", "\\")),
           f"status {out.status}; first line {head!r}")
    facts = json.loads(read(os.path.join(outdir, "r.json")))
    game_path = [line for line in facts["log"] if "Game Path: " in line]
    expect(len(game_path) == 1 and game_path[0].endswith("\u00b2\u00fc\u00e0 \u00fc\\" + MGS3),
           f"the log's Game Path in the JSON: {game_path}")
    expect(read(os.path.join(outdir, "r.txt")).decode("utf-8", "replace").splitlines()[0] == head,
           "the report's first line is not the console's")


def read(path, mode="rb"):
    with open(path, mode) as f:
        return f.read()


def test_report_files(args):
    """--report holds exactly what the console showed; --json parses and its outcomes are the rows."""
    folder = game_folder(args, "report-files", "mgs3-one-fb", MGS3, EVERYTHING_ON)
    outdir = fresh_folder(args, "report-files-out")
    report, data = os.path.join(outdir, "report.txt"), os.path.join(outdir, "report.json")
    put(outdir, "report.txt", "an older report, longer than the new one\n" * 20000)
    # What a run stopped before its rename leaves beside a report takes nothing from the next.
    put(outdir, "report.json.vellorin-new", "{")
    out = check(args, folder, "--report", report, "--json", data)
    expect(sorted(os.listdir(outdir)) == ["report.json", "report.txt"], f"beside the reports: {os.listdir(outdir)}")
    expect(out.status == 1, f"status {out.status}")
    expect(read(report) == out.raw, "the report file is not what the console showed")
    facts = json.loads(read(data))
    expect([(s["label"], s["result"]) for s in facts["steps"]] == [(r.label, r.result) for r in out.rows],
           "the JSON's steps are not the console's rows")
    expect({s["failure"] for s in facts["steps"]} == {True, False}
           and all(s["failure"] == (s["result"] in FAILURES) for s in facts["steps"]),
           "a step's failure flag is not what its result says")
    expect(facts["status"] == out.status and "Result: " + facts["result"] == out.result, "status or result differ")
    expect(facts["build"]["sha256"] == sha256(os.path.join(folder, MGS3))
           and facts["build"]["size"] == os.path.getsize(os.path.join(folder, MGS3)), facts["build"])
    expect(facts["build"]["timeDateStamp"] == 3000000000, facts["build"])
    expect([LINE.match(line).group(5) for line in facts["log"]] == out.messages, "the JSON's log differs")
    writes = [(w["rva"], w["before"], w["after"]) for s in facts["steps"] for w in s["writes"]]
    shown = [(w.rva, w.before.hex(" ").upper(), w.after_text) for r in out.rows for w in r.writes]
    expect(writes == shown, "the JSON's writes differ from the rows'")
    # The build's identity stands at the head of the report.
    head = out.stdout.split(LOG_HEADER)[0]
    for fact in (f"file: {MGS3}, {facts['build']['size']} bytes", f"SHA-256: {facts['build']['sha256']}",
                 "TimeDateStamp: 0xb2d05e00", f"checked by: VellorinCheck {args.version}"):
        expect(fact in head, f"the head of the report lacks {fact!r}:\n{head}")


def expect_refusals(args, folder, cases):
    """Each run (arguments, pattern): status 2, one line on standard error, nothing shown."""
    for arguments, pattern in cases:
        out = check(args, folder, *arguments)
        lines = out.stderr.splitlines()
        expect(out.status == 2 and out.stdout == "" and len(lines) == 1
               and re.fullmatch("VellorinCheck: " + pattern, lines[0]),
               f"{arguments}: status {out.status}, stderr {out.stderr!r}, stdout {out.stdout[:200]!r}")


def test_report_refused(args):
    """A report path that cannot be written, or an option without its file: one line, status 2,
    nothing else shown."""
    folder = game_folder(args, "report-refused", "mgs3", MGS3, EVERYTHING_ON)
    os.mkfifo(os.path.join(folder, "pipe"))
    device = r": the name of a device, not of a file; name a file"
    # A device is never opened (AUX would wait for its serial port), a pipe never written; the
    # report named beside a refused one is not written either (check(): no file appears).
    cases = [(["--report", os.path.join("no such folder", "r.txt")], r"no such folder.r\.txt: cannot be written"),
             (["--report", "AUX"], "AUX" + device),
             (["--json", "nul.json"], r"nul\.json" + device),
             (["--report", os.path.join("sub", "com9.txt")], r"sub.com9\.txt" + device),
             (["--report", "LPT1 .log"], r"LPT1 \.log" + device),
             (["--report", "r.txt", "--json", "pipe"], r"pipe: not a regular file \(a pipe or a device\); name a file"),
             (["--json"], r"--json needs a file name \(see --help\)"),
             (["--report", "--json", "x.json"], r"--report needs a file name \(see --help\)")]
    expect_refusals(args, folder, cases)


def test_report_guarded(args):
    """A report never replaces a file the check reads or that belongs to the install, whatever the
    path's letter case or a hard link to it; two options naming one file, or one option given
    twice, are bad usage. Each: one line naming the file, status 2, nothing shown and the folder
    exactly as it was (check() holds every file to its bytes and no file may appear)."""
    folder = game_folder(args, "report-guarded", "mgs3", MGS3, EVERYTHING_ON)
    put(folder, "Vellorin.log", "the log a player attaches\n")
    put(folder, "Vellorin.asi", read(args.asi))
    put(folder, "Other.asi", b"MZ" + bytes(62))
    os.link(os.path.join(folder, "Vellorin.ini"), os.path.join(folder, "linked.txt"))
    never = r": that is {}, which a report never replaces; name another file"
    ini, log, fix, game = (never.format(w) for w in ("the INI the check reads", "the game's Vellorin\\.log",
                                                     "the fix, Vellorin\\.asi", "the game the check reads"))
    cases = [(["--report", "Vellorin.ini"], r"Vellorin\.ini" + ini),
             (["--json", "VELLORIN.INI"], r"VELLORIN\.INI" + ini),
             (["--report", "linked.txt"], r"linked\.txt" + ini),
             (["Vellorin.ini", "--json", "vellorin.ini"], r"vellorin\.ini" + ini),
             ([MGS3, "--report", "Vellorin.ini"], r"Vellorin\.ini" + ini),
             (["--report", "Vellorin.ini", "--json", os.path.join("nope", "x.json")], r"Vellorin\.ini" + ini),
             (["--report", "Vellorin.log"], r"Vellorin\.log" + log),
             (["--report", "vellorin.asi"], r"vellorin\.asi" + fix),
             (["--json", MGS3.lower()], re.escape(MGS3.lower()) + game),
             (["--report", "Other.asi"],
              r"Other\.asi: an executable \(it begins with MZ\), which a report never replaces; name another file"),
             (["--report", "r.txt", "--json", "R.TXT"], r"--report and --json name the same file; give each its own"),
             (["--report", "a.txt", "--report", "b.txt"], r"--report is given twice"),
             (["--json", "a.json", "--json", "a.json"], r"--json is given twice")]
    expect_refusals(args, folder, cases)


# --- install.NAME: the game's folder as a player left it ---------------------------------------

def pe32_dll():
    """The smallest sound 32-bit DLL: headers and one code section whose entry returns TRUE."""
    data = bytearray(0x400)
    data[0:2] = b"MZ"
    struct.pack_into("<I", data, 0x3C, 0x40)
    data[0x40:0x44] = b"PE\0\0"
    # i386; one section; a 224-byte optional header; executable, 32-bit, DLL
    struct.pack_into("<HHIIIHH", data, 0x44, 0x14C, 1, 0, 0, 0, 0xE0, 0x2102)
    struct.pack_into("<HBB9I6H4I2H6I", data, 0x58, 0x10B, 14, 0, 0x200, 0, 0, 0x1000, 0x1000, 0x2000, 0x10000000,
                     0x1000, 0x200, 6, 0, 0, 0, 6, 0, 0, 0x2000, 0x200, 0, 2, 0x140, 0x100000, 0x1000, 0x100000,
                     0x1000, 0, 16)
    struct.pack_into("<8sIIIIIIHHI", data, 0x138, b".text", 0x10, 0x1000, 0x200, 0x200, 0, 0, 0, 0, 0x60000020)
    data[0x200:0x208] = bytes.fromhex("B8 01 00 00 00 C2 0C 00")  # mov eax, 1; ret 12
    return bytes(data)


def gigabyte_dll():
    """A 1 KB 64-bit DLL whose headers claim a 1 GiB image: one section of 512 bytes from the file,
    the rest of the gigabyte zeros."""
    data = bytearray(0x400)
    data[0:2] = b"MZ"
    struct.pack_into("<I", data, 0x3C, 0x40)
    data[0x40:0x44] = b"PE\0\0"
    # x64; one section; a 240-byte optional header; executable, large addresses, DLL
    struct.pack_into("<HHIIIHH", data, 0x44, 0x8664, 1, 0, 0, 0, 0xF0, 0x2022)
    struct.pack_into("<HBBIIIIIQIIHHHHHHIIIIHHQQQQII", data, 0x58, 0x20B, 14, 0, 0x200, 0, 0, 0x1000, 0x1000,
                     0x180000000, 0x1000, 0x200, 6, 0, 0, 0, 6, 0, 0, 0x40000000, 0x200, 0, 2, 0x160, 0x100000,
                     0x1000, 0x100000, 0x1000, 0, 16)
    struct.pack_into("<8sIIIIIIHHI", data, 0x148, b".text", 0x3FFFF000, 0x1000, 0x200, 0x200, 0, 0, 0, 0, 0x60000020)
    data[0x200] = 0xC3
    return bytes(data)


def version_block_16(product, version):
    """A version resource in the old 16-bit layout (ANSI keys, no type fields): its fixed part
    with version major.minor, and one string table with ProductName and ProductVersion."""
    def aligned(data):
        return data + bytes(-len(data) % 4)

    def node(key, value=b"", children=()):
        head = struct.pack("<HH", 0, len(value)) + key.encode("latin-1") + b"\0"
        data = aligned(aligned(head) + value) + b"".join(aligned(c) for c in children)
        return struct.pack("<H", len(data)) + data[2:]

    major, minor = (int(n) for n in version.split("."))
    number = (major << 16) | minor
    fixed = copies.FIXED_INFO + struct.pack("<12I", 0x10000, number, 0, number, 0, 0x3F, 0, 4, 2, 0, 0, 0)
    strings = [node(k, v.encode("latin-1") + b"\0") for k, v in (("ProductName", product), ("ProductVersion", version))]
    return node("VS_VERSION_INFO", fixed, [node("StringFileInfo", children=[node("040904E4", children=strings)])])


def with_version_block(data, block):
    """The DLL with its version resource's data replaced by block, in place."""
    data = bytearray(data)
    image = pe.Image(bytes(data))
    nt = struct.unpack_from("<I", data, 0x3C)[0]
    root = struct.unpack_from("<I", data, nt + 24 + 112 + 16)[0]
    section = next(s for s in image.sections if s.rva <= root < s.rva + s.virtual_size)

    def at(rva):
        return section.raw_offset + rva - section.rva

    def entry(directory, wanted):
        named, numbered = struct.unpack_from("<HH", data, at(root + directory) + 12)
        for i in range(named + numbered):
            key, offset = struct.unpack_from("<II", data, at(root + directory) + 16 + 8 * i)
            if wanted is None or key == wanted:
                return offset & 0x7FFFFFFF
        raise ValueError(f"no resource {wanted}")

    leaf = root + entry(entry(entry(0, 16), None), None)
    rva, size = struct.unpack_from("<II", data, at(leaf))
    if len(block) > size:
        raise ValueError("the block is larger than the resource it replaces")
    data[at(rva):at(rva) + size] = block.ljust(size, b"\0")
    struct.pack_into("<I", data, at(leaf) + 4, len(block))
    return bytes(data)


def renamed_imports(renames):
    """The image with DLL names of its tables spelled otherwise (never longer)."""
    def change(data):
        for old, new in renames.items():
            old, new = old.encode() + b"\0", new.encode()
            expect(data.count(old) == 1 and len(new) < len(old), f"{old} is not in the image once")
            at = data.index(old)
            data = data[:at] + new.ljust(len(old), b"\0") + data[at + len(old):]
        return data
    return change


def more_imports(names):
    """The image with further import descriptors behind its own, each naming a DLL (any bytes,
    an empty name too) with no functions: its own descriptors stay first, so the fix still finds
    its memset."""
    def change(data):
        nt = struct.unpack_from("<I", data, 0x3C)[0]
        optional = nt + 24
        image = pe.Image(bytes(data))
        directory = struct.unpack_from("<I", data, optional + 120)[0]
        section = next(s for s in image.sections if s.rva <= directory < s.rva + s.virtual_size)
        at = section.raw_offset + directory - section.rva
        own = []
        while struct.unpack_from("<I", data, at + 12)[0] != 0:
            own.append(data[at:at + 20])
            at += 20
        rva = struct.unpack_from("<I", data, optional + 56)[0]  # where the new section goes
        thunks = 20 * (len(own) + len(names) + 1)
        text, table = b"", b"".join(own)
        for name in names:
            table += struct.pack("<5I", rva + thunks, 0, 0, rva + thunks + 8 + len(text), rva + thunks)
            text += name.encode("latin-1") + b"\0"
        return with_section(data, table + bytes(20) + bytes(8) + text, 0x40000040, imports=0)[0]
    return change


DLL32, LOADER, RUNTIME, GAME_DLL = "dll32", "loader", "runtime", "game-dll"
OLD_LOADER, OLD_COPY, GIGABYTE, LINE_BREAK_LOADER = "old-loader", "old-copy", "gigabyte", "line-break-loader"
FOLDER = "folder"
COPIES = (copies.ASI, copies.OTHER_VERSION, OLD_COPY)
LOADERS = (LOADER, OLD_LOADER, LINE_BREAK_LOADER)


def install_file(args, kind):
    """The bytes of a file of that kind (or the text given)."""
    if isinstance(kind, str) and kind.startswith(";"):
        return kind.encode()
    if kind == DLL32:
        return pe32_dll()
    if kind == GIGABYTE:
        return gigabyte_dll()
    if kind in (LOADER, RUNTIME, GAME_DLL):
        return read({LOADER: args.loader, RUNTIME: args.runtime, GAME_DLL: args.game_dll}[kind])
    if kind == OLD_LOADER:
        return with_version_block(read(args.loader), version_block_16("Old loader", "1.0"))
    if kind == LINE_BREAK_LOADER:
        old = "Stand-in loader".encode("utf-16-le")
        data = read(args.loader)
        expect(data.count(old) == 1, "the stand-in loader's product name is not in it once")
        return data.replace(old, "Stand\nin loader".encode("utf-16-le"))
    if kind == OLD_COPY:
        asi = copies.other_version(read(args.asi))
        return with_version_block(asi, version_block_16("Vellorin", copies.version_of(asi)))
    return copies.contents(kind, args.asi, args.other_mod)


OTHER_MOD_PRODUCT = "E2E other mod"  # tests/e2e/othermod.rc
TIME = r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d"
LATE = "loaded only when the game first uses it, which may be too late or never"
AGAIN = ("if you have started the game since installing Vellorin, the loader did not load it{hint}; otherwise "
         "start the game once and check again.")
WINE_HINT = (" (under Wine or Proton the game takes Wine's own winmm.dll unless its launch options say "
             "WINEDLLOVERRIDES=\"winmm=n,b\" %command%)")
NO_LOG = "No Vellorin.log beside the game: " + AGAIN.format(hint="")
NO_LOG_WINE = "No Vellorin.log beside the game: " + AGAIN.format(hint=WINE_HINT)
PUT_AS = f"winmm.dll (not dinput8.dll: {LATE})"  # the image's import, not its delay-loaded one
NO_LOADER = ("No ASI loader: the game's folder holds none under a name the game loads. Put the loader's 64-bit DLL "
             f"there as {PUT_AS}.")
EVERY_NAME = ("d3d9.dll, d3d10.dll, d3d11.dll, d3d12.dll, dxgi.dll, dinput8.dll, dsound.dll, version.dll, "
              "wininet.dll, winmm.dll, winhttp.dll, binkw64.dll, bink2w64.dll, xinput1_1.dll, xinput1_2.dll, "
              "xinput1_3.dll, xinput1_4.dll, xinput9_1_0.dll or xinputuap.dll")
NO_DELAY = renamed_imports({"winmm.dll": "winmx.dll"})
NO_NAME = renamed_imports({"winmm.dll": "gamex.dll", "dinput8.dll": "dinpux8.dll"})


def row(name, what):
    """A line of the section's lists, as a regular expression."""
    return re.escape("  " + name) + " +" + re.escape(what)


def copies_line(listed, keep, others):
    return re.escape(f"{len(listed)} copies of Vellorin: " + ", ".join(listed) + "; the first loaded works and the "
                     f"others do nothing. Keep '{keep}' (the newest version) and delete " + others +
                     " out of these folders.")


@dataclass
class Install:
    files: dict           # path (with /) -> a kind above or of copies.py, or an INI's text (it starts with ';')
    log: str | None       # "after" or "before" the copies were put there (its banner names the version
                          # of the copy to keep, or log_version), or None: no Vellorin.log
    problems: list        # each problem line after "Problem: ", a regular expression
    status: int
    shows: list = ()      # further lines the output holds, regular expressions
    image: object = None  # changes the game image's bytes
    ini: str = EVERYTHING_ON
    log_version: str | None = None


# The game's imports that are no loader name, in the order of its import table. The linker puts the
# C runtime's and kernel32's tables in an order that changes with the build folder (a clone in
# another folder put VCRUNTIME140 first), so either order is the image's.
OTHER_DLLS = (re.escape("The game's other DLLs, which no loader stands in for: ") +
              r"(?:KERNEL32\.dll, VCRUNTIME140\.dll|VCRUNTIME140\.dll, KERNEL32\.dll)")


# The image imports winmm.dll and VCRUNTIME140.dll (the C runtime, with its memset) and delay-loads
# dinput8.dll; Vellorin.ini (every fix on) lies beside it. Each row adds the files a player left.
# {new} and {old} stand for the versions of copies.ASI and copies.OTHER_VERSION.
INSTALLS = {
    "right": Install({"winmm.dll": LOADER, "Vellorin.asi": copies.ASI}, "after", [], 0, [
        row("winmm.dll", 'a 64-bit DLL, product "Stand-in loader", the ASI loader'),
        re.escape("No problems: the ASI loader under a name the game loads, one copy of Vellorin, its INI, and a log "
                  "it wrote since it was put there.")]),
    # The runtime is no name for the loader: it lacks every function the game takes from it.
    "no-loader": Install({"Vellorin.asi": copies.ASI}, None, [re.escape(NO_LOADER), re.escape(NO_LOG)], 1, [
        OTHER_DLLS]),
    "loader-as-the-runtime": Install({"VCRUNTIME140.dll": LOADER, "Vellorin.asi": copies.ASI}, None, [
        re.escape("'VCRUNTIME140.dll' is the ASI loader under the name of a DLL whose functions the game needs and "
                  f"no loader provides, so the game cannot start with it: rename it to {PUT_AS}."),
        re.escape(NO_LOG)], 1, [row("VCRUNTIME140.dll", 'a 64-bit DLL, product "Stand-in loader", the ASI loader')]),
    "runtime-under-a-loader-name": Install({"winmm.dll": RUNTIME, "Vellorin.asi": copies.ASI}, None,
                                           [re.escape(NO_LOADER), re.escape(NO_LOG)], 1, [
        row("winmm.dll", 'a 64-bit DLL, product "Microsoft® Visual Studio®", made by Microsoft: a system or runtime '
                         'DLL, not an ASI loader'.encode().decode("latin-1"))]),
    "another-mod-under-a-loader-name": Install({"winmm.dll": copies.OTHER_MOD, "Vellorin.asi": copies.ASI}, None,
                                               [re.escape(NO_LOADER), re.escape(NO_LOG)], 1, [
        row("winmm.dll", f'a 64-bit DLL, product "{OTHER_MOD_PRODUCT}", not an ASI loader (it does not export '
                         'IsUltimateASILoader)')]),
    "32-bit-loader": Install({"winmm.dll": DLL32, "Vellorin.asi": copies.ASI}, "after", [
        re.escape("'winmm.dll' is a 32-bit DLL, which the 64-bit game cannot load: put the loader's 64-bit (x64) "
                  "DLL in its place.")], 1),
    "loader-not-imported": Install({"version.dll": LOADER, "Vellorin.asi": copies.ASI}, None, [
        re.escape("'version.dll' is the ASI loader under a name the game does not load, so Windows never loads it: "
                  f"rename it to {PUT_AS}."),
        re.escape(NO_LOG)], 1),
    # A log written since shows that something loads Vellorin; the line claims no loader then.
    "loader-not-imported-a-fresh-log": Install({"version.dll": LOADER, "Vellorin.asi": copies.ASI}, "after", [], 0, [
        re.escape("No problems: one copy of Vellorin, its INI, and a log it wrote since it was put there, so "
                  "something loads it, though no ASI loader stands under a name the game loads.")]),
    "delay-loaded-name-only": Install({"dinput8.dll": LOADER, "Vellorin.asi": copies.ASI}, None, [
        re.escape("No Vellorin.log beside the game: if you have started the game since installing Vellorin, the "
                  f"loader did not load it ('dinput8.dll' is {LATE}; under Wine or Proton the game takes Wine's own "
                  "dinput8.dll unless its launch options say WINEDLLOVERRIDES=\"dinput8=n,b\" %command%); otherwise "
                  "start the game once and check again.")], 1, image=NO_DELAY),
    "delay-loaded-name-only-no-loader": Install({"Vellorin.asi": copies.ASI}, None, [
        re.escape("No ASI loader: the game's folder holds none under a name the game loads. Put the loader's 64-bit "
                  f"DLL there as dinput8.dll, though the game has it only in its delay-load table: {LATE}."),
        re.escape(NO_LOG)], 1, image=NO_DELAY),
    "no-loader-name": Install({"Vellorin.asi": copies.ASI}, None, [
        re.escape(f"No DLL name for an ASI loader: the game imports none of the names the loader is built under "
                  f"({EVERY_NAME}), and no DLL it imports is known to load one. Vellorin needs another way into this "
                  "game."),
        re.escape(NO_LOG)], 1, image=NO_NAME),
    "loader-name-through-a-game-dll": Install({"gamex.dll": GAME_DLL, "Vellorin.asi": copies.ASI}, None, [
        re.escape("No ASI loader: the game imports none of the names the loader is built under, but Windows still "
                  "loads winmm.dll for it through a DLL it imports. Put the loader's 64-bit DLL in the game's folder "
                  "as winmm.dll (through gamex.dll)."),
        re.escape(NO_LOG)], 1, [row("winmm.dll (through gamex.dll)", "not here")], image=NO_NAME),
    "log-of-another-version": Install({"winmm.dll": LOADER, "Vellorin.asi": copies.ASI}, "after", [
        re.escape("Vellorin.log (written ") + TIME + re.escape(") is from Vellorin {old}, not from 'Vellorin.asi' "
                                                              "({new}), so another copy wrote it: " +
                                                              AGAIN.format(hint=WINE_HINT))],
        1, log_version="{old}"),
    "log-older-than-the-fix": Install({"winmm.dll": LOADER, "Vellorin.asi": copies.ASI}, "before", [
        re.escape("Vellorin.log (written ") + TIME + re.escape(") is older than 'Vellorin.asi' (dated ") + TIME +
        re.escape("): " + AGAIN.format(hint=WINE_HINT))], 1),
    # Found by the marker, whatever the name; in a subfolder of scripts\ and in update\ too. The
    # newest version is the one to keep, wherever it lies.
    "copies-in-the-loaders-folders": Install({"winmm.dll": LOADER, "Vellorin.asi": copies.OTHER_VERSION,
                                              "scripts/old/Old.asi": copies.OTHER_VERSION,
                                              "update/Vellorin.asi": copies.ASI}, "after", [
        copies_line(["'Vellorin.asi' ({old})", "'scripts\\old\\Old.asi' ({old})", "'update\\Vellorin.asi' ({new})"],
                    "update\\Vellorin.asi", "'Vellorin.asi' and 'scripts\\old\\Old.asi' or move them")], 1),
    "folders-under-looked-for-names": Install({"winmm.dll": FOLDER, "Vellorin.log": FOLDER,
                                               "Vellorin.asi": copies.ASI}, None, [
        re.escape("'winmm.dll' is not a 64-bit DLL (a folder): put the loader's 64-bit (x64) DLL in its place."),
        re.escape("Vellorin.log beside the game is a folder, so the fix cannot write its log: move the folder away.")],
        1, [row("winmm.dll", "not a 64-bit DLL: a folder"), re.escape("Vellorin.log: a folder, not a file")]),
    "asi-a-text-file": Install({"winmm.dll": LOADER, "Vellorin.asi": "; a text, not a DLL\n" * 4}, None, [
        re.escape("'Vellorin.asi' is not Vellorin: not a 64-bit DLL (not a Windows executable (no MZ signature)). "
                  "Copy Vellorin.asi from the release zip into the game's folder in its place.")], 1),
    "asi-a-folder": Install({"winmm.dll": LOADER, "Vellorin.asi": FOLDER}, None, [
        re.escape("'Vellorin.asi' is not Vellorin: a folder. Copy Vellorin.asi from the release zip into the game's "
                  "folder in its place.")], 1, [row("Vellorin.asi", "not Vellorin: a folder")]),
    "loader-loads-no-plugins": Install({"winmm.dll": LOADER, "Vellorin.asi": copies.ASI,
                                        "global.ini": "; mine\n[GlobalSets]\nLoadPlugins=0\n"}, None, [
        re.escape("'global.ini' line 3 sets LoadPlugins=0 in [GlobalSets], so the loader loads no plugin and Vellorin "
                  "never starts: set it to 1 or delete the line."),
        re.escape(NO_LOG_WINE)], 1),
    "loader-loads-from-scripts-only": Install({"winmm.dll": LOADER, "Vellorin.asi": copies.ASI,
                                               "winmm.ini": "; mine\n[GlobalSets]\nLoadFromScriptsOnly=1\n"}, None, [
        re.escape("'winmm.ini' line 3 sets LoadFromScriptsOnly=1 in [GlobalSets], so the loader loads no plugin from "
                  "the game's folder and Vellorin never starts: set it to 0, or move Vellorin.asi into scripts\\."),
        re.escape(NO_LOG_WINE)], 1),
    # scripts\global.ini is read after winmm.ini beside the loader, and wins.
    "scripts-only-undone-by-a-later-file": Install({"winmm.dll": LOADER, "Vellorin.asi": copies.ASI,
                                                    "winmm.ini": "; mine\n[GlobalSets]\nLoadFromScriptsOnly=1\n",
                                                    "scripts/global.ini": ";\n[globalsets]\nloadfromscriptsonly = 0\n"},
                                                   "after", [], 0, [
        row("winmm.ini line 3", "LoadFromScriptsOnly=1"), row("scripts\\global.ini line 3", "loadfromscriptsonly=0")]),
    "ini-with-a-byte-order-mark-before-a-comment": Install(
        {"winmm.dll": LOADER, "Vellorin.asi": copies.ASI}, "after", [], 1,
        [re.escape("line 1: '; mine' follows the byte-order mark, so the fix takes it for neither a setting, a section "
                   "nor a comment; the line is ignored.")],
        ini="\ufeff; mine\n" + EVERYTHING_ON),
    "ini-with-cr-only-line-ends": Install(
        {"winmm.dll": LOADER, "Vellorin.asi": copies.ASI}, "after", [], 1,
        [re.escape("Vellorin.ini ends its lines with CR alone (as old Mac files do), which the fix does not take for "
                   "line ends, so it reads the lines joined into one: save it with Windows (CR LF) or Unix (LF) line "
                   "ends.")],
        ini=EVERYTHING_ON.replace("\n", "\r")),
    # The old layout's version resource, as the loader, as version.dll and as a copy in plugins\.
    "version-resources-of-the-16-bit-layout": Install({"winmm.dll": OLD_LOADER, "version.dll": OLD_LOADER,
                                                       "Vellorin.asi": copies.ASI, "plugins/Old.asi": OLD_COPY},
                                                      "after", [
        copies_line(["'Vellorin.asi' ({new})", "'plugins\\Old.asi' ({old})"], "Vellorin.asi",
                    "'plugins\\Old.asi' or move it")], 1, [
        row("winmm.dll", 'a 64-bit DLL, product "Old loader", the ASI loader'),
        row("plugins\\Old.asi", "version {old}, dated ") + TIME]),
    # Each is read no further than its headers: never laid out at the gigabyte they claim.
    "plugins-claiming-a-gigabyte-each": Install(
        {"winmm.dll": LOADER, "Vellorin.asi": copies.ASI, **{f"plugins/p{i:03}.asi": GIGABYTE for i in range(200)}},
        "after", [], 0),
    # Text from files stays on its line, escaped; the JSON holds the same.
    "names-with-line-breaks": Install({"winmm.dll": LINE_BREAK_LOADER, "Vellorin.asi": copies.ASI}, "after", [], 0, [
        row("winmm.dll", 'a 64-bit DLL, product "Stand\\x0Ain loader", the ASI loader'),
        OTHER_DLLS + re.escape(", win\\x0D\\x0Am.dll")], image=more_imports(["win\r\nm.dll"])),
    "own-file-names-and-an-empty-name": Install({"Vellorin.asi": copies.ASI}, None, [
        re.escape(NO_LOADER), re.escape(NO_LOG)], 1, [
        OTHER_DLLS + re.escape(f", {MGS3}, Vellorin.ini, Vellorin.log, Vellorin.asi")],
        image=more_imports([MGS3, "Vellorin.ini", "Vellorin.log", "Vellorin.asi", ""])),
}


def test_install(args, name):
    case = INSTALLS[name]
    data = image_bytes(args, "mgs3-loader-imports")
    folder = fresh_folder(args, "install." + name)
    put(folder, MGS3, case.image(data) if case.image else data)
    put(folder, "Vellorin.ini", case.ini)
    made = []
    for path, kind in case.files.items():
        target = os.path.join(folder, *path.split("/"))
        os.makedirs(os.path.dirname(target), exist_ok=True)
        if kind == FOLDER:
            os.makedirs(target)
        else:
            put(os.path.dirname(target), os.path.basename(target), install_file(args, kind))
        made.append(target)
    new, old = (copies.version_of(d) for d in (read(args.asi), copies.other_version(read(args.asi))))
    versions = {"{new}": new, "{old}": old}

    def versioned(text):
        for key, value in versions.items():
            text = text.replace(re.escape(key), re.escape(value)).replace(key, value)
        return text

    if case.log is not None:
        kept = max((install_file(args, k) for k in case.files.values() if k in COPIES), key=copies.version_of)
        version = versioned(case.log_version) if case.log_version else copies.version_of(kept)
        put(folder, "Vellorin.log", "2027-01-04 10:00:00.000 (   0.001s) [Main            ]      log.cpp:152     "
                                    f"INFO| Vellorin v{version} loaded\n")
        newest = max(os.path.getmtime(p) for p in made)
        shift = 60 if case.log == "after" else -86400
        os.utime(os.path.join(folder, "Vellorin.log"), (newest + shift, newest + shift))
    outdir = fresh_folder(args, "install." + name + "-out")
    out = check(args, folder, "--json", os.path.join(outdir, "r.json"), timeout=ROW_SECONDS)
    shown = "\n".join(out.install)
    wanted = [versioned(p) for p in case.problems]
    problems = [line[len("Problem: "):] for line in out.install if line.startswith("Problem: ")]
    expect(len(problems) == len(wanted) and all(re.fullmatch(w, p) for w, p in zip(wanted, problems)),
           f"the problem lines are {problems}, not {wanted}:\n{shown}")
    no_problems = [line for line in out.install if line.startswith("No problems: ")]
    expect(len(no_problems) == (0 if wanted else 1), f"'No problems' shown {len(no_problems)} times:\n{shown}")
    expect(out.status == case.status, f"exit status {out.status}, expected {case.status}:\n{out.stdout}")
    lines = out.stdout.splitlines()
    for pattern in case.shows:
        expect(any(re.fullmatch(versioned(pattern), line) for line in lines), f"no line {pattern!r}:\n{out.stdout}")
    expect(sum(line.startswith("Result: ") for line in lines) == 1, f"not one result line:\n{out.stdout}")
    if wanted:
        n = len(wanted)
        expect(out.result.endswith(f" {n} install problem{'s' if n > 1 else ''}: see the Install section."),
               f"the result line does not point at the install: {out.result}")
    # The JSON holds the same facts: the problems, every copy with its version, which file is the loader.
    facts = json.loads(read(os.path.join(outdir, "r.json")))["install"]
    expect(facts["problems"] == problems and facts["judged"], f"the JSON's install: {facts}")
    copies_here = {p.replace("/", "\\"): k for p, k in case.files.items() if k in COPIES}
    expect(sorted(c["path"] for c in facts["copies"]) == sorted(copies_here), f"the JSON's copies: {facts['copies']}")
    for c in facts["copies"]:
        expect(c["version"] == copies.version_of(install_file(args, copies_here[c["path"]])),
               f"{c['path']}: version {c['version']}")
        expect(any(line.startswith("  " + c["path"] + " ") and f"version {c['version']}, dated " in line
                   for line in out.install), f"{c['path']} is not listed with its version:\n{shown}")
    files = [n["file"] for n in facts["loaderNames"] if n["file"]] + facts["misnamed"]
    for f in files:
        kind = case.files.get(f["name"])
        expect(f["mayBeLoader"] == (kind in LOADERS), f"{f['name']}: mayBeLoader {f['mayBeLoader']}")


# --- updated.NAME: a site as a game update moved or edited it ----------------------------------
# The site's code (its signature and CONTEXT bytes behind it) moved into the image's room and
# edited there as a linker would lay it out (relink.py: every rel8, rel32 and RIP-relative
# operand re-aimed), the site itself wiped. Each test holds the report's row to what the update
# is, and where a proposal is shown, runs the fix with it in place of the shipped signature
# (VellorinCheckOverride.exe) to see that it takes the places it should.

UPDATE_INI = EVERYTHING_ON + """
[Fix HUD]
Enabled = true

[Disable Mouse Cursor]
Enabled = true

[Disable Background Input]
Enabled = true

[Fix Aspect Ratio]
Enabled = true

[Mouse Sensitivity]
Enabled = true
X Multiplier = 1.25
Y Multiplier = 0.5

[Texture Buffer]
SizeMB = 64
"""
CONTEXT = 0xA0  # bytes behind the signature that travel with it: the checks beyond it look there
ROOM_GAP = 16   # int3s in the room ahead of the update, so that no code before it takes part


@dataclass
class Update:
    game: str            # the image "<game>-update-room" under the game's name
    site: str            # the label of the site in the image, where signature sig matches
    sig: str
    row: str             # the report row of the step
    edit: object         # the update's pieces (relink.py), or a function of (address of a symbol,
                         # build) giving them; None: the site is gone
    context: int = CONTEXT
    destroy: bool = True  # the original site is wiped (int3s)
    differences: list = None  # regular expressions of the place's differences, in order
    applied: bool = False  # the fix finds the update itself and applies there
    twice: bool = False    # both places stay: the row names both
    nothing: str = None    # the line for a signature with no place near
    refused: bool = False  # the signature still matches the update, whose site the fix refuses
    at: int = 0            # the place, from the update's start
    rank: int = 1          # the place is nearest <rank>
    inside: int = None     # the place begins this many bytes into the instruction at the update's start
    checks: list = None    # its check lines: (offset from the update, lengths read, lengths expected,
                           # "accept" or the refusal's words)
    shown: str = None      # a part of its bytes line, as the report marks them
    shared: str = None     # a regular expression of the row's shared-signature line
    proposed: str = None   # a regular expression of its proposal
    adopted: object = None  # (output with the proposal in place, the build) -> raises Failed
    twin: int = 0          # also built this many bytes further into the room, linked anew there
    beside: object = None  # another place the row lists: its rank, at, inside, differences, checks,
                           # shown and proposed, as the update's own


def replaced(at, size, new, target=None):
    return [relink.keep(0, at), relink.new(new, target), relink.keep(at + size, None)]


def swapped(a, b, c):
    """The instructions at a .. b - 1 and b .. c - 1 in each other's place."""
    return [relink.keep(0, a), relink.keep(b, c), relink.keep(a, b), relink.keep(c, None)]


AS_IS = [relink.keep(0, None)]
NO_PROPOSAL = ""  # Update.proposed: the row proposes no signature for the place
TEXTURE = "MG/MG2 | MGS 3: Texture Buffer Size"


def row_of(out, label, result, writes=None):
    """The row, with its result and (if given) exactly these writes' addresses."""
    row = out.row(label)
    expect(row.result == result, f"{label}: {row.result}, not {result}:\n{out.stdout}")
    if writes is not None:
        expect(sorted(w.rva for w in row.writes) == sorted(writes),
               f"{label} writes at {sorted(hex(w.rva) for w in row.writes)}, not {sorted(hex(r) for r in writes)}")
    return row


def texture_adopted(out, built):
    # The immediates of the eight places as they were, of the update (its mov ecx at + 6) and
    # of the last place's form.
    places = [built.rva(f"tex{n}") + 3 for n in (0, 1, 2, 3, 5, 6, 7, 8)] + [built.room + 7, built.rva("tex9") + 3]
    row_of(out, TEXTURE, "applied", places)


def framebuffer_adopted(out, built):
    # Pass 1 takes the first match, the original second place; pass 2 the update.
    row_of(out, f"{ALL}: Framebuffer 1", "applied", [built.rva("fb2") + 9])
    row_of(out, f"{ALL}: Framebuffer 2", "applied", [built.room + 9])


def refused_at(label, rva, reason, change="hooked"):
    def adopted(out, built):
        row = row_of(out, label, "unexpected code", [])
        wanted = f"{label}: Unexpected code at {built.room + rva:#x}, not {change}."
        expect(wanted in row.notes, f"the row does not say {wanted!r}:\n{out.stdout}")
        expect(reason is None or any(reason in note for note in row.notes),
               f"the row does not name {reason!r}:\n{out.stdout}")
    return adopted


# mov r8d, eax; mov eax, ebx; imul eax, [rsi+0xC]; mov ecx, r8d; imul ecx, [rsi+0x10]; ...; cdq
UPDATES = {
    "moved": Update("mgs3", "intro", "intro", "MGS 2 | MGS 3: Skip Intro Logos", AS_IS, applied=True),
    "one-byte": Update("mgs2", "radar", "radar", "MGS 2: Radar", replaced(27, 1, "98"),
                       differences=[r"\+27: 99 expected, 98 found"]),
    "two-bytes": Update("mgs2", "radar", "radar", "MGS 2: Radar",
                        [relink.new("45"), relink.keep(1, 27), relink.new("98"), relink.keep(28, None)],
                        differences=[r"\+0: 44 expected, 45 found", r"\+27: 99 expected, 98 found"]),
    # imul eax, [rsi+0xC] as imul eax, [rsi+0x0000000C]: its modrm is a wildcard, the break may
    # lie anywhere from there to the next fixed byte. The first hook's covered code differs at
    # its modrm; the other two take their places 3 bytes further on.
    "disp32": Update("mgs2", "radar", "radar", "MGS 2: Radar", replaced(5, 4, "0F AF 86 0C 00 00 00"),
                     differences=[r"\+[6-9]: 3 bytes inserted"],
                     checks=[(0, "3 2 7 3", "3 2 4 3 4", "+7: 46 expected, 86 found"),
                             (0x45, "4 2 3 3 3 3", "4 2 3 3 3 3", "accept"),
                             (0x8B, "3 2 3 2 6", "3 2 3 2 6", "accept")]),
    # mov rax, rax between the 7-byte instruction and movss xmm15 that the hook covers, at + 22:
    # the hook follows the covered code 3 bytes on.
    "instruction-inserted": Update("mg", "hud3", "hud3", "MG1/MG2: HUD Width", replaced(22, 0, "48 89 C0"),
                                   differences=[r"\+(1[6-9]|2[0-2]): 3 bytes inserted"],
                                   checks=[(25, "9 6", "9 6", "accept")]),
    # mov ecx, r8d dropped; the wildcards before it let the break lie at +7 to +9.
    "instruction-removed": Update("mgs2", "radar", "radar", "MGS 2: Radar", replaced(9, 3, ""),
                                  differences=[r"\+[7-9]: 3 bytes removed"]),
    "removed": Update("mgs3", "res", "res", f"{ALL}: Custom Resolution", None,
                      nothing="no place within 5 changed bytes or 8 moved bytes: the code is gone or rewritten"),
    # mov [rsp+0x48], r13 for r12: the signature's wildcards still match, the covered code does not.
    "refused": Update("mgs3", "b3", "b3", "MG/MG2 | MGS 3: Borderless", replaced(9, 1, "6C"),
                      refused=True, differences=["the signature matches here"],
                      checks=[(0, "7 5 5", "7 5 5", "+9: 64 expected, 6C found")]),
    # The flag's 2-byte load became mov byte [rcx], 0x48: the layout of the byte patch no longer holds.
    "refused-patch": Update("mgs3", "win", "win", f"{ALL}: Window Mode", replaced(6, 1, "C6"),
                            refused=True, differences=["the signature matches here"],
                            checks=[(0, "6 3 2 5", "6 2 3 5", "+6: an instruction of 3 bytes, the fix expects 2")]),
    "twice": Update("mgs3", "res", "res", f"{ALL}: Custom Resolution", AS_IS, destroy=False, twice=True),
    # MGS 3's mouse place with its horizontal scaling a mulsd (F2 for F3): the signature misses
    # by one byte; both hooks, their first instruction measured by length, still take it. The
    # routine ends 0x4D bytes after the place: the texture places behind it stay where they are.
    "mouse-one-byte": Update("mgs3", "mouse", "mouse", "MGS 3: Mouse Sensitivity", replaced(0, 1, "F2"), context=0x3D,
                             differences=[r"\+0: F3 expected, F2 found"],
                             checks=[(0, "5 4 4 3", "5 4 4 3", "accept"), (51, "5 3 4 4", "5 3 4 4", "accept")],
                             proposed=re.escape("F2 0F ?? ?? ?? F3 0F ?? ?? 66 0F ?? ?? 8B ?? ??"),
                             adopted=lambda out, built: row_of(out, "MGS 3: Mouse Sensitivity", "applied",
                                                               [built.room, built.room + 51])),
    # One of the two framebuffer places adds ecx: the other still matches, and takes pass 1.
    "shared-framebuffer": Update(
        "mgs3", "fb1", "fb", f"{ALL}: Framebuffer 2", replaced(8, 1, "C1"), context=2,
        differences=[r"\+8: C2 expected, C1 found"], checks=[(0, "3 4 2 3", "3 4 2 3", "accept")],
        shared=r"a shared signature: the fix takes 2 places with it in turn, each search the first match left; "
               r"the file has 1: 0x[0-9a-f]+",
        proposed=re.escape("8B ?? ?? 48 ?? ?? ?? 03 ?? 89 ?? ??") + "( .*)?", adopted=framebuffer_adopted),
    # One texture place's jne rel8 grown to jne rel32 (to the same ret). The place 4 bytes into
    # the jump, its first two bytes the top of the displacement, is one byte off; the byte patch's
    # check accepts it, and its proposal takes all nine places, so it comes first. The place at
    # the jump (its opcode changed and four bytes inserted) is listed beside it: its check names
    # the 6-byte jump, and no one signature serves the eight places of 8 bytes and it of 12.
    "shared-texture": Update(
        "mgs3", "tex4", "texture", TEXTURE, [relink.new("0F 85 rel32", relink.old(13)), relink.keep(2, None)],
        context=6, at=4, inside=4, differences=[r"\+0: 75 expected, 00 found"],
        checks=[(4, "2 5", "2 5", "accept")], shown="0F 85 0B 00 [00 00 | B9 00 00 00 01 | FF] 15",
        shared=r"a shared signature: the fix takes 9 places with it in turn, each search the first match left; "
               r"the file has 8: (0x[0-9a-f]+ ?){8}",
        proposed=re.escape("?? ?? B9 00 00 00 01 FF"), adopted=texture_adopted,
        beside=SimpleNamespace(rank=2, at=0, inside=None,
                               differences=[r"\+0: 75 expected, 0F found", r"\+2: 4 bytes inserted"],
                               checks=[(0, "6 5", "2 5", "+0: an instruction of 6 bytes, the fix expects 2")],
                               shown="| CC | [0F 85 0B 00 00 00 | B9 00 00 00 01 | FF] 15", proposed=NO_PROPOSAL)),
    # mov ecx, [rip+CodecOut] inserted behind the covered code of MGS 2's codec place, in two
    # builds: the update 0x40 bytes apart, its load reaching 0x20 bytes apart.
    "rip-inserted": Update(
        "mgs2", "codec", "codec", "MGS 2: Codec Portraits",
        lambda at, build: replaced(14, 0, "8B 0D disp32", at("CodecOut") + 0x20 * build), twin=0x40,
        differences=[r"\+14: 6 bytes inserted"], checks=[(0, "5 4 5", "5 4 5", "accept")],
        proposed=re.escape("F3 0F ?? ?? ?? F3 0F ?? ?? F3 0F ?? ?? ?? 8B 0D ?? ?? ?? ?? F3 0F ?? ?? 66 0F ?? ?? 0F ?? ??"),
        adopted=lambda out, built: row_of(out, "MGS 2: Codec Portraits", "applied", [built.room])),
    # xorps xmm1, xmm1 and cmove rax, rcx swapped in MGS 2's aspect routine. The place at xorps
    # (cmove "removed") comes first; the true start, two bytes changed, is listed too, its REX
    # byte shown; with its proposal the fix finds it and its check names the byte.
    "swapped": Update(
        "mgs2", "aspect", "aspect2", "MGS 2: Aspect Ratio", swapped(0, 3, 7), rank=2,
        differences=[r"\+0: 0F expected, 48 found", r"\+3: 48 expected, C1 found"],
        checks=[(0, "4 3 5 3", "3 4 5 3", "+0: 0F expected, 48 found")], shown="CC | [48 0F 44 C1 | 0F 57 C9 |",
        proposed=re.escape("48 ?? ?? C1 ?? ?? ?? F3 0F ?? ?? ?? 0F ?? ?? 75 ?? F3 0F ?? ?? ?? ?? ?? ?? C3"),
        adopted=refused_at("MGS 2: Aspect Ratio", 0, "(+0: 0F expected, 48 found)")),
    # MGS 2's aspect routine with its jne rel8 (at + 15, behind the code the detour covers) grown
    # to jne rel32, in two builds: one place, the opcode changed and four bytes inserted; the
    # proposal leaves the new displacement free and the hook takes the update in both builds.
    "jump-grown": Update(
        "mgs2", "aspect", "aspect2", "MGS 2: Aspect Ratio",
        [relink.keep(0, 15), relink.new("0F 85 rel32", relink.old(26)), relink.keep(17, None)], twin=0x40,
        differences=[r"\+15: 75 expected, 0F found", r"\+17: 4 bytes inserted"],
        checks=[(0, "3 4 5 3", "3 4 5 3", "accept")],
        proposed=re.escape("0F ?? ?? 48 ?? ?? ?? F3 0F ?? ?? ?? 0F ?? ?? 0F ?? ?? ?? ?? ?? F3 0F ?? ?? ?? ?? ?? ?? C3"),
        adopted=lambda out, built: row_of(out, "MGS 2: Aspect Ratio", "applied", [built.room])),
    # MGS 3's cursor place with a REX.W prefix on its call (48 FF 15): one byte inserted in a
    # signature of five fixed bytes, where many places of one changed byte lie as near. At the
    # update the decoder reads the declared lengths but the grown call's, so it comes first; the
    # byte patch's check names the 7-byte call, and so does the fix with the proposal.
    "prefix": Update(
        "mgs3", "cursor", "cursor", f"{ALL}: Mouse Cursor",
        lambda at, build: replaced(7, 6, "48 FF 15 disp32", at("ShowCursorSlot")),
        differences=[r"\+7: 1 byte inserted"],
        checks=[(0, "2 5 7 3", "2 5 6 3", "+7: an instruction of 7 bytes, the fix expects 6")],
        proposed=re.escape("?? ?? BA ?? ?? 00 00 48 FF ?? ?? ?? ?? ?? 48 ?? ??") + "( .*)?",
        adopted=refused_at(f"{ALL}: Mouse Cursor", 0, "(+7: an instruction of 7 bytes, the fix expects 6)", "patched")),
    # MGS 3's cursor place with its je rel8 (under the signature's leading wildcards) grown to
    # je rel32: the signature still matches, 4 bytes into the jump, where the fix refuses it. The
    # jump's start is listed too, its check naming the grown jump; the fix with its proposal refuses it.
    "first-grown": Update(
        "mgs3", "cursor", "cursor", f"{ALL}: Mouse Cursor", [relink.new("0F 84 rel32", relink.old(18)), relink.keep(2, None)],
        refused=True, differences=[r"\+0: 4 bytes inserted"],
        checks=[(0, "6 5 6 3", "2 5 6 3", "+0: an instruction of 6 bytes, the fix expects 2")],
        proposed=re.escape("0F 84 ?? ?? ?? ?? BA ?? ?? 00 00 FF ?? ?? ?? ?? ?? 48 ?? ??") + "( .*)?",
        adopted=refused_at(f"{ALL}: Mouse Cursor", 0, None, "patched")),
    # cmp [rdi+0x948], ebp, where the fullscreen set-up ends, moved out of the short jump's reach
    # from the window-show call: the fix refuses the site it found, which the row diagnoses.
    "out-of-reach": Update(
        "mgs3", "sfe", "fullscreen-end", f"{ALL}: Disable Background Input", AS_IS, context=8, refused=True,
        differences=["the signature matches here"], checks=[(0, "6", "6", "accept")],
        proposed=re.escape(SIGNATURES["fullscreen-end"]),
        adopted=lambda out, built: expect(
            f"{ALL}: Disable Background Input: Unexpected code at {built.room:#x}, not patched."
            in row_of(out, f"{ALL}: Disable Background Input", "unexpected code", []).notes, out.stdout)),
    # addss xmm0, [rcx+0x60] for [rax+0x60] under the signature's wildcards: the refusal names the byte.
    "register": Update(
        "mgs2", "codec", "codec", "MGS 2: Codec Portraits", replaced(3, 1, "41"), refused=True,
        differences=["the signature matches here"], checks=[(0, "5 4 5", "5 4 5", "+3: 40 expected, 41 found")],
        proposed=re.escape(SIGNATURES["codec"]),
        adopted=refused_at("MGS 2: Codec Portraits", 0, "(+3: 40 expected, 41 found)")),
}


def file_offset(image, rva):
    for s in image.sections:
        if s.rva <= rva < s.rva + min(s.raw_size, s.virtual_size):
            return s.raw_offset + rva - s.rva
    raise Failed(f"rva {rva:#x} lies in no section's file bytes")


def build_update(args, update, build=0):
    """The update-room image with the update laid out in its room: the file's bytes, the room's
    and the site's RVAs, and rva(symbol)."""
    image_id = f"{update.game}-update-room"
    path = os.path.join(args.images, image_id + ".exe")
    data = bytearray(image_bytes(args, image_id))
    image = pe.Image.load(path)
    symbols = pe.symbols(args.nm, path)
    site = symbols[update.site] - image.image_base
    room = symbols["update_room"] - image.image_base + ROOM_GAP + update.twin * build
    length = len(SIGNATURES[update.sig].split())
    window = bytes(data[file_offset(image, site):file_offset(image, site) + length + update.context + 16])
    pieces = update.edit(lambda name: symbols[name], build) if callable(update.edit) else update.edit
    if pieces is not None:
        code, _ = relink.relink(args.objdump, window[:length + update.context], image.image_base + site, pieces,
                                image.image_base + room, after=window[length + update.context:])
        expect(room + len(code) <= symbols["update_room"] - image.image_base + 512, "the update outgrows the room")
        data[file_offset(image, room):file_offset(image, room) + len(code)] = code
    if update.destroy:
        data[file_offset(image, site):file_offset(image, site) + length] = b"\xCC" * length
    return SimpleNamespace(data=bytes(data), room=room, site=site, mapped=bytes(pe.Image(bytes(data)).mapped()),
                           rva=lambda name: symbols[name] - image.image_base)


def run_update(args, update, name, built, signatures=None):
    """The checker on the built image; with signatures (shipped -> proposed), the test build
    that searches with the proposals."""
    exe = {"mgs2": MGS2, "mgs3": MGS3, "mg": MG}[update.game]
    folder = fresh_folder(args, name)
    put(folder, exe, built.data)
    put(folder, "Vellorin.ini", UPDATE_INI)
    if signatures is None:
        return check(args, folder)
    return check(args, folder, checker=args.override,
                 env={"VELLORIN_CHECK_SIGNATURES": ";".join(f"{a}={b}" for a, b in signatures.items())})


def nearest_places(row):
    """Each nearest place the row's notes list, best first: its rva, differences and lines, and
    its proposal."""
    places = []
    for note in row.notes:
        m = re.match(r"^nearest \d+ at 0x([0-9a-f]+): (.*)$", note)
        if m:
            places.append(SimpleNamespace(rva=int(m.group(1), 16), differences=m.group(2).split("; "), lines=[],
                                          proposed=None, proposed_for=None))
        elif places and not re.match(r"^(MG|MGS|applied|a shared)", note):
            places[-1].lines.append(note)
            p = re.match(r"^proposed signature(?: for [^(]*\(([0-9a-fx ]+)\), in the order the fix takes them)?: (.*)$",
                         note)
            if p and not p.group(2).startswith("("):
                places[-1].proposed = p.group(2)
                places[-1].proposed_for = [int(a, 16) for a in p.group(1).split()] if p.group(1) else None
    return places


def expect_place(update, place, room, stdout):
    """The place's differences, check lines, bytes and proposal, as the update makes them."""
    expect(len(place.differences) == len(update.differences)
           and all(re.fullmatch(d, got) for d, got in zip(update.differences, place.differences)),
           f"differences {place.differences}, expected {update.differences}")
    for offset, read, wanted, verdict in update.checks or []:
        words = "its check would accept this place" if verdict == "accept" else f"its check would refuse it ({verdict})"
        line = re.compile(rf"at {room + offset:#x}(, \d+ bytes into the instruction at 0x[0-9a-f]+,)? the decoder "
                          rf"reads {read}, the fix expects {wanted}: {re.escape(words)}")
        expect(any(line.fullmatch(n) for n in place.lines), f"no line {line.pattern!r}:\n{stdout}")
    if update.inside is not None:
        wanted = f"the place begins {update.inside} bytes into the instruction at {room:#x}"
        expect(wanted in place.lines, f"the row does not say {wanted!r}:\n{stdout}")
    else:
        expect(not any(n.startswith("the place begins") for n in place.lines), f"a place inside an instruction:\n{stdout}")
    if update.shown:
        expect(any(n.startswith("bytes there, from") and update.shown in n for n in place.lines),
               f"the bytes shown do not hold {update.shown!r}:\n{stdout}")
    if update.proposed == NO_PROPOSAL:
        expect(place.proposed is None, f"a proposal {place.proposed!r}, where none serves every place:\n{stdout}")
    elif update.proposed:
        expect(place.proposed and re.fullmatch(update.proposed, place.proposed),
               f"the proposal is {place.proposed!r}, not {update.proposed!r}:\n{stdout}")


def diagnosed_place(args, update, name, built):
    """Runs the checker on the build; the place the update is, as the row lists it."""
    out = run_update(args, update, f"updated.{name}", built)
    row = out.row(update.row)
    if update.applied:
        expect(row.result == "applied" and row.writes and all(built.room <= w.rva < built.room + 512 for w in row.writes),
               f"{update.row}: {row.result}, writes {[hex(w.rva) for w in row.writes]}; the update lies at "
               f"{built.room:#x}:\n{out.stdout}")
        return None
    if update.twice:
        expect(row.result == "applied", f"{update.row}: {row.result}")
        wanted = f"matches 2 places; the fix takes the first: {built.site:#x} {built.room:#x}"
        expect(any(note.endswith(wanted) for note in row.notes), f"the row does not say {wanted!r}:\n{out.stdout}")
        return None
    wanted = "unexpected code" if update.refused else "signature not found"
    expect(row.result == wanted, f"{update.row}: {row.result}, not {wanted}:\n{out.stdout}")
    places = nearest_places(row)
    if update.nothing:
        expect(not places and update.nothing in row.notes, f"places listed, or no {update.nothing!r}:\n{out.stdout}")
        return None
    if update.shared:
        expect(any(re.search(update.shared, note) for note in row.notes), f"no line {update.shared!r}:\n{out.stdout}")
    at = built.room + update.at
    expect(len(places) >= update.rank and places[update.rank - 1].rva == at,
           f"nearest {update.rank} is not the update at {at:#x}:\n{out.stdout}")
    place = places[update.rank - 1]
    expect_place(update, place, built.room, out.stdout)
    if update.beside:
        other = update.beside
        expect(len(places) >= other.rank and places[other.rank - 1].rva == built.room + other.at,
               f"nearest {other.rank} is not the place at {built.room + other.at:#x}:\n{out.stdout}")
        expect_place(other, places[other.rank - 1], built.room, out.stdout)
    # The proposal matches first at the place; a shared signature's, first at the places it
    # serves, in their order, this one among them.
    wanted = place.proposed_for or [at]
    expect(at in wanted, f"the proposal does not serve {at:#x}: {wanted}")
    last = len(built.mapped) - len(place.proposed.split()) if place.proposed else 0
    found = [m.start() for m in re.finditer(b"(?=" + signature_pattern(place.proposed or "00").pattern + b")",
                                            built.mapped, re.DOTALL) if m.start() < last][:len(wanted)]
    expect(place.proposed and found == wanted,
           f"the proposed signature {place.proposed!r} matches first at {[hex(f) for f in found]}, not "
           f"{[hex(w) for w in wanted]}")
    return place


def texture_everywhere_image(args):
    """The update room image with all ten texture immediates 0x02000000, and the places' RVAs."""
    image_id = "mgs3-update-room"
    path = os.path.join(args.images, image_id + ".exe")
    data = bytearray(image_bytes(args, image_id))
    image = pe.Image.load(path)
    symbols = pe.symbols(args.nm, path)
    rva = {n: symbols[f"tex{n}"] - image.image_base for n in range(10)}
    for n in range(10):
        at = file_offset(image, rva[n] + 6)  # the immediate's top byte
        expect(data[at] == 0x01, f"tex{n}: {data[at]:#x} where 0x01 was expected")
        data[at] = 0x02
    return SimpleNamespace(data=bytes(data), mapped=bytes(pe.Image(bytes(data)).mapped())), rva


def texture_everywhere(args):
    """Texture Buffer's 16 MB as 32 MB at all ten places (mov ecx / mov eax, 0x02000000), each
    where it was: nothing moves, so no operand is re-aimed. The fix stops at its first miss, yet
    one run diagnoses both signatures: the shared one's proposal takes all nine places of the
    first form, the last form's (which the game does not reach) the tenth, and with both the fix
    patches all ten."""
    built, rva = texture_everywhere_image(args)
    update = SimpleNamespace(game="mgs3")
    out = run_update(args, update, "updated.texture-everywhere", built)
    row = row_of(out, TEXTURE, "signature not found", [])
    first = [rva[n] for n in range(9)]
    places = nearest_places(row)
    expect(places and places[0].proposed_for == first,
           f"the first proposal is not for the nine places {[hex(a) for a in first]}:\n{out.stdout}")
    wanted = "proposed signature for all 9 places (" + " ".join(f"{a:#x}" for a in first) + ")"
    expect(any(line.startswith(wanted) for line in places[0].lines), f"no line {wanted!r}:\n{out.stdout}")
    expect(places[0].differences == ["+6: 01 expected, 02 found"], f"differences {places[0].differences}")
    unreached = (f"{TEXTURE}: #9: a later search, which the game does not reach until the one that failed before it "
                 f"is fixed; not found; signature {SIGNATURES['texture9']}")
    expect(unreached in row.notes, f"the row does not say {unreached!r}:\n{out.stdout}")
    last = [p for p in places if p.rva == rva[9]]
    expect(last and last[0].proposed and last[0].differences == ["+6: 01 expected, 02 found"],
           f"the last place {rva[9]:#x} is not listed with a proposal:\n{out.stdout}")
    proposals = {SIGNATURES["texture"]: places[0].proposed, SIGNATURES["texture9"]: last[0].proposed}
    out = run_update(args, update, "updated.texture-everywhere.adopted", built, proposals)
    row_of(out, TEXTURE, "applied", [a + 3 for a in first] + [rva[9] + 3])


def test_updated(args, name):
    if name == "texture-everywhere":
        return texture_everywhere(args)
    update = UPDATES[name]
    builds = [build_update(args, update, b) for b in ((0, 1) if update.twin else (0,))]
    places = [diagnosed_place(args, update, f"{name}.{n}" if n else name, built) for n, built in enumerate(builds)]
    if update.twin:  # each build's proposal matches first at the update of the other
        for other, theirs in ((builds[1], places[0]), (builds[0], places[1])):
            first = signature_pattern(theirs.proposed).search(other.mapped)
            expect(first is not None and first.start() == other.room + update.at,
                   f"{theirs.proposed!r} matches first at {first.start() if first else None}, not at the "
                   f"update of the other build, {other.room + update.at:#x}")
    if update.adopted is None:
        return
    # With each build's proposal pasted into the site's declaration, the fix takes every place it
    # should in each build: the one it came from and the other.
    for n, built in enumerate(builds):
        for m, place in enumerate(places):
            out = run_update(args, update, f"updated.{name}.adopted{n}{m}", built,
                             {SIGNATURES[update.sig]: place.proposed})
            update.adopted(out, built)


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
    names += [f"case.{n}" for n in CASES] + [f"bad.{n}" for n in BAD] + [f"hard.{n}" for n in HARD]
    names += [f"same-as-game.{n}" for n in SAME_AS_GAME] + [f"updated.{n}" for n in UPDATES] + ["updated.texture-everywhere"]
    names += [f"install.{n}" for n in INSTALLS]
    return names + ["usage", "explicit-files", "either-order", "report-files", "report-refused", "report-guarded",
                    "advice", "zip"]


def arguments():
    """The options every runner of this folder takes, and the test."""
    parser = argparse.ArgumentParser()
    for option in ("build", "images", "checker", "override", "asi", "other-mod", "loader", "runtime", "game-dll", "nm",
                   "objdump", "version", "zip", "source"):
        parser.add_argument("--" + option)
    parser.add_argument("--wine", default="wine")
    parser.add_argument("test")
    return parser.parse_args()


def run(tests, kinds, named=None):
    """Runs the test that the command line names: "list" prints every test; "KIND.NAME" calls
    kinds[KIND](args, NAME); a plain name calls named[NAME](args)."""
    args = arguments()
    if args.test == "list":
        print(";".join(tests()))
        return
    kind, _, name = args.test.partition(".")
    try:
        if kind in kinds:
            kinds[kind](args, name)
        elif args.test in (named or {}):
            named[args.test](args)
        else:
            sys.exit(f"no test {args.test}")
    except Failed as failure:
        print(f"{args.test}: {failure}")
        sys.exit(1)
    print(f"{args.test}: ok")


def main():
    run(tests, {"scenario": test_scenario, "case": test_case, "bad": test_bad, "hard": test_hard,
                "same-as-game": test_same_as_game, "updated": test_updated, "install": test_install},
        {"usage": test_usage, "explicit-files": test_explicit_files, "either-order": test_either_order,
         "report-files": test_report_files, "report-refused": test_report_refused,
         "report-guarded": test_report_guarded, "advice": test_advice, "zip": test_zip})


if __name__ == "__main__":
    main()
