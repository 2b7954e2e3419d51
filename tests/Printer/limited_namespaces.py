#!/usr/bin/python3
"""Runs a program in a user namespace of its own that allows no further one, as a system without
unprivileged user namespaces does:

    limited_namespaces.py PROGRAM ARGS...

Every id of the caller's namespace keeps its number there when root runs it (so that root stays the
system's root, with its other users), else the caller is root there."""
import ctypes
import os
import sys

CLONE_NEWUSER = 0x10000000
libc = ctypes.CDLL(None, use_errno=True)


def unshare_user():
    if libc.unshare(CLONE_NEWUSER) != 0:
        sys.exit("unshare: " + os.strerror(ctypes.get_errno()))


me, (read_end, write_end) = os.getpid(), os.pipe()
if os.geteuid() == 0:
    # Root's whole map is written from the namespace above, by a child that stays there.
    mapper = os.fork()
    if mapper == 0:
        os.close(write_end)
        os.read(read_end, 1)
        for name in ("uid_map", "gid_map"):
            with open("/proc/%d/%s" % (me, name), "w") as f:
                f.write("0 0 4294967295\n")
        os._exit(0)
    unshare_user()
    os.write(write_end, b"u")
    if os.waitpid(mapper, 0)[1] != 0:
        sys.exit("no map")
else:
    uid, gid = os.getuid(), os.getgid()
    unshare_user()
    for name, text in (("setgroups", "deny"), ("uid_map", "0 %d 1" % uid), ("gid_map", "0 %d 1" % gid)):
        with open("/proc/self/" + name, "w") as f:
            f.write(text)
with open("/proc/sys/user/max_user_namespaces", "w") as f:
    f.write("0")
os.execvp(sys.argv[1], sys.argv[1:])
