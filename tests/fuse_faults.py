#!/usr/bin/env python3
"""Runs the tool on a small FUSE file system of the test's own that behaves
as network, passthrough and case-insensitive file systems do: file numbers
that change or come back, one file shown under two numbers, each spelling of
a name in another case given its own, sizes that understate a file, and
writes, closes and truncations that fail; and on files bind-mounted onto
others. Each case mounts the file system with its own misbehaviours, runs
the tool, checks its status, its lines and every file's bytes, and unmounts.

    tests/fuse_faults.py PALCRUSH
    tests/fuse_faults.py --portable PALCRUSH
    tests/fuse_faults.py PALCRUSH.EXE RUNNER

With RUNNER (cmake/wine-run), PALCRUSH.EXE is the Windows build, started
through it: the cases that a Windows program can be held to run, and its
lines end in CR LF. With --portable, PALCRUSH is the build of the standard
library alone, and the cases it can be held to run.

It mounts only when asked: with PALCRUSH_MOUNT_TESTS=1 in the environment.
Needs that, root, /dev/fuse and fusepy (Debian: python3-fusepy, over
libfuse2). Without them it skips (status 77) and says why, unless
PALCRUSH_REQUIRE_FUSE=1, which makes a skip a failure. It mounts only in scratch folders of its own,
and unmounts each mount and ends each file-system process it started on the
way out, whatever happened in between.
"""
import ctypes
import dataclasses
import errno
import importlib.util
import itertools
import multiprocessing
import os
import random
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import time
import traceback

# The source tree is not written by a test run: no bytecode cache anywhere.
sys.dont_write_bytecode = True

HERE = os.path.dirname(os.path.abspath(__file__))
SAMPLE_PATH = os.path.join(HERE, "..", "samples", "sample.bmp")
SAMPLE_EXPECTED_PATH = os.path.join(HERE, "golden", "sample.expected")

# Debian installs fusepy for its own python3; another interpreter (pyenv, a
# virtual environment) finds the same single-file module there.
DEBIAN_FUSEPY = "/usr/lib/python3/dist-packages/fusepy.py"

# The tool's lines as a pipe receives them: Shift_JIS bytes.
SAME_FILE = (b"\x93\xfc\x97\xcd\x83\x74\x83\x40\x83\x43\x83\x8b\x82\xc6"
             b"\x8f\x6f\x97\xcd\x83\x74\x83\x40\x83\x43\x83\x8b\x82\xaa"
             b"\x93\xaf\x82\xb6\x82\xc5\x82\xb7\n")
CANNOT_READ = b"%s\x82\xaa\x93\xc7\x82\xdd\x8d\x9e\x82\xdf\x82\xdc\x82\xb9\x82\xf1\n"
CANNOT_WRITE = b"%s\x82\xc9\x8f\x91\x82\xab\x8d\x9e\x82\xdf\x82\xdc\x82\xb9\x82\xf1\n"

FAILED = 255  # the tool's -1

MNT_DETACH = 2
MS_BIND = 4096
PR_SET_PDEATHSIG = 1


def skip(why):
    print(f"skipped: {why}")
    if os.environ.get("PALCRUSH_REQUIRE_FUSE") == "1":
        print("FAILED: the FUSE test is required here", file=sys.stderr)
        sys.exit(1)
    sys.exit(77)


def load_fusepy():
    """The fusepy module, or None. Debian names it fusepy; elsewhere it is
    fuse, a name another FUSE binding with another interface also takes."""
    for name in ("fusepy", "fuse"):
        try:
            module = importlib.import_module(name)
        except (ImportError, OSError):
            continue
        if hasattr(module, "FUSE") and hasattr(module, "Operations"):
            return module
    if os.path.exists(DEBIAN_FUSEPY):
        found = importlib.util.spec_from_file_location("fusepy", DEBIAN_FUSEPY)
        module = importlib.util.module_from_spec(found)
        try:
            found.loader.exec_module(module)
        except (ImportError, OSError):  # no libfuse2 to load
            return None
        return module
    return None


# --- the images and their conversion ---------------------------------------

