#!/usr/bin/env bash
# The web server (inside the daemon program, turned by its supervisor) next
# to nginx-light on loopback, in the same run, on one 1 KB file; the script
# page echoes the same text and is compared with nginx serving the file.
#   bench/web_vs_nginx.sh [build dir] [seconds per load]
# BUFFER_OUT sets the send chunk of the first part (default 1024, the
# setting's default); BENCH_VERBOSE=1 shows the tools' own reports.
# Needs root (the daemon starts only as root), nginx-light, wrk, apache2-utils, curl.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build/release}
SECONDS_PER_LOAD=${2:-5}
DAEMON="$PWD/$BUILD/brevantantispamkrn"
for tool in nginx wrk ab curl python3; do
  command -v "$tool" >/dev/null || { echo "missing: $tool"; exit 1; }
done
[ -x "$DAEMON" ] || { echo "missing: $DAEMON"; exit 1; }

WORK=$(mktemp -d /tmp/brevant-webbench-XXXXXX)
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
SMTP_PORT=$(free_port); WEB_PORT=$(free_port); NGINX_PORT=$(free_port)
DAEMON_PID=""; NGINX_PID=""
cleanup() {
  [ -n "$DAEMON_PID" ] && kill -TERM "$DAEMON_PID" 2>/dev/null || true
  [ -n "$NGINX_PID" ] && kill -TERM "$NGINX_PID" 2>/dev/null || true
  sleep 1
  rm -rf "$WORK"
}
trap cleanup EXIT

mkdir -p "$WORK/www" "$WORK/nginx"
chmod 755 "$WORK"  # nginx workers read the files as another user
TEXT=$(head -c 1024 /dev/zero | tr '\0' 'x')
printf '%s' "$TEXT" > "$WORK/www/file.txt"
head -c 1048576 /dev/urandom > "$WORK/www/big.bin"
# A source line holds at most 1023 characters: the text goes out in pieces.
PIECE=$(head -c 64 /dev/zero | tr '\0' 'x')
cat > "$WORK/www/echo.htmcc" <<PAGE
VX_WEB_SCRIPT w = new VX_WEB_SCRIPT(\$_this);
int html() { int i = 0; while (i < 16) { w.echo("$PIECE"); i = i + 1; } return 0; }
PAGE

write_conf() {
  printf '[CONFIG]\r\napp_path=%s\r\nloglevel=1\r\nkrnversion=3.0.1\r\nlisten_ip=127.0.0.1\r\nlisten_port=%s\r\n[WEBGUI]\r\nlisten=127.0.0.1\r\nport=%s\r\npath=%s/www/\r\nmaxconn=64\r\nbuffer_out=%s\r\n' \
    "$WORK" "$SMTP_PORT" "$WEB_PORT" "$WORK" "$1" > "$WORK/conf"
}
write_conf "${BUFFER_OUT:-1024}"
BREVANT_CONF="$WORK/conf" BREVANT_PIDFILE="$WORK/pid" "$DAEMON"
for _ in $(seq 100); do [ -s "$WORK/pid" ] && break; sleep 0.1; done
DAEMON_PID=$(cat "$WORK/pid")

cat > "$WORK/nginx/nginx.conf" <<CONF
worker_processes 2;
daemon off;
pid $WORK/nginx/nginx.pid;
error_log $WORK/nginx/error.log;
events { worker_connections 256; }
http {
  access_log off;
  client_body_temp_path $WORK/nginx;
  proxy_temp_path $WORK/nginx;
  fastcgi_temp_path $WORK/nginx;
  uwsgi_temp_path $WORK/nginx;
  scgi_temp_path $WORK/nginx;
  server { listen 127.0.0.1:$NGINX_PORT; root $WORK/www; }
}
CONF
nginx -c "$WORK/nginx/nginx.conf" -p "$WORK/nginx" &
NGINX_PID=$!

