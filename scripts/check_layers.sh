#!/usr/bin/env bash
# Fails when a file of a lower room includes a header of a room above it. The lower
# rooms are services of the game: they are called from the game rooms (world, objects,
# units, ai, items, effects, net, game, script, ui) and never call into them.
#   usage: check_layers.sh [source folder, default: src next to this script]
set -u
src=${1:-$(dirname "$0")/../src}
[[ -d $src ]] || { echo "check_layers: no source folder \"$src\"" >&2; exit 2; }

cd "$src" || exit 2
# Each lower room, with the rooms its files may include from.
grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"/]+/' platform core app render audio figures \
    --include='*.h' --include='*.cpp' 2>/dev/null |
  awk '
    BEGIN {
      allowed["platform"] = " platform "
      allowed["core"] = " platform core "
      allowed["app"] = " platform core app "
      allowed["render"] = allowed["audio"] = allowed["figures"] = " platform core app render audio figures "
    }
    {
      split($0, at, ":"); room = at[1]; sub(/\/.*/, "", room)
      target = $0; sub(/^[^"]*"/, "", target); sub(/\/.*/, "", target)
      if (index(allowed[room], " " target " ") == 0) {
        printf "%s:%s: %s/ includes from %s/, a room above it\n", at[1], at[2], room, target > "/dev/stderr"
        bad = 1
      }
    }
    END { exit bad }'
status=$?
if ((status == 0)); then
  echo "check_layers: platform, core, app, render, audio and figures include nothing from the rooms above them"
fi
exit $status
