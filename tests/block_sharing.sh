#!/usr/bin/env bash
# Converts an image on a small loop-mounted XFS (reflink) and btrfs file
# system and checks that the output shares every block past its head with
# the input: the pixel data was never copied, only referenced again.
#
#   tests/block_sharing.sh PALCRUSH MAKE_BMP
#
# Needs root, loop devices, mkfs.xfs, mkfs.btrfs and filefrag. Without them it
# skips (status 77) and says why, unless PALCRUSH_REQUIRE_SHARING=1, which
# makes a skip a failure. It mounts and attaches only what it made, and
# unmounts and detaches all of it on the way out.
set -euo pipefail
palcrush=$(realpath "$1")
make_bmp=$(realpath "$2")

skip() {
  echo "skipped: $*"
  if [ "${PALCRUSH_REQUIRE_SHARING:-0}" = 1 ]; then
    echo "FAILED: the block-sharing test is required here" >&2
    exit 1
  fi
  exit 77
}

[ "$(id -u)" = 0 ] || skip "not root, so no file system can be mounted"
for tool in losetup mount umount mkfs.xfs mkfs.btrfs filefrag; do
  command -v "$tool" >/dev/null || skip "$tool not found (Debian: xfsprogs, btrfs-progs, e2fsprogs, mount)"
done
[ -e /dev/loop-control ] || skip "no /dev/loop-control"

work=$(mktemp -d "${TMPDIR:-/tmp}/palcrush-sharing.XXXXXX")
mounts=()
loops=()
cleanup() {
  for m in "${mounts[@]}"; do umount "$m" || true; done
  for l in "${loops[@]}"; do losetup -d "$l" || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# The reference output: the same conversion on the scratch folder's own
# file system.
"$make_bmp" 2048 1024 "$work/in.bmp"
"$palcrush" "$work/in.bmp" "$work/expected.bmp"

# The bytes of `file` in extents flagged shared, and the bytes from `from`
# on, both in whole blocks of the file system.
shared_report() {
  local file=$1 from=$2
  filefrag -v "$file" | awk -v from="$from" '
    /blocks of [0-9]+ bytes/ { for (i = 1; i <= NF; i++) if ($i == "of") bs = $(i + 1) }
    /^ *[0-9]+:/ {
      line = $0; gsub(/\.\./, " ", line); gsub(/:/, " ", line); n = split(line, f, " ")
      start = f[2]; len = f[3] - f[2] + 1; flags = (f[n] ~ /[a-z]/) ? f[n] : ""
      first = int(from / bs); if (start + len <= first) next
      if (start < first) { len -= first - start; start = first }
      tail += len; if (flags ~ /shared/) shared += len
    }
    END { printf "%d %d\n", shared * bs, tail * bs }'
}

failed=0
for fs in xfs btrfs; do
  image="$work/$fs.img"
  mnt="$work/$fs"
  mkdir "$mnt"
  truncate -s 512M "$image"
  case $fs in
    xfs) mkfs.xfs -q -m reflink=1 "$image" || skip "mkfs.xfs failed" ;;
    btrfs) mkfs.btrfs -q "$image" >/dev/null || skip "mkfs.btrfs failed" ;;
  esac
  loop=$(losetup -f --show "$image") || skip "no free loop device"
  loops+=("$loop")
  mount -t "$fs" "$loop" "$mnt" || skip "cannot mount $fs (no kernel support?)"
  mounts+=("$mnt")

  cp "$work/in.bmp" "$mnt/in.bmp"
  sync -f "$mnt/in.bmp"
  "$palcrush" "$mnt/in.bmp" "$mnt/out.bmp"
  sync -f "$mnt/out.bmp"
  if ! cmp "$mnt/out.bmp" "$work/expected.bmp"; then
    echo "$fs: the output differs from the conversion on the scratch folder"; failed=1
  fi
  read -r shared tail < <(shared_report "$mnt/out.bmp" 65536)
  echo "$fs: $shared of the $tail bytes past the head in blocks shared with the input"
  if [ "$tail" -le 0 ] || [ "$shared" -ne "$tail" ]; then
    filefrag -v "$mnt/out.bmp"
    echo "$fs: FAILED: the tail is not wholly shared"; failed=1
  fi
done
exit "$failed"
