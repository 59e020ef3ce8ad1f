// PID_CALIBRATE on heaters whose readings follow a scripted thermal loop,
// its refusals, the gains it saves, the test points it reads and, with a
// dispatcher that records every line, the touch screen's sequences.
#include "heaters/pid_calibrate.h"

#include "heaters/control_bang_bang.h"
#include "heaters/heater.h"
#include "host/command_queues.h"
#include "host/config_error.h"
#include "host/gcode_command.h"
#include "host/gcode_io.h"
#include "host/toolhead_interface.h"
#include "tests/support/heater_printer.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// Stands in for the motion system without moving anything: the position stays at the origin, moves
// are refused and the queued motion ends at time 0, so no sequence waits for motion. What the
// status tells about homing is just the text a test has put in.
class HomingToolHead : public ToolHeadInterface {
public:
    // Starts as fully homed. G28 never changes it here, so a row with "x,y," or "y,z," plays a
    // homing that left an axis out.
    std::string homed_axes = "x,y,z,";

    void create_kinematics(const std::string&) override {}
    void dwell(double) override {}
    std::vector<double> get_position() const override { return {0, 0, 0, 0}; }
    bool move(const std::vector<double>&, double) override { return false; }
    double queued_end_time() override { return 0.0; }
    std::string stats(double) override { return ""; }
    void wait_until_idle() override {}
    std::map<std::string, std::string> get_status(double) override { return {{"homed_axes", homed_axes}}; }
};

// Everything one calibration needs around it. The thermal timer, the listener and the recording
// handlers capture this object's address, so it must stay where it is once load() has run, and
// load() is meant to run once per object.
struct PidCalibrateHost {
    HeaterPrinter host;
    HomingToolHead toolhead;
    PIDCalibrate* calibrate = nullptr;
    std::vector<Heater*> heaters;
    std::map<Heater*, double> temperatures;
    double read_time = 1.0;
    std::vector<int> codes;
    std::vector<std::string> lines;

    // The listener table and the urgent queue's flag outlive the fixture. A listener left behind
    // would write into a destroyed codes vector, and a flag left raised could end the wait of the
    // next calibration.
    ~PidCalibrateHost()
    {
        pid_calibrate_listeners().clear();
        highest_priority_command_queue.clear_flag();
    }

    // The heaters (extruder, and the bed unless left out) and the module;
    // with record, a dispatcher that records the lines of the sequences.
    void load(const std::string& pid_section = "", bool with_bed = true, bool record = false)
    {
        // The extra text sits between the two heater sections, so it has to bring its own section
        // header; without one its lines would belong to the extruder.
        std::string text = heater_section("extruder", WATERMARK, 0, 300) + pid_section;
        if (with_bed)
            text += heater_section("heater_bed", WATERMARK, 0, 130);
        host.load(text);
        host.printer.set_gcode_io(host.printer.make<GCodeIO>(host.printer));
        host.printer.set_toolhead(&toolhead);
        // The nozzle goes in first: the tests take heaters[0] for it, and the bed, if there is
        // one, is heaters[1].
        heaters.push_back(host.extruder());
        if (with_bed)
            heaters.push_back(host.heaters->create_heater("heater_bed", "B"));
        calibrate = host.printer.make<PIDCalibrate>(host.printer, "pid_calibrate");
        // Clearing first leaves exactly one listener, so a code told once appears once in codes.
        pid_calibrate_listeners().clear();
        pid_calibrate_register_listener([this](int code) { codes.push_back(code); });
        if (record)
            record_lines();
        host.start();
        for (Heater* heater : heaters)
            temperatures[heater] = 25.0;
        // Every pass of the reactor: each heater warms while its duty is on
        // and cools while it is off, one reading a pass.
        host.printer.reactor()->add_timer(
            [this](double eventtime) {
                // A quarter second a pass, but never behind the host's clock
                // (the pins' print time): a heater takes a reading older than
                // five seconds for none, and a loaded machine may run the
                // passes slower than that.
                read_time = std::max(read_time + 0.25, eventtime);
                // The status power is the last duty sent, so the model answers a switch on the
                // next pass, without lag. From 25 degrees a heater at full duty reads 199 after 87
                // passes and 201 after 88, thus crossing a target of 200 and giving the relay its
                // swing.
                for (Heater* heater : heaters) {
                    double& temperature = temperatures[heater];
                    temperature = std::max(25.0, temperature + (heater->get_status().pwm > 0.0 ? 2.0 : -1.0));
                    // The raw value is the same on every pass, which is harmless because 1000 lies
                    // far below the band near full scale where equal values count as a stuck
                    // sensor.
                    heater->on_temperature(read_time, temperature, 1000);
                }
                // Due again at once: the readings go on for as long as a command waits inside the
                // reactor, and the wait for the peaks depends on them.
                return Reactor::NOW;
            },
            "thermal loop", Reactor::NOW);
    }

