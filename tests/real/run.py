"""Runs the real program renamed to one game's name, with and without Vellorin.asi, and checks:
  1. each command's standard output, standard error (Vellorin's own log lines aside) and exit
     status are those of the run without the DLL;
  2. every byte written into the program's image lies at a site the log names, and each site the
     log names is, on a real disassembler's reading of the original file, the code its fix
     describes (a found site) or not (a refused one); a missed signature matches nowhere;
  3. each fix's outcome (found, refused, missed) is the one sites.OUTCOMES gives for the game.

  run.py --build DIR --asi Vellorin.asi --launcher RealLauncher.exe --dumper RealDump.dll
         --prng bcryptprimitives.dll --objdump OBJDUMP [--wine W] [--cache C] GAME

The program is started by RealLauncher, which loads the DLLs into it before its main thread runs,
as an ASI loader loads Vellorin.asi into a game. RealDump.dll, loaded in both runs, writes the
image's read-only sections when the process exits. WINEPREFIX comes from the environment.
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
here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
sys.path.insert(1, os.path.join(here, "..", "e2e"))  # the PE reader and the signature form
import pe  # noqa: E402
import program  # noqa: E402
from signatures import signature_pattern  # noqa: E402
from sites import GAMES, SITES, Detour, Patch, Search, outcomes  # noqa: E402

# Every fix on. Width and Height 0 take the desktop's size.
INI = """\
[Vellorin Parameters]
InjectionDelay = 0
[Custom Resolution]
Enabled = true
Width = 0
Height = 0
Windowed = true
Borderless = true
[Anisotropic Filtering]
Samples = 16
[Framebuffer Fix]
Enabled = true
[Skip Intro Logos]
Enabled = true
[Disable Background Input]
Enabled = true
[Disable Mouse Cursor]
Enabled = true
[Mouse Sensitivity]
Enabled = true
X Multiplier = 1.5
Y Multiplier = 0.5
[Texture Buffer]
SizeMB = 128
[Fix Aspect Ratio]
Enabled = true
[Fix HUD]
Enabled = true
[Fix FOV]
Enabled = true
"""

SAMPLE = "function f(x) {\n  console.log(x);\n  return x + 1;\n}\nconsole.log(f(2));\n"

# Deterministic commands; each starts the process afresh, so each runs the start routine once.
COMMANDS = [
    ("version", ["--version"]),
    ("help", ["--help"]),
    ("rewrite", ["run", "--pattern", "console.log($A)", "--rewrite", "print($A)", "--lang", "js",
                 "sample.js"]),
]

LOG = "Vellorin.log"
PREAMBLE = re.compile(r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \( *\d+\.\d{3}s\) \[.{16}\] +"
                      r"[\w.]+:\d+ +(?:INFO|ERR)\| (.*)$")
GAMES_PREFIX = r"(?:MG/MG2 \| MGS 2 \| MGS 3|MG/MG2 \| MGS 3|MGS 2 \| MGS 3|MGS 2|MGS 3|MG1/MG2)"
FIX_LINE = re.compile(rf"^({GAMES_PREFIX}: [^:]+): (.*)$")
NUMBERED = re.compile(r"^(#\d+)(?::\s*|\s+)(.*)$")  # "Texture Buffer Size: #3 (0x..) ..."
ADDRESS = re.compile(r"0x([0-9a-f]+)")
HOOK_LENGTH = re.compile(r"^Hook length is (\d+) bytes$")
REFUSED = re.compile(r"^Unexpected code at 0x([0-9a-f]+), not (?:patched|hooked)\.$")
HOOK_ADDRESS = re.compile(r"^Hook address is 0x([0-9a-f]+)$")
MISSED = re.compile(r"pattern scan failed\.$", re.IGNORECASE)
FAILED = re.compile(r"^Could not write at ")
JUMP = bytes.fromhex("FF 25 00 00 00 00")


def diff(expected, actual, a="without the DLL", b="with the DLL"):
    return "\n".join(difflib.unified_diff(expected, actual, a, b, lineterm="", n=2))


class Dump:
    """What RealDump.dll wrote at the process's exit."""

    def __init__(self, path):
        with open(path, "rb") as f:
            data = f.read()
        (self.base, self.asi, self.asi_size, self.slot, self.slot_value,
         self.memset) = struct.unpack_from("<6Q", data, 0)
        self.sections = {}  # rva -> (name, bytes)
        at = 48
        while at < len(data):
            name = data[at:at + 8].rstrip(b"\0").decode("latin-1")
            rva, size = struct.unpack_from("<II", data, at + 8)
            self.sections[rva] = (name, data[at + 16:at + 16 + size])
            at += 16 + size

    def overlay(self, mapped):
        image = bytearray(mapped)
        for rva, (_, content) in self.sections.items():
            image[rva:rva + len(content)] = content
        return image


