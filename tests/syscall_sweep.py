#!/usr/bin/env python3
"""Fails every system call of a run in turn, one call a run, and checks after
each that the tool kept its promises: no input written over, 0 only for the
whole, exact conversion, and every failure told by a fixed line.

    tests/syscall_sweep.py PALCRUSH

Each shape (a kind of run: a new output or one written over, RLE8, a table
or pixels past the head, a sparse input, folder runs, standard output as the
output, the kernel's copies refused, memory short) is set up in a scratch
folder of its own and run once under strace -f to learn its calls. Then, for
every call of that trace, and for each error that call can really give
(ERRNOS below; for a read, a write or a copy also a result of 0 bytes), the
run is made again with strace failing that one call (-e inject=CALL:...
:when=N) and the result is checked (check_case).

Every run is made with the address space laid out alike (setarch -R), so
that a failed brk can answer the break as the clean run's trace shows it.
Needs strace (Debian: apt-get install strace), setarch and a ptrace that
works; without them it skips (status 77) and says why, unless
PALCRUSH_REQUIRE_STRACE=1, which makes a skip a failure. Runs the cases
PALCRUSH_SWEEP_JOBS at a time (the machine's processor count by default);
PALCRUSH_SWEEP_SHAPES (names, separated by spaces) runs those shapes alone.
Writes only under TMPDIR, in a folder it removes.
"""
import concurrent.futures
import dataclasses
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time

# The source tree is not written by a test run: no bytecode cache anywhere.
sys.dont_write_bytecode = True

HERE = os.path.dirname(os.path.abspath(__file__))
MESSAGES_HEADER = os.path.join(HERE, "..", "common", "messages.hpp")

FAILED = 255  # the tool's -1
HEAD = 65536  # what the tool reads of an input before it copies the rest
TIMEOUT = 30  # seconds a run may take before it counts as hung

# The errors each call can give, as the system really gives them, and
# "retval=0" where a call can come back with fewer bytes than asked (a read at
# the end of a file that was cut, a write or copy that moved nothing). A call
# that cannot fail is in CANNOT_FAIL. A call in neither stops the test: the
# table must say what failing it means.
ERRNOS = {
    "rt_sigaction": ["EINVAL"],
    "poll": ["ENOMEM", "EINTR"],
    "fcntl": ["EINVAL", "EINTR"],
    "newfstatat": ["EIO", "ENOMEM", "EACCES"],
    "fstat": ["EIO", "ENOMEM"],
    "statx": ["EIO", "ENOMEM", "ENOSYS"],
    "openat": ["EACCES", "ENOSPC", "EDQUOT", "EINTR", "ENOMEM"],
    "flock": ["EINTR", "ENOLCK"],
    "lseek": ["EIO", "EINVAL"],
    "read": ["EIO", "EINTR", "EAGAIN", "retval=0"],
    "pread64": ["EIO", "EINTR", "retval=0"],
    "write": ["ENOSPC", "EDQUOT", "EIO", "EINTR", "EAGAIN", "retval=0"],
    "pwrite64": ["ENOSPC", "EDQUOT", "EIO", "EINTR", "retval=0"],
    "copy_file_range": ["EXDEV", "EOPNOTSUPP", "ENOSYS", "EIO", "ENOSPC", "EINTR", "retval=0"],
    "sendfile": ["EINVAL", "ENOSYS", "EIO", "ENOSPC", "EINTR", "retval=0"],
    "ftruncate": ["EIO", "EPERM", "EINTR"],
    "truncate": ["EIO", "EPERM", "EACCES", "EINTR"],
    "close": ["EIO", "EINTR"],
    "brk": ["ENOMEM"],
    "mmap": ["ENOMEM"],
    "munmap": ["ENOMEM"],
    "mremap": ["ENOMEM"],
    "mprotect": ["ENOMEM", "EACCES"],
    "getcwd": ["ENOENT", "EACCES", "ENOMEM"],
    "readlink": ["EACCES", "EIO", "ENOMEM"],
    "readlinkat": ["EACCES", "EIO", "ENOMEM"],
    "ioctl": ["EIO"],
    "getdents64": ["EIO", "ENOMEM"],
    "getrandom": ["EAGAIN", "ENOSYS"],
    "prlimit64": ["EPERM"],
    "set_robust_list": ["ENOSYS"],
    "rseq": ["ENOSYS"],
    "arch_prctl": ["EINVAL"],
    "fadvise64": ["EINVAL", "ESPIPE"],
    "fsync": ["EIO", "ENOSPC"],
    "fdatasync": ["EIO", "ENOSPC"],
    "access": ["EACCES", "EIO"],
    "faccessat2": ["EACCES", "EIO"],
    "utimensat": ["EPERM", "EIO"],
    "fchmod": ["EPERM", "EIO"],
    "fchmodat": ["EPERM", "EIO"],
}
CANNOT_FAIL = {"execve", "exit_group", "exit", "getpid", "gettid", "getppid", "getuid",
               "geteuid", "getgid", "getegid", "umask", "set_tid_address", "sched_yield"}

