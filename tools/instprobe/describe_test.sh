#!/bin/sh
# Builds the demo payload and checks what instprobe describe prints of it.
#   describe_test.sh MKPAYLOAD INSTPROBE DEMO_DIR WORK EXPECTED
set -eu
mkpayload=$1 instprobe=$2 demo=$3 work=$4 expected=$5
mkdir -p "$work"
"$mkpayload" build "$demo/manifest.txt" "$work/demo.bin"
"$instprobe" describe "$work/demo.bin" > "$work/describe.txt"
diff -u "$expected" "$work/describe.txt"
echo "ok"
