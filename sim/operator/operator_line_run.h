// A G-code line run for a person at the terminal: the line goes to the host
// as the screen sends it (the UI command queue; CANCEL_PRINT, the printing
// page's stop, the highest-priority queue, which ends a heating wait), and
// the answer waits until the host has run it, with what the line answered.
// The host's replies and errors are read from the log lines its thread
// writes between the line's start ("manual control cmd : <line>", or
// "highest priority cmd : <line>") and the start of a mark queued right
// behind it (a line the host drops without a reply), which the host only
// takes once the line is done, and from the console replies it writes
// meanwhile. The power-loss snapshot lines that PAUSE and CANCEL_PRINT send
// on a machine without snapshots are only logged, not answered.
#pragma once

#include <atomic>
#include <string>
#include <vector>

// Queues the line and waits (at most timeout_seconds, and only while
// `running` holds) until it has run. The answer's lines: each reply of the
// line, each warning and error logged meanwhile with "!! " before it, then
// "ok", or "error" when an error was logged or replied, the host knows no
// such command or the line did not end in time.
std::vector<std::string> operator_run_line(const std::string& line, const std::atomic<bool>& running,
                                           double timeout_seconds);

// The lines of an answer in the channel's one answer line: each line's "\"
// doubled, the lines joined by "\n" written as two characters; and back.
std::string operator_join_answer(const std::vector<std::string>& lines);
std::vector<std::string> operator_split_answer(const std::string& answer);
