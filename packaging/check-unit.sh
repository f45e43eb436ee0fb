#!/bin/sh
# Checks the integration-server unit as installed: systemd's own verifier finds nothing to say, and the
# confinement the service relies on is there. Skipped (77) where systemd-analyze is missing.
set -eu
unit_in="$1"
binary="$2"
command -v systemd-analyze >/dev/null 2>&1 || { echo "systemd-analyze not available: skipped"; exit 77; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
sed "s|@BINDIR@|$(dirname "$binary")|" "$unit_in" > "$dir/integration-server.service"
out=$(systemd-analyze verify "$dir/integration-server.service" 2>&1) || { echo "$out"; exit 1; }
if [ -n "$out" ]; then echo "$out"; exit 1; fi
for line in DynamicUser=yes StateDirectory=integration-server ProtectSystem=strict ProtectHome=yes \
            NoNewPrivileges=yes PrivateTmp=yes; do
  grep -qx "$line" "$dir/integration-server.service" || { echo "missing: $line"; exit 1; }
done
echo "unit verified"