    // Records the lines of the sequences; the calibration itself still runs.
    void record_lines()
    {
        // The handlers for motion, fan and heater commands only note the line. No G28 homes and no
        // M104 sets a target in a recorded run.
        GCodeDispatch& gcode = *host.printer.gcode();
        for (const char* name : {"G28", "G1", "M106", "M104", "M140", "M107", "M18"})
            gcode.register_command(name, [this](GCodeCommand& command) { lines.push_back(command.command_line()); });
        // Notes the line, then calls the module directly, so the sequence sees a real success or
        // refusal and its codes follow from that.
        gcode.register_command("PID_CALIBRATE", [this](GCodeCommand& command) {
            lines.push_back(command.command_line());
            calibrate->cmd_PID_CALIBRATE(command);
        });
    }

    // Reads the file anew at each call, so a test sees what is on disk at that moment and not a
    // copy from before the command.
    std::unique_ptr<ConfigFile> saved()
    {
        auto file = std::make_unique<ConfigFile>(ConfigFile::USER_CONFIG);
        EXPECT_TRUE(file->read());
        return file;
    }
};

}  // namespace

TEST(PidCalibrate, SavesTheGainsAndGivesTheHeaterItsLawBack)
{
    PidCalibrateHost t;
    t.load();
    auto& heaters = t.heaters;
    auto& host = t.host;
    auto& codes = t.codes;
    // Compared by address afterwards: the heater must get back the very same law object, not a new
    // one of the same kind.
    Control* own_law = heaters[0]->control();
    host.run("PID_CALIBRATE HEATER=extruder TARGET=200 WRITE_FILE=1");
    EXPECT_EQ(heaters[0]->control(), own_law);
    EXPECT_EQ(heaters[0]->target(), 0.0);
    EXPECT_TRUE(codes.empty()) << "a lone calibration that succeeds tells nothing";
    std::unique_ptr<ConfigFile> file = t.saved();
    EXPECT_EQ(file->read_string("extruder", "control", ""), "pid");
    for (const char* gain : {"pid_Kp", "pid_Ki", "pid_Kd"}) {
        std::string text = file->read_string("extruder", gain, "");
        // The point and six digits make 7: "12.345678" has 9 characters with the point at index 2.
        // A gain missing from the file reads as empty text, which gives 1 and fails.
        EXPECT_EQ(text.size() - text.find('.'), 7u) << gain << " " << text << ": six decimals";
        EXPECT_GT(file->read_float("extruder", gain, 0.0), 0.0) << gain;
    }
    EXPECT_EQ(file->read_string("heater_bed", "control", ""), "watermark") << "the other heater keeps its law";
}

