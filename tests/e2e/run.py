"""Runs one end-to-end scenario under Wine and compares what came out with what it must be.

  run.py --build DIR --asi Vellorin.asi --checker E2ECheck.dll --other-mod E2EOtherMod.dll
         --site-mod E2ESiteMod.dll
         [--wine W] [--nm NM] SCENARIO

DIR is the rig's build folder: images in DIR/images, the scenario's folder made afresh in
DIR/runs/SCENARIO. WINEPREFIX comes from the environment.
"""

import argparse
import difflib
import os
import re
import shutil
import struct
import subprocess
import sys

sys.dont_write_bytecode = True  # keep the source folder clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import copies  # noqa: E402
import pe  # noqa: E402
from images import GAME_RESULTS, IMAGES, signature_regex  # noqa: E402
from expect import Detour  # noqa: E402
from scenarios import SCENARIOS  # noqa: E402

LOG = "Vellorin.log"
REPORT = "E2ECheck.txt"
FAULT = "wine: Unhandled"  # how Wine begins its line for a fault that no handler took
# 2026-12-23 14:02:11.348 (   0.004s) [Main            ]      dllmain.cpp:58     INFO| text
PREAMBLE = re.compile(r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \( *\d+\.\d{3}s\) \[(.{16})\] +"
                      r"[\w.]+:\d+ +(INFO|ERR)\| (.*)$")
ERROR_LINES = {"Failed to load config file."}
CRASH_EXIT = 85  # game.asm: a crash in the game's own code ends the process with this code


