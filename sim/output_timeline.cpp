/*
 * Keeps the newest output changes in memory and, when a file is set, prints and flushes each one
 * as it is recorded.
 */
#include "sim/output_timeline.h"

#include <cinttypes>

void OutputTimeline::record(const OutputChange& change)
{
    changes_.push_back(change);
    if (changes_.size() > KEPT)
        changes_.pop_front();
    if (file_ != nullptr) {
        std::fprintf(file_, "%s\n", format_output_change(link_, change).c_str());
        std::fflush(file_);
    }
}

std::vector<OutputChange> OutputTimeline::of_pin(const std::string& pin) const
{
    std::vector<OutputChange> found;
    for (const OutputChange& change : changes_) {
        if (change.pin == pin)
            found.push_back(change);
    }
    return found;
}

std::string format_output_change(const char* link, const OutputChange& change)
{
    char line[160];
    // A long link or pin name is cut so that the line fits in 159 characters and the terminator.
    std::snprintf(line, sizeof line, "%s %" PRIu64 " oid=%d pin=%s value=%.6g%s", link, change.clock, change.oid,
                  change.pin.c_str(), change.value, change.late ? " late" : "");
    return line;
}
