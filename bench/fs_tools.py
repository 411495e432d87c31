"""File-system helpers that the benchmark and the block-sharing test share:
a loop-mounted scratch file system, made, attached and mounted here and
taken down again, and the share of a file's bytes that lie in blocks the file
system flags as shared with another file (FIEMAP, as filefrag -v prints it).
"""
import contextlib
import os
import re
import shutil
import subprocess

# What a kind of file system is made with, for a scratch image.
MAKE_FS = {
    "xfs": ["mkfs.xfs", "-q", "-m", "reflink=1"],
    "btrfs": ["mkfs.btrfs", "-q"],
}


def why_no_loop_mount(fs):
    """None when `fs` can be loop-mounted here; otherwise why not."""
    if os.geteuid() != 0:
        return "not root, so no file system can be mounted"
    for tool in ("losetup", "mount", "umount", MAKE_FS[fs][0]):
        if shutil.which(tool) is None:
            return f"no {tool} (Debian: xfsprogs, btrfs-progs, mount)"
    if not os.path.exists("/dev/loop-control"):
        return "no loop devices"
    return None


class MountFailed(Exception):
    pass


@contextlib.contextmanager
def loop_mount(fs, image, mountpoint, size, options=()):
    """Makes a sparse image of `size` bytes at `image`, puts an `fs` file
    system on it (made with `options` besides its own), attaches it to a
    free loop device and mounts it on
    `mountpoint`; on the way out unmounts and detaches exactly what it set
    up. Raises MountFailed, with the reason, when a step fails."""
    with open(image, "wb") as f:
        f.truncate(size)
    made = subprocess.run([*MAKE_FS[fs], *options, image], stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, text=True)
    if made.returncode != 0:
        raise MountFailed(f"{MAKE_FS[fs][0]} failed: {made.stderr.strip()}")
    attached = subprocess.run(["losetup", "-f", "--show", image], capture_output=True, text=True)
    if attached.returncode != 0:
        raise MountFailed(f"no free loop device: {attached.stderr.strip()}")
    loop = attached.stdout.strip()
    mounted = False
    try:
        os.makedirs(mountpoint, exist_ok=True)
        result = subprocess.run(["mount", "-t", fs, loop, mountpoint], capture_output=True,
                                text=True)
        if result.returncode != 0:
            raise MountFailed(f"cannot mount {fs} (no kernel support?): {result.stderr.strip()}")
        mounted = True
        yield mountpoint
    finally:
        if mounted and subprocess.run(["umount", mountpoint]).returncode != 0:
            subprocess.run(["umount", "-l", mountpoint])
        subprocess.run(["losetup", "-d", loop])


@contextlib.contextmanager
def tmpfs(mountpoint, size="4G"):
    """A tmpfs mounted on `mountpoint`, unmounted on the way out."""
    os.makedirs(mountpoint, exist_ok=True)
    result = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size}", "palcrush-bench",
                             mountpoint], capture_output=True, text=True)
    if result.returncode != 0:
        raise MountFailed(f"mount failed: {result.stderr.strip()}")
    try:
        yield mountpoint
    finally:
        if subprocess.run(["umount", mountpoint]).returncode != 0:
            subprocess.run(["umount", "-l", mountpoint])


_EXTENT = re.compile(r"^\s*\d+:\s*(\d+)\.\.\s*(\d+):\s*\d+\.\.\s*\d+:\s*\d+:\s*(.*)$")
_BLOCK_SIZE = re.compile(r"blocks of (\d+) bytes")


def parse_filefrag(text):
    """The block size and the extents that `filefrag -v` printed: a list of
    (first logical block, blocks, flags) for each extent."""
    block = None
    extents = []
    for line in text.splitlines():
        size = _BLOCK_SIZE.search(line)
        if size:
            block = int(size.group(1))
        extent = _EXTENT.match(line)
        if extent:
            first, last, rest = int(extent.group(1)), int(extent.group(2)), extent.group(3)
            # The flags are the last column, when there is one past the
            # expected length (which some extents leave out).
            fields = rest.replace(",", " ").split()
            flags = {f for f in fields if not f.isdigit()}
            extents.append((first, last - first + 1, flags))
    if block is None:
        raise ValueError("no block size in filefrag's output")
    return block, extents


def shared_bytes(path, start=0):
    """(bytes in extents flagged shared, bytes of extents) for the part of
    `path` from byte `start` on, in whole blocks; None where the file system
    gives no extents (tmpfs) or filefrag is missing."""
    if shutil.which("filefrag") is None:
        return None
    result = subprocess.run(["filefrag", "-v", path], capture_output=True, text=True)
    if result.returncode != 0:
        return None
    block, extents = parse_filefrag(result.stdout)
    first = start // block
    shared = total = 0
    for begin, length, flags in extents:
        if begin + length <= first:
            continue
        if begin < first:
            length -= first - begin
        total += length
        if "shared" in flags:
            shared += length
    return shared * block, total * block


def shared_percent(path):
    """Percent of the file's bytes in blocks flagged shared, or None."""
    counted = shared_bytes(path)
    if counted is None:
        return None
    size = os.path.getsize(path)
    return 100.0 * min(counted[0], size) / size if size else 0.0
