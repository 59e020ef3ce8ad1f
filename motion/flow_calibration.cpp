// FLOW_CALIBRATION: the pressure-advance test print. Eight lines of 150 mm
// side by side, each with a pressure advance 0.01 above the one before,
// printed in a zig-zag, and a digit label beside each. Every step runs as
// G-code through the dispatcher, so each line is printed with its own
// setting (SET_PRESSURE_ADVANCE flushes the steps before it changes it).
//
// The print is only worth reading when every step did what it should: the
// command stops at the first step that failed (axes not homed after G28, a
// heating wait that ended before its target, a move the tool head refused,
// a shutdown) and leaves flow_calibrated unset, so that a failure is never
// reported as a finished calibration.
#include "heaters/modules.h"
#include "motion/printer_extruder.h"

#include "heaters/heater.h"
#include "heaters/printer_heaters.h"
#include "host/config_file.h"
#include "host/gcode_command.h"
#include "host/gcode_dispatch.h"
#include "host/gcode_io.h"
#include "host/printer.h"
#include "motion/kinematics.h"
#include "motion/pa_test_pattern.h"
#include "motion/toolhead.h"
#include "platform/clock.h"

#include <cfloat>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr double LINE_LENGTH = 150.0;
constexpr double LINE_SPACING = 5.0;
constexpr int LINE_COUNT = 8;
constexpr double PA_STEP = 0.01;
constexpr double LAYER_HEIGHT = 0.2;
// The digits stand this far right of the lines' left start.
constexpr double LABEL_OFFSET_X = 160.0;

std::string format_line(const char* format, ...) __attribute__((format(printf, 1, 2)));

std::string format_line(const char* format, ...)
{
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    return text;
}

// Runs the steps of the calibration and checks each; throws with the reason
// at the first that failed.
class FlowCalibrationRun {
public:
    FlowCalibrationRun(Printer& printer, ToolHead& toolhead) : printer_(printer), toolhead_(toolhead) {}

    void run(const std::string& line)
    {
        if (printer_.gcode_io() == nullptr)
            throw std::runtime_error("FLOW_CALIBRATION: no G-code input");
        printer_.gcode_io()->run_gcode(line);
        check_running(line);
    }

    // A move line: the tool head must have taken it.
    void move(const std::string& line)
    {
        const uint64_t refused = toolhead_.refused_moves();
        run(line);
        check_taken(refused, line);
    }

    // A batch of lines run at once (what names it); every move of it must
    // have been taken.
    void batch(const std::vector<std::string>& lines, const std::string& what)
    {
        const uint64_t refused = toolhead_.refused_moves();
        if (printer_.gcode() == nullptr)
            throw std::runtime_error("FLOW_CALIBRATION: no G-code dispatcher");
        printer_.gcode()->run_gcode(lines);
        if (printer_.is_shutdown())
            fail("the printer shut down at " + what);
        if (toolhead_.refused_moves() != refused)
            fail("the tool head refused a move of " + what);
    }

    void home()
    {
        run("G28");
        Kinematics* kinematics = toolhead_.kinematics();
        static const char AXES[] = "xyz";
        for (int axis = 0; axis < 3; ++axis)
            if (kinematics == nullptr || !kinematics->axis_homed(axis))
                fail(std::string("axis ") + AXES[axis] + " not homed after G28");
    }

    // A heating wait must have ended at its target, not because it was
    // interrupted or the target was taken away.
    void wait_for(const std::string& line, Heater* heater, const char* what)
    {
        run(line);
        if (heater == nullptr)
            return;
        const double now = monotonic_seconds();
        double target = 0.0;
        const bool busy = heater->check_busy_now(now, &target);
        const double temperature = heater->last_reading();
        if (target == 0.0)
            fail(std::string(what) + " wait ended with no target");
        if (busy && temperature < target)
            fail(std::string(what) + " wait ended at " + format_line("%.1f", temperature) + " before its target " +
                 format_line("%.1f", target));
    }

    [[noreturn]] void fail(const std::string& why)
    {
        throw std::runtime_error("FLOW_CALIBRATION stopped: " + why);
    }

private:
    void check_running(const std::string& line)
    {
        if (printer_.is_shutdown())
            fail("the printer shut down at '" + line + "'");
    }
    void check_taken(uint64_t refused_before, const std::string& line)
    {
        if (toolhead_.refused_moves() != refused_before)
            fail("the tool head refused a move at '" + line + "'");
    }

    Printer& printer_;
    ToolHead& toolhead_;
};

} // namespace

void PrinterExtruder::cmd_FLOW_CALIBRATION(GCodeCommand& command)
{
    double z_offset = 0.0;
    if (printer_.configfile() != nullptr) {
        z_offset = printer_.configfile()->read_float("stepper_z", "z_offset", DBL_MIN);
        if (z_offset == DBL_MIN)
            z_offset = 0.0;
    }
    const double z = z_offset + LAYER_HEIGHT;
    double pa = command.get_float("start_pa", 0.0);
    const double x0 = command.get_float("start_x", 20.0);
    const double y0 = command.get_float("start_y", 20.0);

    Heater* bed = find_heaters(printer_) != nullptr ? find_heaters(printer_)->heater_by_name("heater_bed")
                                                      : nullptr;
    FlowCalibrationRun run(printer_, toolhead_);
    run.home();
    run.run("M140 S60");
    run.run("M104 S210");
    run.wait_for("M190 S60", bed, "the bed's");
    run.wait_for("M109 S210", heater_, "the nozzle's");
    run.run("G91");
    run.move("G1 E10 F300");
    run.run("G90");
    run.run("M83");

    for (int i = 0; i < LINE_COUNT; ++i) {
        const double y = y0 + LINE_SPACING * i;
        const std::string setting = pa < 1e-7 ? format_line("SET_PRESSURE_ADVANCE ADVANCE=%d", 0)
                                              : format_line("SET_PRESSURE_ADVANCE ADVANCE=%.2f", pa);
        std::cout << "extruder start pa = " << pa << "\n";
        run.run(setting);
        pa += PA_STEP;
        const double from = i % 2 == 0 ? x0 : x0 + LINE_LENGTH;
        const double to = i % 2 == 0 ? x0 + LINE_LENGTH : x0;
        const std::string travel = format_line("G0 X%.2f Y%.2f Z%.2f F3000", from, y, z);
        const std::string line = format_line("G1 X%.2f Y%.2f E%.2f Z%.2f F3000", to, y,
                                             PA_TEST_EXTRUDE_PER_MM * LINE_LENGTH, z);
        std::cout << "1------" << travel << "\n";
        run.move(travel);
        std::cout << "2------" << line << "\n";
        run.move(line);
    }

    run.move("G0 Z10 F180");
    run.move(format_line("G0 X%.2f Y%.2f F3000", x0 + LABEL_OFFSET_X, y0));
    run.move(format_line("G0 Z%.2f F180", z));
    run.run(format_line("SET_PRESSURE_ADVANCE ADVANCE=%d", 0));

    std::vector<std::string> lines;
    for (int k = 1; k <= LINE_COUNT; ++k) {
        lines.push_back("G1 E5 F2400");
        pa_test_generate_pattern(lines, static_cast<char>('0' + k), x0 + LABEL_OFFSET_X,
                                 y0 + LINE_SPACING * (k - 1) + 2.5);
        lines.push_back("G1 E-5 F3600");
        run.batch(lines, "label " + std::to_string(k));
        lines.clear();
    }

    run.move("G0 X110 Y110 Z50");
    flow_calibrated.store(true);
}
