#!/bin/sh
# proxy_totals_check.sh CORETOOL ZEMESH FILE...: for each proxy file, the vertices and faces
# the scene import loads equal the sums of channels 0 and 1 that zemesh --voxels prints.
coretool=$1
zemesh=$2
shift 2
status=0
for file in "$@"; do
  scene=$("$coretool" load "$file" --totals | sed -n 's/^totals vertices \([0-9]*\) faces \([0-9]*\)$/\1 \2/p')
  tool=$("$zemesh" --voxels "$file" | awk '$1 == "channel" && $2 == 0 { v += $7 } $1 == "channel" && $2 == 1 { f += $7 } END { print v + 0, f + 0 }')
  echo "$file: scene $scene zemesh $tool"
  [ -n "$scene" ] && [ "$scene" = "$tool" ] || status=1
done
exit $status
