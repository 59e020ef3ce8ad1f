// Every value the simulated firmware put on an output pin, in the order it
// did so: the clock it took effect at, the object (or -1 for a pin set once
// without an object), the pin, the pin-level value (the fraction of the
// cycle the pin is high: 0 or 1 for a digital level) and whether the command
// came too late for its clock. Tests read it in memory; the simulator can
// also write each entry as a line to a file (--outputs FILE):
//   "<link> <clock> oid=<oid> pin=<pin> value=<value>[ late]"
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

struct OutputChange {
    uint64_t clock;
    int oid;
    std::string pin;
    double value;
    bool late;
};

class OutputTimeline {
public:
    // Entries kept in memory; older ones are dropped (the file keeps all).
    static constexpr size_t KEPT = 4096;

    // Appends lines to `file` (not owned, may be null) under the link's name.
    void write_to(FILE* file, const char* link)
    {
        file_ = file;
        link_ = link;
    }
    void record(const OutputChange& change);
    const std::deque<OutputChange>& changes() const { return changes_; }
    // The changes of one pin, in order.
    std::vector<OutputChange> of_pin(const std::string& pin) const;

private:
    std::deque<OutputChange> changes_;
    FILE* file_ = nullptr;
    const char* link_ = "";
};

// The line written for a change (without the newline).
std::string format_output_change(const char* link, const OutputChange& change);
