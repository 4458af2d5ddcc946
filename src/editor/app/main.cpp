// The program block of TXD Vostrane. Command-line jobs run here without any window.
#include <cstdio>

int main(int argc, char** argv) {
    (void)argc;
    (void)argv;
    std::fprintf(stderr, "TXD Vostrane: no job given\n");
    return 1;
}