# -- The tool's fixed lines, read from the header that defines them ---------

def message_texts():
    """Each message's Shift_JIS bytes by its name, as common/messages.hpp
    spells them: the first of each definition's two texts."""
    with open(MESSAGES_HEADER, encoding="utf-8") as header:
        source = header.read()
    texts = {}
    pattern = re.compile(r"inline constexpr (File)?Message (\w+)\{(.*?)\n\};", re.S)
    for match in pattern.finditer(source):
        body = re.sub(r"//[^\n]*", "", match.group(3))
        first = body.split('",', 1)[0] + '"'
        literals = re.findall(r'"((?:[^"\\]|\\.)*)"', first)
        data = b"".join(bytes(lit, "ascii").decode("unicode_escape").encode("latin-1")
                        for lit in literals)
        texts[match.group(2)] = (data, match.group(1) == "File")
    return texts


MESSAGES = message_texts()
FILE_LINES = [MESSAGES[n][0] for n in ("not_found", "cannot_read", "cannot_write", "not_bmp")]
PLAIN_LINES = [MESSAGES[n][0] for n in ("same_file", "not_256_colours")]
assert all(b"%s" in line for line in FILE_LINES) and all(b"%s" not in line for line in PLAIN_LINES)


def lines_naming(path):
    """Every fixed line that names `path`: the file lines with it in place of
    their %s, and the two lines that name no file after "path: "."""
    name = os.fsencode(path)
    return ([line.replace(b"%s", name) for line in FILE_LINES] +
            [name + b": " + line for line in PLAIN_LINES])


# -- Images -----------------------------------------------------------------

