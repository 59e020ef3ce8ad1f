#!/usr/bin/env bash
# Rewrites the reviewed pictures of the UI drawing's reference scenes
# (tests/ui/reference), the screens' screenshots (tests/screens/reference)
# and the touch-screen walk-through's (tests/app/walkthrough) from the
# current code, for review: look at each changed PNG before
# committing it. CI never runs this; the tests compare.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
cd "$top"
build="${1:-build}"
cmake --build "$build" --parallel 2 --target ui_tests screens_tests app_tests
UI_REFERENCE_REWRITE=1 "$build/tests/ui/ui_tests" --gtest_filter='ReferenceScene.*:WidgetScene.*'
UI_REFERENCE_REWRITE=1 "$build/tests/screens/screens_tests" --gtest_filter='PopupScreenshot.*:PageScreenshot.*'
# The walk-through runs the printer and mcu-sim; its run's screenshots stay
# in the build folder.
(cd "$build" && UI_REFERENCE_REWRITE=1 tests/app/app_tests --gtest_filter='UiWalkthroughTest.*')
git status --short tests/ui/reference tests/screens/reference tests/app/walkthrough
