#!/usr/bin/env bash
# Builds the release package into dist/ (Vellorin.asi, Vellorin.ini and a zip of both with the
# player README), then runs Vellorin.asi in the demo game under Wine and prints its log.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

jobs=$(nproc)
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs"

version=$(sed -n 's/^project(Vellorin VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
rm -rf dist
mkdir -p dist/package
cp build/windows/Vellorin.asi package/Vellorin.ini dist/
cp build/windows/Vellorin.asi package/Vellorin.ini package/README.txt dist/package/
(cd dist/package && zip -q -9 "../Vellorin-$version.zip" Vellorin.asi Vellorin.ini README.txt)
rm -rf dist/package
echo "Release package:"
ls -l dist

echo
echo "Demo: Vellorin.asi in the demo game (METAL GEAR SOLID2.exe) with the shipped Vellorin.ini"
tests/e2e/demo.sh build/windows dist

# The same with a player's ultrawide, borderless setup: the window fixes show too.
ultrawide=build/demo-ultrawide
rm -rf "$ultrawide" && mkdir -p "$ultrawide"
cp dist/Vellorin.asi "$ultrawide/"
sed -e 's/^Width = 0$/Width = 3440/' -e 's/^Height = 0$/Height = 1440/' \
    -e 's/^Borderless = false$/Borderless = true/' package/Vellorin.ini > "$ultrawide/Vellorin.ini"
echo
echo "Demo: the same game with Width = 3440, Height = 1440 and Borderless = true"
tests/e2e/demo.sh build/windows "$ultrawide"
