#!/usr/bin/env bash
# Feeds the library check graphs with one fault each and expects it to name
# the fault; a clean graph passes.
# Usage: tests/layering/library_check_test.sh <source folder>
set -euo pipefail
top="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
printf '# bottom first\nplatform\nhost\nmcu/ring mcu/serial\nheaters\nprobing\napp\n' >"$work/floors.txt"

expect() {
  local name="$1" wanted="$2" graph="$3"
  printf '%b' "$graph" >"$work/links.txt"
  local output status=0
  output="$(cmake -DLINKS="$work/links.txt" -DFLOORS="$work/floors.txt" -P "$top/scripts/check_library_layers.cmake" 2>&1)" ||
    status=$?
  if [[ "$wanted" == pass ]]; then
    [[ $status -eq 0 ]] || { echo "FAIL $name: a clean graph failed: $output"; exit 1; }
  else
    [[ $status -ne 0 && "$output" == *"$wanted"* ]] || { echo "FAIL $name: wanted '$wanted', got ($status): $output"; exit 1; }
  fi
  echo "ok $name"
}

clean='platform: Threads::Threads\nhost: platform\nmcu_ring: platform\nmcu_serial: platform\nheaters: host\nprobing: heaters host\napp: probing\n'
expect "clean graph" pass "$clean"
expect "heaters linking probing" "heaters (floor 3) links probing of a floor above (4)" "${clean/heaters: host/heaters: host probing}"
expect "a library with no floor" "screens has no floor" "${clean}screens: host\n"
expect "two transports linked" "mcu_ring links mcu_serial of its own floor" "${clean/mcu_ring: platform/mcu_ring: platform mcu_serial}"
expect "a simulator library" "app links the simulator library sim_devices" "${clean/app: probing/app: probing sim_devices}"
