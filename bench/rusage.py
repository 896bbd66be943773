#!/usr/bin/env python3
"""bench/rusage.py OUT COMMAND...: runs COMMAND and writes to OUT, in one line,
"user_s system_s wall_s max_rss_KiB voluntary_switches" of that process and its children,
times to the microsecond (the kernel's own accounting: nothing of this script is counted).

The peak memory comes from GNU time, which runs the command: a process started by this
interpreter would carry the interpreter's own peak into its figure."""
import os
import sys
import tempfile
import time

out, argv = sys.argv[1], sys.argv[2:]
with tempfile.NamedTemporaryFile("r", suffix=".rss") as rss:
    start = time.monotonic()
    pid = os.posix_spawn("/usr/bin/time", ["/usr/bin/time", "-q", "-f", "%M", "-o", rss.name, *argv], os.environ)
    _, status, r = os.wait4(pid, 0)
    wall = time.monotonic() - start
    peak = (rss.read().split() or ["0"])[-1]
with open(out, "w") as f:
    f.write(f"{r.ru_utime:.6f} {r.ru_stime:.6f} {wall:.6f} {peak} {r.ru_nvcsw}\n")
code = os.waitstatus_to_exitcode(status)
sys.exit(code if code >= 0 else 128 - code)
