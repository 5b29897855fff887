#!/usr/bin/env bash
# Starts twirlaxy-db on a free loopback port, reads its "listening on" line, asks it once and
# sends it a browser's preflight, stops it with SIGTERM and checks that it exits 0; then its
# usage and start errors.
set -u
bin="$1"
work="$2"
rm -rf "$work"
mkdir -p "$work"
fail() { echo "db_binary_test: $*"; [ -n "${pid:-}" ] && kill -KILL "$pid" 2>/dev/null; exit 1; }

"$bin" --listen 127.0.0.1:0 --data-dir "$work/data" --keep-alive 1 \
  --allow-origin http://127.0.0.1:8080 --allow-origin https://game.example >"$work/out" 2>"$work/err" &
pid=$!
line=""
for _ in $(seq 1 100); do
  line=$(head -n 1 "$work/out" 2>/dev/null)
  [ -n "$line" ] && break
  sleep 0.05
done
[[ "$line" =~ ^listening\ on\ 127\.0\.0\.1:([0-9]+)$ ]] || fail "no listening line, got '$line'; stderr: $(cat "$work/err")"
port="${BASH_REMATCH[1]}"
[ "$port" -gt 0 ] || fail "port 0 in the listening line"

# One GET, over a plain socket (bash's /dev/tcp): the empty leaderboard.
exec 3<>"/dev/tcp/127.0.0.1/$port" || fail "cannot connect to $port"
printf 'GET /users.json HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n' >&3
reply=$(cat <&3)
exec 3<&-
grep -q '^HTTP/1.1 200' <<<"$reply" || fail "GET gave: $reply"
[ "$(tail -n 1 <<<"$reply" | tr -d '\r')" = "null" ] || fail "GET body: $reply"

# A preflight from a page the server was told to allow, and the line naming those pages.
exec 3<>"/dev/tcp/127.0.0.1/$port" || fail "cannot connect to $port"
printf 'OPTIONS /users.json HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: https://game.example\r\nAccess-Control-Request-Method: PUT\r\nConnection: close\r\n\r\n' >&3
reply=$(cat <&3 | tr -d '\r')
exec 3<&-
grep -q '^HTTP/1.1 204' <<<"$reply" || fail "preflight gave: $reply"
grep -q '^Access-Control-Allow-Origin: https://game.example$' <<<"$reply" || fail "preflight headers: $reply"
grep -q 'allowing cross-origin requests from http://127.0.0.1:8080, https://game.example$' "$work/err" ||
  fail "no line of the allowed origins: $(cat "$work/err")"

kill -TERM "$pid"
wait "$pid"
code=$?
pid=""
[ "$code" -eq 0 ] || fail "exit code $code after SIGTERM"
[ -f "$work/data/server.key" ] || fail "no server.key"

# Bad usage: exit 2 with the usage; a start failure (bad rules): exit 1 naming the rule.
"$bin" --listen nowhere --data-dir "$work/data" >/dev/null 2>"$work/usage"
[ $? -eq 2 ] || fail "bad --listen did not exit 2"
grep -q "usage: twirlaxy-db" "$work/usage" || fail "no usage text: $(cat "$work/usage")"
"$bin" --listen 127.0.0.1:0 >/dev/null 2>/dev/null
[ $? -eq 2 ] || fail "a missing --data-dir did not exit 2"
for origin in "" "127.0.0.1:8080" "ftp://127.0.0.1" "http://127.0.0.1:8080/" "http://a.example?x" "http://a.example:0" \
              "http://" "**"; do
  "$bin" --data-dir "$work/data" --allow-origin "$origin" >/dev/null 2>"$work/usage"
  [ $? -eq 2 ] || fail "--allow-origin '$origin' did not exit 2"
  grep -qF -- "--allow-origin takes * or scheme://host[:port] (http or https), and '$origin' " "$work/usage" ||
    fail "--allow-origin '$origin' message: $(cat "$work/usage")"
  grep -q "usage: twirlaxy-db" "$work/usage" || fail "no usage text for --allow-origin '$origin'"
done
"$bin" --data-dir "$work/data" --allow-origin >/dev/null 2>"$work/usage"
[ $? -eq 2 ] || fail "--allow-origin without a value did not exit 2"
echo '{"rules": {"users": {".read": "auth.uid =="}}}' >"$work/bad.rules.json"
"$bin" --listen 127.0.0.1:0 --data-dir "$work/data" --rules "$work/bad.rules.json" >/dev/null 2>"$work/rules"
[ $? -eq 1 ] || fail "bad rules did not exit 1"
grep -q "bad.rules.json: rules/users/.read: " "$work/rules" || fail "bad rules message: $(cat "$work/rules")"
"$bin" --help | grep -q -- "--data-dir" || fail "--help"
"$bin" --help | grep -q -- "--allow-origin ORIGIN" || fail "--help has no --allow-origin"
echo "db_binary_test: passed"
