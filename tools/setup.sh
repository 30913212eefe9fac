#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing the gateway need.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev qt6-serialport-dev qt6-multimedia-dev
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  xdg-utils fonts-dejavu-core
  xvfb xauth x11-utils
  # a real tray under the virtual display, clicks and screenshots; the help page's and desktop entry's checks
  trayer xdotool imagemagick tidy desktop-file-utils
  # the Debian package and its checks; gio starts desktop entries as GLib desktops do
  dpkg-dev lintian appstream man-db libglib2.0-bin
  # a real browser against the command web server
  chromium
  # fuzzing
  clang libclang-rt-14-dev
  # remaking the test certificates (tests/data/tls/make_certificates.sh); Qt's TLS backend uses libssl3,
  # which libqt6network6 brings
  openssl
  # the MQTT client (libmosquitto, and OpenSSL for its verified TLS context); a real broker and
  # its clients for the tests and the benchmark
  libmosquitto-dev libssl-dev mosquitto mosquitto-clients
  # bench/tls_authorities makes its thousands of distinct authorities in one process (openssl would take a
  # process each)
  python3-cryptography
)

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q
"${sudo[@]}" apt-get install -y -q "${missing[@]}"
