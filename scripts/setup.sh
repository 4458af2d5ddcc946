#!/usr/bin/env bash
# Installs every Debian package the build, the program and the tests need. Safe to run again.
set -euo pipefail
packages=(
  build-essential cmake ninja-build ccache pkg-config
  qt6-base-dev qt6-qpa-plugins libgl-dev fonts-dejavu-core
  xvfb xauth openbox
  libsquish-dev zlib1g-dev
  libgtest-dev libgmock-dev libbenchmark-dev libpng-dev
  libcapstone-dev libc6-i386 lib32stdc++6
  imagemagick pngcheck python3-pil python3-numpy
  unzip python3-cryptography
  libdw-dev python3-pyelftools libunwind-dev
  gdb libc6-dbg elfutils gcc-mingw-w64-i686 binutils-mingw-w64-i686 python3-pefile
  libxcb1-dev libxcb-xfixes0-dev libxcb-render0-dev libxcb-shape0-dev xdotool x11-utils
  libssl-dev python3-aiosmtpd python3-trustme python3-dnslib dnsmasq-base
  libcurl4-openssl-dev php-cli php-soap tinyproxy python3-werkzeug
  fp-compiler
  poppler-utils python3-pypdf
  xclip python3-html5lib
  locales libc-l10n
  g++-multilib
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
