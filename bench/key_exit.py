#!/usr/bin/env python3
"""bench/key_exit.py ROUNDS PROGRAM ARGS...: how long a key takes to end PROGRAM headless.

PROGRAM runs with a pseudo-terminal as its standard input (so it reads keys there with no
picture: PC_DISPLAY=none and no PC_KEYS in the environment), fed by its line as the
environment says. After a second of running, "q" is written to the terminal; the time from
that write to the program's end is one round. Prints "p50 max" in milliseconds over ROUNDS
rounds. Every program is ended by its PID if it outlives its round."""
import os
import pty
import signal
import subprocess
import sys
import time

rounds, argv = int(sys.argv[1]), sys.argv[2:]
env = {k: v for k, v in os.environ.items() if k != "PC_KEYS"}
env["PC_DISPLAY"] = "none"
took = []
for _ in range(rounds):
    master, slave = pty.openpty()
    p = subprocess.Popen(argv, stdin=slave, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env,
                         start_new_session=True)
    os.close(slave)
    try:
        time.sleep(1.0)
        start = time.monotonic()
        os.write(master, b"q")
        p.wait(timeout=10)
        took.append((time.monotonic() - start) * 1000)
    except subprocess.TimeoutExpired:
        os.killpg(p.pid, signal.SIGKILL)
        p.wait()
    finally:
        os.close(master)
if not took:
    print("n/a")
    sys.exit(1)
took.sort()
print(f"{took[len(took) // 2]:.1f} {took[-1]:.1f}")
