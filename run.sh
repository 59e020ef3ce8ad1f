#!/usr/bin/env bash
# Builds the printer and runs it on this machine under a fresh device root in
# build/run-root (standing in for the device's "/"), with the factory files of
# resources/ in place of "/app/resources", the firmware simulator playing the
# MCU, and stand-ins for the device's watchdog, display, touch panel and
# buzzer. Stop it with Ctrl-C.
set -euo pipefail
top="$(cd "$(dirname "$0")" && pwd)"
cd "$top"

scripts/install-deps.sh
scripts/build.sh build

root="$top/build/run-root"
rm -rf "$root"
mkdir -p "$root"
export PRINTER_ROOT="$root"
build/sim/devices/sim-devices layout "$top/resources"

# The firmware simulator plays the MCU beside the printer process.
build/sim/mcu-sim --root "$root" &
sim_pid=$!
build/host/printer &
printer_pid=$!
stop() {
  trap - INT TERM EXIT
  kill "$printer_pid" "$sim_pid" 2>/dev/null || true
  wait "$printer_pid" "$sim_pid" 2>/dev/null || true
  echo "Stopped."
}
trap stop INT TERM EXIT

operator="build/sim/operator/printer-operator"
for _ in $(seq 1 100); do
  if status="$("$operator" status 2>/dev/null)"; then break; fi
  if ! kill -0 "$printer_pid" 2>/dev/null; then echo "The printer ended during start-up."; exit 1; fi
  sleep 0.2
done
cat <<MSG

The printer is running and has reached its UI loop: $status
  device root:  $root (log: $root/mnt/UDISK/log)
  send G-code:  PRINTER_ROOT=$root $operator gcode "G28"
  status:       PRINTER_ROOT=$root $operator status
  screenshot:   PRINTER_ROOT=$root build/sim/devices/sim-devices screenshot screen.png
Press Ctrl-C to stop.
MSG
wait "$printer_pid"
