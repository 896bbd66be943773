#!/usr/bin/env python3
"""bench/rusage.py OUT COMMAND...: runs COMMAND and writes to OUT, in one line,
"user_s system_s wall_s max_rss_KiB voluntary_switches" of that process and its children,
to the microsecond (the kernel's own accounting: nothing of this script is counted)."""
import os
import sys
import time

out, argv = sys.argv[1], sys.argv[2:]
start = time.monotonic()
# Spawned, not forked: a forked copy of this interpreter would count in the peak memory.
pid = os.posix_spawnp(argv[0], argv, os.environ)
_, status, r = os.wait4(pid, 0)
wall = time.monotonic() - start
with open(out, "w") as f:
    f.write(f"{r.ru_utime:.6f} {r.ru_stime:.6f} {wall:.6f} {r.ru_maxrss} {r.ru_nvcsw}\n")
code = os.waitstatus_to_exitcode(status)
sys.exit(code if code >= 0 else 128 - code)