class Disassembler:
    LINE = re.compile(r"^\s*([0-9a-f]+):\t((?:[0-9a-f]{2} )+)\s*(?:\t(.*))?$")

    def __init__(self, objdump, path):
        self.objdump = objdump
        self.path = path

    def instructions(self, address, span):
        """[(address, bytes, text)] decoded from address over at least span bytes."""
        out = subprocess.run([self.objdump, "-d", "-M", "intel", "--insn-width=16",
                              f"--start-address={address:#x}", f"--stop-address={address + span + 16:#x}",
                              self.path], capture_output=True, text=True, check=True).stdout
        found = []
        for line in out.splitlines():
            m = self.LINE.match(line)
            if m:
                found.append((int(m.group(1), 16), bytes.fromhex(m.group(2)), " ".join((m.group(3) or "").split())))
        return found


class Run:
    def __init__(self, args):
        self.args = args
        self.game = args.game
        self.folder = os.path.join(args.build, "runs", self.game.replace(" ", "_").removesuffix(".exe"))
        self.problems = []

    def fail(self, text):
        self.problems.append(text)

    # --- running ------------------------------------------------------------------------

    def prepare(self, exe):
        shutil.rmtree(self.folder, ignore_errors=True)
        os.makedirs(self.folder)
        shutil.copy(exe, os.path.join(self.folder, self.game))
        for source, name in ((self.args.launcher, "RealLauncher.exe"), (self.args.dumper, "RealDump.dll"),
                             (self.args.prng, "bcryptprimitives.dll"), (self.args.asi, "Vellorin.asi")):
            shutil.copy(source, os.path.join(self.folder, name))
        with open(os.path.join(self.folder, "Vellorin.ini"), "w") as f:
            f.write(INI)
        with open(os.path.join(self.folder, "sample.js"), "w") as f:
            f.write(SAMPLE)

    def start(self, arguments, dlls, dump):
        env = dict(os.environ, WINEDEBUG="-all", REAL_DUMP=f"Z:{os.path.abspath(dump)}".replace("/", "\\"))
        for variable in ("DISPLAY", "WAYLAND_DISPLAY"):  # the desktop is then 1024 x 768
            env.pop(variable, None)
        if "WINEPREFIX" not in env:
            sys.exit("WINEPREFIX is not set")
        for stale in (dump, os.path.join(self.folder, LOG)):
            if os.path.exists(stale):
                os.remove(stale)
        loads = [a for dll in dlls for a in ("--load", dll)]
        return subprocess.run([self.args.wine, "RealLauncher.exe", *loads, "--", self.game, *arguments],
                              cwd=self.folder, env=env, capture_output=True, timeout=180,
                              stdin=subprocess.DEVNULL)

    # --- 1: the program behaves as without the DLL --------------------------------------

    def compare_outputs(self, name, plain, fixed, log_lines):
        # Under Wine a process that faults may still end with status 0: Wine's own line counts.
        for run, which in ((plain, "without"), (fixed, "with")):
            if b"wine: Unhandled" in run.stderr:
                self.fail(f"{name}: the program faulted {which} the DLL")
        if plain.returncode != fixed.returncode:
            self.fail(f"{name}: exit status {fixed.returncode} with the DLL, {plain.returncode} without")
        if plain.returncode == 200:
            self.fail(f"{name}: the launcher failed: {plain.stderr.decode('latin-1').strip()}")
        if plain.stdout != fixed.stdout:
            self.fail(f"{name}: standard output differs:\n" +
                      diff(plain.stdout.decode("latin-1").splitlines(), fixed.stdout.decode("latin-1").splitlines()))
        # Vellorin logs to standard error as well; its lines are the log file's, the rest is the program's.
        ours, theirs = [], []
        for line in fixed.stderr.decode("latin-1").splitlines():
            (ours if PREAMBLE.match(line) else theirs).append(line)
        plain_err = plain.stderr.decode("latin-1").splitlines()
        if theirs != plain_err:
            self.fail(f"{name}: standard error differs (Vellorin's lines aside):\n" + diff(plain_err, theirs))
        # The two sinks format each line apart, so their uptimes may differ by a millisecond.
        ours = [PREAMBLE.match(line).group(1) for line in ours]
        if ours != log_lines:
            self.fail(f"{name}: Vellorin's lines on standard error are not those of {LOG}:\n"
                      + diff(log_lines, ours, LOG, "standard error"))
        if not ours:
            self.fail(f"{name}: nothing of Vellorin on standard error")

    def read_log(self, name):
        path = os.path.join(self.folder, LOG)
        if not os.path.isfile(path):
            self.fail(f"{name}: no {LOG}: the program never called memset through its slot, or the DLL "
                      "was not loaded")
            return []
        with open(path, "rb") as f:
            lines = f.read().decode("latin-1").splitlines()
        shutil.copy(path, os.path.join(self.folder, f"{name}.log"))
        messages = []
        for line in lines:
            m = PREAMBLE.match(line)
            if not m:
                self.fail(f"{name}: log line without preamble: {line!r}")
            messages.append(m.group(1) if m else line)
        return messages

    def check_dumps(self, name, plain, fixed):
        if plain.asi != 0:
            self.fail(f"{name}: Vellorin.asi is loaded in the run without it")
        if fixed.asi == 0:
            self.fail(f"{name}: Vellorin.asi is not loaded in the run with it")
        if plain.base != fixed.base:
            self.fail(f"{name}: the image lies at {fixed.base:#x} with the DLL, {plain.base:#x} without")
        for run, dump in (("without", plain), ("with", fixed)):
            if dump.slot == 0 or dump.memset == 0 or dump.slot_value != dump.memset:
                self.fail(f"{name}: {run} the DLL the memset slot at {dump.slot:#x} holds {dump.slot_value:#x} "
                          f"at exit, not VCRUNTIME140.dll's memset {dump.memset:#x}")
        if sorted(plain.sections) != sorted(fixed.sections):
            self.fail(f"{name}: the dumps hold different sections")

    # --- 2 and 3: the sites -------------------------------------------------------------

    @staticmethod
    def labels(messages):
        """{label: [events]} of the fix lines, in log order."""
        found = {}
        for message in messages:
            m = FIX_LINE.match(message)
            if not m:
                continue
            label, event = m.groups()
            n = NUMBERED.match(event)
            if n:
                label, event = f"{label}: {n.group(1)}", n.group(2)
            found.setdefault(label, []).append(event)
        return found

    @staticmethod
    def outcome(events):
        if any(MISSED.search(e) for e in events):
            return "missed"
        if any(REFUSED.match(e) for e in events):
            return "refused"
        if any(FAILED.match(e) for e in events):
            return "not written"
        return "found"

    def check_outcomes(self, labels):
        expected = outcomes()[self.game]
        actual = {label: self.outcome(events) for label, events in labels.items()}
        for label in sorted(set(expected) | set(actual)):
            want, got = expected.get(label, "-"), actual.get(label, "-")
            if want != got:
                said = "; ".join(labels.get(label, [])) or "nothing"
                self.fail(f"{label}: {got}, the table says {want} (the log said: {said})")
        return actual

    def changed_runs(self, plain, fixed):
        """[(va, length)] of each run of bytes that differs between the runs' read-only sections."""
        runs = []
        for rva, (_, before) in plain.sections.items():
            after = fixed.sections.get(rva, (None, before))[1]
            i = 0
            while i < len(before):
                if before[i] == after[i]:
                    i += 1
                    continue
                j = i
                while j < len(before) and before[j] != after[j]:
                    j += 1
                runs.append((plain.base + rva + i, j - i))
                i = j
        return runs

    def check_sites(self, name, labels, actual, plain, fixed, original, disassembler):
        base = plain.base
        claimed = []  # (va, length) of the writes of found sites
        located = []  # (label, site, match) of found and refused sites
        mapped = original.mapped()
        before, after = plain.overlay(mapped), fixed.overlay(mapped)
        delta = base - original.image_base  # objdump reads the file at its preferred base

        def at(image, va, n):
            return bytes(image[va - base:va - base + n])

        def matches_at(signature, va):
            return signature_pattern(signature).match(before, va - base) is not None

        def nowhere(signature):
            m = signature_pattern(signature).search(after)
            return None if m is None else base + m.start()

        def decode(va, span):
            return [(a + delta, b, t) for a, b, t in disassembler.instructions(va - delta, span)]

        for label, outcome in actual.items():
            site = SITES.get(label)
            if site is None:
                self.fail(f"{name}: {label}: no site in sites.SITES to check it against")
                continue
            events = labels[label]
            signatures = site.signatures if isinstance(site, Search) else [site.signature]
            if outcome == "missed":
                if all(nowhere(signature) is not None for signature in signatures):
                    self.fail(f"{name}: {label}: logged as missed, but its signature matches at "
                              f"{', '.join(f'{nowhere(x):#x}' for x in signatures)}")
                continue
            if isinstance(site, Search):
                self.fail(f"{name}: {label}: {outcome}, but sites.SITES describes no site for it")
                continue
            # The address the lines name: a detour's hook, a patch's address, or the refused one.
            wanted = HOOK_ADDRESS if isinstance(site, Detour) else ADDRESS
            addresses = [int(m.group(1), 16) for e in events for m in [wanted.search(e) or REFUSED.match(e)] if m]
            offset = site.address if isinstance(site, Patch) else site.hook
            if addresses:
                match = addresses[0] - offset
            else:
                m = signature_pattern(site.signature).search(before)
                match = base + m.start() if m else None
            if match is None or not matches_at(site.signature, match):
                self.fail(f"{name}: {label}: its signature does not match at {match or 0:#x}")
                continue
            located.append((label, site, match))
            if isinstance(site, Patch):
                claimed += self.check_patch(name, label, outcome, site, match, decode, at, before, after)
            else:
                claimed += self.check_detour(name, label, outcome, site, match, events, fixed, decode, at,
                                             before, after)

        # The search returns the lowest match: one below a site is only passed over when a fix
        # wrote into it before (as the framebuffer and texture passes do to the places before).
        for label, site, match in located:
            pattern = signature_pattern(site.signature)
            width = len(site.signature.split())
            m = pattern.search(before, 0, match - base + width - 1)
            while m is not None and base + m.start() < match:
                earlier = base + m.start()
                if not any(c < earlier + width and earlier < c + n for c, n in claimed):
                    self.fail(f"{name}: {label}: at {match:#x}, but its signature matches lower, at {earlier:#x}")
                    break
                m = pattern.search(before, m.start() + 1, match - base + width - 1)

        for va, length in self.changed_runs(plain, fixed):
            if not any(c <= va and va + length <= c + n for c, n in claimed):
                code = "; ".join(t for _, _, t in decode(va, length)[:3])
                self.fail(f"{name}: {length} bytes written at {va:#x}, where no found site lies "
                          f"({at(before, va, length).hex(' ')} -> {at(after, va, length).hex(' ')}; the code "
                          f"there was: {code})")

    def check_patch(self, name, label, outcome, site, match, decode, at, before, after):
        code = decode(match, sum(c.length or 15 for c in site.code))
        laid_out = len(code) >= len(site.code) and all(
            c.length in (None, len(b)) and (c.text is None or re.search(c.text, t))
            for (_, b, t), c in zip(code, site.code))
        shown = "; ".join(f"{t} ({len(b)})" for _, b, t in code[:len(site.code)])
        if outcome == "refused":
            if laid_out:
                self.fail(f"{name}: {label}: refused at {match:#x}, but the code there is as the fix "
                          f"describes it: {shown}")
            return []
        if not laid_out:
            self.fail(f"{name}: {label}: wrote at {match:#x}, where the code is {shown}, not "
                      f"{[c.length for c in site.code]}")
        writes = []
        for offset, new in site.writes:
            new = bytes.fromhex(new)
            got = at(after, match + offset, len(new))
            if got != new:
                self.fail(f"{name}: {label}: {match + offset:#x} holds {got.hex(' ')}, not {new.hex(' ')}")
            writes.append((match + offset, len(new)))
        return writes

    @staticmethod
    def covers(covered, code, length):
        """Whether the decoded instructions, up to length bytes, are those that covered states."""
        tokens = covered.split()
        total = 0
        for _, instruction, _ in code:
            if total == length:
                break
            if not tokens:
                return False
            if tokens[0].startswith("<"):
                if tokens[0] != "<?>" and int(tokens[0][1:-1]) != len(instruction):
                    return False
                tokens = tokens[1:]
            else:
                part, tokens = tokens[:len(instruction)], tokens[len(instruction):]
                if len(part) < len(instruction) or any(t.startswith("<") for t in part):
                    return False
                if not signature_pattern(" ".join(part)).fullmatch(instruction):
                    return False
            total += len(instruction)
        return total == length and not tokens

    def check_detour(self, name, label, outcome, site, match, events, fixed, decode, at, before, after):
        hook = match + site.hook
        if outcome == "refused":
            code = decode(hook, 64)
            ends = {a + len(b) - hook for a, b, _ in code}
            if any(self.covers(site.covered, code, n) for n in sorted(ends) if n >= 14):
                self.fail(f"{name}: {label}: refused at {hook:#x}, but it holds the covered code {site.covered}")
            return []
        lengths = [int(m.group(1)) for e in events for m in [HOOK_LENGTH.match(e)] if m]
        if len(lengths) != 1:
            self.fail(f"{name}: {label}: the log gives no single hook length: {events}")
            return []
        length = lengths[0]
        code = decode(hook, length)
        ends = [a + len(b) - hook for a, b, _ in code]
        if length < 14 or length not in ends:
            self.fail(f"{name}: {label}: a {length}-byte hook at {hook:#x} does not end on an instruction "
                      f"({[len(b) for _, b, _ in code]})")
        elif not self.covers(site.covered, code, length):
            self.fail(f"{name}: {label}: the {length} bytes at {hook:#x} are "
                      f"{'; '.join(t for a, _, t in code if a < hook + length)}, not the covered code {site.covered}")
        written = at(after, hook, length)
        target = struct.unpack_from("<Q", written, 6)[0] if len(written) >= 14 else 0
        if (written[:6] != JUMP or not fixed.asi <= target < fixed.asi + fixed.asi_size
                or written[14:] != b"\x90" * (length - 14)):
            self.fail(f"{name}: {label}: {hook:#x} holds {written.hex(' ')}, not a jump into Vellorin.asi")
        return [(hook, length)]

    # --- the whole run ------------------------------------------------------------------

    def execute(self):
        exe = program.cached_path(self.args.cache)
        if not program.verified(exe):
            sys.exit(f"the real program is not in {self.args.cache}: run program.py fetch (the real.fetch test)")
        self.prepare(exe)
        original = pe.Image.load(exe)
        disassembler = Disassembler(self.args.objdump, exe)
        first_messages = None
        for name, arguments in COMMANDS:
            plain_dump = os.path.join(self.folder, f"{name}.plain.dump")
            fixed_dump = os.path.join(self.folder, f"{name}.fixed.dump")
            plain = self.start(arguments, ["RealDump.dll"], plain_dump)
            if os.path.exists(os.path.join(self.folder, LOG)):
                self.fail(f"{name}: the run without the DLL wrote {LOG}")
            fixed = self.start(arguments, ["RealDump.dll", "Vellorin.asi"], fixed_dump)
            messages = self.read_log(name)
            self.compare_outputs(name, plain, fixed, messages)
            if first_messages is None:
                first_messages = messages
            elif messages != first_messages:
                self.fail(f"{name}: the log differs from that of {COMMANDS[0][0]}:\n"
                          + diff(first_messages, messages, COMMANDS[0][0], name))
            if not (os.path.exists(plain_dump) and os.path.exists(fixed_dump)):
                self.fail(f"{name}: RealDump.dll wrote no dump at the exit of a run")
                continue
            plain_image, fixed_image = Dump(plain_dump), Dump(fixed_dump)
            self.check_dumps(name, plain_image, fixed_image)
            labels = self.labels(messages)
            actual = self.check_outcomes(labels) if name == COMMANDS[0][0] else {
                label: self.outcome(events) for label, events in labels.items()}
            self.check_sites(name, labels, actual, plain_image, fixed_image, original, disassembler)
            os.remove(plain_dump)
            os.remove(fixed_dump)
            print(f"{self.game} {name}: exit {fixed.returncode}, {len(fixed.stdout)} bytes out, "
                  f"{len(self.changed_runs(plain_image, fixed_image))} runs of bytes written")
            if name == COMMANDS[0][0]:
                for label, outcome in actual.items():
                    print(f"  {label}: {outcome}")
        return self.problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--asi", required=True)
    parser.add_argument("--launcher", required=True)
    parser.add_argument("--dumper", required=True)
    parser.add_argument("--prng", required=True)
    parser.add_argument("--objdump", default="x86_64-w64-mingw32-objdump")
    parser.add_argument("--wine", default="wine")
    parser.add_argument("--cache", default=program.default_cache())
    parser.add_argument("game", choices=GAMES)
    args = parser.parse_args()
    problems = Run(args).execute()
    for p in problems:
        print(f"{args.game}: {p}")
    if problems:
        sys.exit(1)
    print(f"{args.game}: ok")


if __name__ == "__main__":
    main()
