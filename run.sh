#!/usr/bin/env bash
# Builds the printer and runs it on this machine under a fresh device root in
# build/run-root (standing in for the device's "/"), with the factory files of
# resources/ in place of "/app/resources", the firmware simulator playing the
# MCU, and stand-ins for the device's watchdog, display, touch panel and
# buzzer. The machine is the factory one with the additions of sim/run (a
# heated bed, printing from files), and a small part to print lies on the
# internal store and on the USB disk. Stop it with Ctrl-C.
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
build/sim/devices/sim-devices print-machine "$top/sim/run"

# The firmware simulator plays the MCU beside the printer process. The
# printer connects to it at start-up, so it must have published its devices
# first; it writes every message it decodes to the trace. This machine is not
# the device's real-time set-up: the simulator reads messages late when it is
# busy, and in the first seconds after start the host's estimate of the MCU
# clock can be tens of milliseconds off, so a step that comes a little late is
# taken (within half a second) instead of shutting the machine down.
sim_log="$root/mcu-sim.log"
trace="$root/mcu-trace.txt"
build/sim/mcu-sim --root "$root" --trace "$trace" --step-grace 0.5 >"$sim_log" 2>&1 &
sim_pid=$!
printer_pid=""
stop() {
  trap - INT TERM EXIT
  kill $printer_pid "$sim_pid" 2>/dev/null || true
  wait $printer_pid "$sim_pid" 2>/dev/null || true
  echo "Stopped."
}
trap stop INT TERM EXIT
for _ in $(seq 1 100); do
  if grep -q "mcu-sim ready" "$sim_log"; then break; fi
  if ! kill -0 "$sim_pid" 2>/dev/null; then echo "The firmware simulator ended:"; cat "$sim_log"; exit 1; fi
  sleep 0.1
done
build/app/printer &
printer_pid=$!

operator="build/sim/operator/printer-operator"
for _ in $(seq 1 100); do
  if status="$("$operator" status 2>/dev/null)"; then break; fi
  if ! kill -0 "$printer_pid" 2>/dev/null; then echo "The printer ended during start-up."; exit 1; fi
  sleep 0.2
done
cat <<MSG

The printer is running and has reached its UI loop: $status
  device root:  $root (log: $root/mnt/UDISK/log)
  MCU:          played by mcu-sim (output: $sim_log, messages: $trace)
  send G-code:  PRINTER_ROOT=$root $operator gcode "M115"
  status:       PRINTER_ROOT=$root $operator status
  print a file: PRINTER_ROOT=$root $operator files print /mnt/UDISK/small_part.gcode
  watch it:     PRINTER_ROOT=$root $operator watch
  screenshot:   PRINTER_ROOT=$root build/sim/devices/sim-devices screenshot screen.png
Press Ctrl-C to stop.
MSG
wait "$printer_pid"
