// How fast the printer plans motion, against the print time it plans: a
// G-code file (the slicer-style generator's hour-long part, or any file
// named on the command line) runs through the real dispatcher, the G-code
// move state, the tool head's look-ahead, the Cartesian kinematics and the
// extruder with pressure advance, the step solvers and the step
// compression, into a sink that decodes and counts the step commands. No
// simulator and no link: the MCU's estimated print time follows the planned
// one, so the tool head never waits. Reports print-seconds planned per
// wall-second, moves and steps per second, steps per step command, bytes
// per step and peak memory, and checks that the decoded step counts equal
// the commanded end positions (a fast but wrong pipeline fails).
//
// With --shaped, input shaping (mzv, X 50 Hz, Y 40 Hz) wraps the X and Y
// steppers' solvers.
//
// Usage: planning_throughput_bench [--shaped] [file.gcode]   (run on an otherwise idle core)
#include "app/module_table.h"
#include "bench/slicer_gcode.h"
#include "host/config_file.h"
#include "host/gcode_dispatch.h"
#include "host/gcode_io.h"
#include "host/module_loader.h"
#include "host/printer.h"
#include "host/reactor.h"
#include "mcu/clock_sync.h"
#include "mcu/link/link_list.h"
#include "mcu/link/linkmsg.h"
#include "mcu/link/wire_codec.h"
#include "mcu/mcu.h"
#include "mcu/modules.h"
#include "mcu/objects/dsp_motor.h"
#include "mcu/objects/pin_registry.h"
#include "motion/kinematics.h"
#include "motion/modules.h"
#include "motion/printer_extruder.h"
#include "motion/printer_rail.h"
#include "steps/stepcompress.h"
#include "motion/toolhead.h"
#include "params/modules.h"
#include "resonance/input_shaper.h"
#include "resonance/modules.h"
#include "platform/clock.h"

#include <sys/resource.h>
#include <time.h>

#include <chrono>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr double MCU_FREQ = 200e6;
constexpr int STEP_MSGID = 17;
constexpr int DIR_MSGID = 60;
// Bytes a block adds around up to 59 bytes of messages.
constexpr double BLOCK_OVERHEAD = 5.0 / 59.0;
constexpr size_t LINES_PER_BATCH = 64;

// A Cartesian machine like the factory one, with pressure advance on.
const char* const MACHINE = R"([mcu]
serial: /dev/null
max_stepper_error: 0.000025
[printer]
kinematics: cartesian
max_velocity: 300
max_accel: 3000
max_z_velocity: 10
max_z_accel: 100
[stepper_x]
step_pin: PD0
dir_pin: PD1
endstop_pin: ^PE0
rotation_distance: 40
microsteps: 16
position_endstop: 0
position_max: 220
[stepper_y]
step_pin: PD3
dir_pin: PD4
endstop_pin: ^PE1
rotation_distance: 40
microsteps: 16
position_endstop: 0
position_max: 220
[stepper_z]
step_pin: PD6
dir_pin: PD7
endstop_pin: ^PE2
rotation_distance: 8
microsteps: 16
position_endstop: 0
position_max: 250
[extruder]
step_pin: PD9
dir_pin: PD10
rotation_distance: 32
microsteps: 16
nozzle_diameter: 0.4
filament_diameter: 1.75
heater_pin: PA1
sensor_pin: PA2
sensor_type: EPCOS 100K B57560G104F
control: watermark
min_temp: 0
max_temp: 285
min_extrude_temp: 0
pressure_advance: 0.04
)";

const char* const SHAPING = R"([input_shaper]
shaper_type: mzv
shaper_freq_x: 50
shaper_freq_y: 40
)";

using WallClock = std::chrono::steady_clock;

[[noreturn]] void fail(const std::string& what)
{
    std::fprintf(stderr, "planning bench failed: %s\n", what.c_str());
    std::exit(1);
}

