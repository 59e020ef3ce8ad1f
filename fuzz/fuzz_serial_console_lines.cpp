// Arbitrary bytes as what a terminal types on the serial console, cut into
// reads of the size the first byte says (1 to 256 bytes, as the reader
// reads), through the line the console keeps. Invariants: the lines handed
// to the host are exactly the lines typed of at most 255 bytes (each with
// its newline, the bytes after a newline in the same read dropped); a
// longer line is refused whole; the console shows the bytes of each read
// without a newline, then "ok!" or the refusal for each line.
#include "dormant/serial_console.h"
#include "fuzz/fuzz_root.h"
#include "host/command_queues.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::string drain(int fd)
{
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(n));
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static int console[2] = {-1, -1};
    if (console[0] < 0 && ::pipe2(console, O_CLOEXEC | O_NONBLOCK) != 0)
        fuzz_fail("no pipe for the console");
    if (size == 0)
        return 0;
    const size_t read_size = 1 + data[0];
    const char* typed = reinterpret_cast<const char*>(data) + 1;
    const size_t length = size - 1;

    SerialConsoleLine line;
    std::vector<std::string> expected_lines;
    std::string expected_shown;
    std::string shown;
    std::string pending;
    for (size_t at = 0; at < length; at += read_size) {
        const size_t count = std::min(read_size, length - at);
        line.input(console[1], typed + at, count);
        shown += drain(console[0]);
        const std::string read(typed + at, count);
        const size_t newline = read.find('\n');
        if (newline == std::string::npos) {
            pending += read;
            expected_shown += read;
            continue;
        }
        pending += read.substr(0, newline + 1);
        if (pending.size() <= SerialConsoleLine::CAPACITY - 1) {
            expected_lines.push_back(pending);
            expected_shown += "\r\nok!\r\n";
        } else {
            expected_shown += "\r\nline too long\r\n";
        }
        pending.clear();
    }
    std::vector<std::string> queued;
    serial_command_queue.drain([&](const std::string& text) { queued.push_back(text); });
    FUZZ_CHECK(queued == expected_lines, "the lines handed to the host are not the lines typed");
    FUZZ_CHECK(shown == expected_shown, "the console shows other bytes than those typed and the answers");
    FUZZ_CHECK(line.length() == std::min(pending.size(), SerialConsoleLine::CAPACITY - 1),
               "the open line is not the bytes typed since the last newline");
    return 0;
}
