// A console program with its crash reporter on that divides an integer by zero: what a program
// without windows shows of a crash.
#include <cstdio>

#include "crashreport/capture/catching/startup.h"
#include "crashreport/delivery/report_file/reporter_setup.h"

// Read at run time, so the compiler cannot see the division coming (nor turn it into a compare).
volatile int gDividend = 7;
volatile int gZero = 0;

int main() {
    txdv::vel::InstallReporterDelivery();
    txdv::vel::InitializeCrashReporter();
    const int quotient = gDividend / gZero;
    std::printf("%d\n", quotient);
    txdv::vel::FinalizeCrashReporter();
    return 0;
}
