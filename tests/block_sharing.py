#!/usr/bin/env python3
"""Converts an image on a small loop-mounted XFS (reflink) and btrfs file
system and checks that the output shares every block past its head with the
input: the pixel data was never copied, only referenced again.

    tests/block_sharing.py PALCRUSH MAKE_BMP

It mounts only when asked: with PALCRUSH_MOUNT_TESTS=1 in the environment.
Needs that, root, loop devices, mkfs.xfs, mkfs.btrfs and filefrag. Without
them it skips (status 77) and says why, unless PALCRUSH_REQUIRE_SHARING=1,
which makes a skip a failure. It mounts and attaches only what it made, and unmounts and
detaches all of it on the way out.
"""
import filecmp
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "bench"))
# The source tree is not written by a test run: no bytecode cache there.
sys.dont_write_bytecode = True
import fs_tools  # noqa: E402  (found through the path above)

HEAD = 65536  # the part of the output the tool writes itself


def skip(why):
    print(f"skipped: {why}")
    if os.environ.get("PALCRUSH_REQUIRE_SHARING") == "1":
        print("FAILED: the block-sharing test is required here", file=sys.stderr)
        sys.exit(1)
    sys.exit(77)


def main():
    palcrush, make_bmp = (os.path.realpath(p) for p in sys.argv[1:3])
    if os.environ.get("PALCRUSH_MOUNT_TESTS") != "1":
        skip("it mounts file systems, which it does only when asked: "
             "set PALCRUSH_MOUNT_TESTS=1 (and run as root)")
    for fs in ("xfs", "btrfs"):
        why = fs_tools.why_no_loop_mount(fs)
        if why:
            skip(why)
    if shutil.which("filefrag") is None:
        skip("no filefrag (Debian: e2fsprogs)")

    failed = False
    with tempfile.TemporaryDirectory(prefix="palcrush-sharing.") as work:
        # The reference output: the same conversion on the scratch folder's
        # own file system.
        source = os.path.join(work, "in.bmp")
        expected = os.path.join(work, "expected.bmp")
        subprocess.run([make_bmp, "2048", "1024", source], check=True, stdout=subprocess.DEVNULL)
        subprocess.run([palcrush, source, expected], check=True)
        # XFS with 64 KiB blocks too: the head is a whole number of them, or
        # no block of the tail could be shared. Kernels before 6.12 cannot
        # mount blocks larger than a page; that one alone is then left out.
        variants = [("xfs", "xfs", (), True),
                    ("xfs", "xfs, 64 KiB blocks", ("-b", "size=65536"), False),
                    ("btrfs", "btrfs", (), True)]
        for n, (fs, label, options, required) in enumerate(variants):
            try:
                with fs_tools.loop_mount(fs, os.path.join(work, f"{n}.img"),
                                         os.path.join(work, str(n)), 512 << 20,
                                         options) as mnt:
                    failed |= not check(label, mnt, palcrush, source, expected)
            except fs_tools.MountFailed as error:
                if required:
                    skip(str(error))
                print(f"{label}: left out: {error}")
    sys.exit(1 if failed else 0)


def check(fs, mnt, palcrush, source, expected):
    """Converts on `mnt` and reports whether the output is right and its
    tail wholly shared."""
    image, out = os.path.join(mnt, "in.bmp"), os.path.join(mnt, "out.bmp")
    shutil.copyfile(source, image)
    os.sync()
    subprocess.run([palcrush, image, out], check=True)
    os.sync()
    good = True
    if not filecmp.cmp(out, expected, shallow=False):
        print(f"{fs}: the output differs from the conversion on the scratch folder")
        good = False
    counted = fs_tools.shared_bytes(out, HEAD)
    if counted is None:
        print(f"{fs}: FAILED: filefrag gives no extents for the output")
        return False
    shared, tail = counted
    print(f"{fs}: {shared} of the {tail} bytes past the head in blocks shared with the input")
    if tail <= 0 or shared != tail:
        print(subprocess.run(["filefrag", "-v", out], capture_output=True, text=True).stdout)
        print(f"{fs}: FAILED: the tail is not wholly shared")
        good = False
    return good


if __name__ == "__main__":
    main()
