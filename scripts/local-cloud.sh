#!/usr/bin/env bash
# scripts/local-cloud.sh: the cloud's stand-in on this machine, for people
# trying the cloud road with ./run.sh and for tests. Loopback only.
#
#   start        a test CA with a server certificate for "localhost" and client
#                certificates (kept in build/local-cloud/pki), a mosquitto broker
#                that requires them (port $LOCAL_CLOUD_MQTT_PORT, 18883), and an
#                HTTPS server ($LOCAL_CLOUD_HTTPS_PORT, 18443) holding the print
#                files of build/local-cloud/files (sim/run's parts are put there)
#   join         with the printer running under PRINTER_ROOT: the test CA as the
#                device's CA bundle (its downloads), a scripted Wi-Fi network
#                joined whose WAN check answers locally, the local broker and
#                test registration data saved; waits until the printer is online
#   watch        print every message the printer publishes (Ctrl-C ends it)
#   send KIND JSON   publish a command on the printer's KIND topic ("print",
#                "file", "ota", "status", "video")
#   print FILE   a cloud "print start" of build/local-cloud/files/FILE (its URL,
#                MD5 and size)
#   update [VERSION]  a cloud firmware offer ("ota" "update", version 3.1.0
#                unless given) of a test package made here: an archive holding
#                update/update_Pelk.swu, encrypted with the build's package key
#                behind the package header, served by the HTTPS server
#   view [SECONDS]  start the camera's stream ("video" "startCapture") and
#                watch it with a WebRTC viewer that prints the pictures it
#                decodes (build/tests/tools/local-cloud-viewer, built on first
#                use); Ctrl-C, or the end of SECONDS, sends "stopCapture"
#   stop         stop the broker and the HTTPS server started by "start"
#   status       whether they run, and on which ports
#
# The ports "start" used are kept (in the state folder) until "stop": the
# other commands use them without LOCAL_CLOUD_MQTT_PORT and
# LOCAL_CLOUD_HTTPS_PORT being set again.
#
# The printer's clock needs no setting: the cloud waits for a clock after 2022,
# and the simulated device reads this machine's clock.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
state="${LOCAL_CLOUD_DIR:-$top/build/local-cloud}"
# The ports `start` chose are kept in the state folder while its servers run,
# so that every later command (join, print, view, ... in another terminal)
# finds them without the variables being set again; a variable set for a
# command still wins.
ports_file="$state/ports"
saved_mqtt_port=""
saved_https_port=""
if [ -f "$ports_file" ]; then
  read -r saved_mqtt_port saved_https_port <"$ports_file" || true
fi
mqtt_port="${LOCAL_CLOUD_MQTT_PORT:-${saved_mqtt_port:-18883}}"
https_port="${LOCAL_CLOUD_HTTPS_PORT:-${saved_https_port:-18443}}"
device_id="${LOCAL_CLOUD_DEVICE_ID:-local-dev-0001}"
operator="${LOCAL_CLOUD_OPERATOR:-$top/build/sim/operator/printer-operator}"
pki="$state/pki"
prefix="brindlex/brindlexCloud/v1"
model="73604"

usage() {
  sed -n '2,33p' "$0" | sed 's/^# \{0,1\}//'
}

die() {
  echo "local-cloud: $*" >&2
  exit 1
}