def make_bmp(width, height, seed):
    """An 8-bit BMP: the 14-byte file header, the 40-byte info header, 256
    colour-table entries (B, G, R, reserved) of random bytes, reserved ones
    included, and random pixel rows padded to 4 bytes."""
    rng = random.Random(seed)
    row = (width + 3) & ~3
    offset = 14 + 40 + 256 * 4
    size = offset + row * height
    file_header = struct.pack("<2sIHHI", b"BM", size, 0, 0, offset)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 8, 0, row * height, 2835, 2835,
                       256, 0)
    return file_header + info + rng.randbytes(256 * 4) + rng.randbytes(row * height)


def convert(image):
    """What the tool writes for an 8-bit image: the colour table's blue,
    green and red bytes with their low 4 bits cleared, the rest as it is, up
    to the length the file header gives."""
    size = struct.unpack_from("<I", image, 2)[0]
    table = bytearray(image[54:54 + 256 * 4])
    for i in range(len(table)):
        if i % 4 != 3:  # the reserved byte stays
            table[i] &= 0xF0
    return image[:54] + bytes(table) + image[54 + len(table):size]


def read(path):
    with open(path, "rb") as f:
        return f.read()


SAMPLE = read(SAMPLE_PATH)
SMALL = make_bmp(24, 10, 1)    # 1318 bytes
LARGE = make_bmp(200, 200, 2)  # 41078 bytes
BIG = make_bmp(300, 300, 3)    # 91078 bytes: past the 64 KiB the tool reads first
OLD = bytes(range(256)) * 12   # what an earlier file of the output's name held
# BIG with a colour-table entry and a stretch of pixels past the head
# written anew, its length the same.
CHANGES = ((100, b"\x5a\xa5\x5a\xa5"), (70000, bytes(range(200))))
CHANGED_BIG = bytearray(BIG)
for at, data in CHANGES:
    CHANGED_BIG[at:at + len(data)] = data
CHANGED_BIG = bytes(CHANGED_BIG)


def change_in_place(path):
    with open(path, "r+b") as f:
        for at, data in CHANGES:
            f.seek(at)
            f.write(data)


# --- the file system --------------------------------------------------------

@dataclasses.dataclass
class Faults:
    """How one mount misbehaves; each is off unless set."""
    # A new file number at every request for a file's attributes, as a
    # client that makes its numbers up gives them (CIFS with noserverino,
    # where a number lives only as long as the client's cached inode).
    fresh_numbers: bool = False
    # Numbers that stay with their files, but the number of a deleted file
    # goes to the next one created, as servers that recycle inode numbers
    # (NFS over ext4, for one) give them.
    reused_numbers: bool = False
    # (written, taken): once `written` is closed, the file system deletes
    # `taken`, as a consumer that removes each input once converted would.
    consume: tuple = ()
    # The real length -> the st_size reported for a regular file, as files
    # whose server reports a stale or a made-up size, read with direct I/O
    # (which reads past it to what the server returns).
    shown_size: object = None
    # The real number of 512-byte blocks -> the st_blocks reported for a
    # regular file, as a file system that keeps no count of them gives 0.
    shown_blocks: object = None
    # (path, reached, change): once a read of `path` has reached offset
    # `reached`, change(the backing file's path) is made, once, as another
    # program that cuts or rewrites the file while it is copied.
    after_read: tuple = ()
    # The bytes all writes together may store; past it, writes fail with
    # ENOSPC, as a server's share that fills up.
    write_budget: int = None
    # The file whose flush (on each close) fails with EIO, as a network
    # file system's close that sends what it held back and fails.
    failed_flush: str = None
    # The file whose truncation fails with EIO.
    failed_truncate: str = None
    # Names that differ only in case (ASCII letters) name one file, as on
    # exFAT and FAT served through FUSE; libfuse's own numbers, one a path,
    # give each spelling its own number, as those file systems do.
    fold_case: bool = False


def ascii_lower(name):
    return name.translate(ASCII_LOWER)


ASCII_LOWER = str.maketrans("ABCDEFGHIJKLMNOPQRSTUVWXYZ", "abcdefghijklmnopqrstuvwxyz")


