#pragma once
// Functions of the test program that the patch journal's tests patch (see patch_samples.cpp).
extern "C" {
__attribute__((noinline)) int vel_patch_opaque(int x);
__attribute__((noinline)) int vel_patch_sum(const int* values, int count);
__attribute__((noinline)) int vel_patch_other(const int* values, int count);
__attribute__((noinline)) int vel_patch_caller(const int* values, int count);
__attribute__((noinline)) int vel_patch_blend(int a, int b);
// Returns vel_patch_value through a RIP-relative address load as its first instruction.
int vel_patch_load();
extern int vel_patch_value;
// A table of routine pointers in memory that is read-only after relocation.
extern int (*const vel_patch_table[2])(const int*, int);
}
