#!/usr/bin/env bash
# The Windows build on a console: under Wine, a program whose standard output
# is a Unix terminal writes to a console, which shows its UTF-16 text in the
# terminal's UTF-8. Every line must read whole there, names outside code page
# 932 included, under a Western and a Japanese code page alike. The help is
# in the user's language (Wine takes it from the Unix locale), on the console
# and on a pipe, where Japanese is code page 932 as the messages are.
#   tests/wine_console.sh WINE_RUN PALCRUSH_EXE SAMPLE_BMP SAMPLE_EXPECTED VERSION
set -euo pipefail
wine_run=$(realpath "$1") exe=$(realpath "$2") sample=$(realpath "$3") expected=$(realpath "$4")
version=$5
dir=$(mktemp -d "${TMPDIR:-/tmp}/palcrush-console.XXXXXX")
trap 'rm -rf "$dir"' EXIT
cd "$dir"
cp "$sample" in.bmp

# What the terminal showed, less the cursor sequences Wine's console adds
# and the carriage returns (the console's CR LF, then the terminal's own).
on_console() {
  script -qec "$(printf '%q ' "$wine_run" "$exe" "$@") ; echo \"status=\$?\"" /dev/null |
    sed -e $'s/\e\\[?25[lh]//g' | tr -d '\r'
}

# The same with standard input on the terminal and standard output on a
# pipe to od: the bytes that came down the pipe, then the tool's status.
piped_from_console() {
  SHELL=/bin/bash script -qec \
    "$(printf '%q ' "$wine_run" "$exe" "$@") | od -An -tx1 ; echo \"status=\${PIPESTATUS[0]}\"" \
    /dev/null | tr -d '\r'
}

failed=0
check() {
  local what=$1 expected=$2 got=$3
  if [ "$got" != "$expected" ]; then
    printf 'FAIL %s under %s\n  expected: %q\n  got:      %q\n' "$what" "$where" "$expected" "$got"
    failed=1
  else
    printf 'ok   %s under %s\n' "$what" "$where"
  fi
}

# The help in each language, as the console shows it.
ja_help=$'palcrush 入力ファイル名　出力ファイル名\npalcrush 入力ファイル名...　出力フォルダー名\nパレット形式のBMP（256色または2色）のカラーテーブルを、\n各色4ビットに減らしたコピーを書き出します。'
en_help=$'palcrush INPUT OUTPUT\npalcrush INPUT... FOLDER\nWrites a copy of a palette BMP (256 or 2 colours) whose colour table is cut\nto 4 bits per channel'

for locale in en_US.UTF-8 ja_JP.UTF-8; do
  export LC_ALL=$locale
  where=$locale
  check usage $'引数が違います\npalcrush 入力ファイル名　出力ファイル名\nstatus=1' "$(on_console)"
  check "Korean name not found" $'그림.bmpが見つかりません\nstatus=255' "$(on_console 그림.bmp out.bmp)"
  check "emoji output" $'status=0' "$(on_console in.bmp '🎨.bmp')"
  cmp -s "🎨.bmp" "$expected" ||
    { echo "FAIL the emoji output is not the recorded conversion"; failed=1; }
  check "same file" $'入力ファイルと出力ファイルが同じです\nstatus=255' "$(on_console in.bmp in.bmp)"
  # Two devices are two files: NUL holds no BMP, and the console gets nothing.
  check "NUL into CON" $'NUL は BMP fileではありません\nstatus=0' "$(on_console NUL CON)"
  # Standard input on the console is not standard output on one: a line
  # for a pipe is Shift_JIS, with CR LF.
  printf 'not a BMP\n' >nb.bmp
  check "a line down a pipe, the console on standard input" \
    "$(printf '%s\r\n' 'nb.bmp は BMP fileではありません' | iconv -f UTF-8 -t CP932 | od -An -tx1)"$'\nstatus=0' \
    "$(piped_from_console nb.bmp o.bmp)"
  # The console as the output is a device, written as it is: the image's
  # bytes reach the terminal (in the console's code page, so only its "BM"
  # reads as it was), no line follows them, and the input stays as it was.
  for device in CON 'CONOUT$'; do
    shown=$(on_console in.bmp "$device")
    if [[ $shown == BM* && $shown == *status=0 && $shown != *ません* && $shown != *です* ]] &&
      cmp -s in.bmp "$sample"; then
      printf 'ok   %s as the output under %s\n' "$device" "$where"
    else
      printf 'FAIL %s as the output under %s\n  ending: %q\n' "$device" "$where" "${shown: -120}"
      failed=1
    fi
  done
  if [ "$locale" = ja_JP.UTF-8 ]; then
    help=$ja_help
    piped=$(printf '%s\n' "$help" | iconv -f UTF-8 -t CP932 | sed 's/$/\r/' | od -An -tx1)
  else
    help=$en_help
    piped=$(printf '%s\n' "$help" | sed 's/$/\r/' | od -An -tx1)
  fi
  check "--help" "$help"$'\nstatus=0' "$(on_console --help)"
  check "/?" "$help"$'\nstatus=0' "$(on_console '/?')"
  check "--help on a pipe" "$piped" "$("$wine_run" "$exe" --help | od -An -tx1)"
  check "--version" "palcrush $version"$'\nstatus=0' "$(on_console --version)"
done

# The help's language where the character set and the display language
# differ: a console in code page 932 (a Japanese character set) is a
# Japanese system's, whatever language the display is in, and a Japanese
# display gets Japanese on a Western console too. Wine takes the code page
# from LC_CTYPE and the display language from LC_MESSAGES.
for split in "ja_JP.UTF-8 en_US.UTF-8 ja" "en_US.UTF-8 ja_JP.UTF-8 ja" "en_US.UTF-8 en_US.UTF-8 en"; do
  read -r ctype messages language <<<"$split"
  [ "$language" = ja ] && help=$ja_help || help=$en_help
  where="LC_CTYPE=$ctype LC_MESSAGES=$messages"
  check "--help" "$help"$'\nstatus=0' \
    "$(unset LC_ALL LANG; export LC_CTYPE=$ctype LC_MESSAGES=$messages; on_console --help)"
done
exit "$failed"
