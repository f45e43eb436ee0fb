#!/bin/sh
# Builds the .deb with cpack from this build tree and checks what an administrator gets: the programs (the
# batch tool the README's timers run among them), the unit, the conffiles, the maintainer scripts; then
# installs, upgrades, removes and purges it with the real dpkg in a scratch root (dpkg --root, scripts run
# outside a chroot with DPKG_ROOT set, as dpkg does for such roots), where systemd is not running.
#   tests/packaging.sh BUILD_DIR PROGRAM...   (the programs the package takes: they must be built first)
set -eu
build="$1"
shift
for program in "$@"; do
  [ -x "$program" ] || { echo "not built: $program (cmake --build $build --target ProdutosVerko integration-server produtosverko-batch)"; exit 1; }
done
for tool in cpack dpkg-deb dpkg; do
  command -v "$tool" >/dev/null 2>&1 || { echo "$tool not available: skipped"; exit 77; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# A folder of its own: the build tree's package and cpack's staging stay as they are.
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; fail "cpack"; }
deb=$(ls "$work"/out/*.deb)

dpkg-deb -c "$deb" >"$work/files"
has() { # mode and path of one entry of the data archive
  awk -v p="$2" '$6 == p { print $1 }' "$work/files" | grep -q "^$1" || { cat "$work/files"; fail "package has no $2 ($1)"; }
}
has -rwxr-xr-x ./usr/lib/produtosverko/ProdutosVerko
has -rwxr-xr-x ./usr/lib/produtosverko/produtosverko-batch
has -rwxr-xr-x ./usr/bin/produtosverko
has -rwxr-xr-x ./usr/bin/integration-server
has lrwxrwxrwx ./usr/bin/produtosverko-batch
has -rw-r--r-- ./usr/lib/systemd/system/integration-server.service
has -rwxr-xr-x ./usr/lib/produtosverko/verko-backup
has -rw-r--r-- ./usr/lib/systemd/system/verko-backup.service
has -rw-r--r-- ./usr/lib/systemd/system/verko-backup.timer
has -rw-r--r-- ./etc/verko/backup.conf
# The server's configuration holds passwords: root's alone, as the unit expects it.
has -rw------- ./etc/verko/integration-server.ini
grep -q '^l.* \./usr/bin/produtosverko-batch -> \.\./lib/produtosverko/produtosverko-batch$' "$work/files" ||
  fail "produtosverko-batch in /usr/bin does not start the one beside the client (its INI is in that folder)"

dpkg-deb -e "$deb" "$work/control"
[ -f "$work/control/conffiles" ] || fail "no conffiles"
grep -qx /etc/verko/integration-server.ini "$work/control/conffiles" || fail "the server's configuration is not a conffile"
grep -qx /etc/verko/backup.conf "$work/control/conffiles" || fail "the backup's settings are not a conffile"
while read -r conffile; do
  grep -q " \.$conffile\$" "$work/files" || fail "conffile $conffile is not in the package"
done <"$work/control/conffiles"
for script in postinst prerm postrm; do
  s="$work/control/$script"
  [ -f "$s" ] || fail "no $script"
  [ -x "$s" ] || fail "$script is not executable"
  head -1 "$s" | grep -qx '#!/bin/sh' || fail "$script is not a POSIX sh script"
  grep -qx 'set -e' "$s" || fail "$script does not stop at the first failure (set -e)"
  sh -n "$s" || fail "$script does not parse"
done

# The real dpkg, in a scratch root.
root="$work/root"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
: >"$root/var/lib/dpkg/status"
dpkg_() {
  dpkg --root="$root" --log=/dev/null --force-script-chrootless --force-depends --force-not-root --force-bad-path \
    "$@" >>"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg $*"; }
}
dpkg_ -i "$deb"
[ -x "$root/usr/bin/produtosverko-batch" ] || fail "produtosverko-batch not installed"
"$root/usr/bin/produtosverko-batch" --help >/dev/null || fail "the installed produtosverko-batch does not run"

# The administrator's part: the service enabled, its configuration edited, a token, a key; a seat's INI.
wants="$root/etc/systemd/system/multi-user.target.wants/integration-server.service"
timer="$root/etc/systemd/system/timers.target.wants/verko-backup.timer"
mkdir -p "$(dirname "$wants")" "$(dirname "$timer")"
ln -s /usr/lib/systemd/system/integration-server.service "$wants"
ln -s /usr/lib/systemd/system/verko-backup.timer "$timer"
echo "threads = 8" >>"$root/etc/verko/integration-server.ini"
echo token >"$root/etc/verko/server.token"
echo key >"$root/etc/verko/server.key"
printf '[DADOS]\r\nDATABASE=dbhost:/srv/firebird/catalogo.fdb\r\n' >"$root/etc/produtosverko/0000ABCD.Ini"
mkdir -p "$root/var/lib/integration-server"
echo data >"$root/var/lib/integration-server/integracao.fdb"

# An upgrade keeps what the administrator wrote.
dpkg_ -i "$deb"
grep -qx "threads = 8" "$root/etc/verko/integration-server.ini" || fail "the upgrade replaced the edited configuration"
[ -f "$root/etc/produtosverko/0000ABCD.Ini" ] || fail "the upgrade lost the seat's INI"
[ -L "$wants" ] || fail "the upgrade disabled the service"

# Removal: the service no longer starts at boot; the configuration stays.
dpkg_ -r produtosverko
if [ -e "$wants" ] || [ -L "$wants" ]; then fail "the removed service is still enabled"; fi
if [ -e "$timer" ] || [ -L "$timer" ]; then fail "the removed backup timer is still enabled"; fi
[ ! -e "$root/usr/bin/integration-server" ] || fail "integration-server left after removal"
[ -f "$root/etc/verko/integration-server.ini" ] || fail "removal (not purge) deleted the configuration"
[ -f "$root/etc/produtosverko/0000ABCD.Ini" ] || fail "removal (not purge) deleted the seat's INI"

# Purge: the configuration goes; the certificate's key and the databases stay.
dpkg_ -P produtosverko
[ ! -e "$root/etc/verko/integration-server.ini" ] || fail "purge left the server's configuration"
[ ! -e "$root/etc/verko/server.token" ] || fail "purge left the server's token"
[ ! -e "$root/etc/verko/backup.conf" ] || fail "purge left the backup's settings"
[ ! -e "$root/etc/produtosverko" ] || fail "purge left /etc/produtosverko"
[ -f "$root/etc/verko/server.key" ] || fail "purge deleted the TLS key"
[ -f "$root/var/lib/integration-server/integracao.fdb" ] || fail "purge deleted a database"

# Each script again, as dpkg may run it again after an interrupted run: nothing fails.
for run in "prerm remove" "postrm remove" "postrm purge" "postinst configure 1.0.0" "postinst configure"; do
  # shellcheck disable=SC2086
  DPKG_ROOT="$root" "$work/control/"$run >/dev/null || fail "$run failed when run again"
done
echo "package checked: $(basename "$deb")"
