#!/usr/bin/env bash
# Remakes the recorded conversions: a few small inputs made by make_bmp and the
# output the native build writes for each. Both the native and the Windows
# build must reproduce these outputs byte for byte.
#   tests/golden/make.sh [BUILD_FOLDER]
# BUILD_FOLDER is taken from where the script is started; without it, the
# source tree's build/.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../build}" && pwd)
make_bmp=$build/make_bmp
palcrush=$build/palcrush
cd "$here"

# Little-endian 32-bit value $3 written at offset $2 of file $1.
put_u32() {
  printf "$(printf '\\x%02x\\x%02x\\x%02x\\x%02x' $(($3 & 255)) $(($3 >> 8 & 255)) \
    $(($3 >> 16 & 255)) $(($3 >> 24 & 255)))" |
    dd of="$1" bs=1 seek="$2" conv=notrunc status=none
}

"$make_bmp" 37 9 one-bit.bmp 1
"$make_bmp" 10 6 core.bmp 8 12
"$make_bmp" 24 24 short-table.bmp
put_u32 short-table.bmp 46 16    # biClrUsed: 16 colours
put_u32 short-table.bmp 2 1500   # bfSize: less than the file
"$make_bmp" 30 7 trailer.bmp
head -c 100 /dev/zero | tr '\0' '\356' >>trailer.bmp   # bytes after the pixels, left out
"$palcrush" ../../samples/sample.bmp sample.expected
for f in one-bit core short-table trailer; do
  "$palcrush" "$f.bmp" "$f.expected"
done
ls -l
