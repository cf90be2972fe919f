#!/bin/sh
# The main job: installs what is missing, builds what is missing, and runs the
# demo host process under Wine: the 32-bit demo, or with --64 as its first
# argument the 64-bit one (build/win64). Other arguments go to quillon-demo.
#
# With --http (after --64, if given) the media comes from a real HTTP origin:
# the script makes a media file and its block-info file, starts nginx on
# 127.0.0.1 with a configuration of its own in a temporary directory and a
# rate limit per connection like a CDN's (QUILLON_DEMO_RATE, default 1m), and
# runs quillon-demo --url against it, comparing the played bytes with the
# media file; it stops the server at the end.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"
jobs=$(nproc 2>/dev/null || echo 2)
if [ "${1:-}" = "--64" ]; then
  shift
  QUILLON_ARCH=64
  echo "building (log: build/win64/build.log) ..."
else
  echo "building (log: build/win/build.log) ..."
fi
http=""
if [ "${1:-}" = "--http" ]; then
  shift
  http=1
fi
QUILLON_QUIET_BUILD=1
. "$top/scripts/win-build.sh"
cd "$win/bin"
if [ -z "$http" ]; then
  "$win/wine-run" quillon-demo.exe "$@"
  exit $?
fi

srv=$(mktemp -d "${TMPDIR:-/tmp}/quillon-http-demo.XXXXXX")
nginx_pid=""
stop_server() {
  if [ -n "$nginx_pid" ]; then
    nginx -c "$srv/nginx.conf" -p "$srv/" -s stop 2>/dev/null || kill "$nginx_pid" 2>/dev/null || true
    wait "$nginx_pid" 2>/dev/null || true
    nginx_pid=""
  fi
  WINEPREFIX="$prefix" wineserver -k 2>/dev/null || true
  rm -rf "$srv"
}
trap stop_server EXIT
mkdir -p "$srv/www" "$srv/logs" "$srv/bif"
# nginx's worker, started by root, runs as another user: it must read www.
chmod 755 "$srv" "$srv/www"
size=${QUILLON_DEMO_SIZE:-64M}
echo "media file       $srv/www/media.wmv ($size of random bytes)"
head -c "$(numfmt --from=iec "$size")" /dev/urandom >"$srv/www/media.wmv"
winpath() { printf 'Z:%s' "$1" | sed 's|/|\\|g'; }
"$win/wine-run" quillon-mkbif.exe "$(winpath "$srv/www/media.wmv")" "$(winpath "$srv/bif")" >/dev/null
cp "$srv"/bif/*/bif.bif "$srv/www/media.wmv.bif"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])' 2>/dev/null ||
       echo $((20000 + $$ % 20000)))
cat >"$srv/nginx.conf" <<CONF
daemon off;
worker_processes 1;
pid $srv/nginx.pid;
error_log $srv/logs/error.log;
events { worker_connections 64; }
http {
  access_log off;
  client_body_temp_path $srv/tmp_client_body;
  proxy_temp_path $srv/tmp_proxy;
  fastcgi_temp_path $srv/tmp_fastcgi;
  uwsgi_temp_path $srv/tmp_uwsgi;
  scgi_temp_path $srv/tmp_scgi;
  default_type application/octet-stream;
  server {
    listen 127.0.0.1:$port;
    root $srv/www;
    limit_rate ${QUILLON_DEMO_RATE:-1m};
  }
}
CONF
nginx -c "$srv/nginx.conf" -p "$srv/" &
nginx_pid=$!
tries=0
until [ -f "$srv/nginx.pid" ]; do
  tries=$((tries + 1))
  [ "$tries" -le 200 ] || { echo "demo.sh: nginx did not start (see $srv/logs/error.log)" >&2; exit 1; }
  sleep 0.1
done
echo "origin           nginx on 127.0.0.1:$port, limit_rate ${QUILLON_DEMO_RATE:-1m} per connection"
rc=0
"$win/wine-run" quillon-demo.exe --url "http://127.0.0.1:$port/media.wmv" --media "$(winpath "$srv/www/media.wmv")" "$@" || rc=$?
exit $rc
