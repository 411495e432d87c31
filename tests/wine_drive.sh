#!/usr/bin/env bash
# The Windows build with a bare drive as the folder: `palcrush a.bmp D:` and
# `palcrush a.bmp b.bmp D:` convert into the current folder of drive D, as
# `copy a.bmp D:` copies there; a drive and a folder (D:sub) is that folder
# of it, and a pattern D:x7*.bmp matches there. Under Wine a drive letter is
# a symbolic link in the prefix's dosdevices folder: this test adds one for a
# letter that is free, to a scratch folder, and removes it again.
#   tests/wine_drive.sh WINE_RUN PALCRUSH_EXE GOLDEN_FOLDER SAMPLE_BMP
set -euo pipefail
wine_run=$(realpath "$1") exe=$(realpath "$2") golden=$(realpath "$3") sample=$(realpath "$4")
prefix=$("$wine_run" --prefix)
dir=$(mktemp -d "${TMPDIR:-/tmp}/palcrush-drive.XXXXXX")
link=
cleanup() {
  if [ -n "$link" ]; then rm -f "$link"; fi
  rm -rf "$dir"
}
trap cleanup EXIT

letter=
for l in d e f g h i j k l m n o p q r s t u v w x y; do
  if [ ! -e "$prefix/dosdevices/$l:" ] && [ ! -L "$prefix/dosdevices/$l:" ]; then
    letter=$l
    break
  fi
done
[ -n "$letter" ] || { echo "no free drive letter in $prefix/dosdevices"; exit 1; }
drive=${letter^^}:
mkdir "$dir/drive" "$dir/src"
ln -s "$dir/drive" "$prefix/dosdevices/$letter:"
link=$prefix/dosdevices/$letter:
cd "$dir/src"
cp "$sample" sample.bmp
cp "$golden/one-bit.bmp" one-bit.bmp

failed=0
check() {
  local what=$1 expected_status=$2 status=$3 out=$4
  if [ "$status" != "$expected_status" ] || [ -n "$out" ]; then
    printf 'FAIL %s: status %s (expected %s), printed %q\n' "$what" "$status" "$expected_status" "$out"
    failed=1
  else
    printf 'ok   %s\n' "$what"
  fi
}
same() {
  if cmp -s "$1" "$2"; then printf 'ok   %s\n' "$1"; else printf 'FAIL %s differs from %s\n' "$1" "$2"; failed=1; fi
}

status=0
out=$("$wine_run" "$exe" sample.bmp "$drive" 2>&1) || status=$?
check "one input into $drive" 0 "$status" "$out"
same "$dir/drive/sample.bmp" "$golden/sample.expected"

rm -f "$dir/drive/sample.bmp"
status=0
out=$("$wine_run" "$exe" sample.bmp one-bit.bmp "$drive" 2>&1) || status=$?
check "two inputs into $drive" 0 "$status" "$out"
same "$dir/drive/sample.bmp" "$golden/sample.expected"
same "$dir/drive/one-bit.bmp" "$golden/one-bit.expected"

rm -f "$dir/drive/one-bit.bmp"
status=0
out=$("$wine_run" "$exe" one-bit.bmp "$drive\\" 2>&1) || status=$?
check "one input into $drive\\" 0 "$status" "$out"
same "$dir/drive/one-bit.bmp" "$golden/one-bit.expected"
rm -f "$dir/drive/sample.bmp" "$dir/drive/one-bit.bmp"

# A drive and a folder, D:sub, is the folder sub in the current folder of
# drive D (its root here), not a bare drive: the outputs go into it, one
# input or two, not beside it as D:subsample.bmp.
mkdir "$dir/drive/sub"
for inputs in "sample.bmp" "sample.bmp one-bit.bmp"; do
  for folder in "${drive}sub" "${drive}sub\\"; do
    status=0
    # shellcheck disable=SC2086 # the inputs are words
    out=$("$wine_run" "$exe" $inputs "$folder" 2>&1) || status=$?
    check "$inputs into $folder" 0 "$status" "$out"
    for input in $inputs; do
      same "$dir/drive/sub/$input" "$golden/${input%.bmp}.expected"
    done
    if compgen -G "$dir/drive/sub?*" >/dev/null; then
      echo "FAIL an output went beside $folder: $(cd "$dir/drive" && echo sub?*)"
      failed=1
    fi
    rm -f "$dir/drive/sub/"* "$dir/drive/sub"?*
  done
done

# A pattern on drive D with no separator, D:x7*.bmp, matches in the current
# folder of drive D, as dir D:x7*.bmp lists it.
cp sample.bmp "$dir/drive/x7a.bmp"
mkdir out
status=0
out=$("$wine_run" "$exe" "${drive}x7*.bmp" out 2>&1) || status=$?
check "${drive}x7*.bmp into out" 0 "$status" "$out"
same out/x7a.bmp "$golden/sample.expected"
rm -f "$dir/drive/x7a.bmp"

# The current folder of drive D, as cmd.exe keeps it: the output goes there,
# as `copy` puts it, not into the drive's root.
win_src="Z:$(printf '%s' "$dir/src" | tr / '\\')"
win_exe="Z:$(printf '%s' "$exe" | tr / '\\')"
status=0
out=$("$wine_run" cmd /c "cd /d $drive\\sub && $win_exe $win_src\\sample.bmp $drive" 2>&1) || status=$?
check "one input into $drive, its current folder $drive\\sub" 0 "$status" "$out"
same "$dir/drive/sub/sample.bmp" "$golden/sample.expected"
if [ -e "$dir/drive/sample.bmp" ]; then
  echo "FAIL the output went to the root of $drive"
  failed=1
fi
exit "$failed"
