#!/usr/bin/env bash
# scripts/local-cloud.sh start with one of its ports taken by another program
# fails and leaves nothing running; with both free it runs and stops again.
# Usage: tests/tools/local_cloud_start_test.sh <source folder>
set -euo pipefail
top="$1"
work="$(mktemp -d)"
holder=""
cleanup() {
  [ -n "$holder" ] && kill "$holder" 2>/dev/null || true
  LOCAL_CLOUD_DIR="$work/cloud" "$top/scripts/local-cloud.sh" stop >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

# Two different ports free now, below the range the kernel hands out by itself: a port it
# chose (bind to port 0) could be handed again to another program's
# connection before the cloud binds it, above all with tests side by side.
free_ports() {
  python3 -c 'import random, socket
low = int(open("/proc/sys/net/ipv4/ip_local_port_range").read().split()[0])
found = []
for port in random.sample(range(10000, low), 200):
    with socket.socket() as s:
        try:
            s.bind(("127.0.0.1", port))
        except OSError:
            continue
    found.append(str(port))
    if len(found) == 2:
        print(" ".join(found))
        break
else:
    raise SystemExit("no two free ports below " + str(low))'
}
listening() {
  (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}
# Another program listening on the port until killed.
hold_port() {
  python3 -c 'import socket, sys, time
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", int(sys.argv[1]))); s.listen(); time.sleep(600)' "$1" &
  holder=$!
  for _ in $(seq 1 200); do listening "$1" && return 0; sleep 0.05; done
  echo "FAIL the holder did not listen on $1"; exit 1
}
release_port() {
  kill "$holder"; wait "$holder" 2>/dev/null || true; holder=""
}
cloud() {
  LOCAL_CLOUD_DIR="$work/cloud" LOCAL_CLOUD_MQTT_PORT="$mqtt" LOCAL_CLOUD_HTTPS_PORT="$https" \
    "$top/scripts/local-cloud.sh" "$@"
}
nothing_runs() {
  local output
  output="$(cloud status 2>&1 || true)"
  for name in broker https; do
    if [ -f "$work/cloud/$name.pid" ] && kill -0 "$(cat "$work/cloud/$name.pid")" 2>/dev/null; then
      echo "FAIL $1: the $name was left running ($output)"; exit 1
    fi
  done
}

ports="$(free_ports)"
read -r mqtt https <<<"$ports"
for taken in mqtt https; do
  port="$mqtt"; [ "$taken" = https ] && port="$https"
  hold_port "$port"
  status=0
  output="$(cloud start 2>&1)" || status=$?
  release_port
  if [ "$status" -eq 0 ] || [[ "$output" == *"The local cloud runs"* ]]; then
    echo "FAIL the $taken port taken, start said: $output"; exit 1
  fi
  [[ "$output" == *"port $port"* ]] || { echo "FAIL the $taken port taken, no word of port $port: $output"; exit 1; }
  nothing_runs "the $taken port taken"
done

output="$(cloud start 2>&1)" || { echo "FAIL start with both ports free: $output"; exit 1; }
[[ "$output" == *"The local cloud runs"* ]] || { echo "FAIL start said: $output"; exit 1; }
listening "$mqtt" && listening "$https" || { echo "FAIL not listening after start"; exit 1; }
# A later command in another terminal, without the port variables, finds
# the ports start used (join, print and view read them the same way).
output="$(LOCAL_CLOUD_DIR="$work/cloud" "$top/scripts/local-cloud.sh" status 2>&1)"
[[ "$output" == *"broker: running"*"port $mqtt)"* && "$output" == *"https: running"*"port $https)"* ]] ||
  { echo "FAIL status without the port variables: $output (ports $mqtt $https)"; exit 1; }
LOCAL_CLOUD_DIR="$work/cloud" "$top/scripts/local-cloud.sh" stop >/dev/null
nothing_runs "after stop"
[ ! -e "$work/cloud/ports" ] || { echo "FAIL the ports were kept after stop"; exit 1; }
echo "local-cloud start: 4 passed, 0 failed"
