// A module bound when it is loaded (BIND_NOW), so its GOT lies in read-only RELRO pages: the
// import redirection must open them for the write and close them again.
#include <unistd.h>

extern "C" __attribute__((visibility("default"), noinline)) int VelGotSampleSid() {
    return static_cast<int>(::getsid(0));
}
