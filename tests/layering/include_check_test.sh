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
  mkdir -p docs
  echo 'Floors: platform <- host <- heaters <- probing <- screens <- app' >docs/layout.md
  echo '#include "platform/a.h"' >host/b.cpp
  echo '#include "host/b.h"' >heaters/heater.cpp
  echo '#include "heaters/heater.h"' >probing/probe.cpp
  echo '#include "probing/probe.h"' >screens/page.cpp
  # The screens' rooms: a page takes the shared files, its own room and the
  # popups; the runtime takes every page.
  mkdir -p screens/{print,network,popups}
  printf '#include "screens/ui_services.h"\n#include "screens/print/ui_preview.h"\n#include "screens/popups/ui_popup.h"\n' >screens/print/ui_files.cpp
  echo '#include "screens/ui_services.h"' >screens/network/ui_wifi.cpp
  printf '#include "screens/print/ui_files.h"\n#include "screens/network/ui_wifi.h"\n' >screens/ui_runtime.cpp
  echo '#include "sim/x.h"' >tests/t.cpp
}

# shellcheck source=../support/expect_check.sh
source "$top/tests/support/expect_check.sh"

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
echo 'Floors: platform <- host <- heaters, probing <- screens <- app' >docs/layout.md
expect "two folders of one floor" "probing/probe.cpp includes heaters/heater.h of heaters, another folder of its own floor"

lay_out
echo '#include "screens/network/ui_wifi.h"' >>screens/print/ui_files.cpp
expect "a page including another room's page" "screens/print/ui_files.cpp includes screens/network/ui_wifi.h, a page of screens/network"

lay_out
echo '#include "screens/print/ui_files.h"' >screens/ui_services.cpp
expect "a shared file including a page" "screens/ui_services.cpp includes screens/print/ui_files.h, a page of screens/print"

lay_out
echo '#include "screens/ui_runtime.h"' >>screens/network/ui_wifi.cpp
expect "a page including the runtime" "screens/network/ui_wifi.cpp includes screens/ui_runtime.h: only the process and the tests include the runtime"

lay_out
echo 'Floors: platform <- host <- probing <- heaters <- screens <- app' >docs/layout.md
expect "a layout description that differs" "docs/layout.md does not show the floors"
