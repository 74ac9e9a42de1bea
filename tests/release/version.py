"""Reads the version resource of a built file back through Windows' own API (VersionInfo.exe under
Wine, which calls version.dll as Explorer does) and checks every value a player or a bug report
sees against the project version.

  version.py --reader VersionInfo.exe [--wine W] --version 0.9 FILE

WINEPREFIX comes from the environment.
"""

import argparse
import os
import subprocess
import sys

# What Explorer's Details tab shows for each shipped file, besides the version.
COMMON = {
    "Signature": "feef04bd",
    "Translation": "040904b0",
    "FileFlags": "0",
    "CompanyName": "Vellorin contributors",
    "LegalCopyright": "Copyright (C) Vellorin contributors",
    "ProductName": "Vellorin",
}
PER_FILE = {
    "Vellorin.asi": {
        "FileType": "DLL",
        "InternalName": "Vellorin",
        "FileDescription": "Vellorin fix for Metal Gear Solid 2, Metal Gear Solid 3 and "
                           "Metal Gear / Metal Gear 2 (MSX)",
    },
    "VellorinCheck.exe": {
        "FileType": "APP",
        "InternalName": "VellorinCheck",
        "FileDescription": "Vellorin offline check: what the fix would do to a game executable",
    },
}


def numbers(version):
    """The four numbers of a version resource: 0.9 -> 0.9.0.0."""
    parts = version.split(".")
    return ".".join((parts + ["0"] * 4)[:4])


def expected(name, version):
    values = dict(COMMON, **PER_FILE[name])
    values.update({
        "OriginalFilename": name,
        "FileVersion": version,
        "ProductVersion": version,
        "FixedFileVersion": numbers(version),
        "FixedProductVersion": numbers(version),
    })
    return values


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--reader", required=True)
    parser.add_argument("--wine", default="wine")
    parser.add_argument("--version", required=True)
    parser.add_argument("file")
    args = parser.parse_args()
    name = os.path.basename(args.file)
    if name not in PER_FILE:
        sys.exit(f"no expected version resource for {name}")

    result = subprocess.run([args.wine, args.reader, args.file], capture_output=True, text=True,
                            timeout=120, stdin=subprocess.DEVNULL, env=dict(os.environ, WINEDEBUG="-all"))
    print(result.stdout, end="")
    # Under Wine a process that faults may still end with status 0: Wine's own line counts too.
    if result.returncode != 0 or "wine: Unhandled" in result.stderr:
        sys.exit(f"{name}: VersionInfo.exe failed ({result.returncode}): {result.stderr.strip()}")
    found = dict(line.split("=", 1) for line in result.stdout.splitlines() if "=" in line)

    problems = [f"{key} is {found.get(key, '<not printed>')!r}, not {value!r}"
                for key, value in expected(name, args.version).items() if found.get(key) != value]
    for problem in problems:
        print(f"{name}: {problem}")
    if problems:
        sys.exit(1)
    print(f"{name}: version resource ok ({args.version})")


if __name__ == "__main__":
    main()
