#!/bin/sh
# coretool render with the move tool on a clicked object against the same without a tool:
# the two images must differ (the handles around the object).
# usage: gizmo_render_check.sh CORETOOL OUTDIR
set -e
tool="$1"
out="$2"
"$tool" render --builtin primitives --width 320 --height 180 --frames 4 --select 160 100 --tool 2 --png "$out/gizmo_tool2.png" > "$out/gizmo_tool2.log"
"$tool" render --builtin primitives --width 320 --height 180 --frames 4 --select 160 100 --tool 0 --png "$out/gizmo_tool0.png" > "$out/gizmo_tool0.log"
grep -q 'select 160 100: node [0-9]* "cylinder"' "$out/gizmo_tool2.log"
if cmp -s "$out/gizmo_tool2.png" "$out/gizmo_tool0.png"; then
  echo "the move handles did not show" >&2
  exit 1
fi
echo "handles shown"
