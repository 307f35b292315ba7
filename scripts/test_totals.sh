#!/usr/bin/env bash
# Adds up the GoogleTest totals of every test process in the last CTest run of a build
# folder: CTest counts processes (shards), this counts the tests they ran.
set -euo pipefail
log="$1/Testing/Temporary/LastTest.log"
[ -f "$log" ] || { echo "test_totals: no CTest log at $log" >&2; exit 0; }
awk '
  /^\[==========\] [0-9]+ tests? from [0-9]+ test suites? ran/ { ran += $2; processes++ }
  /^\[  PASSED  \] [0-9]+ tests?\./ { passed += $4 }
  /^\[  SKIPPED \] [0-9]+ tests?,/ { skipped += $4 }
  /^\[  FAILED  \] [0-9]+ tests?,/ { failed += $4 }
  END { printf "GoogleTest: %d tests ran in %d processes: %d passed, %d skipped, %d failed\n", ran, processes, passed, skipped, failed }
' "$log"
