#!/usr/bin/python3
"""A FUSE view of a folder for tests, which stalls where it is told to.

    stalling_fs.py SOURCE MOUNTPOINT [--delay-ms N] [--untyped] [--hold OP:PATH]... [--max-hold-s S]

Every operation first waits --delay-ms. An operation named by --hold (getattr, opendir, readdir, open,
read, access, readlink, or lateread: a read from 256 KiB on, as of a track whose file hangs part-way)
on that path, relative to the mount's root ("/music"), is held: it says
"held OP PATH" on standard output and waits until a line on standard input says "release" (it then
answers as usual, and so do later ones) or "fail" (it and later ones answer EIO). The end of standard
input fails them too, and so does --max-hold-s (60 by default), so that no request outlives its test.
--untyped lists folders without entry types (d_type unknown), as some network file systems do.
"ready" on standard output means mounted. Exit status 3: fusepy is missing; 4: the mount was refused.
"""
import argparse
import errno
import os
import sys
import threading
import time

try:
    from fusepy import FUSE, FuseOSError, Operations
except ImportError:
    sys.exit(3)


LATE_READ = 256 * 1024


class Stalling(Operations):
    def __init__(self, source, delay, untyped, holds, max_hold):
        self.source = source
        self.delay = delay
        self.untyped = untyped
        self.holds = holds
        self.max_hold = max_hold
        self.answered = threading.Event()
        self.failing = False
        self.out = threading.Lock()

    def say(self, line):
        with self.out:
            sys.stdout.write(line + "\n")
            sys.stdout.flush()

    def listen(self):
        for line in sys.stdin:
            if line.strip() == "release":
                self.answered.set()
            elif line.strip() == "fail":
                self.failing = True
                self.answered.set()
        self.failing = True
        self.answered.set()

    def stall(self, op, path):
        if self.delay:
            time.sleep(self.delay)
        if (op, path) in self.holds:
            if not self.answered.is_set():
                self.say("held %s %s" % (op, path))
            if not self.answered.wait(self.max_hold) or self.failing:
                raise FuseOSError(errno.EIO)

    def real(self, path):
        return self.source + path

    def init(self, path):
        self.say("ready")

    def getattr(self, path, fh=None):
        self.stall("getattr", path)
        st = os.lstat(self.real(path))
        return {key: getattr(st, key) for key in (
            "st_mode", "st_nlink", "st_uid", "st_gid", "st_size", "st_atime", "st_mtime", "st_ctime")}

    def access(self, path, amode):
        self.stall("access", path)
        if not os.access(self.real(path), amode):
            raise FuseOSError(errno.EACCES)

    def opendir(self, path):
        self.stall("opendir", path)
        if not os.path.isdir(self.real(path)):
            raise FuseOSError(errno.ENOTDIR)
        return 0

    def readdir(self, path, fh):
        self.stall("readdir", path)
        names = [".", ".."] + os.listdir(self.real(path))
        if self.untyped:
            return names
        typed = []
        for name in names:
            st = os.lstat(os.path.join(self.real(path), name))
            typed.append((name, {"st_mode": st.st_mode}, 0))
        return typed

    def readlink(self, path):
        self.stall("readlink", path)
        return os.readlink(self.real(path))

    def open(self, path, flags):
        self.stall("open", path)
        return os.open(self.real(path), os.O_RDONLY)

    def read(self, path, size, offset, fh):
        late = offset + size > LATE_READ and ("lateread", path) in self.holds
        self.stall("lateread" if late else "read", path)
        return os.pread(fh, size, offset)

    def release(self, path, fh):
        os.close(fh)

    def statfs(self, path):
        st = os.statvfs(self.real(path))
        return {key: getattr(st, key) for key in (
            "f_bsize", "f_frsize", "f_blocks", "f_bfree", "f_bavail", "f_files", "f_ffree", "f_namemax")}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("source")
    parser.add_argument("mountpoint")
    parser.add_argument("--delay-ms", type=float, default=0)
    parser.add_argument("--untyped", action="store_true")
    parser.add_argument("--hold", action="append", default=[])
    parser.add_argument("--max-hold-s", type=float, default=60)
    args = parser.parse_args()
    holds = set()
    for rule in args.hold:
        op, _, path = rule.partition(":")
        holds.add((op, path))
    fs = Stalling(os.path.realpath(args.source), args.delay_ms / 1000.0, args.untyped, holds, args.max_hold_s)
    threading.Thread(target=fs.listen, daemon=True).start()
    try:
        FUSE(fs, args.mountpoint, foreground=True, nothreads=False, ro=True, fsname="quillfen-test")
    except RuntimeError:
        sys.exit(4)


if __name__ == "__main__":
    main()
