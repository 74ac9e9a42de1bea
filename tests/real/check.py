"""The checker's diagnosis on the real program renamed to one game's name, with every fix on:
VellorinCheck.exe ends, gives the same report on two runs (the log's clock columns aside), its
--report holds what the console showed, its --json parses with the console's rows, and it writes
nothing but the two files asked for.

  check.py --build DIR --checker VellorinCheck.exe [--wine W] [--cache C] GAME

WINEPREFIX comes from the environment.
"""

import argparse
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys

sys.dont_write_bytecode = True  # keep the source folder clean
here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
import program  # noqa: E402
from run import INI  # noqa: E402

# 2026-12-23 14:02:11.348 (   0.004s) [Main            ]
CLOCK = re.compile(rb"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \( *\d+\.\d{3}s\) \[.{16}\]", re.MULTILINE)
ROW = re.compile(r"^(applied|signature not found|unexpected code|write refused|past the image's end|refused|nothing written|"
                 r"did not run|off by its settings|not for this game) +(.*?)(  \[.*)?$")


def fail(text):
    print(text)
    sys.exit(1)


def digests(folder):
    return {name: hashlib.sha256(open(os.path.join(folder, name), "rb").read()).hexdigest()
            for name in sorted(os.listdir(folder))}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--checker", required=True)
    parser.add_argument("--wine", default="wine")
    parser.add_argument("--cache", default=program.default_cache())
    parser.add_argument("game")
    args = parser.parse_args()

    exe = program.cached_path(args.cache)
    if not program.verified(exe):
        fail(f"the real program is not in {args.cache}: run program.py fetch (the real.fetch test)")
    folder = os.path.join(args.build, "check-runs", args.game.replace(" ", "_"))
    shutil.rmtree(folder, ignore_errors=True)
    game_folder, out_folder = os.path.join(folder, "game"), os.path.join(folder, "out")
    os.makedirs(game_folder)
    os.makedirs(out_folder)
    shutil.copy(exe, os.path.join(game_folder, args.game))
    with open(os.path.join(game_folder, "Vellorin.ini"), "w") as f:
        f.write(INI)
    env = dict(os.environ, WINEDEBUG="-all")
    for variable in ("DISPLAY", "WAYLAND_DISPLAY"):
        env.pop(variable, None)

    before = digests(game_folder)
    runs = []
    for n in (1, 2):
        report, data = os.path.join(out_folder, f"report{n}.txt"), os.path.join(out_folder, f"report{n}.json")
        result = subprocess.run([args.wine, args.checker, "--report", report, "--json", data],
                                cwd=game_folder, env=env, capture_output=True, timeout=600,
                                stdin=subprocess.DEVNULL)
        if result.returncode not in (0, 1) or b"wine: Unhandled" in result.stderr:
            fail(f"run {n}: exit status {result.returncode}:\n{result.stderr.decode('latin-1')}")
        if b"\nResult: " not in result.stdout:
            fail(f"run {n}: the checker ended before its result line")
        with open(report, "rb") as f:
            text = f.read()
        if text != result.stdout:
            fail(f"run {n}: the report file is not what the console showed")
        with open(data, "rb") as f:
            facts = json.loads(f.read())
        rows = [(m.group(1), m.group(2)) for line in result.stdout.decode("latin-1").splitlines()
                if (m := ROW.match(line))]
        if [(s["result"], s["label"]) for s in facts["steps"]] != rows:
            fail(f"run {n}: the JSON's steps are not the console's rows")
        runs.append(CLOCK.sub(b"", text))
    if runs[0] != runs[1]:
        fail("the two runs' reports differ beyond the log's clock columns")
    if digests(game_folder) != before:
        fail("the checker changed the game's folder")
    if sorted(os.listdir(out_folder)) != ["report1.json", "report1.txt", "report2.json", "report2.txt"]:
        fail(f"the output folder holds {sorted(os.listdir(out_folder))}")
    nearest = runs[0].count(b"      nearest ")
    nothing = runs[0].count(b"      no place within ")
    doubtful = runs[0].count(b"; the fix takes the first:")
    print(f"{args.game}: {len(rows)} rows, {nearest} nearest places, {nothing} signatures with none, "
          f"{doubtful} searches matching more than once")
    print(runs[0].decode("latin-1").splitlines()[-1])


if __name__ == "__main__":
    main()