def make_view(fusepy):
    """The file system's class, over the fusepy module given."""

    class FaultyView(fusepy.Operations):
        """A passthrough over `root`, a folder of the machine's own file
        system, as passthrough and union file systems (bindfs, mergerfs)
        show one; `faults` are its misbehaviours. It runs single-threaded,
        so its counters need no lock."""
        use_ns = True

        def __init__(self, root, faults):
            self.root = root
            self.faults = faults
            self.fresh = itertools.count(1000)
            self.numbers = {}        # a backing file's number -> the number shown
            self.next_number = itertools.count(100)
            self.free_numbers = []   # numbers of deleted files, to be given again
            self.written = 0

        def real(self, path):
            if not self.faults.fold_case:
                return self.root + path
            # Each component as the backing folder spells it, where it holds
            # one in another case; a new name as given.
            at = self.root
            for part in path.split("/"):
                if not part:
                    continue
                try:
                    names = os.listdir(at)
                except OSError:
                    names = []
                at = os.path.join(at, next((name for name in names
                                            if ascii_lower(name) == ascii_lower(part)), part))
            return at

        def number(self, info):
            if self.faults.fresh_numbers:
                return next(self.fresh)
            if self.faults.reused_numbers:
                if info.st_ino not in self.numbers:
                    self.numbers[info.st_ino] = next(self.next_number)
                return self.numbers[info.st_ino]
            return info.st_ino

        def getattr(self, path, fh=None):
            try:
                info = os.fstat(fh) if fh is not None else os.lstat(self.real(path))
            except OSError as error:
                raise fusepy.FuseOSError(error.errno)
            size = info.st_size
            blocks = info.st_blocks
            if stat.S_ISREG(info.st_mode):
                if self.faults.shown_size is not None:
                    size = self.faults.shown_size(size)
                if self.faults.shown_blocks is not None:
                    blocks = self.faults.shown_blocks(blocks)
            return dict(st_mode=info.st_mode, st_nlink=info.st_nlink, st_uid=info.st_uid,
                        st_gid=info.st_gid, st_size=size, st_blocks=blocks,
                        st_atime=info.st_atime_ns, st_mtime=info.st_mtime_ns,
                        st_ctime=info.st_ctime_ns, st_ino=self.number(info))

        def readdir(self, path, fh):
            return [".", "..", *os.listdir(self.real(path))]

        def open(self, path, flags):
            return os.open(self.real(path), flags)

        def create(self, path, mode, fi=None):
            fd = os.open(self.real(path), os.O_RDWR | os.O_CREAT | os.O_EXCL, mode)
            if self.faults.reused_numbers and self.free_numbers:
                self.numbers[os.fstat(fd).st_ino] = self.free_numbers.pop()
            return fd

        def read(self, path, size, offset, fh):
            data = os.pread(fh, size, offset)
            if self.faults.after_read and path == self.faults.after_read[0] and \
                    offset + len(data) >= self.faults.after_read[1]:
                self.faults.after_read[2](self.real(path))
                self.faults.after_read = ()
            return data

        def write(self, path, data, offset, fh):
            if self.faults.write_budget is not None:
                room = self.faults.write_budget - self.written
                if room <= 0:
                    raise fusepy.FuseOSError(errno.ENOSPC)
                data = data[:room]
            done = os.pwrite(fh, data, offset)
            self.written += done
            return done

        def truncate(self, path, length, fh=None):
            if path == self.faults.failed_truncate:
                raise fusepy.FuseOSError(errno.EIO)
            if fh is not None:
                os.ftruncate(fh, length)
            else:
                os.truncate(self.real(path), length)

        def flush(self, path, fh):
            if path == self.faults.failed_flush:
                raise fusepy.FuseOSError(errno.EIO)
            if self.faults.consume and path == self.faults.consume[0]:
                taken = self.real(self.faults.consume[1])
                number = os.lstat(taken).st_ino
                os.unlink(taken)
                if number in self.numbers:
                    self.free_numbers.append(self.numbers.pop(number))
                self.faults.consume = ()
            return 0

        def release(self, path, fh):
            os.close(fh)

        def fsync(self, path, datasync, fh):
            os.fsync(fh)

        def unlink(self, path):
            os.unlink(self.real(path))

        def mkdir(self, path, mode):
            os.mkdir(self.real(path), mode)

        def rmdir(self, path):
            os.rmdir(self.real(path))

        def rename(self, old, new):
            os.rename(self.real(old), self.real(new))

        def link(self, target, source):
            os.link(self.real(source), self.real(target))

        def chmod(self, path, mode):
            os.chmod(self.real(path), mode)

        def chown(self, path, uid, gid):
            os.chown(self.real(path), uid, gid)

        def utimens(self, path, times=None):
            os.utime(self.real(path), ns=times)

        def statfs(self, path):
            info = os.statvfs(self.real(path))
            return {key: getattr(info, key) for key in (
                "f_bsize", "f_frsize", "f_blocks", "f_bfree", "f_bavail", "f_files",
                "f_ffree", "f_favail", "f_flag", "f_namemax")}

    return FaultyView


