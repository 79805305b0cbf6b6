#!/usr/bin/python3
"""measure.py [--first-row] [--stop-after-first-row] -- COMMAND...: one run of COMMAND,
its standard output to a pipe read here and thrown away; prints "WALL PEAK FIRST": the
wall time in seconds, the peak resident memory of COMMAND in KiB (of the largest of its
processes), and the seconds until the second line of its standard output (the first row
under the header; - when not asked). With --stop-after-first-row, COMMAND is stopped by
SIGTERM once that line is in (a cold start measured without the whole run).
"""
import os
import resource
import signal
import subprocess
import sys
import time


def main():
    args = sys.argv[1:]
    first_row = stop = False
    while args and args[0] != "--":
        if args[0] == "--first-row":
            first_row = True
        elif args[0] == "--stop-after-first-row":
            first_row = stop = True
        else:
            sys.exit("measure.py: unknown option " + args[0])
        args = args[1:]
    command = args[1:]
    start = time.monotonic()
    child = subprocess.Popen(command, stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
    seen = b""
    first = None
    while True:
        chunk = os.read(child.stdout.fileno(), 1 << 16)
        if not chunk:
            break
        if first is None and first_row:
            seen += chunk
            if seen.count(b"\n") >= 2:
                first = time.monotonic() - start
                seen = b""
                if stop:
                    child.send_signal(signal.SIGTERM)
    status = child.wait()
    wall = time.monotonic() - start
    if status != 0 and not stop:
        sys.exit("measure.py: %s exited with %d" % (command[0], status))
    peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
    print("%.2f %d %s" % (wall, peak, "-" if first is None else "%.3f" % first))


if __name__ == "__main__":
    main()
