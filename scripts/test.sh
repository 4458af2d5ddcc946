#!/usr/bin/env bash
# Sets up the machine, builds twice (Release; Debug with AddressSanitizer and UBSan) and runs every test in both.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/setup.sh"
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:abort_on_error=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export QT_QPA_PLATFORM=offscreen
bash "$root/scripts/build.sh" "$root/build/release" Release
(cd "$root/build/release" && ctest --output-on-failure -j "$(nproc)" --timeout 600)
bash "$root/scripts/build.sh" "$root/build/asan" Debug -DTXDV_SANITIZE=ON -DTXDV_BUILD_BENCH=OFF
(cd "$root/build/asan" && ctest --output-on-failure -j "$(nproc)" --timeout 900)