def serve(fusepy, root, mountpoint, options, faults, parent):
    """The file system's process: mounts `root` on `mountpoint` and serves
    it in the foreground until it is unmounted or told to stop."""
    # libfuse stops on SIGTERM, SIGINT and SIGHUP, and unmounts, only where
    # they have no handler; the test's own ones were inherited.
    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(sig, signal.SIG_DFL)
    # Should the test itself be killed, this process stops and unmounts.
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)
    if os.getppid() != parent:
        return
    fusepy.FUSE(make_view(fusepy)(root, faults), mountpoint, foreground=True, nothreads=True,
                **options)


def is_mounted(path):
    with open("/proc/self/mountinfo") as f:
        return any(line.split()[4] == path for line in f)


def unmount(path):
    """Unmounts `path`; one still busy is detached, to go once it is free."""
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.umount2(path.encode(), 0) != 0:
        libc.umount2(path.encode(), MNT_DETACH)


class Mount:
    """`root` served on `mountpoint` by a process of its own, with `faults`,
    until the with block ends: then unmounted and the process ended, even
    when the block failed or was interrupted."""

    def __init__(self, fusepy, root, mountpoint, options, faults):
        self.args = (fusepy, root, mountpoint, options, faults, os.getpid())
        self.mountpoint = mountpoint
        self.process = None

    def __enter__(self):
        self.process = multiprocessing.get_context("fork").Process(target=serve, args=self.args)
        self.process.start()
        try:
            deadline = time.monotonic() + 10
            while not is_mounted(self.mountpoint):
                if not self.process.is_alive():
                    raise RuntimeError(f"the file system did not mount "
                                       f"(exit status {self.process.exitcode})")
                if time.monotonic() > deadline:
                    raise RuntimeError("the file system did not mount within 10 s")
                time.sleep(0.01)
        except BaseException:
            self.__exit__()
            raise
        return self

    def __exit__(self, *exc):
        try:
            if is_mounted(self.mountpoint):
                unmount(self.mountpoint)
        finally:
            # Unmounted, the file system's process ends of itself.
            self.process.join(10)
            if self.process.is_alive():
                self.process.kill()
                self.process.join()
        return False


class BindMounts:
    """Each (existing, new) of `pairs` bind-mounted, `existing` onto `new`,
    until the with block ends: then unmounted, even when the block failed."""

    def __init__(self, pairs):
        self.pairs = pairs
        self.made = []

    def __enter__(self):
        libc = ctypes.CDLL(None, use_errno=True)
        try:
            for existing, new in self.pairs:
                if libc.mount(existing.encode(), new.encode(), None, MS_BIND, None) != 0:
                    raise OSError(ctypes.get_errno(), f"bind mount onto {new}")
                self.made.append(new)
        except BaseException:
            self.__exit__()
            raise
        return self

    def __exit__(self, *exc):
        for path in reversed(self.made):
            unmount(path)
        self.made = []
        return False


# --- the cases ------------------------------------------------------------------

@dataclasses.dataclass
class Case:
    name: str
    run: list           # the tool's arguments, from the scratch folder (mnt/, back/)
    files: dict         # the backing folder's files before the run: name -> bytes
    # The backing folder's files after it: name -> their bytes, None where
    # the file is gone, or a tuple of the contents that each may have.
    expect: dict
    status: int = 0
    lines: bytes = b""  # the tool's standard output, exactly
    options: dict = dataclasses.field(default_factory=dict)  # the mount's options
    faults: Faults = dataclasses.field(default_factory=Faults)
    folders: tuple = ()  # empty folders in the backing folder
    links: tuple = ()    # (existing, new): hard links made in the backing folder
    # (existing, new): files of the backing folder bind-mounted onto others
    # there, for the run; then unmounted.
    binds: tuple = ()
    cwd: str = ""        # where the tool runs, under the scratch folder
    warm: tuple = ()     # files read through the mount before the run (cached)
    # Whether the Windows build is held to it: not where only a call that
    # makes the file system answer afresh tells the file (Windows has none),
    # nor where Wine does not pass on a failure of the Unix side's close.
    windows: bool = True
    # Whether the portable build is held to it: not where only a file's
    # number, or a size asked afresh, tells the file (the standard library
    # has neither).
    portable: bool = True
    portable_lines: bytes = None  # what the portable build prints, where it differs


