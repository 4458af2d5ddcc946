/* A library built without debug information: its symbols name its functions, nothing gives lines. */
__attribute__((noinline)) static int vel_nodwarf_hidden(int x) {
    return x * 7 + 3;
}

int vel_nodwarf_answer(int x) {
    return vel_nodwarf_hidden(x) + 1;
}

void* vel_nodwarf_hidden_address(void) {
    return (void*)&vel_nodwarf_hidden;
}
