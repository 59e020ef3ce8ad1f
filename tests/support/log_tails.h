// What explains a failed test that ran the printer or the simulator: the last
// lines of the logs they leave under a device root (the printer's log
// "/mnt/UDISK/log" and its rotated copies' successor, and the simulator's
// output "mcu-sim.log" that ./run.sh writes), found anywhere below the root
// (./run.sh's root lies in a build folder inside a test's root).
#pragma once

#include <string>

// The last `lines` lines of each such log below `host_root`, each under a
// heading naming the file; empty when there is none.
std::string log_tails(const std::string& host_root, int lines = 40);

// The last `lines` lines of a program's collected output.
std::string last_lines(const std::string& text, int lines);