# Every request for a file's attributes reaches the file system, which
# answers with a new number every time.
NUMBERS_CHANGE = dict(use_ino=True, attr_timeout=0, entry_timeout=0)
# libfuse's own numbers, one a path, show a file's hard links as two files;
# the page cache keeps a file's pages across opens.
LINKS_HIDDEN = dict(kernel_cache=True)
# Names that differ only in case are one file.
FOLD_CASE = Faults(fold_case=True)
SAME_FILE_FILES = {"a.bmp": SAMPLE, "d/a.bmp": SMALL, "d/x.bmp": SAMPLE, "d/y.bmp": SMALL}
# An input emptied under a name that hid it can no longer be kept; what
# matters is that it is never passed off as converted. Refused before it was
# emptied, it is intact; after, empty: never the conversion, nor a part.
LOST = (SAMPLE, b"")

CASES = [
    # One file under one name or two spellings of it: the numbers cannot tell.
    *[Case(f"changing numbers: {given} {output}", [given, output], SAME_FILE_FILES,
           SAME_FILE_FILES, FAILED, SAME_FILE, NUMBERS_CHANGE, Faults(fresh_numbers=True),
           folders=("sub",))
      for given, output in (("mnt/a.bmp", "mnt/a.bmp"),
                            ("mnt/a.bmp", "mnt/./a.bmp"),
                            ("mnt/sub/../a.bmp", "mnt/a.bmp"),
                            ("mnt/d//a.bmp", "mnt/d/a.bmp"))],
    Case("changing numbers: a folder run into the inputs' own folder",
         ["mnt/d/x.bmp", "mnt/d/y.bmp", "mnt/d/"], SAME_FILE_FILES, SAME_FILE_FILES, FAILED,
         b"mnt/d/x.bmp: " + SAME_FILE + b"mnt/d/y.bmp: " + SAME_FILE, NUMBERS_CHANGE,
         Faults(fresh_numbers=True)),
    # Two inputs of one name: the second output is the first one's path.
    Case("changing numbers: two inputs of one name into a folder",
         ["mnt/d/x.bmp", "mnt/e/x.bmp", "mnt/out/"], {"d/x.bmp": SAMPLE, "e/x.bmp": SMALL},
         {"d/x.bmp": SAMPLE, "e/x.bmp": SMALL, "out/x.bmp": convert(SAMPLE)}, FAILED,
         CANNOT_WRITE % b"mnt/out/x.bmp", NUMBERS_CHANGE, Faults(fresh_numbers=True),
         folders=("out",)),

    # Names that differ only in case, on a view that ignores case and gives
    # each spelling its own number: the folder's listing tells, which shows
    # the one file once. The inputs of another case in back/cs, which tells
    # case apart.
    *[Case(f"case ignored: {given} {output}", [given, output], {"a.bmp": SAMPLE},
           {"a.bmp": SAMPLE}, FAILED, SAME_FILE, faults=FOLD_CASE, folders=("sub",))
      for given, output in (("mnt/a.bmp", "mnt/A.BMP"),
                            ("mnt/A.bmp", "mnt/a.bmp"),
                            ("mnt/a.bmp", "mnt/SUB/../A.BMP"))],
    Case("case ignored: a folder run into an input's folder, another input of its name",
         ["a.bmp", "../back/cs/A.BMP", "."], {"a.bmp": SAMPLE, "cs/A.BMP": SMALL},
         {"a.bmp": SAMPLE, "cs/A.BMP": SMALL}, FAILED,
         b"a.bmp: " + SAME_FILE + b"../back/cs/A.BMP: " + SAME_FILE, faults=FOLD_CASE, cwd="mnt"),
    Case("case ignored: two inputs whose names differ in case into a folder",
         ["back/cs/a.bmp", "back/cs/A.BMP", "mnt/out/"], {"cs/a.bmp": SAMPLE, "cs/A.BMP": SMALL},
         {"cs/a.bmp": SAMPLE, "cs/A.BMP": SMALL, "out/a.bmp": convert(SAMPLE), "out/A.BMP": None},
         FAILED, CANNOT_WRITE % b"mnt/out/A.BMP", faults=FOLD_CASE, folders=("out",)),
    # The same runs where case tells two files apart: each is converted. Not
    # on Windows, which takes names in two cases for one, as its own file
    # systems compare them.
    Case("case told apart: mnt/a.bmp mnt/A.BMP", ["mnt/a.bmp", "mnt/A.BMP"],
         {"a.bmp": SAMPLE, "A.BMP": SMALL}, {"a.bmp": SAMPLE, "A.BMP": convert(SAMPLE)},
         windows=False),
    Case("case told apart: a folder run into an input's folder, another input of its name",
         ["a.bmp", "../back/cs/A.BMP", "."], {"a.bmp": SAMPLE, "cs/A.BMP": SMALL},
         {"a.bmp": SAMPLE, "cs/A.BMP": SMALL, "A.BMP": convert(SMALL)}, FAILED,
         b"a.bmp: " + SAME_FILE, cwd="mnt", windows=False),
    Case("case told apart: two inputs whose names differ in case into a folder",
         ["back/cs/a.bmp", "back/cs/A.BMP", "mnt/out/"], {"cs/a.bmp": SAMPLE, "cs/A.BMP": SMALL},
         {"out/a.bmp": convert(SAMPLE), "out/A.BMP": convert(SMALL)}, folders=("out",),
         windows=False),

    # A file bind-mounted onto another name: one file with one link, under
    # two names the file system itself shows as one file.
    Case("a file bind-mounted onto the output", ["back/x.bmp", "back/y.bmp"],
         {"x.bmp": SAMPLE, "y.bmp": OLD}, {"x.bmp": SAMPLE}, FAILED, SAME_FILE,
         binds=(("x.bmp", "y.bmp"),)),
    Case("a file bind-mounted onto its output in a folder", ["back/in/x.bmp", "back/out/"],
         {"in/x.bmp": SAMPLE, "out/x.bmp": OLD}, {"in/x.bmp": SAMPLE}, FAILED,
         b"back/in/x.bmp: " + SAME_FILE, binds=(("in/x.bmp", "out/x.bmp"),)),

    # A hard link shown as another file: only the input's size, asked again
    # once the output is emptied, gives it away.
    Case("hard link under another number, input cached", ["mnt/a.bmp", "mnt/hl.bmp"],
         {"a.bmp": SAMPLE}, {"a.bmp": LOST}, FAILED, SAME_FILE, LINKS_HIDDEN,
         links=(("a.bmp", "hl.bmp"),), warm=("a.bmp",), windows=False),
    Case("hard link under another number, nothing cached", ["mnt/a.bmp", "mnt/hl.bmp"],
         {"a.bmp": SAMPLE}, {"a.bmp": LOST}, FAILED, SAME_FILE, LINKS_HIDDEN,
         links=(("a.bmp", "hl.bmp"),), windows=False),
    # The passthrough view as the input, the very file under it as the output.
    # The portable build meets the emptied input as it reads it; through the
    # kernel's cache it cannot see it at all.
    Case("passthrough view onto its own backing file", ["mnt/a.bmp", "back/a.bmp"],
         {"a.bmp": SAMPLE}, {"a.bmp": LOST}, FAILED, SAME_FILE, windows=False,
         portable_lines=CANNOT_READ % b"mnt/a.bmp"),
    Case("passthrough view onto its own backing file, input cached",
         ["mnt/a.bmp", "back/a.bmp"], {"a.bmp": SAMPLE}, {"a.bmp": LOST}, FAILED, SAME_FILE,
         LINKS_HIDDEN, warm=("a.bmp",), windows=False, portable=False),

    # Sizes below the real length, read with direct I/O: the tool reads on to
    # the file's end.
    Case("size 5000 bytes short", ["mnt/a.bmp", "mnt/out.bmp"], {"a.bmp": SAMPLE},
         {"a.bmp": SAMPLE, "out.bmp": read(SAMPLE_EXPECTED_PATH)},
         options=dict(direct_io=True), faults=Faults(shown_size=lambda n: max(0, n - 5000))),
    Case("size 5000 bytes short, past the first 64 KiB", ["mnt/a.bmp", "mnt/out.bmp"],
         {"a.bmp": BIG}, {"a.bmp": BIG, "out.bmp": convert(BIG)},
         options=dict(direct_io=True), faults=Faults(shown_size=lambda n: max(0, n - 5000))),
    Case("size 0", ["mnt/a.bmp", "mnt/out.bmp"], {"a.bmp": BIG},
         {"a.bmp": BIG, "out.bmp": convert(BIG)},
         options=dict(direct_io=True), faults=Faults(shown_size=lambda n: 0)),

    # A sparse file (no blocks) whose size understates it: the end of its
    # size is no hole, and the output is whole.
    Case("size 5000 bytes short, no blocks", ["mnt/a.bmp", "mnt/out.bmp"], {"a.bmp": BIG},
         {"a.bmp": BIG, "out.bmp": convert(BIG)}, options=dict(direct_io=True),
         faults=Faults(shown_size=lambda n: max(0, n - 5000), shown_blocks=lambda n: 0)),
    # Another program cuts the input, or writes into it in place, once its
    # head is read: the output is never passed off as its conversion. Cut
    # short, the output holds the head and nothing after it, no hole of
    # zeros to the old length; rewritten, it holds the old head and the new
    # pixels.
    Case("a sparse input cut short while it is copied", ["mnt/a.bmp", "mnt/out.bmp"],
         {"a.bmp": BIG}, {"a.bmp": BIG[:30000], "out.bmp": convert(BIG)[:65536]}, FAILED,
         CANNOT_READ % b"mnt/a.bmp", dict(direct_io=True, attr_timeout=0),
         Faults(shown_blocks=lambda n: 0,
                after_read=("/a.bmp", 65536, lambda path: os.truncate(path, 30000)))),
    Case("an input changed in place while it is copied", ["mnt/a.bmp", "mnt/out.bmp"],
         {"a.bmp": BIG}, {"a.bmp": CHANGED_BIG,
                          "out.bmp": convert(BIG)[:65536] + CHANGED_BIG[65536:]}, FAILED,
         CANNOT_READ % b"mnt/a.bmp", dict(direct_io=True, attr_timeout=0),
         Faults(after_read=("/a.bmp", 65536, change_in_place))),

    # A converted input deleted as its output is closed, and its number
    # given to the next output: that output is a new file. Nothing is
    # cached, so that the input's name, asked again, reaches the file
    # system: a kernel that still held the deleted name would show it, and
    # the output would be refused (a refusal, never a loss).
    Case("a deleted input's number given to the next output",
         ["mnt/in/a.bmp", "mnt/in/b.bmp", "mnt/out/"], {"in/a.bmp": SAMPLE, "in/b.bmp": SMALL},
         {"in/a.bmp": None, "in/b.bmp": SMALL, "out/a.bmp": convert(SAMPLE),
          "out/b.bmp": convert(SMALL)},
         options=dict(use_ino=True, attr_timeout=0, entry_timeout=0),
         faults=Faults(reused_numbers=True, consume=("/out/a.bmp", "/in/a.bmp")),
         folders=("out",)),

    # Writes, closes and truncations that fail: the output is never passed
    # off as written.
    Case("a full file system after 16 KiB", ["mnt/in.bmp", "mnt/out.bmp"], {"in.bmp": LARGE},
         {"in.bmp": LARGE, "out.bmp": convert(LARGE)[:16384]}, FAILED,
         CANNOT_WRITE % b"mnt/out.bmp", faults=Faults(write_budget=16384)),
    Case("a close that fails", ["mnt/in.bmp", "mnt/out.bmp"], {"in.bmp": SAMPLE},
         {"in.bmp": SAMPLE, "out.bmp": convert(SAMPLE)}, FAILED, CANNOT_WRITE % b"mnt/out.bmp",
         faults=Faults(failed_flush="/out.bmp"), windows=False),
    Case("a truncation that fails", ["mnt/in.bmp", "mnt/out.bmp"],
         {"in.bmp": SAMPLE, "out.bmp": OLD}, {"in.bmp": SAMPLE, "out.bmp": OLD}, FAILED,
         CANNOT_WRITE % b"mnt/out.bmp", faults=Faults(failed_truncate="/out.bmp")),
]


