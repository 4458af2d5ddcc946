# Sourced into gdb stopped at a crash: one line per frame of every thread, "F <tid> <pc hex>
# <name>", innermost first. Inlined functions and the callers of tail calls are left out: gdb
# makes them from the debug information, the stack holds no return address of theirs.
import gdb

for thread in sorted(gdb.selected_inferior().threads(), key=lambda t: t.num):
    thread.switch()
    frame = gdb.newest_frame()
    while frame is not None:
        if frame.type() not in (gdb.INLINE_FRAME, gdb.TAILCALL_FRAME):
            print("F %d %x %s" % (thread.ptid[1], frame.pc(), frame.name()))
        frame = frame.older()
