#!/usr/bin/env bash
# The Windows build on files that only the Unix side can make under Wine: a
# symbolic link that leads nowhere as the output, and (as root, with
# PALCRUSH_MOUNT_TESTS=1) two file systems whose files share one number.
#   tests/wine_files.sh WINE_RUN PALCRUSH_EXE SAMPLE_BMP SAMPLE_EXPECTED
set -euo pipefail
wine_run=$(realpath "$1") exe=$(realpath "$2") sample=$(realpath "$3") expected=$(realpath "$4")
dir=$(mktemp -d "${TMPDIR:-/tmp}/palcrush-files.XXXXXX")
mounted=()
cleanup() {
  for mount in ${mounted[@]+"${mounted[@]}"}; do umount "$mount"; done
  rm -rf "$dir"
}
trap cleanup EXIT
cd "$dir"

failed=0
# what, the status expected, the line expected (UTF-8; it comes as
# Shift_JIS with CR LF), the status and the output seen
check() {
  local what=$1 expected_status=$2 line=$3 status=$4 out=$5
  local want=
  [ -z "$line" ] || want=$(printf '%s\r\n' "$line" | iconv -f UTF-8 -t CP932)
  if [ "$status" != "$expected_status" ] || [ "$out" != "$want" ]; then
    printf 'FAIL %s: status %s (expected %s), printed %q\n' "$what" "$status" "$expected_status" \
      "$(printf '%s' "$out" | iconv -f CP932 -t UTF-8 2>/dev/null || printf '%s' "$out")"
    failed=1
  else
    printf 'ok   %s\n' "$what"
  fi
}
same() {
  if cmp -s "$1" "$2"; then printf 'ok   %s\n' "$1"; else printf 'FAIL %s differs from %s\n' "$1" "$2"; failed=1; fi
}
run() {
  status=0
  out=$("$wine_run" "$exe" "$@") || status=$?
}

# An output that is a symbolic link to nothing is refused, in both forms, and
# nothing is created where it points; a link to a file is written through.
mkdir in shared elsewhere
cp "$sample" in/x.bmp
cp "$sample" in/y.bmp
ln -s ../elsewhere/planted.bmp shared/x.bmp
head -c 100 /dev/zero >elsewhere/real.bmp
ln -s ../elsewhere/real.bmp shared/y.bmp
run in/x.bmp shared/x.bmp
check "a link to nothing as the output" 255 "shared/x.bmpに書き込めません" "$status" "$out"
run in/x.bmp in/y.bmp shared
check "a link to nothing in the folder" 255 "shared\\x.bmpに書き込めません" "$status" "$out"
if [ -e elsewhere/planted.bmp ]; then
  echo "FAIL the link's target was created"
  failed=1
fi
same elsewhere/real.bmp "$expected"
same in/x.bmp "$sample"

# Two file systems whose files have one number, 2, each the first file of
# a new tmpfs: two files, told apart by what else they show (Wine gives no
# volume serial for a tmpfs). The second is converted.
if [ "${PALCRUSH_MOUNT_TESTS:-}" != 1 ] || [ "$(id -u)" != 0 ]; then
  echo "skip two file systems with one file number: needs root and PALCRUSH_MOUNT_TESTS=1"
else
  for volume in m n; do
    mkdir "$volume"
    mount -t tmpfs -o size=1m "palcrush-$volume" "$volume"
    mounted+=("$dir/$volume")
  done
  cp "$sample" m/a.bmp
  head -c 5000 /dev/urandom >n/a.bmp
  if [ "$(stat -c %i m/a.bmp)" != "$(stat -c %i n/a.bmp)" ]; then
    echo "FAIL the two tmpfs gave their first files two numbers: $(stat -c %i m/a.bmp n/a.bmp)"
    failed=1
  fi
  run m/a.bmp n/a.bmp
  check "one file number on two file systems" 0 "" "$status" "$out"
  same n/a.bmp "$expected"
  same m/a.bmp "$sample"
fi
exit "$failed"
