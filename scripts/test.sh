#!/usr/bin/env bash
# Runs every test: the portable units on the host (ASan, UBSan, libFuzzer), then the Windows
# build's unit, cave, end-to-end, checker, real-program and release tests under Wine (the release
# tests include actionlint over .github/workflows/). Ends with ctest's summary.
set -uo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh || exit 1

jobs=$(nproc)
status=0

echo "== host build: portable units under sanitizers, fuzzing =="
if cmake --preset native >/dev/null && cmake --build --preset native -j "$jobs"; then
  ctest --preset native -j "$jobs" || status=1
else
  status=1
fi

echo
echo "== Windows build: unit, cave and end-to-end tests under Wine =="
if cmake --preset windows >/dev/null && cmake --build --preset windows -j "$jobs"; then
  ctest --preset windows -j "$jobs" || status=1
else
  status=1
fi
# Nothing of Wine keeps running after the tests.
WINEPREFIX="$PWD/build/windows/wineprefix" wineserver -k 2>/dev/null || true

exit $status
