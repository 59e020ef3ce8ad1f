#!/usr/bin/env bash
# Plants one fault at a time in a small tree of floors and expects the
# include check to name it; a clean tree passes.
# Usage: tests/layering/include_check_test.sh <source folder>
set -euo pipefail
top="$1"
check="$top/scripts/check_include_layers.sh"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

lay_out() {
  rm -rf "$work/tree"
  mkdir -p "$work/tree"/{platform,host,heaters,probing,screens,app,sim,tests}
  cd "$work/tree"
  printf '# bottom first\nplatform\nhost\nheaters\nprobing\nscreens\napp\n' >floors.txt
  echo 'Floors: platform <- host <- heaters <- probing <- screens <- app' >README.md
  echo '#include "platform/a.h"' >host/b.cpp
  echo '#include "host/b.h"' >heaters/heater.cpp
  echo '#include "heaters/heater.h"' >probing/probe.cpp
  echo '#include "probing/probe.h"' >screens/page.cpp
  echo '#include "sim/x.h"' >tests/t.cpp
}

expect() {
  local name="$1" wanted="$2"
  local output status=0
  output="$("$check" "$work/tree" 2>&1)" || status=$?
  if [[ "$wanted" == pass ]]; then
    [[ $status -eq 0 ]] || { echo "FAIL $name: a clean tree failed: $output"; exit 1; }
  else
    [[ $status -ne 0 && "$output" == *"$wanted"* ]] || { echo "FAIL $name: wanted '$wanted', got ($status): $output"; exit 1; }
  fi
  echo "ok $name"
}

lay_out
expect "clean tree" pass

lay_out
echo '#include "probing/probe.h"' >>heaters/heater.cpp
expect "heaters including probing" "heaters/heater.cpp (floor 2, heaters) includes probing/probe.h of a floor above"

lay_out
echo '#include "screens/page.h"' >>probing/probe.cpp
expect "a subsystem including a screen" "probing/probe.cpp (floor 3, probing) includes screens/page.h of a floor above"

lay_out
mkdir newthing && echo 'int x;' >newthing/x.cpp
expect "an unlisted folder" "newthing holds code but has no floor"

lay_out
echo '#include "sim/machine.h"' >>app/main.cpp
expect "product code including the simulator" "app/main.cpp includes the simulator's sim/machine.h"

lay_out
printf 'platform\nhost\nheaters probing\nscreens\napp\n' >floors.txt
echo 'Floors: platform <- host <- heaters, probing <- screens <- app' >README.md
expect "two folders of one floor" "probing/probe.cpp includes heaters/heater.h of heaters, another folder of its own floor"

lay_out
echo 'Floors: platform <- host <- probing <- heaters <- screens <- app' >README.md
expect "a README that differs" "README.md does not show the floors"
