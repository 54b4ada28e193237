#!/usr/bin/env python3
"""Runs a command and prints its wall time and peak resident memory.

  run_measured.py COMMAND [ARGS...]

Prints "wall SECONDS peak_kib KIB status STATUS" on standard error after
the command, whose own output passes through. The peak is the largest
resident set of the command (and of any child it waited for), as the
kernel reports it.
"""
import os
import resource
import subprocess
import sys
import time

if len(sys.argv) < 2:
    sys.exit(__doc__)
start = time.monotonic()
status = subprocess.call(sys.argv[1:])
wall = time.monotonic() - start
peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
print("wall %.3f peak_kib %d status %d" % (wall, peak, status), file=sys.stderr)
sys.exit(status)
