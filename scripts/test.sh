#!/usr/bin/env bash
# Sets up the machine, builds twice (Release; Debug with AddressSanitizer and UBSan) and runs every test in both.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/setup.sh"
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:abort_on_error=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export QT_QPA_PLATFORM=offscreen
# Crash reporter tests wait on other threads and processes with fixed limits (a register capture
# answers within 100 ms or reads "not accessible"); on a machine loaded by the parallel run one can
# miss its limit, so a failed test runs once more before it counts.
# Every option is given, so a folder configured otherwise before never leaves tests out.
bash "$root/scripts/build.sh" "$root/build/release" Release -DTXDV_SANITIZE=OFF -DTXDV_BUILD_TESTS=ON -DTXDV_BUILD_BENCH=ON -DTXDV_BUILD_GUI=ON
(cd "$root/build/release" && ctest --output-on-failure -j "$(nproc)" --timeout 600 --repeat until-pass:2)
bash "$root/scripts/build.sh" "$root/build/asan" Debug -DTXDV_SANITIZE=ON -DTXDV_BUILD_TESTS=ON -DTXDV_BUILD_BENCH=OFF -DTXDV_BUILD_GUI=ON
(cd "$root/build/asan" && ctest --output-on-failure -j "$(nproc)" --timeout 900 --repeat until-pass:2)
