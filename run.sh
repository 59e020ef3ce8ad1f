#!/usr/bin/env bash
# Builds the printer and runs it on this machine under the device root
# build/run-root (standing in for the device's "/"), with the factory files of
# resources/ in place of "/app/resources", the firmware simulator playing the
# MCU, and stand-ins for the device's watchdog, display, touch panel and
# buzzer. The machine is the factory one with the additions of sim/run (a
# heated bed, a part fan, a probe and bed mesh, printing from files), and a
# small part to print lies on the internal store and on the USB disk.
#
# The device root is kept from one run to the next, as the device keeps its
# storage (the history, the saved mesh and settings, the log of the last
# run); `./run.sh --fresh` lays out a new one, as does the first run.
# Only the programs it runs are built (`./test.sh` builds everything);
# PRINTER_RUN_BUILD=<folder> runs the programs of a build folder made before
# (the sanitizer build, say) as they are, without building, under
# <folder>/run-root.
# Stop it with Ctrl-C (or SIGTERM): the printer stops first, then the
# simulator; the status is the printer's.
set -euo pipefail
top="$(cd "$(dirname "$0")" && pwd)"
cd "$top"
build="${PRINTER_RUN_BUILD:-build}"

fresh=0
for argument in "$@"; do
  case "$argument" in
    --fresh) fresh=1 ;;
    -h|--help) echo "usage: ./run.sh [--fresh]   (--fresh: a new device root in build/run-root)"; exit 0 ;;
    *) echo "run.sh: unknown argument '$argument'; usage: ./run.sh [--fresh]" >&2; exit 2 ;;
  esac
done

if [ -z "${PRINTER_RUN_BUILD:-}" ]; then
  scripts/install-deps.sh
  scripts/build.sh build --target printer --target mcu-sim --target printer-operator --target sim-devices --target sim-pictures
fi
build="$(cd "$build" && pwd)"

root="$build/run-root"
# The machine's description is written once into the root; a root laid out
# before it names the print machine is laid out again.
if [ "$fresh" = 1 ] || [ ! -f "$root/user/printer_pelk.cfg" ]; then
  echo "Laying out a new device root in $root."
  rm -rf "$root"
  mkdir -p "$root"
  export PRINTER_ROOT="$root"
  "$build/sim/devices/sim-devices" layout "$top/resources"
  "$build/sim/devices/sim-devices" print-machine "$top/sim/run"
else
  echo "Keeping the device root $root (./run.sh --fresh lays out a new one)."
  export PRINTER_ROOT="$root"
  # The stand-in devices and the factory files; the store under /user and
  # /mnt stays as the last run left it.
  "$build/sim/devices/sim-devices" layout "$top/resources"
  # The simulator's output of the last run stays readable beside the new one.
  for file in mcu-sim.log mcu-trace.txt; do
    if [ -f "$root/$file" ]; then mv -f "$root/$file" "$root/$file.previous"; fi
  done
fi
# The interface's pictures, drawn from the picture table; the files the
# layout copied from resources/ (the boot frames) are kept.
"$build/sim/pictures/sim-pictures" "$root/app/resources/images" "$top/resources/images" >/dev/null

