# Sourced by the tests of the repository's checks (layering, docs): runs
# "$check" on the planted tree "$work/tree" and expects it to pass, or to
# fail with the wanted text in its output.
# Usage: expect NAME pass|WANTED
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
