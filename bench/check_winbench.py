"""The checker's whole run on the real program under each game's name with every fix on, under
Wine: VellorinCheck.exe from its start to its exit (the start of Wine's process included; its
services, which a first run brings up, are up: one run goes before the timed ones), the fastest
and slowest of 5 runs, the report to a file as the console shows it. Figures only; no test runs it.

  WINEPREFIX=$PWD/build/windows/wineprefix python3 bench/check_winbench.py \
      build/windows/VellorinCheck.exe ~/.cache/vellorin/ast-grep-0.51.1/ast-grep.exe
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # keep the source folder clean
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "real"))
from run import INI  # noqa: E402
from sites import GAMES  # noqa: E402


def main():
    if len(sys.argv) != 3 or "WINEPREFIX" not in os.environ:
        sys.exit(__doc__)
    checker, program = os.path.abspath(sys.argv[1]), sys.argv[2]
    env = dict(os.environ, WINEDEBUG="-all")
    for variable in ("DISPLAY", "WAYLAND_DISPLAY"):
        env.pop(variable, None)
    with tempfile.TemporaryDirectory() as folder:
        with open(os.path.join(folder, "Vellorin.ini"), "w") as f:
            f.write(INI)
        print(f"{program}: {os.path.getsize(program)} bytes; the checker's whole run, ms (fastest and slowest of 5)")
        for game in GAMES:
            shutil.copy(program, os.path.join(folder, game))
            times = []
            for run in range(6):
                # To files, not pipes: Wine's services, started by a first run, hold a pipe open.
                with open(os.path.join(folder, "out.txt"), "wb+") as out:
                    start = time.perf_counter()
                    result = subprocess.run(["wine", checker, game, "Vellorin.ini"], cwd=folder, env=env,
                                            stdout=out, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
                    took = (time.perf_counter() - start) * 1000
                    out.seek(0)
                    if result.returncode not in (0, 1) or b"\nResult: " not in out.read():
                        sys.exit(f"{game}: the checker ended with {result.returncode} before its result line")
                if run > 0:
                    times.append(took)
            os.remove(os.path.join(folder, game))
            print(f"  {game:22} {min(times):8.0f} {max(times):8.0f}")


if __name__ == "__main__":
    main()