// The main MCU's clock as the tool head sees it: no MCU answers; the bench
// sets the estimated print time.
class VirtualClockSync : public ClockSync {
public:
    VirtualClockSync()
    {
        set_nominal_frequency(MCU_FREQ);
        set_estimate(0.0);
    }
    void open(SerialLink& /*link*/) override {}
    void reset_frequency() override {}
    std::string debug_text() const override { return std::string(); }
    std::string status_text() const override { return std::string(); }
    uint64_t clock_at_print_time(double print_time) const override
    {
        return static_cast<uint64_t>(print_time * MCU_FREQ);
    }
    double print_time_at_clock(uint64_t clock) const override { return static_cast<double>(clock) / MCU_FREQ; }
    std::pair<double, double> recalibrate(double /*print_time*/, double /*host_time*/) override
    {
        return {0.0, MCU_FREQ};
    }
    void set_estimate(double print_time)
    {
        std::lock_guard<std::mutex> lock(state_lock_);
        estimate_ = ClockEstimate{monotonic_seconds(), static_cast<uint64_t>(std::max(0.0, print_time) * MCU_FREQ),
                                  0.0};
    }
};

VirtualClockSync* bench_clock = nullptr;

// Instead of the MCUs of the configuration: the pin registry and one MCU on
// the virtual clock, whose link is never opened.
void load_bench_mcu(Printer& printer)
{
    load_printer_para(printer);
    printer.register_module("pins", printer.make<PrinterPins>());
    printer.register_module("pins", find_pins(printer));
    bench_clock = printer.make<VirtualClockSync>();
    MCU* mcu = printer.make<MCU>(printer, "mcu", *bench_clock);
    mcu->set_clock_frequency(static_cast<int64_t>(MCU_FREQ));
    printer.register_module("mcu", mcu);
    printer.register_module("mcu", mcu);
}

struct StepperCount {
    DSP_motor* motor = nullptr;
    int64_t position = 0;  // decoded
    int dir = 0;
    uint64_t steps = 0;
    uint64_t commands = 0;
    uint64_t bytes = 0;
};

// Takes every step command the compressors let go and decodes it.
class CountingSink {
public:
    explicit CountingSink(const std::vector<DSP_motor*>& motors)
    {
        std::vector<stepcompress*> queues;
        for (DSP_motor* motor : motors) {
            queues.push_back(motor->step_queue());
            StepperCount count;
            count.motor = motor;
            by_oid_[motor->get_oid()] = count;
        }
        group_ = stepcompress_sync_alloc(nullptr, queues.data(), static_cast<int>(queues.size()), 1000);
        stepcompress_sync_set_time(group_, 0.0, MCU_FREQ);
    }
    ~CountingSink() { stepcompress_sync_free(group_); }
    CountingSink(const CountingSink&) = delete;
    CountingSink& operator=(const CountingSink&) = delete;

    void collect(uint64_t clock)
    {
        list_head batch;
        list_init(&batch);
        if (stepcompress_sync_collect(group_, clock, &batch) != 0)
            fail(stepcompress_sync_last_error(group_));
        for (list_node* n = batch.root.next; n != &batch.root; n = n->next) {
            linkmsg* m = linkmsg_of(n);
            int32_t v[5] = {};
            size_t pos = 0;
            int count = 0;
            while (count < 5 && wire_get_int(m->data, static_cast<size_t>(m->len), &pos, &v[count]))
                ++count;
            auto found = by_oid_.find(v[1]);
            if (found == by_oid_.end())
                continue;
            StepperCount& s = found->second;
            s.bytes += static_cast<uint64_t>(m->len);
            if (v[0] == DIR_MSGID) {
                s.dir = v[2];
            } else if (v[0] == STEP_MSGID) {
                const uint16_t steps = static_cast<uint16_t>(v[3]);
                s.steps += steps;
                s.commands += 1;
                s.position += s.dir ? steps : -static_cast<int64_t>(steps);
            }
        }
        linkmsg_free_list(&batch);
        // As the MCU's clock check does about once a second: the
        // compressors forget history older than they need, so that memory
        // stays flat over an hour of printing.
        stepcompress_sync_set_time(group_, 0.0, MCU_FREQ);
    }
    std::map<int, StepperCount>& counts() { return by_oid_; }

private:
    stepcompress_sync* group_ = nullptr;
    std::map<int, StepperCount> by_oid_;
};

// The lines as the print-from-file module hands them to the dispatcher:
// comments cut off, empty lines skipped.
std::vector<std::string> read_lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const size_t comment = line.find(';');
        if (comment != std::string::npos)
            line.resize(comment);
        if (line.find_first_not_of(" \t") == std::string::npos)
            continue;
        lines.push_back(line);
    }
    return lines;
}

