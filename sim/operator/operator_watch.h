// What "printer-operator watch" makes of the status answers it polls: a line
// for a person each time the print's state, layer or progress changes, and
// the end of the watch once the print has ended (complete, cancelled or in
// error). A watch started while the last print's end still shows waits a
// few seconds for a new print before it reports that end.
#pragma once

#include <chrono>
#include <map>
#include <string>

// The print.* fields of a status answer, without their prefix.
std::map<std::string, std::string> print_fields(const std::string& status);

class PrintWatch {
public:
    struct Step {
        std::string line;  // "" when nothing changed
        bool finished = false;
        bool failed = false;  // the print ended in error, or the host has no print statistics
    };

    // How long an end seen at the start is taken for the last print's.
    static constexpr std::chrono::seconds STALE_END{3};

    Step see(const std::string& status, std::chrono::steady_clock::time_point now);

private:
    std::string last_line_;
    bool seen_running_ = false;
    bool started_ = false;
    std::chrono::steady_clock::time_point first_seen_;
};