# The firmware simulator plays the MCU beside the printer process. The
# printer connects to it at start-up, so it must have published its devices
# first; it writes every message it decodes to the trace. This machine is not
# the device's real-time set-up: the simulator reads messages late when it is
# busy, and in the first seconds after start the host's estimate of the MCU
# clock can be tens of milliseconds off, so a step that comes a little late is
# taken (within half a second) instead of shutting the machine down.
sim_log="$root/mcu-sim.log"
trace="$root/mcu-trace.txt"
# In a session of its own: Ctrl-C in this terminal reaches this script and the
# printer, never the simulator, whose shared memory the printer's link uses
# until the printer has stopped.
setsid "$build/sim/mcu-sim" --root "$root" --trace "$trace" --step-grace 0.5 >"$sim_log" 2>&1 &
sim_pid=$!
printer_pid=""
printer_status=""
# Whether the process runs (one that ended but was not waited for yet does not).
running() {
  [ -e "/proc/$1" ] && ! grep -q '^State:[[:space:]]*Z' "/proc/$1/status" 2>/dev/null
}
# Sends SIGTERM and waits for the process to end, thirty seconds, then kills
# it; the name is for the message. A busy machine needs more than ten: the
# simulator of the sanitizer build, ending beside seven other tests on two
# cores, took longer than that to finish its leak check.
end_process() {
  local pid="$1" name="$2"
  kill -TERM "$pid" 2>/dev/null || true
  for _ in $(seq 1 300); do
    running "$pid" || return 0
    sleep 0.1
  done
  echo "The $name did not stop within thirty seconds: killed."
  kill -KILL "$pid" 2>/dev/null || true
}
# The printer first, then the simulator. The status is the printer's when it
# failed; on a stop asked for (Ctrl-C, SIGTERM) a clean stop is 0; else the
# script's own.
stop() {
  local code=$? why="$1" final
  trap - INT TERM EXIT
  if [ -n "$printer_pid" ] && [ -z "$printer_status" ]; then
    end_process "$printer_pid" printer
    printer_status=0
    wait "$printer_pid" 2>/dev/null || printer_status=$?
  fi
  end_process "$sim_pid" "firmware simulator"
  wait "$sim_pid" 2>/dev/null || true
  final="${printer_status:-0}"
  if [ "$final" != 0 ]; then
    echo "The printer ended with status $final."
  elif [ "$why" = exit ]; then
    final=$code
  fi
  echo "Stopped."
  exit "$final"
}
trap 'stop signal' INT TERM
trap 'stop exit' EXIT
# The printer opens the MCU's link devices once, as it starts, and shuts down
# when they are missing (on the device they exist before it starts): it starts
# only once the simulator has published them. A loaded machine can take many
# seconds to start the simulator; it is waited for until it is ready or ended,
# two minutes at most, and the printer is never started without it.
sim_ready=0
for _ in $(seq 1 1200); do
  if grep -q "mcu-sim ready" "$sim_log"; then sim_ready=1; break; fi
  if ! running "$sim_pid"; then echo "The firmware simulator ended:"; cat "$sim_log"; exit 1; fi
  sleep 0.1
done
if [ "$sim_ready" = 0 ]; then
  echo "The firmware simulator was not ready within two minutes:"; cat "$sim_log"; exit 1
fi
"$build/app/printer" &
printer_pid=$!

# Likewise the printer is running once its operator channel answers.
operator="$build/sim/operator/printer-operator"
status=""
for _ in $(seq 1 600); do
  # While the printer is starting the channel answers "host=starting".
  if status="$("$operator" status 2>/dev/null)" && [ "${status#host=ready}" != "$status" ]; then break; fi
  status=""
  if ! running "$printer_pid"; then echo "The printer ended during start-up."; exit 1; fi
  sleep 0.2
done
if [ -z "$status" ]; then
  echo "The printer did not answer within two minutes of its start."; exit 1
fi
cat <<MSG

The printer is running and has reached its UI loop: $(echo "$status" | cut -d' ' -f1-5)
  device root:  $root (log: $root/mnt/UDISK/log)
  MCU:          played by mcu-sim (output: $sim_log, messages: $trace)
  send G-code:  PRINTER_ROOT=$root $operator gcode "M115"
  status:       PRINTER_ROOT=$root $operator status
  print a file: PRINTER_ROOT=$root $operator files print /mnt/UDISK/small_part.gcode
  watch it:     PRINTER_ROOT=$root $operator watch
  screenshot:   PRINTER_ROOT=$root $build/sim/devices/sim-devices screenshot $build/screen.png
Press Ctrl-C to stop.
MSG
# Set once the printer ended by itself; a stop asked for meanwhile runs the trap.
wait "$printer_pid" && printer_status=0 || printer_status=$?
