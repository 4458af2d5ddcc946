#!/usr/bin/env bash
# Sets up the machine, builds the program (Release) and runs it with the given arguments.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/setup.sh"
# A build folder of its own: the test run's folders keep their tests.
bash "$root/scripts/build.sh" "$root/build/run" Release -DTXDV_SANITIZE=OFF -DTXDV_BUILD_TESTS=OFF -DTXDV_BUILD_BENCH=OFF -DTXDV_BUILD_GUI=ON >/dev/null
exec "$root/build/run/src/editor/app/txdvostrane" "$@"
