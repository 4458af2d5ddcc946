#!/usr/bin/env bash
# Sets up the machine, builds the program (Release) and runs it with the given arguments.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" "$root/build/release" Release -DTXDV_BUILD_TESTS=OFF -DTXDV_BUILD_BENCH=OFF >/dev/null
exec "$root/build/release/src/editor/app/txdvostrane" "$@"
