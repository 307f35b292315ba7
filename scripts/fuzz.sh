#!/usr/bin/env bash
# Runs every libFuzzer target of a fuzz build for a bounded time each.
set -euo pipefail
build_dir=$1
seconds=${2:-60}
status=0
for target in "$build_dir"/fuzz/fuzz_*; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  corpus="$build_dir/corpus/$name"
  mkdir -p "$corpus"
  echo "== $name ($seconds s)"
  "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 "$corpus" || status=1
done
exit $status