def describe_difference(got, want):
    if got is None:
        return "missing"
    if want is None:
        return f"still there ({len(got)} bytes)"
    at = next((i for i, (a, b) in enumerate(zip(got, want)) if a != b), min(len(got), len(want)))
    return f"{len(got)} bytes where {len(want)} were expected, first difference at {at}"


def run_case(fusepy, command, windows, portable, case, work):
    """Runs `case` in the empty folder `work` with the tool started by the
    words `command`; the list of what went wrong."""
    back, mnt = os.path.join(work, "back"), os.path.join(work, "mnt")
    os.mkdir(mnt)
    for folder in ("", *case.folders):
        os.makedirs(os.path.join(back, folder), exist_ok=True)
    for name, data in case.files.items():
        os.makedirs(os.path.dirname(os.path.join(back, name)), exist_ok=True)
        with open(os.path.join(back, name), "wb") as f:
            f.write(data)
    for existing, new in case.links:
        os.link(os.path.join(back, existing), os.path.join(back, new))

    with BindMounts([(os.path.join(back, existing), os.path.join(back, new))
                     for existing, new in case.binds]):
        with Mount(fusepy, back, mnt, case.options, case.faults):
            for name in case.warm:
                read(os.path.join(mnt, name))
            result = subprocess.run([*command, *case.run], cwd=os.path.join(work, case.cwd),
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)

    problems = []
    if result.returncode != case.status:
        problems.append(f"status {result.returncode}, expected {case.status}")
    # A Windows program's standard output is in text mode: CR LF.
    lines = case.portable_lines if portable and case.portable_lines is not None else case.lines
    lines = lines.replace(b"\n", b"\r\n") if windows else lines
    if result.stdout != lines:
        problems.append(f"printed {result.stdout!r}, expected {lines!r}")
    if result.stderr:
        problems.append(f"wrote on standard error: {result.stderr!r}")
    for name, want in case.expect.items():
        path = os.path.join(back, name)
        got = read(path) if os.path.lexists(path) else None
        wanted = want if isinstance(want, tuple) else (want,)
        if got not in wanted:
            problems.append(f"{name}: " + "; ".join(describe_difference(got, w) for w in wanted))
    return problems


