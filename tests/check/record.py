"""Records what the fix and the checker put out, so that a change meant to keep behaviour can be
shown to keep it: record before, record after, diff the two folders.

  record.py BUILD OUT

BUILD is the Windows build folder after its tests ran (they leave every end-to-end scenario's
folder and every checker test's game folder behind). OUT receives, per end-to-end scenario, its
log as "LEVEL| message" lines and the rig's record of the game's code after the start (the cave
addresses, which move with any change of the DLL, masked); and per checker game folder, the
checker's text report and JSON for the game and INI there.
"""

import concurrent.futures
import os
import re
import subprocess
import sys

LOG_LINE = re.compile(r"^.*? (INFO|ERR)\| (.*)$")
# Addresses in the DLL (its caves, its routines): anything not in the game images' 0x14... range.
DLL_ADDRESS = re.compile(r"\b(0x)?(?!14)[0-9a-f]{9,12}\b")
JUMP = re.compile(r"ff2500000000[0-9a-f]{16}")
# A log line's time, thread and source line, which differ from run to run or move with the code.
PREAMBLE = re.compile(r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \( *\d+\.\d{3}s\) \[.{16}\] +[\w.]+:\d+ +")


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def e2e(build, out):
    runs = os.path.join(build, "tests", "e2e", "runs")
    for name in sorted(os.listdir(runs)):
        folder = os.path.join(runs, name)
        lines = []
        log = os.path.join(folder, "Vellorin.log")
        if os.path.isfile(log):
            with open(log, encoding="utf-8", errors="replace") as f:
                for line in f:
                    m = LOG_LINE.match(line.rstrip("\n"))
                    lines.append(DLL_ADDRESS.sub("X", f"{m.group(1)}| {m.group(2)}" if m else line.rstrip("\n")))
        rig = os.path.join(folder, "E2ECheck.txt")
        if os.path.isfile(rig):
            with open(rig, encoding="utf-8", errors="replace") as f:
                for line in f:
                    line = JUMP.sub("ff2500000000" + "X" * 16, line.rstrip("\n"))
                    if line.startswith("detour "):  # the cave's own bytes move with the DLL
                        line = " ".join(line.split()[:2])
                    elif line.split()[0] in ("asi", "busy", "call", "copy"):
                        # the DLL's size and where its copies load; what other threads did meanwhile
                        line = " ".join(line.split()[:1 + (line.startswith("call "))])
                    elif line.startswith("first-memset "):  # how long the start took
                        line = "first-memset " + line.split()[-1]
                    lines.append("rig| " + DLL_ADDRESS.sub("X", line))
        write(os.path.join(out, "e2e", name + ".txt"), "\n".join(lines) + "\n")


def game_of(folder):
    games = []
    for name in sorted(os.listdir(folder)):
        path = os.path.join(folder, name)
        if name.lower().endswith(".exe") and os.path.isfile(path):
            with open(path, "rb") as f:
                if f.read(2) == b"MZ":
                    games.append(name)
    return games[0] if len(games) == 1 else None


def check(build, out, name):
    folder = os.path.join(build, "tests", "check", "runs", name)
    game = game_of(folder)
    if game is None:
        return
    checker = os.path.join(build, "tools", "check", "VellorinCheck.exe")
    target = os.path.join(out, "check")
    os.makedirs(target, exist_ok=True)
    arguments = [game] + (["Vellorin.ini"] if os.path.isfile(os.path.join(folder, "Vellorin.ini")) else [])
    report, data = os.path.join(target, name + ".txt"), os.path.join(target, name + ".json")
    result = subprocess.run(["wine", checker, *arguments, "--report", report, "--json", data], cwd=folder,
                            capture_output=True, stdin=subprocess.DEVNULL, timeout=300,
                            env=dict(os.environ, WINEPREFIX=os.path.join(build, "wineprefix"), WINEDEBUG="-all"))
    write(os.path.join(target, name + ".status"), f"{result.returncode}\n")
    for path in (report, data):
        if os.path.isfile(path):
            with open(path, encoding="utf-8", errors="replace") as f:
                text = f.read()
            write(path, PREAMBLE.sub("", text))


def main():
    build, out = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    e2e(build, out)
    runs = os.path.join(build, "tests", "check", "runs")
    names = [n for n in sorted(os.listdir(runs)) if n.split(".")[0] in ("scenario", "case", "updated", "hard")]
    with concurrent.futures.ThreadPoolExecutor(max_workers=12) as pool:
        list(pool.map(lambda n: check(build, out, n), names))


if __name__ == "__main__":
    main()