TEST(PidCalibrate, RefusalsAndFailures)
{
    PidCalibrateHost t;
    t.load();
    // The limits are 300 - 15 = 285 for the nozzle and 130 - 15 = 115 for the bed, so 285.5 and
    // 116 are just over. An empty list of codes means the line is refused without telling the
    // listeners.
    const struct {
        const char* what;
        const char* line;
        std::vector<int> codes;
    } cases[] = {
        {"no TARGET", "PID_CALIBRATE HEATER=extruder", {0}},
        {"TARGET above max_temp - 15", "PID_CALIBRATE HEATER=extruder TARGET=285.5", {0}},
        {"a bed TARGET above its max_temp - 15", "PID_CALIBRATE HEATER=heater_bed TARGET=116", {0}},
        {"TARGET that is no number", "PID_CALIBRATE HEATER=extruder TARGET=hot", {}},
        {"another heater", "PID_CALIBRATE HEATER=extruder1 TARGET=200", {}},
        {"no HEATER", "PID_CALIBRATE TARGET=200", {}},
        {"TARGET 0 does not wait", "PID_CALIBRATE HEATER=extruder TARGET=0", {0}},
    };
    for (const auto& row : cases) {
        // All rows share one host, so the codes of the row before must go. Each row also has to
        // leave the nozzle's law, target and saved section as they were, or the next would start
        // from a changed printer.
        t.codes.clear();
        Control* own_law = t.heaters[0]->control();
        t.host.run(row.line);
        EXPECT_EQ(t.codes, row.codes) << row.what;
        EXPECT_EQ(t.heaters[0]->control(), own_law) << row.what;
        EXPECT_EQ(t.heaters[0]->target(), 0.0) << row.what;
        EXPECT_EQ(t.saved()->read_string("extruder", "control", ""), "watermark") << row.what << ": nothing saved";
    }
}

TEST(PidCalibrate, AnUrgentCommandEndsTheWaitWithoutSaving)
{
    PidCalibrateHost t;
    t.load();
    // The flag goes up from a timer, once the reactor runs, and the timer then retires. Heating to
    // 200 takes some 88 passes, so the calibration is still far from its peaks at that point.
    t.host.printer.reactor()->add_timer(
        [](double) {
            highest_priority_command_queue.raise_flag();
            return Reactor::NEVER;
        },
        "urgent", Reactor::NOW);
    t.host.run("PID_CALIBRATE HEATER=extruder TARGET=200");
    EXPECT_EQ(t.codes, std::vector<int>{0});
    EXPECT_EQ(t.saved()->read_string("extruder", "control", ""), "watermark");
}

TEST(PidCalibrate, Sequences)
{
    // The defaults spelled out: test point 110, 110, 20 and a nozzle target of 210. The four lines
    // after the calibration switch off heaters, fan and motors, and the rows below expect them
    // after a refused calibration too.
    const std::vector<std::string> nozzle_lines = {
        "G28", "G1 X110.000000 Y110.000000 Z20.000000 F1800", "M106 S255", "PID_CALIBRATE HEATER=extruder TARGET=210.000000",
        "M104 S0", "M140 S0", "M107", "M18"};
    const struct {
        const char* what;
        const char* command;
        const char* pid_section;
        bool with_bed;
        const char* homed;
        std::vector<std::string> lines;
        // In these rows 1 comes at the start, then 2 for success or 0 for failure. A refusal
        // inside a sequence gives a single 0, and the combined command tells nothing when homing
        // fails.
        std::vector<int> codes;
        bool calibrated;
    } cases[] = {
        {"the nozzle with defaults", "PID_CALIBRATE_NOZZLE", "", true, "x,y,z,", nozzle_lines, {1, 2}, true},
        {"homing that leaves z", "PID_CALIBRATE_NOZZLE", "", true, "x,y,", {"G28"}, {1, 0}, false},
        {"a refused nozzle calibration", "PID_CALIBRATE_NOZZLE", "[pid_calibrate]\nextruder_target_temp: 290\n",
         true, "x,y,z,",
         {"G28", "G1 X110.000000 Y110.000000 Z20.000000 F1800", "M106 S255",
          "PID_CALIBRATE HEATER=extruder TARGET=290.000000", "M104 S0", "M140 S0", "M107", "M18"},
         {1, 0}, false},
        {"the bed at the configured point",
         "PID_CALIBRATE_HOTBED", "[pid_calibrate]\ntest_points: 50, 60.5 ,5\nheater_bed_target_temp: 70\n", true,
         "x,y,z,",
         {"G28", "G1 X50.000000 Y60.500000 Z5.000000 F1800", "M106 S255",
          "PID_CALIBRATE HEATER=heater_bed TARGET=70.000000", "M104 S0", "M140 S0", "M107", "M18"},
         {1, 2}, true},
        {"no bed to calibrate", "PID_CALIBRATE_HOTBED", "", false, "x,y,z,",
         {"G28", "G1 X110.000000 Y110.000000 Z20.000000 F1800", "M106 S255",
          "PID_CALIBRATE HEATER=heater_bed TARGET=60.000000", "M104 S0", "M140 S0", "M107", "M18"},
         {1, 0}, false},
        {"both", "PID_CALIBRATE_ALL", "", true, "x,y,z,",
         {"G28", "G1 X110.000000 Y110.000000 Z20.000000 F1800", "M106 S255",
          "PID_CALIBRATE HEATER=extruder TARGET=210.000000", "M106 S255",
          "PID_CALIBRATE HEATER=heater_bed TARGET=60.000000", "M104 S0", "M140 S0", "M107", "M18"},
         {1, 2}, true},
        {"both, homing failed", "PID_CALIBRATE_ALL", "", true, "y,z,", {"G28"}, {}, false},
        {"both without a bed", "PID_CALIBRATE_ALL", "", false, "x,y,z,",
         {"G28", "G1 X110.000000 Y110.000000 Z20.000000 F1800", "M106 S255",
          "PID_CALIBRATE HEATER=extruder TARGET=210.000000", "M106 S255",
          "PID_CALIBRATE HEATER=heater_bed TARGET=60.000000", "M104 S0", "M140 S0", "M107", "M18"},
         {1, 0}, false},
    };
    for (const auto& row : cases) {
        // A new printer for each row, since the calibrated state, the recorded lines and the saved
        // gains would otherwise carry over.
        PidCalibrateHost fixture;
        LogCapture log;
        fixture.load(row.pid_section, row.with_bed, true);
        fixture.toolhead.homed_axes = row.homed;
        fixture.host.run(row.command);
        EXPECT_EQ(fixture.lines, row.lines) << row.what;
        EXPECT_EQ(fixture.codes, row.codes) << row.what;
        EXPECT_EQ(fixture.calibrate->calibrated(), row.calibrated) << row.what;
        // A sequence that stops after homing has sent G28 alone, so one expected line marks the
        // rows that must log the error; the others must log nothing under this name.
        bool homing_failed = row.lines.size() == 1;
        EXPECT_EQ(log.messages("pid_calibrate"),
                  homing_failed ? std::vector<std::string>{"Error:G28 failed\n"} : std::vector<std::string>{})
            << row.what;
    }
}

