#!/usr/bin/env bash
# screenshots.sh <folder>: sets up the machine, builds the controls demo and the windows' shots
# (Release, in the test run's folder with the test run's options) and runs them under Xvfb; they
# write one PNG per window into <folder>.
set -euo pipefail
if [ $# -ne 1 ]; then
  echo "usage: scripts/screenshots.sh <folder>" >&2
  exit 2
fi
root="$(cd "$(dirname "$0")/.." && pwd)"
mkdir -p "$1"
out="$(cd "$1" && pwd)"
bash "$root/scripts/setup.sh"
dir="$root/build/release"
cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DTXDV_SANITIZE=OFF -DTXDV_BUILD_TESTS=ON -DTXDV_BUILD_BENCH=ON -DTXDV_BUILD_GUI=ON >/dev/null
cmake --build "$dir" -j "$(nproc)" --target txdv_controls_demo txdv_windows_shots txdv_img_windows_demo txdv_crash_windows_shots txdv_assistant_shots \
  txdv_report_action_shots txdv_exception_box_shots
# A real X server, not the offscreen platform the tests use.
unset QT_QPA_PLATFORM
xvfb-run -a -s "-screen 0 1280x1024x24" "$dir/tools/screenshots/txdv_controls_demo" "$out"
xvfb-run -a -s "-screen 0 1280x1024x24" "$dir/tools/screenshots/txdv_windows_shots" "$out"
xvfb-run -a -s "-screen 0 1280x1024x24" "$dir/tools/screenshots/txdv_img_windows_demo" "$out"
xvfb-run -a -s "-screen 0 1280x1024x24" "$dir/tools/screenshots/txdv_crash_windows_shots" "$out"
xvfb-run -a -s "-screen 0 1280x1024x24" "$dir/tools/screenshots/txdv_assistant_shots" "$out"
xvfb-run -a -s "-screen 0 1280x1024x24" "$dir/tools/screenshots/txdv_report_action_shots" "$out"
xvfb-run -a -s "-screen 0 1280x1024x24" "$dir/tools/screenshots/txdv_exception_box_shots" "$out"
