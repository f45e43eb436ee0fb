#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need (only what is missing).
set -euo pipefail
packages=(
  cmake g++ make pkg-config ccache python3
  qt6-base-dev qt6-base-dev-tools libgl-dev libqt6sql6-ibase
  libfbclient2 firebird3.0-server-core firebird3.0-utils
  libxlsxwriter-dev libminizip-dev libfreexl-dev libcpp-httplib-dev
  libboost-dev libssl-dev firebird-dev firebird3.0-server qt6-translations-l10n
  xvfb xauth imagemagick dbus-x11 dbus-daemon xdotool
  locales python3-openpyxl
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
# The users run the program in Brazilian Portuguese, and so do the tests.
if ! locale -a 2>/dev/null | grep -qix 'pt_BR\.utf-\?8'; then
  echo "Generating the pt_BR.UTF-8 locale"
  SUDO=""
  [[ $(id -u) -ne 0 ]] && SUDO="sudo"
  $SUDO sed -i 's/^# *\(pt_BR\.UTF-8 UTF-8\)/\1/' /etc/locale.gen
  grep -q '^pt_BR\.UTF-8 UTF-8' /etc/locale.gen || echo 'pt_BR.UTF-8 UTF-8' | $SUDO tee -a /etc/locale.gen > /dev/null
  $SUDO locale-gen > /dev/null
fi
