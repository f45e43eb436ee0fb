#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need (only what is missing).
set -euo pipefail
packages=(
  cmake g++ make pkg-config ccache python3
  qt6-base-dev qt6-base-dev-tools libgl-dev libqt6sql6-ibase
  libfbclient2 firebird3.0-server-core firebird3.0-utils
  libxlsxwriter-dev libminizip-dev libfreexl-dev libcpp-httplib-dev
  libboost-dev libssl-dev firebird-dev firebird3.0-server qt6-translations-l10n
  xvfb xauth imagemagick dbus-x11 dbus-daemon
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [[ $(id -u) -ne 0 ]] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
