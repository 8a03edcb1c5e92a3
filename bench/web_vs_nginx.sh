#!/usr/bin/env bash
# The web server (inside the daemon program, turned by its supervisor) next
# to nginx-light on loopback, in the same run, on one 1 KB file; the script
# page echoes the same text and is compared with nginx serving the file.
# Every row is measured ROUNDS times (default 3), ours and nginx's in turn,
# and reported as the median; the load average is printed with the rows.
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
# Medians of the rounds. Rates: the ratio ours / nginx's must reach the
# goal; times: ours must stay within goal times nginx's.
report() {  # name kind(rate|time) goal ours... -- nginx...
  python3 - "$@" <<'PY'
import statistics, sys
name, kind, goal, *rest = sys.argv[1:]
cut = rest.index("--")
def rows(items): return [list(map(float, r.split())) for r in items]
ours, theirs = rows(rest[:cut]), rows(rest[cut + 1:])
def med(rows, i): return statistics.median(r[i] for r in rows)
goal = float(goal)
if kind == "rate":
    r1, r2 = med(ours, 0), med(theirs, 0)
    ratio = r1 / r2 if r2 else 0.0
    verdict = "ok" if ratio >= goal else "MISSED"
    print(f"{name:<28} web {r1:>8.0f} req/s p50 {med(ours,1):>6.2f} ms p99 {med(ours,2):>6.2f} ms | "
          f"nginx {r2:>8.0f} req/s p50 {med(theirs,1):>6.2f} ms p99 {med(theirs,2):>6.2f} ms | "
          f"ratio {ratio:.3f} (goal >= {goal}: {verdict}; {len(ours)} rounds)")
else:
    t1, t2 = med(ours, 0), med(theirs, 0)
    times = t1 / t2 if t2 else float("inf")
    verdict = "ok" if times <= goal else "MISSED"
    print(f"{name:<28} web {t1 * 1000:>8.1f} ms | nginx {t2 * 1000:>8.1f} ms | "
          f"{times:.1f}x nginx's time (goal <= {goal}x: {verdict}; {len(ours)} rounds)")
PY
}
errors_of() { local e=0 line; for line in "$@"; do e=$((e + $(awk '{print $4}' <<<"$line"))); done; echo "$e"; }

big() { curl -s -o /dev/null -w '%{time_total} 0 0 0' "$1/big.bin"; }
WEB="http://127.0.0.1:$WEB_PORT"; NGX="http://127.0.0.1:$NGINX_PORT"
ROUNDS=${ROUNDS:-3}
declare -a KS_W KS_N SP_W SP_N AB_W AB_N BIG_W BIG_N WIDE_W WIDE_N
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores, $ROUNDS rounds"
for _ in $(seq "$ROUNDS"); do
  KS_W+=("$(run_wrk "$WEB/file.txt")"); KS_N+=("$(run_wrk "$NGX/file.txt")")
  SP_W+=("$(run_wrk "$WEB/echo.htmcc")"); SP_N+=("$(run_wrk "$NGX/file.txt")")
  AB_W+=("$(run_ab "$WEB/file.txt" 2000)"); AB_N+=("$(run_ab "$NGX/file.txt" 2000)")
  BIG_W+=("$(big "$WEB")"); BIG_N+=("$(big "$NGX")")
done
ERRORS=$(( $(errors_of "${KS_W[@]}" "${KS_N[@]}" "${SP_W[@]}" "${SP_N[@]}" "${AB_W[@]}" "${AB_N[@]}") ))
report "keep-alive static 1 KB" rate 0.25 "${KS_W[@]}" -- "${KS_N[@]}"
report "keep-alive script page" rate 0.1 "${SP_W[@]}" -- "${SP_N[@]}"
report "one connection per request" rate 0.3 "${AB_W[@]}" -- "${AB_N[@]}"
report "1 MB file, buffer_out ${BUFFER_OUT:-1024}" time 10 "${BIG_W[@]}" -- "${BIG_N[@]}"
write_conf 65536
kill -HUP "$DAEMON_PID"
sleep 2
for _ in $(seq "$ROUNDS"); do WIDE_W+=("$(big "$WEB")"); WIDE_N+=("$(big "$NGX")"); done
report "1 MB file, buffer_out 65536" time 10 "${WIDE_W[@]}" -- "${WIDE_N[@]}"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "errors: $ERRORS"
[ "$ERRORS" -eq 0 ]