def stop_on_signals():
    """SIGTERM and SIGHUP end the run as Ctrl-C does: through every finally
    block, so that each mount is undone."""
    def stop(signum, frame):
        raise SystemExit(128 + signum)
    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGHUP, stop)


def main():
    args = sys.argv[1:]
    portable = args[:1] == ["--portable"]
    if portable:
        args = args[1:]
    palcrush = os.path.realpath(args[0])
    windows = len(args) > 1
    command = [os.path.realpath(args[1]), palcrush] if windows else [palcrush]
    if not sys.platform.startswith("linux"):
        skip("not Linux")
    if os.environ.get("PALCRUSH_MOUNT_TESTS") != "1":
        skip("it mounts file systems, which it does only when asked: "
             "set PALCRUSH_MOUNT_TESTS=1 (and run as root)")
    if os.geteuid() != 0:
        skip("not root, so no file system can be mounted")
    if not os.path.exists("/dev/fuse"):
        skip("no /dev/fuse")
    fusepy = load_fusepy()
    if fusepy is None:
        skip("no fusepy or no libfuse2 (Debian: python3-fusepy)")
    if convert(SAMPLE) != read(SAMPLE_EXPECTED_PATH):
        print("FAILED: the test's conversion of the sample differs from the recorded one")
        sys.exit(1)
    stop_on_signals()

    failed = False
    with tempfile.TemporaryDirectory(prefix="palcrush-fuse.") as top:
        # Whether this machine mounts FUSE at all (a container may refuse).
        probe = os.path.join(top, "probe")
        os.makedirs(os.path.join(probe, "back"))
        os.mkdir(os.path.join(probe, "mnt"))
        try:
            with Mount(fusepy, os.path.join(probe, "back"), os.path.join(probe, "mnt"), {},
                       Faults()):
                pass
        except RuntimeError as error:
            skip(f"no FUSE mount here: {error}")

        for n, case in enumerate(CASES):
            if (windows and not case.windows) or (portable and not case.portable):
                continue
            work = os.path.join(top, str(n))
            os.mkdir(work)
            try:
                problems = run_case(fusepy, command, windows, portable, case, work)
            except Exception:
                problems = [traceback.format_exc()]
            if problems:
                failed = True
                print(f"{case.name}: FAILED")
                for problem in problems:
                    print(f"    {problem}")
            else:
                print(f"{case.name}: ok")
        with open("/proc/self/mountinfo") as f:
            left = [line.split()[4] for line in f if line.split()[4].startswith(top)]
        if left:
            print(f"FAILED: left mounted: {left}")
            failed = True
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