def bmp(width, height, bits=8, bisize=40, compression=0, pixels=None):
    """A palette BMP, and where its colour table lies: (bytes, table start,
    table length)."""
    entries = 256 if bits == 8 else 2
    table = bytes((i * 37 + j * 101 + 13) & 0xFF for i in range(entries) for j in range(4))
    stride = ((width * bits + 31) // 32) * 4
    if pixels is None:
        pixels = bytes((i * 13 + i // 7) & 0xFF for i in range(stride * height))
    info = struct.pack("<IiiHHIIiiII", bisize, width, height, 1, bits, compression,
                       len(pixels), 2835, 2835, 0, 0)
    info = info.ljust(bisize, b"\0")
    offset = 14 + bisize + len(table)
    head = b"BM" + struct.pack("<IHHI", offset + len(pixels), 0, 0, offset)
    return head + info + table + pixels, 14 + bisize, len(table)


def converted(image):
    """What the tool writes for `image`: the same bytes with the low four bits
    of each table entry's blue, green and red cleared."""
    data, start, length = image
    out = bytearray(data)
    for at in range(start, start + length):
        if (at - start) % 4 != 3:
            out[at] &= 0xF0
    return bytes(out)


def rle8(width, rows):
    """RLE8 codes: each row short runs of pixels, an end of line, and an
    end of bitmap at the last."""
    codes = bytearray()
    for row in range(rows):
        left = width
        while left:
            run = min(left, 5 + row % 3)
            codes += bytes((run, (row * 7) & 0xFF))
            left -= run
        codes += b"\0\0"
    return bytes(codes[:-2] + b"\0\1")


# -- Run shapes -------------------------------------------------------------

@dataclasses.dataclass
class Shape:
    name: str
    files: dict  # path -> bytes, or ("sparse", bytes, hole_from, hole_to)
    args: list
    # (output, its input) for every output the run makes; output "-" is
    # standard output itself.
    outputs: list
    # The exact outputs, by path ("-": standard output).
    exact: dict
    folders: list = dataclasses.field(default_factory=list)
    links: list = dataclasses.field(default_factory=list)  # (existing, new name)
    # strace injections that stand in every run of the shape: what its
    # circumstances are (the kernel's copies refused, memory short).
    standing: list = dataclasses.field(default_factory=list)
    inputs: list = dataclasses.field(default_factory=list)
    env: dict = dataclasses.field(default_factory=dict)
    plain_files: set = dataclasses.field(default_factory=set)
    status: int = 0  # the tool's status where no call fails

    @property
    def unswept(self):
        """The calls that the standing injections already fail, left out of
        the sweep."""
        return {re.match(r"inject=(\w+):", item).group(1) for item in self.standing}


def shapes(long_name=240):
    one = bmp(16, 8, bits=1)
    eight = bmp(16, 8)
    big = bmp(512, 300)  # pixel data past the head
    assert len(big[0]) > 2 * HEAD
    rle_codes = rle8(600, 400)
    rle = bmp(600, 400, compression=1, pixels=rle_codes)
    assert len(rle[0]) > HEAD
    table_past = bmp(64, 64, bisize=HEAD - 14 - 300)  # the table across the head's end
    assert table_past[1] < HEAD < table_past[1] + table_past[2]
    sparse = bmp(512, 1024)
    hole = (sparse[1] + sparse[2] + 4096 * 16 + 4095) // 4096 * 4096
    sparse_bytes = sparse[0][:hole] + bytes(4096 * 64) + sparse[0][hole + 4096 * 64:]
    sparse = (sparse_bytes, sparse[1], sparse[2])
    junk = bytes(range(256)) * 3

    made = []
    for label, image in (("1bit", one), ("8bit", eight)):
        made.append(Shape(f"{label}_new", {"in.bmp": image[0]}, ["in.bmp", "out.bmp"],
                          [("out.bmp", "in.bmp")], {"out.bmp": converted(image)}))
        made.append(Shape(f"{label}_over_conversion",
                          {"in.bmp": image[0], "out.bmp": converted(image)},
                          ["in.bmp", "out.bmp"], [("out.bmp", "in.bmp")],
                          {"out.bmp": converted(image)}))
        made.append(Shape(f"{label}_over_other_bytes", {"in.bmp": image[0], "out.bmp": junk},
                          ["in.bmp", "out.bmp"], [("out.bmp", "in.bmp")],
                          {"out.bmp": converted(image)}))
    for label, image in (("rle8", rle), ("pixels_past_head", big),
                         ("table_past_head", table_past)):
        made.append(Shape(label, {"in.bmp": image[0], "out.bmp": junk}, ["in.bmp", "out.bmp"],
                          [("out.bmp", "in.bmp")], {"out.bmp": converted(image)}))
    made.append(Shape("sparse", {"in.bmp": ("sparse", sparse[0], hole, hole + 4096 * 64)},
                      ["in.bmp", "out.bmp"], [("out.bmp", "in.bmp")],
                      {"out.bmp": converted(sparse)}))
    folder_files = {"in/x1.bmp": one[0], "in/x2.bmp": eight[0], "in/x3.bmp": big[0],
                    "out/x2.bmp": junk}
    folder_outputs = [("out/x1.bmp", "in/x1.bmp"), ("out/x2.bmp", "in/x2.bmp"),
                      ("out/x3.bmp", "in/x3.bmp")]
    folder_exact = {"out/x1.bmp": converted(one), "out/x2.bmp": converted(eight),
                    "out/x3.bmp": converted(big)}
    made.append(Shape("folder_of_three", dict(folder_files),
                      ["in/x1.bmp", "in/x2.bmp", "in/x3.bmp", "out"], folder_outputs,
                      folder_exact, folders=["in", "out"]))
    # out/a.bmp is in/b.bmp under another name: a's output is refused.
    made.append(Shape("folder_output_is_input", {"in/b.bmp": eight[0], "in/a.bmp": one[0]},
                      ["in/b.bmp", "in/a.bmp", "out"],
                      [("out/b.bmp", "in/b.bmp"), ("out/a.bmp", "in/a.bmp")],
                      {"out/b.bmp": converted(eight), "out/a.bmp": eight[0]},
                      folders=["in", "out"], links=[("in/b.bmp", "out/a.bmp")], status=FAILED))
    made.append(Shape("standard_output", {"in.bmp": big[0]}, ["in.bmp", "/dev/stdout"],
                      [("-", "in.bmp")], {"-": converted(big)}))
    made.append(Shape("kernel_copies_refused", {"in.bmp": big[0], "out.bmp": junk},
                      ["in.bmp", "out.bmp"], [("out.bmp", "in.bmp")],
                      {"out.bmp": converted(big)},
                      standing=["inject=copy_file_range:error=EXDEV",
                                "inject=sendfile:error=EINVAL"]))
    # Memory runs out in the first input's turn and stays short: every brk
    # and mmap from its first one on fails. The C library's heap grows no
    # more than each allocation needs (top_pad=0), and long names make the
    # run's own records need more of it. Whether the heap grows in that turn
    # depends on how much the set-up left free, and so on the length of every
    # name, the scratch folder's included: the sweep tries other lengths of
    # the long names until it does (NAME_LENGTHS).
    long = "n" * long_name
    short_files = {f"in/{long}{i}.bmp": image[0] for i, image in ((1, one), (2, eight), (3, big))}
    short_files[f"out/{long}2.bmp"] = junk
    made.append(Shape("memory_short", short_files,
                      [f"in/{long}{i}.bmp" for i in (1, 2, 3)] + ["out"],
                      [(f"out/{long}{i}.bmp", f"in/{long}{i}.bmp") for i in (1, 2, 3)],
                      {f"out/{long}{i}.bmp": converted(image)
                       for i, image in ((1, one), (2, eight), (3, big))},
                      folders=["in", "out"],
                      standing=["inject=brk:{brk}+",
                                "inject=mmap:error=ENOMEM:when={mmap}+"],
                      env={"GLIBC_TUNABLES": "glibc.malloc.top_pad=0"}))
    for shape in made:
        shape.inputs = [p for p in shape.files if p.startswith("in")]
    return made


def set_up(shape, root):
    for folder in shape.folders:
        os.makedirs(os.path.join(root, folder), exist_ok=True)
    for path, data in shape.files.items():
        with open(os.path.join(root, path), "wb") as f:
            if isinstance(data, tuple):
                _, data, hole_from, hole_to = data
                f.write(data[:hole_from])
                f.seek(hole_to)
                f.write(data[hole_to:])
            else:
                f.write(data)
    for existing, name in shape.links:
        os.link(os.path.join(root, existing), os.path.join(root, name))


def file_set(root):
    found = set()
    for folder, dirs, files in os.walk(root):
        for name in dirs + files:
            found.add(os.path.relpath(os.path.join(folder, name), root))
    return found


def contents(root, path):
    try:
        with open(os.path.join(root, path), "rb") as f:
            return f.read()
    except FileNotFoundError:
        return None


# -- Running under strace ---------------------------------------------------

@dataclasses.dataclass
class Result:
    status: int
    out: bytes
    err: bytes
    hung: bool
    files: set
    bytes_of: dict  # path -> bytes or None, for inputs and outputs


def run(strace, tool, shape, root, options):
    set_up(shape, root)
    # The address space laid out the same in every run (no randomization),
    # so that the heap's break is where the clean run's trace shows it.
    command = ["setarch", os.uname().machine, "-R", strace, "-f", "-qq"] + options + \
        [tool] + shape.args
    try:
        done = subprocess.run(command, cwd=root, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=TIMEOUT,
                              env=dict(os.environ, **shape.env))
        status, out, err, hung = done.returncode, done.stdout, done.stderr, False
        # strace's own warning that a return value would be cut in a 32-bit
        # process, which this one is not.
        err = re.sub(rb"[^\n]*strace: Injected return value \d+ will be clipped[^\n]*\n?", b"", err)
    except subprocess.TimeoutExpired as expired:
        status, out, err, hung = None, expired.stdout or b"", expired.stderr or b"", True
    watched = set(shape.files) | {o for o, _ in shape.outputs if o != "-"}
    return Result(status, out, err, hung, file_set(root),
                  {p: contents(root, p) for p in watched})


@dataclasses.dataclass
class Call:
    name: str
    args: str
    number: int  # its number among the calls of its name, from 1
    index: int  # its place in the whole trace
    result: str = ""


def parse_trace(log):
    calls = []
    counts = {}
    for line in log.splitlines():
        match = re.match(r"^(?:\d+ +)?(\w+)\((.*)$", line)
        if not match or "resumed>" in line:
            continue
        name = match.group(1)
        counts[name] = counts.get(name, 0) + 1
        result = re.search(r"\) += (\S+)", line)
        calls.append(Call(name, match.group(2), counts[name], len(calls),
                          result.group(1) if result else ""))
    return calls


# The lengths the memory-short shape's long names are tried at, in turn.
NAME_LENGTHS = [240, 200, 160, 120, 80, 248, 220, 180, 140, 100, 60]


class NoGrowth(Exception):
    """The heap did not grow in the first input's turn: the memory-short
    shape's standing injections have no brk to start from."""


def standing_options(shape, calls):
    """The shape's standing injections, their numbers filled in: {brk} and
    {mmap} are the numbers of the first brk in the first input's turn and of
    the first mmap after it."""
    turn = first_input_turn(shape, calls)
    growth = [c for c in calls[turn:] if c.name == "brk"]
    numbers = {}
    if growth:
        numbers["brk"] = f"{failed_brk(calls, growth[0])}:when={growth[0].number}"
        numbers["mmap"] = 1 + sum(1 for c in calls[:growth[0].index] if c.name == "mmap")
    elif any("{brk}" in item for item in shape.standing):
        raise NoGrowth(shape.name)
    options = []
    for item in shape.standing:
        options += ["-e", item.format(**numbers)]
    return options


def failed_brk(calls, call):
    """brk failing as the kernel fails it: it answers the break as it stood,
    unmoved, where an error number would be taken for the new break."""
    before = [c for c in calls[:call.index] if c.name == "brk"]
    return f"retval={int(before[-1].result, 16)}" if before else None


def aligns_heap(calls, call, first):
    """Whether `call` is the brk with which the C library's malloc, at its
    first use before the tool's code runs, moves the break up to a page
    boundary. Should it fail, that malloc later stops the process with its
    own assertion, whatever the program does: the C library's limit, not the
    tool's, and so left out of the sweep."""
    before = [c for c in calls[:call.index] if c.name == "brk"]
    if call.index >= first or not before:
        return False
    return int(before[-1].result, 16) % 4096 != 0 and call.args.startswith("0x") and \
        int(call.args.split(")")[0], 16) % 4096 == 0


def first_own_call(calls):
    """Where the tool's own code starts: its first call, the signal set-up."""
    for call in calls:
        if call.name == "rt_sigaction":
            return call.index
    raise AssertionError("the trace shows no signal set-up")


# -- The checks -------------------------------------------------------------

# The outcomes a failed call may have, each accepted for its reason:
#
# FALLBACK_EXACT   status 0 and every output exact: the tool went another way
#                  (the next way of copying, asking each standard descriptor
#                  on its own, a read or write made again after EINTR) and
#                  the output came out whole all the same.
# FAILED_NAMED     status -1, every line a fixed one, and every output that is
#                  not exact named by one, by its own path or its input's.
# BEFORE_MAIN      a call of the C library's start-up, before the tool's own
#                  code runs: the library may end the process however it ends
#                  it (its own line on standard error, a signal), and nothing
#                  has been opened, so nothing is touched.
# SIGNAL_SET_UP    the start-up's signal set-up failed: -1 with no line and
#                  nothing touched. A write could end the process where it
#                  stands, so the tool does nothing, and no file is there to
#                  name.
# LINE_LOST        the call that failed wrote a message line: that line is
#                  lost, the status -1 says so, and the files are as they are
#                  when the line is printed.
# CONVERTED_ANYWAY status -1 with every output exact: a failure met after the
#                  output was whole (the input's close, say) is still told.


class Broken(Exception):
    """A case that broke a promise: what it broke, one item each."""

    def __init__(self, problems):
        super().__init__("; ".join(problems))
        self.problems = problems


def check_case(shape, clean, result, call, before_main, in_set_up):
    """The outcome's class (above), or raises Broken saying what broke."""
    problems = []
    if result.hung:
        raise Broken([f"did not end within {TIMEOUT} s"])
    for path in shape.inputs:
        if result.bytes_of[path] != clean_input(shape, path):
            problems.append(f"input {path} changed")
    untouched = all(result.bytes_of[p] == clean_input(shape, p)
                    for p in shape.files) and result.files == set_up_files(shape)
    if before_main and untouched and result.status != 0:
        if problems:
            raise Broken(problems)
        return "BEFORE_MAIN"
    if result.err and not before_main:
        problems.append(f"wrote on standard error: {result.err[:200]!r}")
    if result.status not in (0, FAILED):
        problems.append(f"status {result.status}" +
                        (" (wrong arguments, which they are not)" if result.status == 1 else ""))
    # The files a run may leave: what the clean run leaves, and, where the
    # shape's circumstances make that depend on the path the run takes
    # (where memory runs out), what the run leaves without them.
    allowed = clean.files | shape.plain_files | set_up_files(shape)
    if not result.files <= allowed:
        problems.append(f"left {sorted(result.files - allowed)}")

    to_stdout = shape.outputs[0][0] == "-"
    stream = result.out
    if to_stdout:
        exact = {"-": stream == shape.exact["-"]}
        lines = trailing_lines(shape, stream)
    else:
        exact = {o: result.bytes_of[o] == shape.exact[o] for o, _ in shape.outputs}
        lines = stream.splitlines(keepends=True)
    known = lines_naming_any(shape)
    one_file = len(shape.outputs) == 1
    folder = shape.args[-1].rstrip("/") if len(shape.args) > 2 else None
    if one_file:
        known.update(PLAIN_LINES)
    strange = [line for line in lines if line not in known]
    if strange and not to_stdout:
        problems.append(f"lines that are no fixed message: {strange}")
    line_write = (call.name == "write" and call.args.startswith("1,") and not to_stdout)
    signal_set_up = call.name == "rt_sigaction"

    outcome = None
    if result.status == 0:
        if not all(exact.values()):
            problems.append(f"status 0 with {[o for o, e in exact.items() if not e]} not exact")
        if not to_stdout and stream != clean.out:
            problems.append(f"status 0 with lines {lines} where the clean run has "
                            f"{clean.out.splitlines(keepends=True)}")
        outcome = "FALLBACK_EXACT"
    elif result.status == FAILED:
        if signal_set_up and not lines and untouched:
            outcome = "SIGNAL_SET_UP"
        elif line_write:
            outcome = "LINE_LOST"
            # The files as the clean run has them when it prints that line:
            # every output exact or as the clean run left it.
            for output, _ in shape.outputs:
                if not exact[output] and result.bytes_of[output] != clean.bytes_of[output]:
                    problems.append(f"{output} neither exact nor as the clean run left it")
        else:
            if not lines:
                problems.append("-1 with no line")
            for output, source in shape.outputs:
                if exact[output]:
                    continue
                names = set(lines_naming(source)) | set(lines_naming(
                    "/dev/stdout" if output == "-" else output))
                if one_file:
                    names.update(PLAIN_LINES)
                if folder is not None and output.startswith(folder + "/"):
                    # A folder that cannot be asked whether it is one is
                    # named once, by the write line, for every output the
                    # run then cannot begin to make in it.
                    names.add(MESSAGES["cannot_write"][0].replace(b"%s", os.fsencode(folder)))
                if not names & set(lines):
                    problems.append(f"{output} not exact and no line names it")
            outcome = "CONVERTED_ANYWAY" if all(exact.values()) else "FAILED_NAMED"
    # One input's failure is that input's alone: in a folder run, a call
    # failed in an input's turn leaves every other output as the clean run
    # leaves it. Not while memory stays short: which later input finds the
    # memory it needs depends on what the failed call left allocated, and
    # there every output that is not exact must be named, as above.
    memory_short = "brk" in shape.unswept
    if len(shape.outputs) > 1 and not in_set_up and outcome != "LINE_LOST" and not memory_short:
        changed = [o for o, _ in shape.outputs if result.bytes_of[o] != clean.bytes_of[o]]
        if len(changed) > 1:
            problems.append(f"one call failed, and {changed} all differ from the clean run")
    if problems:
        raise Broken(problems)
    return outcome


def clean_input(shape, path):
    data = shape.files[path]
    if isinstance(data, tuple):
        return data[1]
    return data


def set_up_files(shape):
    found = set(shape.files) | set(shape.folders) | {name for _, name in shape.links}
    for path in list(found):
        while os.path.dirname(path):
            path = os.path.dirname(path)
            found.add(path)
    return found


def all_names(shape):
    names = set(shape.inputs) | {o for o, _ in shape.outputs if o != "-"} | set(shape.folders)
    if shape.outputs[0][0] == "-":
        names.add("/dev/stdout")
    return names


def lines_naming_any(shape):
    """Every fixed line that names one of the shape's files or folders."""
    lines = set()
    for path in all_names(shape):
        lines.update(lines_naming(path))
    return lines


def trailing_lines(shape, stream):
    """The fixed lines at the end of standard output, after the image."""
    found = []
    candidates = lines_naming_any(shape) | set(PLAIN_LINES)
    rest = stream
    progress = True
    while progress:
        progress = False
        for line in candidates:
            if rest.endswith(line):
                found.insert(0, line)
                rest = rest[:-len(line)]
                progress = True
                break
    return found


# -- The sweep --------------------------------------------------------------

def cases_of(shape, calls):
    first = first_own_call(calls)
    cases = []
    for call in calls:
        if call.index == 0 or call.name in CANNOT_FAIL or call.name in shape.unswept:
            continue
        if call.name not in ERRNOS:
            raise AssertionError(f"{shape.name}: the run calls {call.name}({call.args[:60]}, "
                                 f"which ERRNOS does not know: say what it can fail with")
        for error in ERRNOS[call.name]:
            how = error if error.startswith("retval=") else f"error={error}"
            if call.name == "brk":
                how = failed_brk(calls, call)
                if how is None or aligns_heap(calls, call, first):
                    continue
            cases.append((call, f"inject={call.name}:{how}:when={call.number}",
                          call.index < first))
    return cases


@dataclasses.dataclass
class Case:
    """One case of the sweep: a run of `shape` under `options`, its result
    checked against `clean`'s."""
    shape: Shape
    clean: Result
    call: Call  # the call failed ("none": the run under the standing injections)
    options: list
    before_main: bool
    in_set_up: bool


def first_input_turn(shape, calls):
    """Where the first input's turn starts: its open."""
    for call in calls:
        if call.name in ("openat", "open") and f'"{shape.inputs[0]}"' in call.args:
            return call.index
    return len(calls)


def main():
    tool = os.path.realpath(sys.argv[1])
    strace = shutil.which("strace")
    if strace is None:
        skip("needs strace (Debian: apt-get install strace)")
    if shutil.which("setarch") is None:
        skip("needs setarch (Debian: util-linux)")
    if subprocess.run([strace, "-qq", "-o", "/dev/null", tool, "--version"],
                      capture_output=True).returncode != 0:
        skip("strace cannot trace a program here (no ptrace)")
    if subprocess.run(["setarch", os.uname().machine, "-R", strace, "-qq", "-o", "/dev/null",
                       tool, "--version"], capture_output=True).returncode != 0:
        skip("setarch cannot turn off address-space randomization here")
    jobs = int(os.environ.get("PALCRUSH_SWEEP_JOBS", "0")) or os.cpu_count() or 1
    started = time.monotonic()
    scratch = tempfile.mkdtemp(prefix="palcrush-sweep-")
    failures = []
    work = []
    counts = {}
    total = 0
    try:
        only = os.environ.get("PALCRUSH_SWEEP_SHAPES", "").split()
        for shape in shapes():
            if only and shape.name not in only:
                continue
            os.makedirs(os.path.join(scratch, shape.name))
            # Named as each case's folder is, so that every run's names have
            # the lengths of the clean run's.
            root = tempfile.mkdtemp(dir=os.path.join(scratch, shape.name))
            log = os.path.join(scratch, shape.name, "trace.log")
            for length in NAME_LENGTHS:
                if length != NAME_LENGTHS[0]:
                    shape = next(s for s in shapes(length) if s.name == shape.name)
                    shutil.rmtree(root)
                    os.makedirs(root)
                plain = run(strace, tool, shape, root, ["-o", log])
                calls = parse_trace(open(log).read())
                try:
                    options = standing_options(shape, calls)
                    break
                except NoGrowth:
                    continue
            else:
                raise AssertionError(f"{shape.name}: the heap grows in the first input's turn "
                                     f"at none of the name lengths {NAME_LENGTHS}")
            if options:
                shape.plain_files = plain.files
                shutil.rmtree(root)
                os.makedirs(root)
                clean = run(strace, tool, shape, root, ["-o", log] + options)
                calls = parse_trace(open(log).read())
            else:
                clean = plain
            # The plain run converts (or refuses as the shape says), and the
            # clean one keeps the promises as any failed call must.
            if plain.status != shape.status:
                raise AssertionError(f"{shape.name}: plain run gave {plain.status}, "
                                     f"{plain.out[-300:]!r}")
            for output, _ in shape.outputs:
                got = plain.out if output == "-" else plain.bytes_of[output]
                if got != shape.exact[output]:
                    raise AssertionError(f"{shape.name}: plain run's {output} not exact")
            if options:
                # The clean run under the shape's circumstances is a case too.
                work.append(Case(shape, plain, Call("none", "", 0, len(calls)), options, False,
                                True))
            set_up_at = first_input_turn(shape, calls)
            for call, inject, before_main in cases_of(shape, calls):
                work.append(Case(shape, clean, call, options + ["-e", inject], before_main,
                                call.index < set_up_at))
        total = len(work)

        def one(item):
            shape, call = item.shape, item.call
            root = tempfile.mkdtemp(dir=os.path.join(scratch, shape.name))
            log = root + ".log"
            try:
                result = run(strace, tool, shape, root, ["-o", log] + item.options)
                # The call failed as asked: a case whose call never came
                # would pass without testing anything.
                with open(log, errors="replace") as trace:
                    injected = any(re.match(rf"^\d+ +{call.name}\(.*\(INJECTED\)$", line)
                                   for line in trace)
                os.unlink(log)
                if not injected and call.name != "none":
                    return item, None, [f"{call.name} number {call.number} was never made"], \
                        result
                try:
                    return item, check_case(shape, item.clean, result, call, item.before_main,
                                            item.in_set_up), None, result
                except Broken as broken:
                    return item, None, broken.problems, result
            finally:
                shutil.rmtree(root, ignore_errors=True)

        with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
            for item, outcome, problems, result in pool.map(one, work):
                shape, call = item.shape, item.call
                if problems is None:
                    counts[outcome] = counts.get(outcome, 0) + 1
                    continue
                args = " ".join(a if len(a) < 40 else a[:12] + "..." + a[-12:]
                                for a in shape.args)
                failures.append(
                    f"{shape.name}: strace -f {' '.join(item.options)} palcrush {args}\n"
                    f"    the call: {call.name}({call.args[:100]}\n"
                    f"    status {result.status}, output {result.out[-300:]!r}\n"
                    f"    " + "\n    ".join(p[:300] for p in problems))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    seconds = time.monotonic() - started
    print(f"{total} cases over {len({item.shape.name for item in work})} shapes in "
          f"{seconds:.1f} s, {jobs} at a time: " +
          ", ".join(f"{k} {v}" for k, v in sorted(counts.items())))
    for line in failures:
        print(f"FAILED: {line}")
    return 1 if failures else 0


def skip(why):
    print(f"skipped: {why}")
    if os.environ.get("PALCRUSH_REQUIRE_STRACE") == "1":
        print("FAILED: the system-call sweep is required here", file=sys.stderr)
        sys.exit(1)
    sys.exit(77)


if __name__ == "__main__":
    sys.exit(main())