make_pki() {
  if [ -f "$pki/recorder.crt" ]; then return; fi
  mkdir -p "$pki"
  (
    cd "$pki"
    openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.crt -days 365 -subj /CN=local-cloud-test-ca \
      -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign
    for name in server client recorder; do
      case "$name" in
        server) host=localhost ;;
        client) host=printer-device ;;
        recorder) host=local-cloud-recorder ;;
      esac
      printf 'subjectAltName=DNS:%s\nbasicConstraints=CA:FALSE\n' "$host" >"$name.ext"
      openssl req -newkey rsa:2048 -nodes -keyout "$name.key" -out "$name.csr" -subj "/CN=$host"
      openssl x509 -req -in "$name.csr" -CA ca.crt -CAkey ca.key -CAcreateserial -days 365 -out "$name.crt" \
        -extfile "$name.ext"
    done
    chmod 600 ./*.key
  ) >/dev/null 2>&1 || die "openssl could not make the test certificates in $pki"
}

running() {
  local pid_file="$state/$1.pid"
  [ -f "$pid_file" ] && kill -0 "$(cat "$pid_file")" 2>/dev/null
}

port_in_use() {
  (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

# A port another program holds would answer for a server that could not bind
# it: the port must be free before, and the server alive once it answers.
refuse_taken_port() {
  local port="$1" name="$2"
  if port_in_use "$port"; then
    stop_started
    die "port $port is taken by another program: the $name cannot listen there"
  fi
}

wait_for_port() {
  local port="$1" name="$2" pid="$3"
  for _ in $(seq 1 100); do
    if ! kill -0 "$pid" 2>/dev/null; then
      rm -f "$state/$name.pid"
      stop_started
      die "the $name did not start on port $port: $(tail -n 3 "$state/$name.log" 2>/dev/null)"
    fi
    if port_in_use "$port"; then return 0; fi
    sleep 0.1
  done
  stop_started
  die "$name did not listen on port $port (see $state/$name.log)"
}

# What this start started, stopped again when a later part fails.
started=()
stop_started() {
  local name
  for name in "${started[@]}"; do stop_one "$name" >/dev/null; done
}

start() {
  command -v mosquitto >/dev/null || [ -x /usr/sbin/mosquitto ] || die "mosquitto is missing: scripts/install-deps.sh"
  mkdir -p "$state/files"
  make_pki
  for file in "$top"/sim/run/*.gcode; do
    [ -f "$state/files/$(basename "$file")" ] || cp "$file" "$state/files/"
  done
  if running broker; then
    echo "The broker runs already (pid $(cat "$state/broker.pid"))."
  else
    {
      if [ "$(id -u)" = 0 ]; then echo "user root"; fi
      echo "per_listener_settings false"
      echo "persistence false"
      echo "allow_anonymous true"
      echo "log_dest stderr"
      echo "log_type error"
      echo "log_type warning"
      echo "log_type notice"
      echo "connection_messages true"
      echo "listener $mqtt_port localhost"
      echo "cafile $pki/ca.crt"
      echo "certfile $pki/server.crt"
      echo "keyfile $pki/server.key"
      echo "require_certificate true"
      echo "tls_version tlsv1.2"
    } >"$state/mosquitto.conf"
    local broker=mosquitto
    command -v mosquitto >/dev/null || broker=/usr/sbin/mosquitto
    refuse_taken_port "$mqtt_port" broker
    "$broker" -c "$state/mosquitto.conf" >"$state/broker.log" 2>&1 &
    echo $! >"$state/broker.pid"
    started+=(broker)
    wait_for_port "$mqtt_port" broker "$(cat "$state/broker.pid")"
  fi
  if running https; then
    echo "The HTTPS server runs already (pid $(cat "$state/https.pid"))."
  else
    refuse_taken_port "$https_port" https
    python3 - "$https_port" "$state/files" "$pki/server.crt" "$pki/server.key" >"$state/https.log" 2>&1 <<'PY' &
import functools, http.server, ssl, sys
port, folder, cert, key = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=folder)
server = http.server.ThreadingHTTPServer(("127.0.0.1", port), handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
print("serving", folder, flush=True)
server.serve_forever()
PY
    echo $! >"$state/https.pid"
    started+=(https)
    wait_for_port "$https_port" https "$(cat "$state/https.pid")"
  fi
  echo "$mqtt_port $https_port" >"$ports_file"
  cat <<MSG
The local cloud runs:
  broker:       mqtts://localhost:$mqtt_port (log: $state/broker.log)
  print files:  https://localhost:$https_port/ serving $state/files
  certificates: $pki (test CA, server for localhost, client, recorder)
Next, with ./run.sh running in another terminal:
  scripts/local-cloud.sh join
MSG
}

stop_one() {
  local name="$1" pid_file="$state/$1.pid"
  if [ -f "$pid_file" ]; then
    local pid
    pid="$(cat "$pid_file")"
    if kill -0 "$pid" 2>/dev/null; then
      kill "$pid"
      for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
      if [ "$name" = https ]; then echo "Stopped the HTTPS server (pid $pid)."; else echo "Stopped the $name (pid $pid)."; fi
    fi
    rm -f "$pid_file"
  fi
}

operator_do() {
  "$operator" "$@" || die "printer-operator $* failed (is ./run.sh running, PRINTER_ROOT set?)"
}

join() {
  export PRINTER_ROOT="${PRINTER_ROOT:-$top/build/run-root}"
  [ -x "$operator" ] || die "$operator is missing: run ./run.sh first"
  running broker || die "the local cloud is not started: scripts/local-cloud.sh start"
  # The downloads trust the device's CA bundle only; in this root it is the test CA.
  mkdir -p "$PRINTER_ROOT/etc/ssl/certs"
  cp "$pki/ca.crt" "$PRINTER_ROOT/etc/ssl/certs/ca-certificates.crt"
  # The scripted network: an access point, a gateway that answers, and the
  # radio's interface appearing (the factory settings have Wi-Fi on).
  operator_do wifi ap local-cloud-net 02:00:00:00:55:01 2437 -45 '[WPA2-PSK-CCMP][ESS]' local-cloud-pass >/dev/null
  operator_do wifi gateway 192.168.4.1 on >/dev/null
  "$operator" wifi interface add >/dev/null 2>&1 || true  # already there on a second join
  for _ in $(seq 1 150); do
    if "$operator" wifi status 2>/dev/null | grep -q '^state=[1-9]'; then break; fi
    sleep 0.2
  done
  operator_do wifi connect local-cloud-net local-cloud-pass >/dev/null
  for _ in $(seq 1 150); do
    if "$operator" wifi status 2>/dev/null | grep -q ' wan=1'; then break; fi
    sleep 0.2
  done
  "$operator" wifi status 2>/dev/null | grep -q ' wan=1' ||
    die "the printer did not reach the (local) internet over Wi-Fi: $("$operator" wifi status 2>&1)"
  operator_do cloud broker "mqtts://localhost:$mqtt_port" >/dev/null
  operator_do cloud save "$device_id" local-device-key LOCAL-MC-1 "$pki/ca.crt" "$pki/client.crt" \
    "$pki/client.key" >/dev/null
  for _ in $(seq 1 150); do
    if "$operator" cloud state 2>/dev/null | grep -q '^state=4 '; then
      echo "The printer is online with the local cloud as $device_id."
      return 0
    fi
    sleep 0.2
  done
  die "the printer did not come online: $("$operator" cloud state 2>&1); see $PRINTER_ROOT/mnt/UDISK/log and $state/broker.log"
}

client_options() {
  echo -h localhost -p "$mqtt_port" --cafile "$pki/ca.crt" --cert "$pki/recorder.crt" --key "$pki/recorder.key"
}

send() {
  local kind="$1" json="$2"
  # shellcheck disable=SC2046
  mosquitto_pub $(client_options) -i "local-cloud-sender-$$" -V mqttv5 -q 1 \
    -t "$prefix/server/printer/$model/$device_id/$kind" -m "$json"
}

# The package key and IV: the build's settings, else the source's defaults.
package_key() {
  local name="$1" value=""
  if [ -f "$top/build/CMakeCache.txt" ]; then
    value="$(sed -n "s/^$name:STRING=//p" "$top/build/CMakeCache.txt")"
  fi
  if [ -z "$value" ]; then
    value="$(sed -n "s/^#define $name \"\([0-9a-fA-F]*\)\"$/\1/p" "$top/net/ota_dec.h")"
  fi
  [ -n "$value" ] || die "no $name in build/CMakeCache.txt or net/ota_dec.h"
  echo "$value"
}

# A firmware package as the device's decryption reads it: a 32-byte header
# (magic 14 17 0B 17, target 2 at offset 7, the payload's MD5 at 16) and
# the zip archive encrypted with AES-256-CBC (PKCS#7 padding).
make_package() {
  local version="$1" out="$2" work
  work="$(mktemp -d)"
  python3 - "$work/firmware.zip" "$version" <<'PY' || { rm -rf "$work"; die "cannot make the archive"; }
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as archive:
    image = "".join("local-cloud test image %s block %d\n" % (sys.argv[2], i) for i in range(4000))
    archive.writestr("update/update_Pelk.swu", image)
PY
  openssl enc -aes-256-cbc -K "$(package_key PRINTER_OTA_KEY)" -iv "$(package_key PRINTER_OTA_IV)" \
    -in "$work/firmware.zip" -out "$work/payload" || { rm -rf "$work"; die "openssl could not encrypt the archive"; }
  python3 - "$work/payload" "$out" <<'PY' || { rm -rf "$work"; die "cannot write the package"; }
import hashlib, sys
payload = open(sys.argv[1], "rb").read()
header = bytearray(32)
header[0:4] = b"\x14\x17\x0b\x17"
header[7] = 2
header[16:32] = hashlib.md5(payload).digest()
open(sys.argv[2], "wb").write(bytes(header) + payload)
PY
  rm -rf "$work"
}

case "${1:-}" in
  start) start ;;
  stop) stop_one broker; stop_one https; rm -f "$ports_file" ;;
  status)
    for name in broker https; do
      port="$mqtt_port"; [ "$name" = https ] && port="$https_port"
      if running "$name"; then echo "$name: running (pid $(cat "$state/$name.pid"), port $port)"; else echo "$name: stopped"; fi
    done
    ;;
  join) join ;;
  watch)
    # shellcheck disable=SC2046
    exec mosquitto_sub $(client_options) -i "local-cloud-watch-$$" -V mqttv5 -v -t "$prefix/printer/public/#" ;;
  send)
    [ $# -eq 3 ] || die "usage: scripts/local-cloud.sh send KIND JSON"
    send "$2" "$3" ;;
  print)
    [ $# -eq 2 ] || die "usage: scripts/local-cloud.sh print FILE"
    file="$state/files/$2"
    [ -f "$file" ] || die "no file $file"
    md5="$(md5sum "$file" | cut -d' ' -f1)"
    size="$(stat -c %s "$file")"
    task="local-$(date +%s)"
    send print "{\"type\":\"print\",\"action\":\"start\",\"msgid\":\"$task\",\"data\":{\"taskid\":\"$task\",\"url\":\"https://localhost:$https_port/$2\",\"filename\":\"$2\",\"md5\":\"$md5\",\"filepath\":\"\",\"filetype\":0,\"filesize\":$size}}"
    echo "Sent the print task $task of $2 ($size bytes, MD5 $md5)." ;;
  update)
    [ $# -le 2 ] || die "usage: scripts/local-cloud.sh update [VERSION]"
    version="${2:-3.1.0}"
    mkdir -p "$state/files/firmware"
    name="pelk-$version.bin"
    make_package "$version" "$state/files/firmware/$name"
    md5="$(md5sum "$state/files/firmware/$name" | cut -d' ' -f1)"
    size="$(stat -c %s "$state/files/firmware/$name")"
    send ota "{\"type\":\"ota\",\"action\":\"update\",\"msgid\":\"ota-$(date +%s)\",\"data\":{\"force_update\":true,\"firmware_version\":\"$version\",\"firmware_name\":\"$name\",\"firmware_url\":\"https://localhost:$https_port/firmware/$name\",\"firmware_md5\":\"$md5\",\"firmware_size\":$size}}"
    echo "Sent the firmware offer $version ($name, $size bytes, MD5 $md5)." ;;
  view)
    [ $# -le 2 ] || die "usage: scripts/local-cloud.sh view [SECONDS]"
    running broker || die "the local cloud is not started: scripts/local-cloud.sh start"
    viewer="$top/build/tests/tools/local-cloud-viewer"
    if [ ! -x "$viewer" ]; then
      echo "Building the viewer (once)."
      "$top/scripts/build.sh" "$top/build" --target local-cloud-viewer >/dev/null || die "the viewer did not build"
    fi
    exec "$viewer" --port "$mqtt_port" --ca "$pki/ca.crt" --cert "$pki/recorder.crt" --key "$pki/recorder.key" \
      --device "$device_id" --seconds "${2:-0}" ;;
  -h|--help|"") usage ;;
  *) usage >&2; exit 2 ;;
esac
