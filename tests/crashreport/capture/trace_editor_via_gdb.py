#!/usr/bin/env python3
"""The process trace as a user asks for it: the editor (crash reporter on) shows a dictionary on
an Xvfb of its own with a window manager, with its Qt threads; the shared memory object is made
and the README's command is run as written:

    gdb -p <pid> -batch -ex 'call (int)velTraceProcess(65536)'

The report must land in the object, naming every thread, and the editor must run on: its window
still there, and a SIGTERM (served by its event loop) ends it with code 0.

  trace_editor_via_gdb.py EDITOR DICTIONARY

Exit code 0 when all of it holds, 77 when gdb or the X tools are missing, else 1.
"""
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from multiprocessing import shared_memory

LIMIT = 120  # seconds for any one wait; the whole run takes a few


def wait_for(what, test, limit=LIMIT):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        value = test()
        if value:
            return value
        time.sleep(0.05)
    raise RuntimeError("timed out waiting for " + what)


def start_xvfb(env):
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
    os.close(write_end)
    number = b""
    with os.fdopen(read_end, "rb") as pipe:
        while not number.endswith(b"\n"):
            chunk = pipe.read(1)
            if not chunk:
                raise RuntimeError("Xvfb gave no display")
            number += chunk
    return xvfb, ":" + number.decode().strip()


def start_openbox(env, home):
    """openbox, once it manages the screen: a window mapped before that can stay unmapped for good.
    It runs its startup command when it handles requests. One that ends before is started again
    (twice at most), and its words are kept for the failure."""
    ready = os.path.join(home, "openbox-ready")
    errors = os.path.join(home, "openbox.err")
    for attempt in range(3):
        with open(errors, "ab") as err:
            wm = subprocess.Popen(["openbox", "--sm-disable", "--startup", "touch " + ready], env=env,
                                  stdout=subprocess.DEVNULL, stderr=err)
        managing = lambda: os.path.exists(ready) and "window id #" in subprocess.run(
            ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=env, capture_output=True, text=True).stdout
        if wait_for("openbox to take the screen", lambda: managing() or wm.poll() is not None) and managing():
            return wm
        wm.wait()
    with open(errors, "rb") as f:
        raise RuntimeError("openbox ended before it took the screen:\n" + f.read().decode("utf-8", "replace"))


def editor_windows(env, pid, title):
    """The editor's visible windows whose title holds title (a regular expression)."""
    run = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid), "--name", title], env=env,
                         capture_output=True, text=True)
    return run.stdout.split()


def reported_threads(report):
    """Thread ids of the report's thread sections: "... ($<hex>):" or "thread $<hex>:"."""
    tids = set()
    for line in report.split("\r\n"):
        line = re.sub(r"( <[^<>]*>)+$", "", line)
        m = re.search(r"\(\$([0-9a-f]+)\):$", line) or re.match(r"thread \$([0-9a-f]+):$", line)
        if m:
            tids.add(int(m.group(1), 16))
    return tids


def section(report, tid):
    """The lines of the thread section of tid, its title first (sections end at an empty line)."""
    lines = report.split("\r\n")
    title = re.compile(r"\$%x\)?:( <[^<>]*>)*$" % tid)
    for i, line in enumerate(lines):
        if title.search(line):
            end = lines.index("", i) if "" in lines[i:] else len(lines)
            return lines[i:end]
    return []


