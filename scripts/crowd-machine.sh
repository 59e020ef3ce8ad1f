#!/usr/bin/env bash
# scripts/crowd-machine.sh CORES FOLDER: crowds the processors CORES (a taskset
# list such as 2-7) as a machine shared by several developers is crowded, to
# reproduce what such a machine does to ./run.sh and the tests (see
# docs/troubleshooting.md). Until Ctrl-C (or SIGTERM) it runs, each pinned to
# CORES:
#   - PRINTERS (2) idle printers, each with its simulator, run by ./run.sh
#     from the programs of FOLDER (a build folder made by ./run.sh or
#     ./test.sh) under /tmp/crowd-printer-N/run-root;
#   - BUSY (2) busy loops;
#   - SPINNERS (2) programs that loop as a printer's host thread does (a pass,
#     then sched_yield), with a thread that wakes every millisecond beside;
#   - COPIES (2) endless tar copies of FOLDER into /tmp/crowd-copy-N;
#   - WRITERS (2) endless writes of 3 GB files /tmp/crowd-write-N.
# Then it stops every process it started (each leads a process group of its
# own, ended by its id; a printer is given 30 s to stop) and removes what it
# wrote.
set -u
if [ $# -ne 2 ] || [ ! -d "$2" ]; then
  echo "usage: scripts/crowd-machine.sh CORES FOLDER   (e.g. 2-7 build)" >&2
  exit 2
fi
cores="$1"
folder="$(cd "$2" && pwd)"
groups=()
written=()
start() { setsid taskset -c "$cores" "$@" >/dev/null 2>&1 & groups+=($!); }

top="$(cd "$(dirname "$0")/.." && pwd)"
printers=()
for i in $(seq 1 "${PRINTERS:-2}"); do
  # A build folder of its own (links to the programs), so its root is its own.
  crowd_build="/tmp/crowd-printer-$i"
  written+=("$crowd_build")
  for program in app/printer sim/mcu-sim sim/operator/printer-operator sim/devices/sim-devices \
                 sim/pictures/sim-pictures; do
    mkdir -p "$crowd_build/$(dirname "$program")"
    ln -sfn "$folder/$program" "$crowd_build/$program"
  done
  PRINTER_RUN_BUILD="$crowd_build" setsid taskset -c "$cores" "$top/run.sh" >/dev/null 2>&1 &
  printers+=($!)
done
for _ in $(seq 1 "${BUSY:-2}"); do
  start sh -c 'while :; do :; done'
done
for _ in $(seq 1 "${SPINNERS:-2}"); do
  start python3 -c '
import os, threading, time
def wake():
    while True:
        time.sleep(0.001)
threading.Thread(target=wake, daemon=True).start()
while True:
    os.sched_yield()'
done
for i in $(seq 1 "${COPIES:-2}"); do
  copy="/tmp/crowd-copy-$i"
  written+=("$copy")
  start sh -c "while :; do mkdir -p '$copy'; tar -C '$folder' -cf - . | tar -C '$copy' -xf -; rm -rf '$copy'; done"
done
for i in $(seq 1 "${WRITERS:-2}"); do
  written+=("/tmp/crowd-write-$i")
  start sh -c "while :; do dd if=/dev/zero of=/tmp/crowd-write-$i bs=1M count=3000 status=none; done"
done
echo "Crowding processors $cores: process groups ${printers[*]} ${groups[*]}; Ctrl-C stops them."

stop() {
  trap - INT TERM
  # ./run.sh stops its printer, then its simulator.
  for group in "${printers[@]}"; do kill -TERM -- "-$group" 2>/dev/null; done
  for group in "${groups[@]}"; do kill -TERM -- "-$group" 2>/dev/null; done
  for _ in $(seq 1 300); do
    running=0
    for group in "${printers[@]}"; do kill -0 -- "-$group" 2>/dev/null && running=1; done
    [ "$running" = 0 ] && break
    sleep 0.1
  done
  for group in "${printers[@]}"; do kill -KILL -- "-$group" 2>/dev/null; done
  sleep 1
  for group in "${groups[@]}"; do kill -KILL -- "-$group" 2>/dev/null; done
  rm -rf "${written[@]}"
  echo "Stopped."
  exit 0
}
trap stop INT TERM
while :; do sleep 1; done
