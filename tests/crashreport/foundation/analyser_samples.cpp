// Functions the analyser tests read as real compiler output. Built with -O2 and without
// sanitizers in every build type; the functions are never changed at run time.
#include "analyser_samples.h"

#include <stdexcept>

namespace txdv::vel::testing {

volatile int gSampleSink = 0;

__attribute__((noinline)) int SampleSink(int v) {
    gSampleSink = v;
    return v + gSampleSink;
}

__attribute__((noinline)) int SampleOther(int v) {
    gSampleSink = -v;
    return 7;
}

__attribute__((noinline)) int SampleSwitch(int x) {
    switch (x) {
    case 0: return SampleSink(11);
    case 1: return SampleOther(x + 5) * 3;
    case 2: return SampleSink(x * 7) + 1;
    case 3: gSampleSink = 4; return 9;
    case 4: return SampleOther(SampleSink(x));
    case 5: return SampleSink(x ^ 0x55) - 2;
    case 6: return SampleOther(12) + SampleSink(1);
    case 7: return SampleSink(gSampleSink) * 5;
    default: return -1;
    }
}

__attribute__((noinline)) void SampleThrow(int x) {
    if (x > 3) throw std::runtime_error("sample");
    SampleSink(x);
}

__attribute__((noinline)) int SampleTail(int x) {
    if (x > 0) return SampleSink(x + 1);
    return SampleOther(x - 1);
}

} // namespace txdv::vel::testing
