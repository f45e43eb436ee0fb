#!/usr/bin/env bash
# Sourced by ./run.sh once the demo catalogue exists: creates the demo ERP and integration
# databases and the server's token once, and starts integration-server on loopback
# (45990 TCP side, 45981 SOAP side) unless it already answers. Exports the token file for
# the client. Safe to run again: a second run only checks that the server answers.
_ds_root="${root:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}"
_ds_demo="${demo:-$_ds_root/demo}"
_ds_server="$_ds_root/build/integration-server"
mkdir -p "$_ds_demo"

if [[ ! -f "$_ds_demo/erp.fdb" ]]; then
  echo "Creating the demo ERP database..."
  "$_ds_root/db/create_remote.sh" erp "$_ds_demo/erp.fdb" --demo
fi
if [[ ! -f "$_ds_demo/integracao.fdb" ]]; then
  echo "Creating the demo integration database..."
  "$_ds_root/db/create_remote.sh" integracao "$_ds_demo/integracao.fdb" --demo
fi

# The token: random, once, readable by the owner only.
if [[ ! -s "$_ds_demo/server.token" ]]; then
  (umask 077 && python3 -c 'import secrets; print(secrets.token_hex(32))' > "$_ds_demo/server.token")
fi
chmod 600 "$_ds_demo/server.token"

_ds_ini_text="[server]
token_file = server.token
threads = 16

[endpoint:tcp]
address = 127.0.0.1
port = 45990
prefix = /datasnap

[endpoint:soap]
address = 127.0.0.1
port = 45981
prefix = /talvero/serverromaneio.dll/soap/idm"
# name, endpoint, database, readonly, statements (what the client sends to each)
while read -r _ds_name _ds_endpoint _ds_db _ds_readonly _ds_statements; do
  _ds_ini_text+="

[provider:$_ds_name]
endpoint = $_ds_endpoint
database = $_ds_db
user = SYSDBA
readonly = $_ds_readonly
statements = $_ds_statements"
done <<'PROVIDERS'
DspPesqProteus tcp erp.fdb true select
DspPesqTalveroDesktop tcp integracao.fdb true select
DSpPesquisaIntegracao tcp integracao.fdb true select
DspExecIntegracao tcp integracao.fdb false select,update
DSpPesqTalvero soap integracao.fdb true select
PROVIDERS
if [[ ! -f "$_ds_demo/server.ini" ]] || [[ "$(cat "$_ds_demo/server.ini")" != "$_ds_ini_text" ]]; then
  (umask 077 && printf '%s\n' "$_ds_ini_text" > "$_ds_demo/server.ini")
fi
chmod 600 "$_ds_demo/server.ini"

# 0: both endpoints answer with our token; 3: something else holds a port; other: not running.
_ds_check() {
  local token port path line code=0
  token="$(cat "$_ds_demo/server.token")"
  for port_path in "45990 /datasnap/health" "45981 /talvero/serverromaneio.dll/soap/idm/health"; do
    port="${port_path%% *}"
    path="${port_path#* }"
    line=""
    if { exec 3<>"/dev/tcp/127.0.0.1/$port"; } 2>/dev/null; then
      printf 'GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer %s\r\nConnection: close\r\n\r\n' "$path" "$token" >&3
      read -r -t 3 line <&3 || true
      exec 3<&- 3>&-
      case "$line" in
        "HTTP/1.1 200"*) ;;
        HTTP/*) code=3 ;;
        *) [[ $code -eq 3 ]] || code=2 ;;
      esac
    else
      [[ $code -eq 3 ]] || code=2
    fi
  done
  return $code
}

_ds_status=0
_ds_check || _ds_status=$?
if [[ $_ds_status -eq 3 ]]; then
  echo "warning: ports 45990/45981 are held by another server; the ERP functions may not work" >&2
elif [[ $_ds_status -ne 0 ]]; then
  echo "Starting the integration server..."
  (cd "$_ds_demo" && setsid "$_ds_server" --config "$_ds_demo/server.ini" >> "$_ds_demo/server.log" 2>&1 < /dev/null &)
  for _ds_i in $(seq 1 50); do
    _ds_status=0
    _ds_check || _ds_status=$?
    [[ $_ds_status -eq 0 ]] && break
    sleep 0.2
  done
  if [[ $_ds_status -ne 0 ]]; then
    echo "warning: the integration server did not start; see $_ds_demo/server.log" >&2
  fi
fi

export VERKO_SERVER_TOKEN_FILE="$_ds_demo/server.token"
unset _ds_root _ds_demo _ds_server _ds_ini_text _ds_status _ds_i _ds_name _ds_endpoint _ds_db _ds_readonly _ds_statements
unset -f _ds_check
