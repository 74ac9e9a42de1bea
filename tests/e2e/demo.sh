#!/usr/bin/env bash
# demo.sh WINDOWS-BUILD-DIR DIST-DIR
# Starts the synthetic MGS 2 image, named "METAL GEAR SOLID2.exe", under Wine with the release's
# Vellorin.asi and Vellorin.ini in a fresh folder and prints the Vellorin.log it wrote; then runs
# the release's VellorinCheck.exe on the same game and INI and prints its report.
set -euo pipefail
if [ $# -ne 2 ]; then
  echo "usage: $0 WINDOWS-BUILD-DIR DIST-DIR" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
dist=$(cd "$2" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
image="$build/tests/e2e/images/mgs2.exe"
for f in "$image" "$dist/Vellorin.asi" "$dist/Vellorin.ini" "$dist/VellorinCheck.exe"; do
  [ -f "$f" ] || { echo "demo: missing $f" >&2; exit 1; }
done

export WINEPREFIX="$build/wineprefix" WINEDEBUG=-all
unset DISPLAY WAYLAND_DISPLAY
"$here/../../scripts/wine-prefix.sh" start "$WINEPREFIX"

folder="$build/tests/e2e/demo"
rm -rf "$folder"
mkdir -p "$folder"
cp "$image" "$folder/METAL GEAR SOLID2.exe"
cp "$dist/Vellorin.asi" "$dist/Vellorin.ini" "$folder/"

# Without the checker DLL the image ends with exit code 99 once the start is done.
status=0
(cd "$folder" && wine "METAL GEAR SOLID2.exe" 2>/dev/null) || status=$?
[ "$status" -eq 0 ] || [ "$status" -eq 99 ] || echo "demo: the game exited with $status" >&2
cat "$folder/Vellorin.log"

# The checker on the same game and INI, from the folder as a player runs it: no arguments.
echo
echo "VellorinCheck.exe in the same folder:"
status=0
(cd "$folder" && wine "$dist/VellorinCheck.exe" </dev/null) || status=$?
echo "(VellorinCheck.exe exit status $status)"
wineserver -k 2>/dev/null || true
