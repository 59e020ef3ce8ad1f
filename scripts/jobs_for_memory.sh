#!/usr/bin/env bash
# scripts/jobs_for_memory.sh MB: how many jobs of MB megabytes each the
# memory available now holds (at least one): the machine's available memory,
# or the room left under this process's control group's limit where that is
# smaller (a container's limit does not show in /proc/meminfo).
set -euo pipefail
per_job_mb="$1"
available_kb="$(awk '/^MemAvailable:/ {print $2}' /proc/meminfo)"
available_kb="${available_kb:-0}"

# Room under a limit, in kB, from the limit's and the usage's files (bytes).
room_kb() {
  local limit usage
  limit="$(cat "$1" 2>/dev/null || true)"
  usage="$(cat "$2" 2>/dev/null || true)"
  case "$limit" in ''|max|*[!0-9]*) return ;; esac
  case "$usage" in ''|*[!0-9]*) return ;; esac
  # "No limit" reads as a number near 2^63 under the older hierarchy.
  if [ "${#limit}" -ge 19 ]; then return; fi
  if [ "$usage" -ge "$limit" ]; then echo 0; else echo $(( (limit - usage) / 1024 )); fi
}
group2="$(awk -F: '$1 == "0" {print $3}' /proc/self/cgroup 2>/dev/null || true)"
group1="$(awk -F: '$2 ~ /(^|,)memory(,|$)/ {print $3}' /proc/self/cgroup 2>/dev/null || true)"
for room in "$(room_kb "/sys/fs/cgroup$group2/memory.max" "/sys/fs/cgroup$group2/memory.current")" \
            "$(room_kb "/sys/fs/cgroup/memory$group1/memory.limit_in_bytes" "/sys/fs/cgroup/memory$group1/memory.usage_in_bytes")"; do
  if [ -n "$room" ] && [ "$room" -lt "$available_kb" ]; then
    available_kb="$room"
  fi
done

jobs=$(( available_kb / 1024 / per_job_mb ))
if [ "$jobs" -lt 1 ]; then
  jobs=1
fi
echo "$jobs"
