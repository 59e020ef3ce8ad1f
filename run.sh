#!/usr/bin/env bash
# Builds the printer and runs it on this machine under a fresh device root in
# build/run-root (standing in for the device's "/"), with the factory files of
# resources/ in place of "/app/resources". Stop it with Ctrl-C.
set -euo pipefail
top="$(cd "$(dirname "$0")" && pwd)"
cd "$top"

scripts/install-deps.sh
scripts/build.sh build

root="$top/build/run-root"
rm -rf "$root"
mkdir -p "$root/user" "$root/mnt/UDISK" "$root/app"
cp -r "$top/resources" "$root/app/resources"
export PRINTER_ROOT="$root"

# The firmware simulator plays the MCU beside the printer process.
build/sim/mcu-sim --root "$root" &
sim_pid=$!
trap 'kill "$sim_pid" 2>/dev/null; wait "$sim_pid" 2>/dev/null || true' EXIT

if [ ! -x build/app/printer ]; then
  echo "Built the host core, the MCU link and the firmware simulator with their tests;"
  echo "the printer program itself is not part of this build yet."
  echo "Device root laid out in $root."
  exit 0
fi
build/app/printer
