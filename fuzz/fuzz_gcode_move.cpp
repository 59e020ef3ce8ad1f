// Runs arbitrary G-code through the G-code move state and arc support of a
// started host into a tool head that records nothing but checks each move.
// Invariant: every target coordinate and speed that reaches the tool head is
// finite, and a target always has four coordinates.
#include "fuzz/fuzz_root.h"
#include "host/config_file.h"
#include "host/gcode_arcs.h"
#include "host/gcode_dispatch.h"
#include "host/gcode_move.h"
#include "host/toolhead_interface.h"
#include "tests/support/host_core.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

class CheckingToolHead : public ToolHeadInterface {
public:
    std::vector<double> position{0.0, 0.0, 0.0, 0.0};

    void create_kinematics(const std::string&) override {}
    void dwell(double delay) override { FUZZ_CHECK(std::isfinite(delay), "non-finite dwell"); }
    std::vector<double> get_position() const override { return position; }
    double queued_end_time() override { return 0.0; }
    std::string stats(double) override { return ""; }
    void wait_until_idle() override {}

    bool move(const std::vector<double>& target, double speed) override
    {
        FUZZ_CHECK(target.size() == 4, "move target without four coordinates");
        for (double value : target)
            FUZZ_CHECK(std::isfinite(value), "non-finite coordinate reached the tool head");
        FUZZ_CHECK(std::isfinite(speed), "non-finite speed reached the tool head");
        double dx = target[0] - position[0], dy = target[1] - position[1], dz = target[2] - position[2];
        double length = std::sqrt(dx * dx + dy * dy + dz * dz);
        if (length == 0.0)
            length = std::fabs(target[3] - position[3]);
        if (length <= 1e-15)
            return false;
        position = target;
        return true;
    }
};

struct Host {
    CheckingToolHead toolhead;
    ConfigFile config{ConfigFile::USER_CONFIG};
    HostCore core;

    explicit Host(const char* resolution)
    {
        core.printer.set_configfile(&config);
        core.printer.set_toolhead(&toolhead);
        if (resolution)
            config.set("gcode_arcs", "resolution", resolution);
        core.printer.create_module("gcode_move");
        core.printer.create_module("gcode_arcs");
        core.printer.emit_event("start");
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz_device_root();
    if (size == 0)
        return 0;
    // The first byte picks the arc resolution; the rest is G-code.
    static const char* const resolutions[] = {nullptr, "0.1", "1", "5"};
    Host host(resolutions[data[0] % 4]);
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    std::vector<std::string> lines = fuzz_lines(text);
    host.core.gcode->execute_lines(lines, false);
    return 0;
}
