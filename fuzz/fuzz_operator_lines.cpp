// Arbitrary bytes as what a client sends the operator channel, in two pieces
// split where the input's first byte says, each complete line answered as
// the channel answers it (no host runs: lines handed over stay queued and are
// dropped after each input). Invariants: one answer for each line end (a
// line beyond the bound answered once, when it passes the bound); every
// answer is one line (an empty history answers an empty one); the part of a line still open stays within
// the bound.
#include "fuzz/fuzz_root.h"
#include "host/command_queues.h"
#include "sim/operator/operator_channel.h"
#include "sim/operator/operator_files.h"
#include "ui/ui_printer_api.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool started = [] {
        fuzz_device_root();
        register_ui_callbacks();  // as the process entry does
        operator_files_start();
        std::atexit(operator_files_stop);  // its thread must not outlive main
        operator_status_add("host", [] { return std::string("ready"); });
        return true;
    }();
    (void)started;
    if (size == 0)
        return 0;
    const char* bytes = reinterpret_cast<const char*>(data) + 1;
    const size_t length = size - 1;
    const size_t split = std::min<size_t>(data[0] * 4u, length);
    std::string pending;
    bool dropping = false;
    size_t answers = 0;
    size_t too_long = 0;
    auto answer = [&](const std::string& text) {
        ++answers;
        if (text == "error request line too long")
            ++too_long;
        FUZZ_CHECK(text.find('\n') == std::string::npos, "an answer of more than one line");
    };
    operator_channel_take(pending, dropping, bytes, split, answer);
    FUZZ_CHECK(pending.size() <= OPERATOR_LINE_MAX, "an open line beyond the bound is kept");
    operator_channel_take(pending, dropping, bytes + split, length - split, answer);
    FUZZ_CHECK(pending.size() <= OPERATOR_LINE_MAX, "an open line beyond the bound is kept");
    size_t line_ends = static_cast<size_t>(std::count(bytes, bytes + length, '\n'));
    FUZZ_CHECK(answers - too_long <= line_ends && answers >= line_ends, "not one answer for each line");
    ui_command_queue.clear();
    highest_priority_command_queue.clear();
    fan_speed_queue.clear();
    return 0;
}