wait_port() { for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$1/file.txt" && return 0; sleep 0.1; done; return 1; }
wait_port "$WEB_PORT" || { echo "web server not answering"; exit 1; }
wait_port "$NGINX_PORT" || { echo "nginx not answering"; exit 1; }
[ "$(curl -s "http://127.0.0.1:$WEB_PORT/echo.htmcc")" = "$TEXT" ] || { echo "the script page does not echo the text"; exit 1; }

ERRORS=0
# wrk, 16 keep-alive connections: "rps p50_ms p99_ms errors"
run_wrk() {
  local out
  out=$(wrk -t2 -c16 -d"${SECONDS_PER_LOAD}s" --latency -H "Connection: Keep-Alive" "$1")
  [ -n "${BENCH_VERBOSE:-}" ] && echo "$out" >&2
  python3 - "$out" <<'PY'
import re, sys
text = sys.argv[1]
def ms(label):
    m = re.search(r"^\s+%s\s+([\d.]+)(us|ms|s)" % label, text, re.M)
    if not m: return float("nan")
    v, unit = float(m.group(1)), m.group(2)
    return v / 1000 if unit == "us" else v * 1000 if unit == "s" else v
rps = float(re.search(r"Requests/sec:\s+([\d.]+)", text).group(1))
errors = 0
for pat in (r"Non-2xx or 3xx responses: (\d+)", r"Socket errors: connect (\d+), read (\d+), write (\d+), timeout (\d+)"):
    m = re.search(pat, text)
    if m: errors += sum(int(g) for g in m.groups())
print(f"{rps:.0f} {ms('50%'):.2f} {ms('99%'):.2f} {errors}")
PY
}
# ab, one connection per request: "rps p50_ms p99_ms errors"
run_ab() {
  local out
  out=$(ab -q -n "$2" -c 16 "$1" 2>&1)
  [ -n "${BENCH_VERBOSE:-}" ] && echo "$out" >&2
  python3 - "$out" <<'PY'
import re, sys
text = sys.argv[1]
rps = float(re.search(r"Requests per second:\s+([\d.]+)", text).group(1))
def pct(p):
    m = re.search(r"^\s+%d%%\s+(\d+)" % p, text, re.M)
    return float(m.group(1)) if m else float("nan")
failed = int(re.search(r"Failed requests:\s+(\d+)", text).group(1))
non2xx = re.search(r"Non-2xx responses:\s+(\d+)", text)
print(f"{rps:.0f} {pct(50):.2f} {pct(99):.2f} {failed + (int(non2xx.group(1)) if non2xx else 0)}")
PY
}
report() {  # name ours nginx goal
  read -r r1 a1 b1 e1 <<<"$2"; read -r r2 a2 b2 e2 <<<"$3"
  ERRORS=$((ERRORS + e1 + e2))
  python3 - "$1" "$r1" "$a1" "$b1" "$e1" "$r2" "$a2" "$b2" "$e2" "$4" <<'PY'
import sys
name, r1, a1, b1, e1, r2, a2, b2, e2, goal = sys.argv[1:]
ratio = float(r1) / float(r2) if float(r2) else 0.0
verdict = "ok" if ratio >= float(goal) else "MISSED"
print(f"{name:<28} web {float(r1):>8.0f} req/s p50 {a1:>6} ms p99 {b1:>6} ms err {e1} | "
      f"nginx {float(r2):>8.0f} req/s p50 {a2:>6} ms p99 {b2:>6} ms err {e2} | ratio {ratio:.3f} (goal {goal}: {verdict})")
PY
}

WEB="http://127.0.0.1:$WEB_PORT"; NGX="http://127.0.0.1:$NGINX_PORT"
report "keep-alive static 1 KB" "$(run_wrk "$WEB/file.txt")" "$(run_wrk "$NGX/file.txt")" 0.25
report "keep-alive script page" "$(run_wrk "$WEB/echo.htmcc")" "$(run_wrk "$NGX/file.txt")" 0.1
report "one connection per request" "$(run_ab "$WEB/file.txt" 2000)" "$(run_ab "$NGX/file.txt" 2000)" 0.1

big() { curl -s -o /dev/null -w '%{time_total}' "$1/big.bin"; }
echo "1 MB file, buffer_out ${BUFFER_OUT:-1024}: web $(big "$WEB") s, nginx $(big "$NGX") s"
write_conf 65536
kill -HUP "$DAEMON_PID"
sleep 2
echo "1 MB file, buffer_out 65536: web $(big "$WEB") s, nginx $(big "$NGX") s"
echo "errors: $ERRORS"
[ "$ERRORS" -eq 0 ]