class Run:
    def __init__(self, args, name):
        self.args = args
        self.name = name
        self.scenario = SCENARIOS[name]
        self.image_path = os.path.join(args.build, "images", self.scenario.image + ".exe")
        if self.scenario.edit is not None:  # the built image, changed as the scenario says
            edited = os.path.join(args.build, "edited", name + ".exe")
            os.makedirs(os.path.dirname(edited), exist_ok=True)
            with open(self.image_path, "rb") as f, open(edited, "wb") as out:
                out.write(self.scenario.edit(f.read()))
            self.image_path = edited
        self.image = pe.Image.load(self.image_path)
        self.symbols = pe.symbols(args.nm, self.image_path)
        self.folder = os.path.join(args.build, "runs", name)
        self.problems = []

    def fail(self, text):
        self.problems.append(text)

    # --- running ------------------------------------------------------------------------

    def prepare(self):
        shutil.rmtree(self.folder, ignore_errors=True)
        os.makedirs(self.folder)
        shutil.copy(self.image_path, os.path.join(self.folder, self.scenario.exe))
        shutil.copy(self.args.asi, os.path.join(self.folder, "Vellorin.asi"))
        shutil.copy(self.args.checker, os.path.join(self.folder, "E2ECheck.dll"))
        for path, kind in self.scenario.files.items():
            target = os.path.join(self.folder, *path.split("/"))
            os.makedirs(os.path.dirname(target), exist_ok=True)
            with open(target, "wb") as f:
                f.write(copies.contents(kind, self.args.asi, self.args.other_mod, self.args.site_mod))
        if self.scenario.other_site is not None:
            form, place, covered = self.scenario.other_site
            with open(os.path.join(self.folder, "OtherModSite.txt"), "w") as f:
                f.write(f"{form} {self.resolve(place):x} {covered}\n")
        if self.scenario.log_folder:
            os.mkdir(os.path.join(self.folder, LOG))

    def write_ini(self, ini):
        path = os.path.join(self.folder, "Vellorin.ini")
        if ini is None:
            if os.path.exists(path):
                os.remove(path)
            return
        with open(path, "wb") as f:
            f.write(ini.encode() if isinstance(ini, str) else ini)

    def start_game(self):
        env = dict(os.environ, WINEDEBUG="-all")
        # A crash must end the process, not wait for a debugger that has no display.
        env["WINEDLLOVERRIDES"] = ";".join(filter(None, [env.get("WINEDLLOVERRIDES"), "winedbg.exe=d"]))
        for variable in ("DISPLAY", "WAYLAND_DISPLAY"):  # the desktop is then 1024 x 768
            env.pop(variable, None)
        if "WINEPREFIX" not in env:
            sys.exit("WINEPREFIX is not set")
        report = os.path.join(self.folder, REPORT)
        if os.path.exists(report):
            os.remove(report)
        try:
            for attempt in (1, 2):
                result = subprocess.run([self.args.wine, self.scenario.exe], cwd=self.folder, env=env,
                                        capture_output=True, timeout=120)
                # Under heavy load Wine now and then ends a process with status 1 before any of
                # its code ran: no log, no report, nothing on either stream. Once is Wine's; the
                # same twice is the test's to report.
                ran = os.path.exists(report) or os.path.exists(os.path.join(self.folder, LOG))
                if attempt == 2 or result.returncode != 1 or ran or result.stdout or result.stderr:
                    return result
                print(f"{self.scenario.exe}: Wine ended the process with status 1 before it ran; once more")
        except subprocess.TimeoutExpired as e:
            self.fail("the game did not end within 120 s")
            return subprocess.CompletedProcess(e.cmd, -1, e.stdout or b"", e.stderr or b"")

    # --- comparing ----------------------------------------------------------------------

    def resolve(self, place):
        """"label+offset" -> address in the game image."""
        label, _, offset = place.partition("+")
        return self.symbols[label] + (int(offset, 0) if offset else 0)

    def windows_path(self, *parts):
        return "Z:" + os.path.abspath(os.path.join(self.folder, *parts)).replace("/", "\\")

    def expand(self, line):
        """{path}: the game's full path as Windows reports it; {folder}: its folder's; {label+n}:
        an address in the game image; {end+n}, {end-n}: one from the image's end."""
        def value(m):
            if m.group(1) in ("path", "folder"):
                return self.windows_path(*([self.scenario.exe] if m.group(1) == "path" else []))
            if re.fullmatch(r"end([+-]\d+)?", m.group(1)):
                return f"0x{self.image.image_base + self.image.size_of_image + int(m.group(1)[3:] or 0):x}"
            return f"0x{self.resolve(m.group(1)):x}"
        return re.sub(r"\{([\w+-]+)\}", value, line)

    def check_log(self, stderr):
        path = os.path.join(self.folder, LOG)
        if self.scenario.log_folder:
            if not os.path.isdir(path):
                self.fail(f"{LOG} is no longer a folder")
            if "Failed to open 'Vellorin.log'" not in stderr:
                self.fail("standard error does not say \"Failed to open 'Vellorin.log'\"")
            return
        if self.scenario.lines is None:
            if os.path.exists(path):
                self.fail(f"{LOG} was created")
            return
        if not os.path.isfile(path):
            self.fail(f"no {LOG}")
            return
        with open(path, "rb") as f:
            data = f.read()
        if data and not data.endswith(b"\n"):
            self.fail(f"the last line of {LOG} is cut off: {data.splitlines()[-1]!r}")
        raw = data.decode("latin-1").splitlines()

        messages = []
        for i, line in enumerate(raw):
            m = PREAMBLE.match(line)
            if not m:
                self.fail(f"log line {i + 1} has no preamble: {line!r}")
                messages.append(line.partition("| ")[2])
                continue
            thread, level, message = m.groups()
            messages.append(message)
            # The start thread is named after the first line, which shows its numeric id.
            if i == 0 and not thread.strip().isdigit():
                self.fail(f"log line 1 shows thread {thread.strip()!r}, not a numeric id")
            if i > 0 and thread != "Main".ljust(16):
                self.fail(f"log line {i + 1} shows thread {thread.strip()!r}, not 'Main'")
            if level != ("ERR" if message in ERROR_LINES else "INFO"):
                self.fail(f"log line {i + 1} has level {level}: {message}")

        expected = [self.expand(line) for line in self.scenario.lines]
        if messages != expected:
            self.fail("log messages differ (- expected, + written):\n" + diff(expected, messages))

    def read_report(self):
        path = os.path.join(self.folder, REPORT)
        if not os.path.exists(path):
            self.fail("the checker wrote no report")
            return None
        with open(path) as f:
            entries = [line.rstrip("\n").split(" ") for line in f]
        for e in entries:
            if e[0] == "fail":
                self.fail("checker: " + " ".join(e[1:]))
        if ["done"] not in entries:
            self.fail("the checker did not finish (the game crashed in a patched place?)")
        return entries

    def patch_bytes(self, place, patch, detours):
        """What the scenario writes at place; a detour's jump reaches the code its cave must hold."""
        if not isinstance(patch, Detour):
            return bytes.fromhex(patch)
        rva = self.resolve(place) - self.image.image_base
        if rva not in detours:
            self.fail(f"no jump into Vellorin.asi at {place}")
            return None
        target, code = detours.pop(rva)
        if not signature_regex(patch.code).match(code):
            self.fail(f"the jump at {place} reaches {code.hex(' ')}, not {patch.cave}: {patch.code}")
        return bytes.fromhex("FF 25 00 00 00 00") + struct.pack("<Q", target) + b"\x90" * (patch.length - 14)

    def check_sections(self, entries):
        """The read-only sections hold the file's bytes but for the scenario's patches."""
        detours = {int(e[1], 16): (int(e[2], 16), bytes.fromhex(e[3])) for e in entries if e[0] == "detour"}
        expected = self.image.mapped()
        for fix in self.scenario.fixes:
            for place, patch in fix.patches:
                data = self.patch_bytes(place, patch, detours)
                if data is not None:
                    rva = self.resolve(place) - self.image.image_base
                    expected[rva:rva + len(data)] = data
        for rva in detours:
            self.fail(f"a jump into Vellorin.asi at {pe.describe(self.image.image_base + rva, self.symbols)}")
        self.other_site_bytes(entries, expected)

        dumped = {e[1]: bytes.fromhex(e[3]) for e in entries if e[0] == "section"}
        wanted = [s for s in self.image.sections if not s.writable and s.readable]
        if sorted(dumped) != sorted(s.name for s in wanted):
            self.fail(f"the checker dumped sections {sorted(dumped)}")
        for s in wanted:
            actual = dumped.get(s.name, b"")
            want = bytes(expected[s.rva:s.rva + s.virtual_size])
            if actual != want:
                self.fail(f"section {s.name} differs:\n" + self.byte_diff(s.rva, want, actual))

    def other_site_bytes(self, entries, expected):
        """The mod that hooks a game place wrote its jump at the scenario's place, in the form it
        names; those bytes are the mod's and must be there at the end."""
        written = [e for e in entries if e[0] == "sitemod"]
        if self.scenario.other_site is None:
            if written:
                self.fail("the mod that hooks a game place is loaded")
            return
        form, place, covered = self.scenario.other_site
        if len(written) != 1:
            self.fail(f"the mod that hooks {place} reported {len(written)} writes, not 1")
            return
        address, data = int(written[0][1], 16), bytes.fromhex(written[0][2])
        if address != self.resolve(place) or len(data) != covered:
            self.fail(f"the other mod wrote {len(data)} bytes at {address:#x}, not {covered} at {place}")
            return
        first = {"e9": b"\xe9", "ff25": b"\xff\x25\0\0\0\0", "ff25-away": b"\xff\x25", "mov-rax": b"\x48\xb8",
                 "push-ret": b"\x68", "push-ret-64": b"\x68"}[form]
        if not data.startswith(first):
            self.fail(f"the other mod's {form} jump at {place} is {data.hex(' ')}")
        rva = address - self.image.image_base
        expected[rva:rva + len(data)] = data

    def byte_diff(self, rva, want, actual):
        """Each run of differing bytes, at its label+offset."""
        n = max(len(want), len(actual))
        differs = [i >= len(want) or i >= len(actual) or want[i] != actual[i] for i in range(n)]
        out = []
        i = 0
        while i < n:
            if not differs[i]:
                i += 1
                continue
            j = i
            while j < n and differs[j]:
                j += 1
            where = pe.describe(self.image.image_base + rva + i, self.symbols)
            out.append(f"  at {where}: expected {want[i:j].hex(' ')}, found {actual[i:j].hex(' ')}")
            i = j
        return "\n".join(out)

    def check_results(self, entries):
        """Each place leaves what the game's code leaves, but for what the fixes change."""
        expected = {}
        for routine in IMAGES[self.scenario.image].routines:
            expected[routine] = dict(GAME_RESULTS[routine])
        for fix in self.scenario.fixes:
            for routine, changed in fix.results.items():
                expected[routine].update(changed)
        ran = {e[1]: [int(v, 16) for v in e[2:]] for e in entries if e[0] == "run"}
        if sorted(ran) != sorted(expected):
            self.fail(f"the checker ran {sorted(ran)}, not {sorted(expected)}")
        for routine, fields in expected.items():
            if routine not in ran:
                continue
            actual = dict(zip(fields, ran[routine]))
            for name, value in fields.items():
                if actual.get(name) != value:
                    self.fail(f"{routine}: {name} is {actual.get(name, 0):#x}, expected {value:#x}")

    def patched_value(self, place):
        """The 32-bit value at place once the start is done: the scenario's patch, else the file's."""
        for fix in self.scenario.fixes:
            for at, patch in fix.patches:
                if at == place and not isinstance(patch, Detour):
                    return int.from_bytes(bytes.fromhex(patch)[:4], "little")
        rva = self.resolve(place) - self.image.image_base
        return struct.unpack_from("<I", self.image.mapped(), rva)[0]

    def check_copies(self, entries):
        """The copies of Vellorin that the process holds at the end are the scenario's: a test of
        copies that stand aside has them loaded."""
        folder = self.windows_path() + "\\"
        loaded = [" ".join(e[2:]) for e in entries if e[0] == "copy"]
        relative = [p[len(folder):] if p.lower().startswith(folder.lower()) else p for p in loaded]
        if relative != self.scenario.copies:
            self.fail(f"the copies of Vellorin loaded are {relative}, not {self.scenario.copies}")

    def check_other_mod(self, entries, asi):
        """The other mod's hook counted every memset call of the game, and called on what the
        slot held when it took it: the real memset before Vellorin's attach, Vellorin's start
        after it."""
        mods = [e for e in entries if e[0] == "othermod"]
        if self.scenario.other_mod is None:
            if mods:
                self.fail("the other mod is loaded")
            return None
        if len(mods) != 1:
            self.fail(f"{len(mods)} other mods loaded, not 1")
            return None
        hook, saved, counted = int(mods[0][1], 16), int(mods[0][2], 16), int(mods[0][3])
        calls = sum(1 for e in entries if e[0] == "call")
        print(f"{self.name}: the other mod's hook counted {counted} of the game's {calls} memset calls")
        if counted != calls:
            self.fail(f"the other mod's hook counted {counted} calls, the game made {calls}")
        real = next((int(e[1], 16) for e in entries if e[0] == "memset"), None)
        base, size = asi
        if self.scenario.other_mod == "before" and saved != real:
            self.fail(f"the other mod took the slot from {saved:#x}, not from the real memset")
        if self.scenario.other_mod == "after" and not base <= saved < base + size:
            self.fail(f"the other mod took the slot from {saved:#x}, not from Vellorin.asi")
        return hook

    def check_calls(self, entries, asi, hook=None):
        """The first call went through the slot redirected into Vellorin.asi, later ones to the
        real memset (or, with the other mod loaded, through its hook, as the scenario says). A
        call into Vellorin.asi returns only once the start has patched the game."""
        base, size = asi
        calls = [(int(e[2], 16), int(e[3], 16)) for e in entries if e[0] == "call"]
        if "intro" in self.symbols:
            want = self.patched_value("intro+8")
            for e in entries:
                if e[0] == "call" and base <= int(e[2], 16) < base + size and int(e[4], 16) != want:
                    self.fail(f"memset call {e[1]} returned from Vellorin.asi while the intro state "
                              f"immediate was {int(e[4], 16):#x}, not {want:#x}")

        def goes_to(before, now):
            if base <= before < base + size:
                return "Vellorin.asi"
            if hook is not None and before == hook:
                return "other mod"
            return "real memset" if before == now else f"{before:#x}"
        seen = [goes_to(before, now) for before, now in calls]
        armed = self.scenario.lines is not None or self.scenario.log_folder
        if "THREADS" in IMAGES[self.scenario.image].defines:
            # Which threads meet the redirected slot depends on timing; at least the starting one does.
            through = seen.count("Vellorin.asi")
            print(f"{self.name}: {through} of {len(seen)} threads called through the redirected slot")
            if through == 0 or any(s not in ("Vellorin.asi", "real memset") for s in seen):
                self.fail(f"the threads' calls went to {seen}")
        else:
            want = self.scenario.calls_to or \
                ["Vellorin.asi" if armed else "real memset"] + ["real memset"] * (len(seen) - 1)
            if seen != want:
                self.fail(f"the memset calls went to {seen}, not {want}")

    def check_busy(self, entries):
        """The game thread that ran on a patched page all through the start survived it, and saw
        the new bytes afterwards."""
        busy = [e for e in entries if e[0] == "busy"]
        if not busy:
            return
        before, after = int(busy[0][1]), int(busy[0][2])
        seen, exit_code = int(busy[0][3], 16), int(busy[0][4], 16)
        print(f"{self.name}: the busy thread ran {after - before} rounds during the first memset")
        page = self.symbols["BusyLoop"] >> 12
        patched = {self.resolve(place) >> 12 for fix in self.scenario.fixes for place, _ in fix.patches}
        if page not in patched:
            self.fail("the busy thread's loop lies on no page that the start patches")
        if after <= before:
            self.fail(f"the busy thread made no progress during the start ({before} rounds, then {after})")
        want = self.patched_value("intro+8")
        if seen != want:
            self.fail(f"the busy thread saw the intro state immediate {seen:#x}, not {want:#x}")
        if exit_code != 0:
            self.fail(f"the busy thread ended with {exit_code:#x}")

    def first_memset_ms(self, entries):
        timing = next((e for e in entries if e[0] == "first-memset"), None)
        if timing is None or int(timing[2]) == 0:
            self.fail("the game did not time its first memset")
            return None
        return int(timing[1]) * 1000 / int(timing[2])

    def timed_run(self, ini):
        """The first memset's duration in a run with ini, in ms (None: not measured)."""
        self.write_ini(ini)
        run = self.start_game()
        if run.returncode != 0:
            self.fail(f"a timed run exited with {run.returncode}")
        entries = self.read_report()
        return self.first_memset_ms(entries) if entries is not None else None

    def delay_runs(self):
        """The durations of runs without the delay and of earlier runs with it, alternating; the
        scenario's own run adds the last one with it. The rest of the start varies from run to
        run by a few ms, the same either way: comparing the slowest of five with the fastest of
        five keeps that from hiding the delay, which only a missing wait can."""
        without, delayed = [], []
        for i in range(9):
            ms = self.timed_run(self.scenario.ini if i % 2 else self.scenario.delay_baseline)
            if ms is not None:
                (delayed if i % 2 else without).append(ms)
        return without, delayed

    def check_delay(self, without, delayed, last):
        if last is not None:
            delayed.append(last)
        if not without or not delayed:
            return
        shown = lambda values: ", ".join(f"{v:.1f}" for v in values)  # noqa: E731
        print(f"{self.name}: first memset took {shown(delayed)} ms with the delay, "
              f"{shown(without)} ms without")
        longer = max(delayed) - min(without)
        if longer < self.scenario.delay_ms:
            self.fail(f"the first memset took at most {longer:.1f} ms longer with the delay, "
                      f"not {self.scenario.delay_ms} ms or more")

    def execute(self):
        self.prepare()
        for ini in self.scenario.earlier_inis:
            self.write_ini(ini)
            earlier = self.start_game()
            if earlier.returncode != 0:
                self.fail(f"an earlier run in the folder exited with {earlier.returncode}")
        timed = self.delay_runs() if self.scenario.delay_baseline is not None else None
        self.write_ini(self.scenario.ini)
        result = self.start_game()
        stderr = result.stderr.decode("latin-1")
        self.check_log(stderr)
        # Under Wine a process that faults may still end with status 0: Wine's own line counts.
        if FAULT in stderr and not self.scenario.crashes:
            self.fail("the game faulted: " + next(l for l in stderr.splitlines() if FAULT in l))
        if self.scenario.crashes:
            if result.returncode != CRASH_EXIT:
                self.fail(f"the game exited with {result.returncode}, not with its crash ({CRASH_EXIT})")
            return self.problems
        entries = self.read_report()
        if entries is not None:
            asi = next(((int(e[1], 16), int(e[2], 16)) for e in entries if e[0] == "asi"), (0, 0))
            if asi[0] == 0:
                self.fail("Vellorin.asi was not loaded")
            self.check_copies(entries)
            self.check_calls(entries, asi, self.check_other_mod(entries, asi))
            self.check_sections(entries)
            self.check_results(entries)
            self.check_busy(entries)
            if timed is not None:
                self.check_delay(*timed, self.first_memset_ms(entries))
        if result.returncode != 0:
            self.fail(f"the game exited with {result.returncode}" +
                      (" (the checker was not loaded)" if result.returncode == 99 else "") +
                      (" (it crashed in its own code)" if result.returncode == CRASH_EXIT else ""))
            wine_lines = [l for l in stderr.splitlines() if "| " not in l][-3:]
            if wine_lines:
                self.fail("standard error ends with:\n  " + "\n  ".join(wine_lines))
        return self.problems


def diff(expected, actual):
    return "\n".join(difflib.unified_diff(expected, actual, "expected", "written", lineterm="", n=2))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--asi", required=True)
    parser.add_argument("--checker", required=True)
    parser.add_argument("--other-mod", required=True)
    parser.add_argument("--site-mod", required=True)
    parser.add_argument("--wine", default="wine")
    parser.add_argument("--nm", default="x86_64-w64-mingw32-nm")
    parser.add_argument("scenario", choices=sorted(SCENARIOS))
    args = parser.parse_args()
    problems = Run(args, args.scenario).execute()
    for p in problems:
        print(f"{args.scenario}: {p}")
    if problems:
        sys.exit(1)
    print(f"{args.scenario}: ok")


if __name__ == "__main__":
    main()
