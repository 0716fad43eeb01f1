#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the armhf target need.
# Safe to run again: it only installs what is missing.
set -euo pipefail

native=(
  build-essential cmake pkg-config
  libjsoncpp-dev libboost-dev libboost-date-time-dev libboost-program-options-dev
  libgtest-dev libgmock-dev libbenchmark-dev libmodbus-dev libncurses-dev libsqlite3-dev
  clang libclang-rt-14-dev
  socat mbpoll tmux gnuplot-nox sqlite3 strace
  qemu-user g++-arm-linux-gnueabihf binutils-arm-linux-gnueabihf
  dpkg-dev lintian help2man man-db valgrind
  libmosquitto-dev libcpp-httplib-dev mosquitto mosquitto-clients prometheus jq openssl curl
  python3-pymodbus python3-serial-asyncio
)
armhf=(
  libc6:armhf libstdc++6:armhf
  libjsoncpp-dev:armhf libboost-dev:armhf libboost-date-time-dev:armhf
  libboost-program-options-dev:armhf libgtest-dev:armhf libgmock-dev:armhf libmodbus-dev:armhf
  libncurses-dev:armhf libsqlite3-dev:armhf libbenchmark-dev:armhf libmosquitto-dev:armhf
  libcpp-httplib-dev:armhf
)

missing() {
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || echo "$p"
  done
}

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

if ! dpkg --print-foreign-architectures | grep -qx armhf; then
  $sudo dpkg --add-architecture armhf
fi

todo=$(missing "${native[@]}" "${armhf[@]}")
if [ -n "$todo" ]; then
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -q
  # shellcheck disable=SC2086
  $sudo apt-get install -y -q --no-install-recommends $todo
fi
