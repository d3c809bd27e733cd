#!/usr/bin/env bash
# Installs every Debian and npm package the project needs. Safe to run again: apt-get and
# npm ci skip what is already in place. A stamp file skips the apt step when the package list
# has not changed since the last successful run.
set -euo pipefail
cd "$(dirname "$0")/.."

debian_packages=(
  build-essential cmake ninja-build pkg-config git ca-certificates
  # host: window, web view, HTTP, JSON, hashing and random bytes
  libgtk-3-dev libwebkit2gtk-4.1-dev libboost-dev nlohmann-json3-dev libssl-dev
  # core tests, fuzzers and benchmarks
  libgtest-dev libgmock-dev googletest libbenchmark-dev clang libclang-rt-14-dev
  # reference loudness meter for the analysis tests and benchmarks
  libebur128-dev
  # WebAssembly tree
  emscripten binaryen node-acorn
  # the core's decoders natively (the page's are built from the same source packages) and
  # the command-line tool's Ogg Vorbis encoder
  libmpg123-dev libflac-dev libvorbis-dev
  # fixtures and independent readers of what the core writes
  sox libsox-fmt-all flac vorbis-tools ffmpeg libsndfile1-dev sndfile-programs lame mpg123
  # the loop SDL_mixer takes from a file, beside what `info` says of it
  libsdl2-mixer-dev
  # window tests and page tests
  xvfb xdotool x11-utils imagemagick chromium dbus-x11 at-spi2-core
  # the editor's accessibility tree, read by the window tests
  python3-gi gir1.2-atspi-2.0
  # Japanese glyphs for the page on machines without desktop fonts
  fonts-ipafont-gothic fonts-ipafont-mincho fonts-symbola
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-libav
  util-linux
  # checks of the installed desktop entry, its file types and the icon (make install, its test)
  desktop-file-utils libxml2-utils shared-mime-info libglib2.0-bin
)
# Machines of this kind come with Node.js and npm; Debian's npm conflicts with that build.
command -v npm >/dev/null 2>&1 || debian_packages+=(nodejs npm)

stamp=build/.setup-apt
want=$(printf '%s\n' "${debian_packages[@]}" | sha256sum | cut -c1-16)
if [ "$(cat "$stamp" 2>/dev/null)" != "$want" ] || ! dpkg -s "${debian_packages[@]}" >/dev/null 2>&1; then
  export DEBIAN_FRONTEND=noninteractive
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update
  "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${debian_packages[@]}"
  mkdir -p build
  echo "$want" >"$stamp"
fi

# Page tests drive Debian's chromium through playwright-core (no browser download).
if [ -f package-lock.json ]; then
  if [ ! -d node_modules ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
    npm ci --no-audit --no-fund
  fi
fi
