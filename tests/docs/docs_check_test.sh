#!/usr/bin/env bash
# Plants one fault at a time in a small repository with a README and docs/
# and expects the docs check to name it; a clean tree passes, device paths,
# build outputs and commands among its words.
# Usage: tests/docs/docs_check_test.sh <source folder>
set -euo pipefail
top="$1"
check="$top/scripts/check_docs.sh"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

lay_out() {
  rm -rf "$work/tree"
  mkdir -p "$work/tree"/{docs,sim/run,screens/print,tests/app/walkthrough,build/app}
  cd "$work/tree"
  touch run.sh floors.txt sim/run/small_part.gcode screens/print/ui_files.h \
    screens/ui_runtime.h tests/app/walkthrough/01-home.png build/app/printer
  cat >README.md <<'EOF'
# A printer

<img src="tests/app/walkthrough/01-home.png" align="right" width="136" alt="Home">

    ./run.sh     # build and run

`./run.sh` prints `sim/run/small_part.gcode` from "/mnt/UDISK"; `./run.sh --fresh`
lays out `build/run-root`, a new device root; the program is `build/app/printer`,
its log `$PRINTER_ROOT/mnt/UDISK/log`, the store `/mnt/UDISK`, a module's
factories `<folder>/modules.h`, the pages `screens/print/`
and the floors `floors.txt`; `--step-grace 0.5`, `utils_fsm.h`, `mcu-sim.log`.

| File | What it covers |
|---|---|
| [docs/screen.md](docs/screen.md) | the screen |
| [docs/printing.md](docs/printing.md#a-print) | printing |
EOF
  cat >docs/screen.md <<'EOF'
# The screen

This file covers the screen: `screens/ui_runtime.h` builds it, `screens/print/ui_files.h`
is the Print tab, seen in ![Home](../tests/app/walkthrough/01-home.png);
read on in [printing.md](printing.md) and the [README](../README.md#a-printer).
EOF
  cat >docs/printing.md <<'EOF'
# Printing

This file covers printing: `PRINTER_ROOT=build/run-root build/sim/operator/printer-operator status`.
EOF
}

# shellcheck source=../support/expect_check.sh
source "$top/tests/support/expect_check.sh"

lay_out
expect "clean tree" pass

lay_out
rm sim/run/small_part.gcode
expect "a named file removed" "README.md: \`sim/run/small_part.gcode\` does not exist in the repository"

lay_out
rm -r screens/print
expect "a named folder removed" "README.md: \`screens/print/\` does not exist in the repository"

lay_out
rm run.sh
expect "a named top-level file removed" "README.md: \`run.sh\` names no top-level file of the repository"

lay_out
rm floors.txt
expect "a bare top-level file removed" "README.md: \`floors.txt\` names no top-level file of the repository"

lay_out
sed -i 's|`screens/print/ui_files.h`|`print/ui_files.h`|' docs/screen.md
expect "a path written from inside screens/" "docs/screen.md: \`print/ui_files.h\` is written from inside screens/: write \`screens/print/ui_files.h\`"

lay_out
echo '# Stepper drivers' >docs/stepper-drivers.md
expect "a docs file the README does not link" "README.md does not link docs/stepper-drivers.md"

lay_out
rm tests/app/walkthrough/01-home.png
expect "a picture removed" "the link \`tests/app/walkthrough/01-home.png\` leads to no file"

lay_out
sed -i 's|(printing.md)|(print.md)|' docs/screen.md
expect "a link to a docs file that is not there" "docs/screen.md: the link \`print.md\` leads to no file"

lay_out
echo 'an open `backtick' >>docs/printing.md
expect "a backtick not closed" "docs/printing.md: a backtick is not closed"
