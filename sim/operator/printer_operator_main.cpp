// printer-operator: a person's terminal to a running printer's operator
// channel under PRINTER_ROOT.
//   printer-operator gcode G28           runs the line, waits until the host
//                                        has run it and prints its replies
//   printer-operator files list local    the file pages' requests
//   printer-operator watch               follows a print until it ends
//   printer-operator status
//   printer-operator poke open-sensor extruder
#include "platform/device_path.h"
#include "sim/operator/operator_channel.h"
#include "sim/operator/operator_line_run.h"
#include "sim/operator/operator_watch.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace {

// A run waits for its line on the printer's side (at most ten minutes).
constexpr int RUN_ANSWER_TIMEOUT_MS = 610 * 1000;

int run_gcode(const std::string& line)
{
    std::string answer = operator_request("run " + line, RUN_ANSWER_TIMEOUT_MS);
    if (answer.empty()) {
        std::fprintf(stderr, "printer-operator: no answer from %s\n", device_path(OPERATOR_SOCKET).c_str());
        return 1;
    }
    std::vector<std::string> lines = operator_split_answer(answer);
    for (const std::string& text : lines)
        std::printf("%s\n", text.c_str());
    return lines.back() == "ok" ? 0 : 1;
}

int watch()
{
    PrintWatch watch;
    for (;;) {
        std::string status = operator_request("status");
        if (status.empty()) {
            std::fprintf(stderr, "printer-operator: no answer from %s\n", device_path(OPERATOR_SOCKET).c_str());
            return 1;
        }
        PrintWatch::Step step = watch.see(status, std::chrono::steady_clock::now());
        if (!step.line.empty()) {
            std::printf("%s\n", step.line.c_str());
            std::fflush(stdout);
        }
        if (step.finished)
            return step.failed ? 1 : 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || !device_root_is_simulated()) {
        std::fprintf(stderr, "usage: PRINTER_ROOT=<root> printer-operator gcode LINE | queue LINE | urgent LINE | "
                             "fan PERCENT | status | watch | files list local|usb|FOLDER | files preview FILE | "
                             "files print FILE | files history | poke COMMAND\n");
        return 2;
    }
    std::string verb = argv[1];
    std::string rest;
    for (int i = 2; i < argc; ++i)
        rest += (rest.empty() ? "" : " ") + std::string(argv[i]);
    if (verb == "gcode" && !rest.empty())
        return run_gcode(rest);
    if (verb == "watch")
        return watch();
    // "queue" hands the line over without waiting, as the channel's "gcode".
    std::string request = (verb == "queue" ? std::string("gcode") : verb) + (rest.empty() ? "" : " " + rest);
    std::string answer = operator_request(request);
    if (answer.empty()) {
        std::fprintf(stderr, "printer-operator: no answer from %s\n", device_path(OPERATOR_SOCKET).c_str());
        return 1;
    }
    std::printf("%s\n", answer.c_str());
    return answer.rfind("error", 0) == 0 ? 1 : 0;
}
