#!/usr/bin/env bash
# Runs every libFuzzer target of a fuzz build for a bounded time each. A target starts
# from its committed seeds (fuzz/corpus/<target>/, copied into the working corpus in
# the build folder, which the run grows; the committed folder is never written) and
# uses its dictionary fuzz/<target>.dict and its options fuzz/<target>.options when
# there are. Crash inputs go to <build>/artifacts/.
set -euo pipefail
build_dir=$1
seconds=${2:-60}
source_dir=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$build_dir/artifacts"
status=0
for target in "$build_dir"/fuzz/fuzz_*; do
  [ -f "$target" ] && [ -x "$target" ] || continue
  name=$(basename "$target")
  corpus="$build_dir/corpus/$name"
  mkdir -p "$corpus"
  seeds="$source_dir/fuzz/corpus/$name"
  [ -d "$seeds" ] && cp -rn "$seeds/." "$corpus/"
  options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048
    -artifact_prefix="$build_dir/artifacts/$name-")
  dict="$source_dir/fuzz/$name.dict"
  [ -f "$dict" ] && options+=(-dict="$dict")
  # Extra libFuzzer options of the target, one line of them in <target>.options.
  extra="$source_dir/fuzz/$name.options"
  if [ -f "$extra" ]; then
    read -r -a more <"$extra"
    options+=("${more[@]}")
  fi
  echo "== $name ($seconds s)"
  "$target" "${options[@]}" "$corpus" || status=1
done
exit $status
