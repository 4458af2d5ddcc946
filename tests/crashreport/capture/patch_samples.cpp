// Small functions of the test program for the patch journal's tests, built optimised and
// without sanitizers whatever the build type, so their code is what a release build has.
#include "patch_samples.h"

extern "C" {

int vel_patch_opaque(int x) {
    asm volatile("" : "+r"(x));
    return x;
}

int vel_patch_sum(const int* values, int count) {
    int sum = 0;
    for (int i = 0; i < count; ++i) sum += values[i] * 3;
    return sum;
}

int vel_patch_other(const int*, int count) { return count * 100; }

int vel_patch_caller(const int* values, int count) { return vel_patch_sum(values, count) + 7; }

// Called through a pointer the compiler cannot see through, so the caller keeps its values in
// saved registers and gets a prologue of pushes and moves.
int (*volatile vel_patch_hop)(int) = &vel_patch_opaque;

int vel_patch_blend(int a, int b) {
    const int first = vel_patch_hop(a);
    return first * b + vel_patch_hop(b);
}

int vel_patch_value = 21;

int (*const vel_patch_table[2])(const int*, int) = {&vel_patch_sum, &vel_patch_other};

}

// A routine whose first instruction loads a RIP-relative address, as frame-pointer builds often
// begin: written out so that every build type has it.
asm(R"(
    .text
    .p2align 4
    .globl vel_patch_load
    .type vel_patch_load, @function
vel_patch_load:
    lea vel_patch_value(%rip), %rax
    mov (%rax), %eax
    ret
    .size vel_patch_load, .-vel_patch_load
)");