// CPU time of the process, s: on a shared machine the wall time also counts
// the time others had the core.
double cpu_seconds()
{
    timespec now {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

} // namespace

int main(int argc, char** argv)
{
    std::string text;
    std::string source;
    bool generated = false;
    SlicerEnd generated_end;
    bool shaped = false;
    std::string path;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--shaped")
            shaped = true;
        else
            path = argv[i];
    }
    if (!path.empty()) {
        std::ifstream file(path, std::ios::binary);
        if (!file)
            fail("cannot read " + path);
        std::ostringstream all;
        all << file.rdbuf();
        text = all.str();
        source = path;
    } else {
        std::ostringstream out;
        SlicerEnd end = write_slicer_gcode(out, full_size_part());
        generated = true;
        generated_end = end;
        text = out.str();
        source = "generated round part (" + std::to_string(end.moves) + " moves, about " +
                 std::to_string(static_cast<int>(end.seconds / 60.0)) + " min at feed rate)";
    }
    const std::vector<std::string> lines = read_lines(text);

    // A device root of its own for the configuration and the log.
    std::string root = std::filesystem::temp_directory_path().string() + "/planning-bench-XXXXXX";
    if (::mkdtemp(&root[0]) == nullptr)
        fail("cannot create a device root");
    ::setenv("PRINTER_ROOT", root.c_str(), 1);
    std::filesystem::create_directories(root + "/user");
    std::ofstream(root + ConfigFile::USER_CONFIG) << MACHINE << (shaped ? SHAPING : "");

    int status = 0;
    {
        Printer printer;
        ModuleLoader loader = printer_module_loader();
        loader.load_before_sections = load_bench_mcu;
        loader.load_after_sections = load_toolhead;
        printer.set_module_loader(&loader);
        // The build sequence of the host, without connecting the MCU.
        printer.make_reactor();
        printer.set_gcode(printer.make<GCodeDispatch>(printer));
        printer.set_gcode_io(printer.make<GCodeIO>(printer));
        printer.register_module("gcode", printer.gcode());
        printer.register_module("gcode_io", printer.gcode_io());
        printer.load_config_modules();
        printer.create_module("gcode_arcs");
        MCU* mcu = find_mcu(printer);
        for (int phase : {MCU::PHASE_CONFIG, MCU::PHASE_INITIAL, MCU::PHASE_RESTART})
            mcu->run_config_callbacks(phase);
        // What the connection would do: the shaper wraps the X/Y steppers.
        if (shaped) {
            InputShaper* shaper = find_input_shaper(printer);
            if (shaper == nullptr)
                fail("no input shaper");
            shaper->handle_connect();
            if (shaper->shaped_solvers().size() != 2)
                fail("the X and Y steppers were not wrapped");
        }
        // Motion only: temperature and fan lines pass at once, and so does
        // homing (the machine counts as homed where it stands), which would
        // need the MCU's switches.
        auto pass = [](GCodeCommand&) {};
        for (const char* name : {"M104", "M109", "M140", "M190", "TEMPERATURE_WAIT", "M106", "M107", "G28"})
            printer.gcode()->register_command(name, pass);
        printer.emit_event("start");

        auto* toolhead = find_toolhead(printer);
        PrinterExtruder* extruder = find_extruder(printer);
        if (toolhead == nullptr || extruder == nullptr || toolhead->kinematics() == nullptr)
            fail("the machine was not built");

        std::vector<DSP_motor*> motors;
        for (PrinterRail* rail : toolhead->kinematics()->rails)
            motors.push_back(rail->get_steppers().front());
        motors.push_back(extruder->stepper());
        CountingSink sink(motors);
        // Last of the step sources: what the steppers generated goes to the sink.
        toolhead->add_step_source([&sink](double flush_time) {
            sink.collect(static_cast<uint64_t>(std::max(0.0, flush_time - 0.1) * MCU_FREQ));
        });
        // Virtual time: the MCU stands 1.5 s behind the plan, inside the
        // tool head's buffer, and catches up when the plan stands still
        // (a wait for the end of the moves).
        double last_planned = -1.0;
        printer.reactor()->add_timer(
            [toolhead, &last_planned](double eventtime) {
                const double planned = toolhead->print_time();
                bench_clock->set_estimate(planned == last_planned ? planned + 1.0 : planned - 1.5);
                last_planned = planned;
                return eventtime;
            },
            "bench_virtual_time", Reactor::NOW);

        // Homed at the origin, as after G28.
        toolhead->set_position({0.0, 0.0, 0.0, 0.0}, {0, 1, 2});
        const double start_print_time = toolhead->print_time();

        const auto started = WallClock::now();
        const double cpu_started = cpu_seconds();
        std::vector<std::string> batch;
        for (size_t i = 0; i < lines.size(); i += LINES_PER_BATCH) {
            batch.assign(lines.begin() + static_cast<long>(i),
                         lines.begin() + static_cast<long>(std::min(lines.size(), i + LINES_PER_BATCH)));
            printer.gcode()->run_gcode(batch);
            if (printer.is_shutdown())
                fail("the printer shut down: " + printer.shutdown_reason());
        }
        toolhead->flush_all_steps();
        for (DSP_motor* motor : motors)
            if (stepcompress_commit(motor->step_queue()) != 0)
                fail("final commit");
        sink.collect(UINT64_MAX);
        const double wall = std::chrono::duration<double>(WallClock::now() - started).count();
        const double cpu = cpu_seconds() - cpu_started;
        const double planned = toolhead->print_time() - start_print_time;

        // Every stepper's decoded count equals its commanded end position.
        uint64_t steps = 0, commands = 0, bytes = 0;
        bool counts_equal = true;
        for (auto& entry : sink.counts()) {
            StepperCount& s = entry.second;
            const int64_t expected = std::llround(s.motor->commanded_position() / s.motor->step_distance());
            if (s.position != expected || s.position != s.motor->step_count()) {
                std::fprintf(stderr, "%s: decoded %lld steps, commanded %lld, step count %lld\n",
                             s.motor->get_name().c_str(), static_cast<long long>(s.position),
                             static_cast<long long>(expected), static_cast<long long>(s.motor->step_count()));
                counts_equal = false;
            }
            steps += s.steps;
            commands += s.commands;
            bytes += s.bytes;
        }
        std::vector<double> position = toolhead->get_position();
        // Nothing planned, or a generated part that did not end where its
        // file ends, is a pipeline that dropped moves.
        if (steps == 0) {
            std::fprintf(stderr, "no step was generated\n");
            status = 1;
        }
        if (generated) {
            const double expected[4] = {generated_end.x, generated_end.y, generated_end.z, generated_end.e};
            for (size_t axis = 0; axis < 4; ++axis) {
                if (std::fabs(position[axis] - expected[axis]) > 1e-6) {
                    std::fprintf(stderr, "axis %zu ends at %.6f, the file at %.6f\n", axis, position[axis],
                                 expected[axis]);
                    status = 1;
                }
            }
        }
        struct rusage usage {};
        getrusage(RUSAGE_SELF, &usage);
        long moves = 0;
        for (const std::string& line : lines) {
            const size_t at = line.find_first_not_of(" \t");
            const bool g0_g1 = line.size() >= at + 2 && (line[at] == 'G' || line[at] == 'g') &&
                               (line[at + 1] == '0' || line[at + 1] == '1') &&
                               (line.size() == at + 2 || !std::isdigit(static_cast<unsigned char>(line[at + 2])));
            if (g0_g1)
                ++moves;
        }
        std::printf("planning throughput: %s%s\n", source.c_str(),
                    shaped ? ", shaped (mzv, X 50 Hz, Y 40 Hz)" : "");
        std::printf("  %zu lines, %ld moves; print time planned %.1f s in %.3f s of wall time\n", lines.size(), moves,
                    planned, wall);
        std::printf("  %.0f print-seconds per wall-second (target 200), %.0f per CPU-second (%.3f s of CPU)\n",
                    planned / wall, planned / cpu, cpu);
        std::printf("  %.0f moves/s, %.2f M steps/s\n", moves / wall, steps / wall / 1e6);
        std::printf("  %llu steps in %llu step commands: %.1f steps/command\n", static_cast<unsigned long long>(steps),
                    static_cast<unsigned long long>(commands), commands ? static_cast<double>(steps) / commands : 0.0);
        std::printf("  wire: %.3f bytes/step (messages %.3f, with block framing)\n",
                    steps ? bytes * (1.0 + BLOCK_OVERHEAD) / steps : 0.0,
                    steps ? static_cast<double>(bytes) / steps : 0.0);
        std::printf("  end position X%.3f Y%.3f Z%.3f E%.3f; decoded counts %s\n", position[0], position[1],
                    position[2], position[3], counts_equal ? "equal the commanded positions" : "DIFFER");
        std::printf("  peak memory (process) %ld KiB\n", usage.ru_maxrss);
        if (!counts_equal)
            status = 1;
        printer.emit_event("close");
    }
    std::filesystem::remove_all(root);
    return status;
}
