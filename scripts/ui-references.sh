#!/usr/bin/env bash
# Rewrites the reviewed pictures of the UI drawing's reference scenes
# (tests/ui/reference) and the screens' screenshots (tests/screens/reference)
# from the current code, for review: look at each changed PNG before
# committing it. CI never runs this; the tests compare.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
cd "$top"
build="${1:-build}"
cmake --build "$build" --parallel 2 --target ui_tests screens_tests
UI_REFERENCE_REWRITE=1 "$build/tests/ui/ui_tests" --gtest_filter='ReferenceScene.*:WidgetScene.*'
UI_REFERENCE_REWRITE=1 "$build/tests/screens/screens_tests" --gtest_filter='PopupScreenshot.*'
git status --short tests/ui/reference tests/screens/reference
