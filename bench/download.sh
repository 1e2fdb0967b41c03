#!/usr/bin/env bash
# fetch's download step against curl -o, the same 300 MB archive from the same
# local nginx in the same run. Last line: both speeds and fetch's ratio to curl.
set -euo pipefail
build=${1:-build/default}
work=$(mktemp -d "${TMPDIR:-/tmp}/kestro-download-XXXXXX")
chmod 755 "$work"
nginx_pid=""
cleanup() {
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/www/owner/big/archive"
# Random bytes, so nothing along the way can compress them.
head -c 300000000 /dev/urandom >"$work/www/owner/big/archive/main.zip"
chmod -R a+rX "$work/www"
bytes=$(stat -c %s "$work/www/owner/big/archive/main.zip")

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat >"$work/nginx.conf" <<CONF
daemon off;
worker_processes 1;
pid $work/nginx.pid;
error_log $work/error.log;
events { worker_connections 64; }
http {
  access_log off;
  sendfile on;
  client_body_temp_path $work/tmp;
  proxy_temp_path $work/tmp;
  fastcgi_temp_path $work/tmp;
  uwsgi_temp_path $work/tmp;
  scgi_temp_path $work/tmp;
  server {
    listen 127.0.0.1:$port;
    root $work/www;
  }
}
CONF
nginx -c "$work/nginx.conf" &
nginx_pid=$!
url="http://127.0.0.1:$port/owner/big/archive/main.zip"
for _ in $(seq 100); do
  curl -sf -o /dev/null -r 0-0 "$url" && break
  sleep 0.05
done

ours=$("$build/download_bench" "http://127.0.0.1:$port" owner/big "$bytes")

# curl -o: median of 3 runs, writing a file in the same temporary folder.
. "$(dirname "$0")/peer.bash"
got="${TMPDIR:-/tmp}/kestro-download-curl.zip"
curl=$(peer_rate "$(awk -v n="$bytes" 'BEGIN { print n / 1e6 }')" curl -sf -o "$got" "$url")
rm -f "$got"

awk -v o="$ours" -v c="$curl" 'BEGIN { printf "fetch %.1f MB/s, curl -o %.1f MB/s: %.1fx\n", o, c, o / c }'
