#!/usr/bin/env bash
# Builds the release into dist/: Vellorin.asi, Vellorin.ini, VellorinCheck.exe and
# Vellorin-<version>.zip (those three with the player's README.txt and CHANGELOG.txt). Then runs
# Vellorin.asi in the demo game under Wine, prints its log, and shows the checker's report on
# the same game.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

jobs=$(nproc)
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs"

# The version is the project's (CMakeLists.txt); the build named the zip after it.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/windows/CMakeCache.txt)
rm -rf dist
mkdir -p dist
# Vellorin.ini as the zip holds it, with CRLF line endings.
cp build/windows/Vellorin.asi build/windows/tools/check/VellorinCheck.exe build/windows/package/Vellorin.ini dist/
cp "build/windows/dist/Vellorin-$version.zip" dist/
echo "Release package:"
ls -l dist
python3 -m zipfile -l "dist/Vellorin-$version.zip"

echo
echo "Demo: Vellorin.asi in the demo game (METAL GEAR SOLID2.exe) with the shipped Vellorin.ini"
tests/e2e/demo.sh build/windows dist

# The same with a player's ultrawide, borderless setup: the window fixes show too.
ultrawide=build/demo-ultrawide
rm -rf "$ultrawide" && mkdir -p "$ultrawide"
cp dist/Vellorin.asi dist/VellorinCheck.exe "$ultrawide/"
sed -e 's/^Width = 0$/Width = 3440/' -e 's/^Height = 0$/Height = 1440/' \
    -e 's/^Borderless = false$/Borderless = true/' package/Vellorin.ini > "$ultrawide/Vellorin.ini"
echo
echo "Demo: the same game with Width = 3440, Height = 1440 and Borderless = true"
tests/e2e/demo.sh build/windows "$ultrawide"