def main(editor, dictionary):
    editor = os.path.abspath(editor)
    for tool in ("gdb", "Xvfb", "xdotool", "openbox"):
        if shutil.which(tool) is None:
            print(tool + " is not installed")
            return 77
    failures = []
    home = tempfile.mkdtemp(prefix="trace-editor-")
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM",
                                                             "DEBUGINFOD_URLS")}
    env.update(HOME=home, TMPDIR=home, XDG_CONFIG_HOME=os.path.join(home, ".config"))
    processes = []
    shm = None
    log_path = None
    try:
        xvfb, display = start_xvfb(env)
        processes.append(xvfb)
        env["DISPLAY"] = display
        processes.append(start_openbox(env, home))
        work = os.path.join(home, os.path.basename(dictionary))
        shutil.copyfile(dictionary, work)
        log_path = os.path.join(home, "editor.log")
        log = open(log_path, "wb")
        # In the sanitizer build: the session bus library keeps a block to the end, as it does for
        # every Qt program on X11.
        suppressions = os.path.join(home, "lsan.supp")
        with open(suppressions, "w") as f:
            f.write("leak:libdbus-1.so\n")
        lsan = ":".join(filter(None, [env.get("LSAN_OPTIONS"), "suppressions=" + suppressions]))
        app = subprocess.Popen([editor, work], env=dict(env, QT_QPA_PLATFORM="xcb", LSAN_OPTIONS=lsan), cwd=home,
                               stdout=log, stderr=subprocess.STDOUT)
        log.close()
        processes.append(app)
        # The main window's title names the dictionary once it is open.
        title = re.escape(os.path.basename(dictionary))
        windows = wait_for("the editor's window with the dictionary",
                           lambda: ["ended"] if app.poll() is not None else editor_windows(env, app.pid, title))
        if windows == ["ended"]:
            raise RuntimeError("the editor ended at start: %s" % app.returncode)
        tasks = set(int(t) for t in os.listdir("/proc/%d/task" % app.pid))

        try:  # one left behind by a run that was killed
            stale = shared_memory.SharedMemory(name="velTraceProcessMap")
            stale.close()
            stale.unlink()
        except FileNotFoundError:
            pass
        shm = shared_memory.SharedMemory(name="velTraceProcessMap", create=True, size=65536)
        shm.buf[:65536] = b"\xff" * 65536
        # The command as the README gives it.
        gdb = subprocess.run(["gdb", "-p", str(app.pid), "-batch", "-ex", "call (int)velTraceProcess(65536)"],
                             env=env, cwd=home, capture_output=True, text=True, timeout=300)
        data = bytes(shm.buf[:65536])
        if b"\0" not in data:
            failures.append("no report in the object; gdb said:\n" + gdb.stdout + gdb.stderr)
        else:
            report = data.split(b"\0", 1)[0].decode("utf-8")
            if len(tasks) < 4:
                failures.append("the editor runs %d threads only: %s" % (len(tasks), sorted(tasks)))
            now = set(int(t) for t in os.listdir("/proc/%d/task" % app.pid)) if app.poll() is None else set()
            reported = reported_threads(report)
            if not (tasks & now) <= reported:
                failures.append("threads without a section: %s\n%s" % (sorted((tasks & now) - reported), report))
            # gdb calls in on the main thread: its section starts at the call, not in the reporter.
            main_section = "\n".join(section(report, app.pid)[1:3])
            if re.search(r"velTraceProcess|ThreadReport|BuildProcessReport|CompleteReportText", main_section):
                failures.append("the main thread's section starts in the reporter:\n" + main_section)
            print(report)

        # The editor runs on: its window is there and its event loop serves the end signal.
        if app.poll() is not None:
            failures.append("the editor ended after the call: %s\ngdb said:\n%s%s" % (app.returncode, gdb.stdout,
                                                                                       gdb.stderr))
        else:
            if not editor_windows(env, app.pid, title):
                failures.append("the editor's window is gone")
            app.send_signal(signal.SIGTERM)
            try:
                code = app.wait(timeout=LIMIT)
                if code != 0:
                    failures.append("the editor ended with %s on SIGTERM" % code)
            except subprocess.TimeoutExpired:
                failures.append("the editor does not answer SIGTERM")
    finally:
        if (failures or sys.exc_info()[0] is not None) and log_path is not None:
            with open(log_path, "rb") as f:
                print("the editor's output:\n" + f.read()[-20000:].decode("utf-8", "replace"))
        if shm is not None:
            shm.close()
            shm.unlink()
        for p in reversed(processes):
            if p.poll() is None:
                p.kill()
            p.wait()
        shutil.rmtree(home, ignore_errors=True)
    for f in failures:
        print("FAILED: " + f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