TEST(PidCalibrateTestPoints, ReadAtStartUp)
{
    // Empty items are skipped and blanks around a number are dropped, while a fourth value is
    // kept. Fewer than three numbers, or an item that is not wholly a number such as "5mm",
    // refuses the section.
    const struct {
        const char* text;
        std::vector<double> points;  // empty: refused
    } cases[] = {
        {"", {110, 110, 20}},
        {"test_points:  12.5 , 30,7  ", {12.5, 30, 7}},
        {"test_points: 110,,110,20", {110, 110, 20}},
        {"test_points: 1,2,3,4", {1, 2, 3, 4}},
        {"test_points: 110,110", {}},
        {"test_points: 110,x,20", {}},
        {"test_points: 110,5mm,20", {}},
    };
    for (const auto& row : cases) {
        HeaterPrinter host;
        host.load(std::string("[pid_calibrate]\n") + row.text + "\n");
        if (row.points.empty()) {
            // The points are read in the constructor, so a bad list already stops the module from
            // being made and there is no object left to check.
            EXPECT_THROW(PIDCalibrate(host.printer, "pid_calibrate"), ConfigError) << row.text;
            continue;
        }
        PIDCalibrate calibrate(host.printer, "pid_calibrate");
        EXPECT_EQ(calibrate.test_points(), row.points) << row.text;
        EXPECT_EQ(calibrate.extruder_target_temp(), 210.0);
        EXPECT_EQ(calibrate.heater_bed_target_temp(), 60.0);
        EXPECT_FALSE(calibrate.calibrated());
    }
}

TEST(PidCalibrateListeners, TheSeventeenthRegistrationIsRefused)
{
    // The table is shared by the whole process: a listener left from elsewhere would take one of
    // the 16 places and make a registration in the loop fail.
    pid_calibrate_listeners().clear();
    for (int i = 0; i < 16; ++i)
        ASSERT_EQ(pid_calibrate_register_listener([](int) {}), 0);
    EXPECT_EQ(pid_calibrate_register_listener([](int) {}), -1);
    pid_calibrate_listeners().clear();
}
