#!/usr/bin/env bash
# Checks that a DLL imports only Windows system DLLs and exports exactly one symbol, the marker
# VellorinInstance by which every copy of Vellorin finds the others.
set -euo pipefail
dll=$1
dump=$(x86_64-w64-mingw32-objdump -p "$dll")
imports=$(printf '%s\n' "$dump" | sed -n 's/^\s*DLL Name: //p' | sort -u)
echo "imports:"; printf '  %s\n' $imports
allowed='^(KERNEL32|USER32|msvcrt|ADVAPI32|ntdll|api-ms-win-[a-z0-9-]+)\.dll$'
bad=$(printf '%s\n' "$imports" | grep -viE "$allowed" || true)
if [ -n "$bad" ]; then echo "not a Windows system DLL: $bad" >&2; exit 1; fi
# The export name table: one line "[   n] name" each, after "[Ordinal/Name Pointer] Table".
exports=$(printf '%s\n' "$dump" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | sed -n 's/^\s*\[ *[0-9]*\] \(.*\)$/\1/p')
count=$(printf '%s\n' "$exports" | grep -c . || true)
echo "exports:"; printf '  %s\n' $exports
if [ "$count" != 1 ] || [ "$exports" != VellorinInstance ]; then
  echo "the DLL must export exactly VellorinInstance, not: ${exports:-nothing}" >&2; exit 1
fi
echo "ok: system DLLs only, one export (VellorinInstance)"
