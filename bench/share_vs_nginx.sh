#!/usr/bin/env bash
# The share server beside nginx (one worker, sendfile on, access log off) over the same library
# folder on loopback, under the same wrk loads, alternating, figures side by side:
#   small files: 2 KiB, "Connection: close" (the share server closes every connection),
#                32 connections, 10 s, requests per second;
#   large files: one 1 GiB file fetched by 4 clients at once, throughput;
#   search:      p50 and p95 of /search?q=... idle, and while the large downloads run.
# Usage: bench/share_vs_nginx.sh [BUILD_FOLDER]   (needs wrk and nginx)
set -euo pipefail
BUILD=${1:-build}
SERVER="$BUILD/bench/bench_share_server"
for tool in wrk nginx; do
  command -v "$tool" >/dev/null || { echo "needs $tool (scripts/setup.sh installs it)"; exit 1; }
done
[ -x "$SERVER" ] || { echo "build $SERVER first"; exit 1; }

WORK=$(mktemp -d)
# nginx's worker runs as an unprivileged user: it must be able to read the library.
chmod 755 "$WORK"
cleanup() {
  [ -n "${SHARE_PID:-}" ] && kill "$SHARE_PID" 2>/dev/null || true
  [ -f "$WORK/nginx.pid" ] && kill "$(cat "$WORK/nginx.pid")" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
LIB="$WORK/library"
mkdir -p "$LIB/documents" "$LIB/videos"
head -c 2048 /dev/urandom >"$LIB/documents/small.bin"
head -c 1073741824 /dev/urandom >"$LIB/videos/big.mp4"
chmod -R a+rX "$LIB"
SHARE_PORT=$(free_port)
NGINX_PORT=$(free_port)

"$SERVER" "$LIB" "$SHARE_PORT" >"$WORK/share.log" 2>&1 &
SHARE_PID=$!
mkdir -p "$WORK/nginx"
cat >"$WORK/nginx.conf" <<CONF
worker_processes 1;
daemon on;
pid $WORK/nginx.pid;
error_log $WORK/nginx/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  client_body_temp_path $WORK/nginx;
  proxy_temp_path $WORK/nginx;
  fastcgi_temp_path $WORK/nginx;
  uwsgi_temp_path $WORK/nginx;
  scgi_temp_path $WORK/nginx;
  server { listen 127.0.0.1:$NGINX_PORT; root $LIB; }
}
CONF
nginx -c "$WORK/nginx.conf" -p "$WORK/nginx"
for _ in $(seq 100); do
  curl -sf -o /dev/null "http://127.0.0.1:$SHARE_PORT/documents/small.bin" &&
    curl -sf -o /dev/null "http://127.0.0.1:$NGINX_PORT/documents/small.bin" && break
  sleep 0.2
done
for port in "$SHARE_PORT" "$NGINX_PORT"; do
  curl -sf -o /dev/null "http://127.0.0.1:$port/videos/big.mp4" -r 0-9 ||
    { echo "127.0.0.1:$port does not serve the library"; exit 1; }
done

cat >"$WORK/percentiles.lua" <<'LUA'
done = function(summary, latency, requests)
  io.write(string.format("p50 %.2f ms  p95 %.2f ms\n", latency:percentile(50) / 1000,
                         latency:percentile(95) / 1000))
end
LUA

rps() { awk '/Requests\/sec/ {print $2}'; }
throughput() { awk '/Transfer\/sec/ {print $2}'; }

small() { wrk -t4 -c32 -d10s -H "Connection: close" "http://127.0.0.1:$1/documents/small.bin" | rps; }
large() { wrk -t4 -c4 -d10s --timeout 60s "http://127.0.0.1:$1/videos/big.mp4" | throughput; }

echo "Small files (2 KiB, Connection: close, 32 connections, 10 s), requests/s"
for round in 1 2; do
  s=$(small "$SHARE_PORT"); n=$(small "$NGINX_PORT")
  printf "  round %d: share %10s   nginx %10s   ratio %s\n" "$round" "$s" "$n" \
    "$(python3 -c "print(round($s/$n, 2))")"
done

echo "Large file (1 GiB, 4 clients at once, 10 s), transfer/s"
for round in 1 2; do
  s=$(large "$SHARE_PORT"); n=$(large "$NGINX_PORT")
  printf "  round %d: share %10s   nginx %10s\n" "$round" "$s" "$n"
done

echo "Search latency, /search?q=water+filter (1 connection, 10 s)"
SEARCH="http://127.0.0.1:$SHARE_PORT/search?q=water+filter"
printf "  idle:                       %s\n" "$(wrk -t1 -c1 -d10s -s "$WORK/percentiles.lua" "$SEARCH" | tail -1)"
wrk -t4 -c4 -d12s --timeout 60s "http://127.0.0.1:$SHARE_PORT/videos/big.mp4" >/dev/null &
LOAD=$!
sleep 1
printf "  during 4 large downloads:   %s\n" "$(wrk -t1 -c1 -d10s -s "$WORK/percentiles.lua" "$SEARCH" | tail -1)"
wait "$LOAD"
