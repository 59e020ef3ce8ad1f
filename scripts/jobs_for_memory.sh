#!/usr/bin/env bash
# scripts/jobs_for_memory.sh MB: how many jobs of MB megabytes each the
# memory available now holds (at least one).
set -euo pipefail
per_job_mb="$1"
available_kb="$(awk '/^MemAvailable:/ {print $2}' /proc/meminfo)"
jobs=$(( ${available_kb:-0} / 1024 / per_job_mb ))
if [ "$jobs" -lt 1 ]; then
  jobs=1
fi
echo "$jobs"
