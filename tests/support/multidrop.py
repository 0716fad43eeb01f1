#!/usr/bin/python3
"""A multi-drop serial line of pseudo-terminals: one process that copies
what each drop sends to every other drop, as an RS-485 pair carries a
frame to every receiver on it. Each drop is a pty whose master side this
process holds; the programs on the line open the other sides, whose paths
go to PATH_FILE, one a line, in the order of the drops.

The log has a line for every read from a drop: "from DROP", the number of
bytes and the bytes in hex, so that a test can tell which drop sent what
(and that a drop that must stay silent sent nothing).

Usage: multidrop.py PATH_FILE LOG_FILE DROPS
"""
import os
import select
import sys
import tty


def main():
    path_file, log_file, drops = sys.argv[1], sys.argv[2], int(sys.argv[3])
    masters, slaves, paths = [], [], []
    for _ in range(drops):
        master, slave = os.openpty()
        tty.setraw(master)
        tty.setraw(slave)
        masters.append(master)
        # Held open here too, so that a master never reads EIO between the
        # programs' opens of its side.
        slaves.append(slave)
        paths.append(os.ttyname(slave))
    with open(path_file + ".part", "w") as out:
        out.write("\n".join(paths) + "\n")
    os.rename(path_file + ".part", path_file)
    with open(log_file, "a", buffering=1) as log:
        while True:
            ready, _, _ = select.select(masters, [], [])
            for master in ready:
                try:
                    data = os.read(master, 4096)
                except OSError:
                    continue
                drop = masters.index(master)
                log.write(f"from {drop} {len(data)} {data.hex()}\n")
                for other in masters:
                    if other != master:
                        os.write(other, data)


if __name__ == "__main__":
    main()
