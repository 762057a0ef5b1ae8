#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the test servers need.
# Idempotent: when every package is already installed it returns at once.
set -euo pipefail

PKGS=(
  build-essential cmake pkg-config ninja-build
  nlohmann-json3-dev libspdlog-dev libfmt-dev
  libssl-dev libsecret-1-dev libglib2.0-dev gnome-keyring dbus dbus-x11
  libsqlite3-dev sqlite3
  mariadb-server mariadb-client libmariadb-dev
  postgresql postgresql-15 libpq-dev
  freetds-dev freetds-bin
  libmongoc-dev libbson-dev
  libcurl4-openssl-dev libonig-dev libicu-dev
  libxlsxwriter-dev libfreexl-dev libzip-dev libpugixml-dev libcsv-dev
  python3-numpy python3-regex python3-xlwt python3-odf python3-openpyxl
  clang-format clang-tidy
  libgtest-dev libgmock-dev googletest
  clang libclang-rt-14-dev
  libbrotli-dev brotli
  libgtk-3-dev libwebkit2gtk-4.1-dev libcpp-httplib-dev
  xvfb xauth imagemagick xdotool
  time
  chromium
)

missing=()
for p in "${PKGS[@]}"; do
  if ! dpkg-query -W -f='${db:Status-Abbrev}' "$p" 2>/dev/null | grep -q '^ii'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
export DEBIAN_FRONTEND=noninteractive
# Never let a package start its own service on this machine.
if [ ! -x /usr/sbin/policy-rc.d ]; then
  printf '#!/bin/sh\nexit 101\n' | $SUDO tee /usr/sbin/policy-rc.d >/dev/null
  $SUDO chmod +x /usr/sbin/policy-rc.d
fi
echo "installing: ${missing[*]}" >&2
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
