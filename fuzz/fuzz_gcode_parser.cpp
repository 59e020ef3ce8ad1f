// Feeds arbitrary text, one line per line end, to the G-code line parser and
// to a started dispatcher whose commands read their parameters in every way a
// handler does. Invariants: parsing never fails, a looked-up name holds no
// white space or NUL, and a classic line is upper case after the test.
#include "fuzz/fuzz_root.h"
#include "host/gcode_command.h"
#include "host/gcode_dispatch.h"
#include "host/gcode_parser.h"
#include "tests/support/host_core.h"

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

void read_every_way(GCodeCommand& command)
{
    GCodeCommand::Parameters params;
    command.parameters(params);
    for (const auto& entry : params) {
        command.get(entry.first, "");
        command.get_int(entry.first, 0);
        command.get_float(entry.first, 0.0);
        command.get_float_single(entry.first, 0.0f);
    }
    command.raw_parameters();
}

struct Host {
    HostCore core;
    Host()
    {
        fuzz_device_root();
        for (const char* name : {"G1", "M104", "SET_THING", "T0", "M117"})
            core.gcode->register_command(name, read_every_way, false);
        core.gcode->register_keyed_command("SET_KEYED", "NAME", "a", read_every_way);
        core.printer.emit_event("start");
    }
};

void check_parse(const std::string& line)
{
    ParsedGCode parsed = parse_gcode_line(line);
    std::string name = gcode_lookup_name(parsed.name);
    for (char c : name)
        FUZZ_CHECK(c != '\0' && !std::isspace(static_cast<unsigned char>(c)), "lookup name holds a blank or NUL");
    std::string classic = line;
    if (gcode_is_classic(classic)) {
        for (char c : classic)
            FUZZ_CHECK(!std::islower(static_cast<unsigned char>(c)), "classic line not upper-cased");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A fresh host each time: M112 or RESTART must not change later runs.
    fuzz_device_root();
    Host host;
    std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> lines = fuzz_lines(text);
    for (const std::string& line : lines)
        check_parse(line);
    host.core.gcode->execute_lines(lines, true);
    return 0;
}
