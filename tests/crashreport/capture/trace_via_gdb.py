#!/usr/bin/env python3
"""The outside trace tool: makes the shared memory object "velTraceProcessMap" of SIZE bytes
(filled with 0xFF), lists the threads of PID, calls velTraceProcess(ARG) in PID through gdb and
prints what the object holds afterwards.

  trace_via_gdb.py PID SIZE ARG

Output: "gdb <result of the call>" (or "gdb restore failed", see below), "tasks <tid> ...", then "text" and the text up to its zero
byte ("no zero byte" when there is none).
"""
import os
import re
import subprocess
import sys
from multiprocessing import shared_memory


def main(pid, size, arg):
    try:  # one left behind by a run that was killed
        stale = shared_memory.SharedMemory(name="velTraceProcessMap")
        stale.close()
        stale.unlink()
    except FileNotFoundError:
        pass
    shm = shared_memory.SharedMemory(name="velTraceProcessMap", create=True, size=size)
    try:
        shm.buf[:size] = b"\xff" * size
        tasks = sorted(os.listdir("/proc/%d/task" % pid), key=int)
        # The README's command, without a word to gdb about signals.
        run = subprocess.run(
            ["gdb", "-nx", "-batch", "-p", str(pid), "-ex", "call (int)velTraceProcess(%d)" % arg],
            capture_output=True, text=True, timeout=300)
        result = re.search(r"^\$1 = (-?\d+)$", run.stdout, re.M)
        # gdb 13 cannot put the extended register state back on newer kernels: the call has
        # run, but gdb reports the failed restore instead of the result.
        restore = "Couldn't write extended state status" in run.stdout + run.stderr
        failed = "failed: " + (run.stdout + run.stderr).replace("\n", " | ")
        print("gdb", result.group(1) if result else "restore failed" if restore else failed)
        print("tasks", " ".join(tasks))
        data = bytes(shm.buf[:size])
        print("text")
        if b"\0" in data:
            sys.stdout.write(data.split(b"\0", 1)[0].decode("utf-8"))
        else:
            sys.stdout.write("no zero byte")
    finally:
        shm.close()
        shm.unlink()


if __name__ == "__main__":
    main(int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]))
