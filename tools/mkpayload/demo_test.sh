#!/bin/sh
# Checks mkpayload on the demo installation.
#   demo_test.sh demo MKPAYLOAD DEMO_DIR WORK
#     builds the demo, checks its listing and that every extracted file is its source.
#   demo_test.sh reference MKPAYLOAD DEMO_DIR WORK PYTHON
#     builds it again with the Python reference writer, which must give the same
#     bytes, and checks the trailer against md5sum of the stretch it covers.
set -eu
mode=$1 tool=$2 demo=$3 work=$4
mkdir -p "$work"
payload="$work/demo.bin"
"$tool" build "$demo/manifest.txt" "$payload"
tab=$(printf '\t')

expect() {
  grep -q -- "$1" "$work/list.txt" || { echo "listing lacks: $1"; cat "$work/list.txt"; exit 1; }
}

if [ "$mode" = demo ]; then
  "$tool" list "$payload" > "$work/list.txt"
  expect "^description: plain, 1 entries"
  expect "^  install.xml${tab}install.xml${tab}"
  expect "^archive: solid, 4 stripes, 6 entries"
  expect "^  readme.first${tab}-> readme.txt"
  expect "^checksum: verified"
  "$tool" extract "$payload" install.xml "$work/install.xml"
  cmp "$work/install.xml" "$demo/install.xml"
  for alias in prosket-demo.exe readme.txt uninstall.xml; do
    source=$(grep "^arch $alias " "$demo/manifest.txt" | cut -d' ' -f4)
    "$tool" extract "$payload" "$alias" "$work/$alias"
    cmp "$work/$alias" "$demo/$source"
  done
  "$tool" extract "$payload" readme.first "$work/readme.first"
  cmp "$work/readme.first" "$demo/files/readme.txt"
  "$tool" extract "$payload" blank.bin "$work/blank.bin"
  head -c 2100000 /dev/zero | cmp - "$work/blank.bin"
  if "$tool" extract "$payload" no-such-alias "$work/none" 2> "$work/error.txt"; then exit 1; fi
  grep -q "Could not find requested alias in compressed binary (no-such-alias)!" "$work/error.txt"
else
  python=$5
  "$python" "$(dirname "$0")/reference_payload.py" "$demo/manifest.txt" "$work/reference.bin"
  cmp "$payload" "$work/reference.bin"
  size=$(wc -c < "$payload")
  covered=$((size - 24))
  [ "$(tail -c 24 "$payload" | head -c 8)" = "MD5SUM: " ]
  stored=$(tail -c 16 "$payload" | od -An -tx1 | tr -d ' \n')
  computed=$(head -c "$covered" "$payload" | md5sum | cut -d' ' -f1)
  [ "$stored" = "$computed" ] || { echo "trailer $stored, md5sum $computed"; exit 1; }
fi
echo "ok"
