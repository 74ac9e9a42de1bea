#!/usr/bin/env bash
# Checks that a DLL imports only Windows system DLLs and exports nothing.
set -euo pipefail
dll=$1
dump=$(x86_64-w64-mingw32-objdump -p "$dll")
imports=$(printf '%s\n' "$dump" | sed -n 's/^\s*DLL Name: //p' | sort -u)
echo "imports:"; printf '  %s\n' $imports
allowed='^(KERNEL32|USER32|msvcrt|ADVAPI32|ntdll|api-ms-win-[a-z0-9-]+)\.dll$'
bad=$(printf '%s\n' "$imports" | grep -viE "$allowed" || true)
if [ -n "$bad" ]; then echo "not a Windows system DLL: $bad" >&2; exit 1; fi
if printf '%s\n' "$dump" | grep -q "There is an export table"; then
  echo "the DLL has an export table" >&2; exit 1
fi
echo "ok: system DLLs only, no exports"
