// The main road end to end: the development machine's print file, on the
// internal store and on the USB disk, listed, previewed and printed by the
// printer program against the firmware simulator, driven only through the
// operator channel as a person at the terminal drives it (printer-operator
// and its requests). The print homes, heats to the file's temperatures and
// extrudes its layers; the status counts the layers and the progress up to
// "complete"; the history holds the file; and the machine ends where the
// file's last commanded position says, step for step. A second start while
// the print runs is answered "SD busy" and leaves it alone. Paused in the
// middle of a layer and resumed with `printer-operator gcode`, the print runs
// no line while paused, brings the nozzle back and ends where an unpaused
// print ends; cancelled in the middle of a layer, it leaves the heaters and
// motors off and runs no later line; cancelled while it heats, the wait ends
// at once and the heaters go off before the clean-up's moves. Each of these
// answers "ok" alone. With no print since the start, PAUSE and CANCEL_PRINT
// are refused.
#include "tests/app/print_machine_fixture.h"

#include "sim/devices/device_layout.h"
#include "sim/operator/operator_channel.h"
#include "sim/operator/operator_line_run.h"
#include "sim/operator/operator_watch.h"
#include "tests/support/file_end_steps.h"
#include "tests/support/gcode_fixture.h"
#include "tests/support/output_file.h"
#include "tests/support/sim_positions.h"
#include "tests/support/sim_process.h"
#include "tests/support/steps_answer.h"
#include "tests/support/temp_root.h"
#include "tests/support/wait_for_text.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

namespace {

const std::string FILE_PRINT_USB_FILE = std::string("/mnt/exUDISK/") + SIM_PRINT_FILE_NAME;
const std::string FILE_PRINT_LOCAL_FILE = std::string("/mnt/UDISK/") + SIM_PRINT_FILE_NAME;

// The Base64 text of the file's thumbnail block.
std::string thumbnail_text(const std::string& file)
{
    std::istringstream lines(file);
    std::string text;
    bool inside = false;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("; thumbnail begin", 0) == 0)
            inside = true;
        else if (line.rfind("; thumbnail end", 0) == 0)
            inside = false;
        else if (inside)
            text += line.substr(2);
    }
    return text;
}

// A program's whole standard output, read on a thread of its own.
class ProgramOutput {
public:
    explicit ProgramOutput(const std::string& command)
        : thread_([this, command] {
              FILE* pipe = ::popen(command.c_str(), "r");
              if (pipe == nullptr)
                  return;
              char buffer[512];
              size_t n;
              while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
                  std::lock_guard<std::mutex> lock(mutex_);
                  text_.append(buffer, n);
              }
              status_ = ::pclose(pipe);
              ended_ = true;
          })
    {
    }
    ~ProgramOutput() { thread_.join(); }
    bool ended() const { return ended_.load(); }
    int status() const { return status_; }
    std::string text()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return text_;
    }

private:
    std::mutex mutex_;
    std::string text_;
    int status_ = -1;
    std::atomic<bool> ended_{false};
    std::thread thread_;
};

// The print.* fields of the status answer, polled on a thread of its own
// until the object goes: the latest, and every change in order.
class StatusWatcher {
public:
    StatusWatcher()
        : thread_([this] {
              while (running_.load()) {
                  std::map<std::string, std::string> fields = print_fields(operator_request("status"));
                  {
                      std::lock_guard<std::mutex> lock(mutex_);
                      if (!fields.empty() && (seen_.empty() || fields != seen_.back()))
                          seen_.push_back(fields);
                  }
                  std::this_thread::sleep_for(std::chrono::milliseconds(20));
              }
          })
    {
    }
    ~StatusWatcher()
    {
        running_ = false;
        thread_.join();
    }
    std::map<std::string, std::string> latest()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return seen_.empty() ? std::map<std::string, std::string>{} : seen_.back();
    }
    std::vector<std::map<std::string, std::string>> seen()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return seen_;
    }
    // Forgets what was seen (for the next print).
    void clear()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        seen_.clear();
    }

private:
    std::mutex mutex_;
    std::vector<std::map<std::string, std::string>> seen_;
    std::atomic<bool> running_{true};
    std::thread thread_;
};

// The heaters' duties in the simulator's status answer ("name=temp/duty").
std::map<std::string, double> heater_duties()
{
    std::map<std::string, double> duties;
    std::istringstream words(operator_request("poke status"));
    for (std::string word; words >> word;) {
        size_t equals = word.find('=');
        size_t slash = word.find('/');
        if (equals != std::string::npos && slash != std::string::npos && slash > equals)
            duties[word.substr(0, equals)] = std::atof(word.c_str() + slash + 1);
    }
    return duties;
}

// Both heaters' duties at the MCU are 0.
bool heaters_off_at_mcu()
{
    std::map<std::string, double> duties = heater_duties();
    return duties.count("extruder") == 1 && duties["extruder"] == 0.0 && duties.count("heater_bed") == 1 &&
           duties["heater_bed"] == 0.0;
}

const char* const FILE_PRINT_STEPPERS[] = {"stepper_x", "stepper_y", "stepper_z", "extruder"};

struct FilePrintProcessTest : PrintMachineFixture<::testing::Test> {
    void SetUp() override
    {
        start_machine("", {"--positions", positions_path(), "--outputs", outputs_path()});
    }

    // printer-operator with these words, as a person types it; its output.
    static std::string operator_command(const std::string& words) { return std::string(PRINTER_OPERATOR) + " " + words; }

    // A line run as `printer-operator gcode` runs it: the answer's lines.
    static std::vector<std::string> run(const std::string& line) { return PrintMachineFixture::run(line, 120); }

    // The simulator's step count of a stepper and the position of its axis.
    static std::pair<long long, double> machine(const std::string& name)
    {
        return parse_steps_answer(operator_request("poke steps " + name));
    }
    // Where the simulator writes its carriage positions every 10 ms.
    std::string positions_path() const { return root.host_path() + "/positions.log"; }
    // Where it writes each change of an output (heaters, fans, enables).
    std::string outputs_path() const { return root.host_path() + "/outputs.log"; }
    // Every stepper's count and position, in the order of STEPPERS.
    static std::vector<std::pair<long long, double>> machines()
    {
        std::vector<std::pair<long long, double>> all;
        for (const char* stepper : FILE_PRINT_STEPPERS)
            all.push_back(machine(stepper));
        return all;
    }

    // `printer-operator gcode LINE` as a person types it: its output once it
    // has ended, and its exit status.
    static std::pair<std::string, int> operator_gcode(const std::string& line)
    {
        ProgramOutput program(operator_command("gcode " + line));
        // The program waits for its line with a time limit of its own.
        while (!program.ended())
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return {program.text(), program.status()};
    }

    // A line that ran without error or warning: "ok" alone, exit status 0.
    // The machine has no power-loss snapshots: the snapshot lines of a pause
    // or cancel are only logged, nothing the caller is told.
    static void expect_done(const std::pair<std::string, int>& answer)
    {
        EXPECT_EQ(answer.second, 0) << answer.first;
        EXPECT_EQ(answer.first, "ok\n");
    }

    // The layers the status showed, in order (the count 0 of the file's start
    // code left out), rose one by one as far as the looks saw them, through
    // `seen` to the last: the host reads the file ahead of the moves, in
    // bursts when its queue has room (after the start or a resume, or after
    // a loaded machine held the host up), and a layer read in such a burst
    // passes between two looks at the status. The machine printed every
    // layer all the same: the simulator's samples (every 10 ms of its own
    // clock, none skipped) stand at each layer's height for a while.
    void expect_layers_counted_and_printed(const std::vector<std::string>& layers,
                                           const std::vector<std::string>& seen)
    {
        ASSERT_FALSE(layers.empty());
        EXPECT_EQ(layers.back(), "4/4") << ::testing::PrintToString(layers);
        int last = 0;
        for (const std::string& layer : layers) {
            int number = 0, total = 0;
            ASSERT_EQ(std::sscanf(layer.c_str(), "%d/%d", &number, &total), 2) << layer;
            EXPECT_EQ(total, 4) << layer;
            EXPECT_GT(number, last) << ::testing::PrintToString(layers);
            last = number;
        }
        for (const std::string& layer : seen)
            EXPECT_NE(std::find(layers.begin(), layers.end(), layer), layers.end())
                << layer << " in " << ::testing::PrintToString(layers);
        const std::vector<SimPosition> samples = read_sim_positions(positions_path());
        for (double height : {0.2, 0.4, 0.6, 0.8}) {
            const long at_height = std::count_if(samples.begin(), samples.end(), [&](const SimPosition& sample) {
                return std::fabs(sample.z - height) < 1e-4;
            });
            // A layer takes some two seconds: 200 samples.
            EXPECT_GE(at_height, 100) << "samples at the height of the layer at " << height;
        }
    }

    // The carriages and the extruder stand where the file leaves them, worked
    // out from the file through the Cartesian kinematics and the step
    // distances of the factory configuration, from where the simulator's
    // file starts the carriages; to within a step.
    static void expect_where_the_file_ends(const std::string& file)
    {
        CommandedMotion motion;
        motion.run(file);
        expect_steppers_where_the_file_ends(motion, [](const std::string& stepper) { return machine(stepper); });
    }

    static double temperature(const std::string& heater)
    {
        return std::atof(operator_request("poke temperature " + heater).c_str());
    }
};

TEST_F(FilePrintProcessTest, ListPreviewPrintWatchAndEndWhereTheFileSays)
{
    const std::string file = root.read_file(FILE_PRINT_LOCAL_FILE);
    ASSERT_GT(file.size(), 2u * 4096u) << "the file spans more than two read-ahead blocks";
    ASSERT_EQ(root.read_file(FILE_PRINT_USB_FILE), file);

    // Both copies are listed.
    EXPECT_NE(operator_request("files list local").find(SIM_PRINT_FILE_NAME), std::string::npos);
    EXPECT_NE(operator_request("files list usb").find(SIM_PRINT_FILE_NAME), std::string::npos);

    // The preview: the tail's temperatures, time and filament, and the
    // embedded image written for the screen (followed by one line end).
    std::string text = thumbnail_text(file);
    ASSERT_FALSE(text.empty());
    std::string preview = operator_request("files preview " + FILE_PRINT_USB_FILE);
    for (const char* field : {"result=1", "temperature=50", "bed_temperature=35", "estimated_time=1m 4s",
                              "thumbnails_x=24", "thumbnails_y=24", "filament_type=PLA"})
        EXPECT_NE(preview.find(field), std::string::npos) << field << " in " << preview;
    std::string png = root.read_file("/user/thumbnail.png");
    ASSERT_FALSE(png.empty());
    ASSERT_EQ(png.back(), '\n');
    png.pop_back();
    EXPECT_EQ(png.compare(0, 8, "\x89PNG\r\n\x1a\n"), 0);
    EXPECT_EQ(gcode_fixture::base64(png), text);
    EXPECT_NE(preview.find("thumbnails_size=" + std::to_string(png.size())), std::string::npos) << preview;

    // A line run through the channel's "run" waits until the host has run
    // it: after G28 the carriages are at their switches already.
    std::vector<std::string> answer = run("G1 X10 F3000");
    ASSERT_EQ(answer.size(), 2u) << ::testing::PrintToString(answer);
    EXPECT_EQ(answer[0].rfind("!! Must home axis first", 0), 0u) << answer[0];
    answer = run("SET_HEATER_TEMPERATURE HEATER=nozzle2 TARGET=1");
    ASSERT_EQ(answer.size(), 2u) << ::testing::PrintToString(answer);
    EXPECT_NE(answer[0].find("unknown HEATER value 'nozzle2'"), std::string::npos) << answer[0];
    EXPECT_EQ(answer[1], "error");
    EXPECT_EQ(run("G28"), std::vector<std::string>{"ok"});
    for (const char* axis : {"stepper_x", "stepper_y", "stepper_z"})
        EXPECT_NEAR(machine(axis).second, 0.0, 0.05) << axis;
    EXPECT_EQ(run("ECHO hello"), (std::vector<std::string>{"ECHO hello", "ok"}));

    // The print of the USB copy, watched by the status answer and by
    // `printer-operator watch`.
    std::vector<std::map<std::string, std::string>> seen;
    std::atomic<bool> watching{true};
    std::atomic<bool> layers_started{false};
    std::atomic<int> last_state{-1};
    struct Joined {
        std::atomic<bool>& flag;
        std::thread& thread;
        ~Joined()
        {
            flag = false;
            if (thread.joinable())
                thread.join();
        }
    };
    std::thread watcher;
    Joined joined{watching, watcher};
    watcher = std::thread([&] {
        while (watching.load()) {
            std::map<std::string, std::string> fields = print_fields(operator_request("status"));
            if (!fields.empty() && (seen.empty() || fields != seen.back())) {
                if (fields["state"] == "1" && fields["layer"].rfind("1/", 0) == 0)
                    layers_started = true;
                seen.push_back(fields);
                last_state = std::atoi(fields["state"].c_str());
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    EXPECT_EQ(operator_request("files print " + FILE_PRINT_USB_FILE), "ok");
    ProgramOutput watch(operator_command("watch"));

    // Once the layers run the file's temperatures were reached; a second
    // start is refused and the print goes on.
    ASSERT_TRUE(wait_until([&] { return layers_started.load(); }, 120.0, 20))
        << printer->output() << mcu->output() << root.read_file("/mnt/UDISK/log");
    EXPECT_GE(temperature("extruder"), 47.0);
    EXPECT_GE(temperature("heater_bed"), 32.0);
    std::vector<std::string> busy = run("SDCARD_PRINT_FILE FILENAME=" + FILE_PRINT_LOCAL_FILE);
    EXPECT_EQ(busy, (std::vector<std::string>{"!! SD busy", "error"}));

    ASSERT_TRUE(wait_until([&] { return last_state.load() == 3; }, 120.0, 50))
        << "state " << last_state.load() << mcu->output();
    ASSERT_TRUE(wait_until([&] { return watch.ended(); }, 20.0, 50)) << watch.text();
    watching = false;
    watcher.join();
    std::string status = operator_request("status");
    ASSERT_NE(status.find("shutdown=0"), std::string::npos) << status << mcu->output();

    // Printing with its layers counting up and its progress rising, never
    // restarted, then complete.
    std::vector<std::string> layers;
    int last_progress = -1;
    int progress_steps = 0;
    bool printing_seen = false;
    for (const auto& fields : seen) {
        if (fields.at("state") == "1")
            printing_seen = true;
        if (!printing_seen)
            continue;
        EXPECT_TRUE(fields.at("state") == "1" || fields.at("state") == "3") << fields.at("state");
        // The share of the file read, while printing; a finished print shows 0.
        if (fields.at("state") == "1") {
            int progress = std::stoi(fields.at("progress"));
            EXPECT_GE(progress, last_progress);
            if (progress > last_progress)
                ++progress_steps;
            last_progress = progress;
        }
        EXPECT_EQ(fields.at("file"), SIM_PRINT_FILE_NAME);
        // Before the first layer change the count is 0 (of 0 until the
        // file's start code has set the total).
        if (fields.at("layer").rfind("0/", 0) != 0 && (layers.empty() || layers.back() != fields.at("layer")))
            layers.push_back(fields.at("layer"));
    }
    expect_layers_counted_and_printed(layers, {"1/4"});
    EXPECT_GE(progress_steps, 8) << "progress did not rise";
    // What is left after the end code is the slicer's settings, comments only.
    EXPECT_GT(last_progress, 80);
    EXPECT_EQ(seen.back().at("state"), "3");
    EXPECT_EQ(watch.status(), 0) << watch.text();
    for (const char* line : {"printing layer 1/4", "printing layer 4/4", "complete layer 4/4"})
        EXPECT_NE(watch.text().find(line), std::string::npos) << line << " in\n" << watch.text();
    EXPECT_EQ(operator_request("files history"), FILE_PRINT_USB_FILE);

    // Where the file leaves the machine, worked out from the file through
    // the Cartesian kinematics and the step distances of the factory
    // configuration; the simulator's carriages started where its file says.
    EXPECT_EQ(run("M400"), std::vector<std::string>{"ok"});
    CommandedMotion motion;
    motion.run(file);
    EXPECT_NEAR(motion.position[0], 30.0, 1e-9);
    EXPECT_NEAR(motion.position[2], 5.8, 1e-9);
    expect_steppers_where_the_file_ends(motion, [](const std::string& stepper) { return machine(stepper); });
    EXPECT_GT(motion.position[3], 10.0) << "the file extrudes";
}

TEST_F(FilePrintProcessTest, PausedResumedAndCancelledThroughTheOperatorChannel)
{
    const std::string file = root.read_file(FILE_PRINT_LOCAL_FILE);
    StatusWatcher watcher;
    auto printing_layer = [&](const char* layer) {
        std::map<std::string, std::string> fields = watcher.latest();
        return fields["state"] == "1" && fields["layer"].rfind(layer, 0) == 0;
    };

    // Paused once the second layer is seen: the nozzle retracts and lifts
    // 10 mm, and the print waits. The pause lands after the moves already
    // queued, which on a loaded machine can reach a layer or two further,
    // but always before the file's end.
    ASSERT_EQ(operator_request("files print " + FILE_PRINT_USB_FILE), "ok");
    ASSERT_TRUE(wait_until([&] { return printing_layer("2/"); }, 120.0, 20)) << mcu->output();
    std::pair<std::string, int> answer = operator_gcode("PAUSE");
    expect_done(answer);
    std::map<std::string, std::string> paused = print_fields(operator_request("status"));
    ASSERT_EQ(paused["state"], "2") << operator_request("status");
    std::vector<std::pair<long long, double>> at_pause = machines();
    double layer_z = at_pause[2].second - 10.0;
    int layer = std::atoi(paused["layer"].c_str());
    EXPECT_NEAR(layer_z, 0.2 * layer, 0.01) << paused["layer"];
    EXPECT_GE(layer, 2) << paused["layer"];
    EXPECT_LT(std::atof(paused["progress"].c_str()), 100.0) << "paused before the file's end";

    // While paused no file line runs: nothing moves, the file is not read
    // further and the layer and the filament stay.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_EQ(machines(), at_pause);
    std::map<std::string, std::string> still = print_fields(operator_request("status"));
    for (const char* field : {"state", "progress", "layer", "filament_used", "file"})
        EXPECT_EQ(still[field], paused[field]) << field;

    // Resumed: the nozzle comes down where it went up and the print goes on
    // to its end.
    answer = operator_gcode("RESUME");
    expect_done(answer);
    ASSERT_TRUE(wait_until([&] { return watcher.latest()["state"] == "3"; }, 120.0, 50))
        << watcher.latest()["state"] << mcu->output();
    EXPECT_EQ(run("M400"), std::vector<std::string>{"ok"});

    std::vector<std::string> layers;
    std::vector<std::string> states;
    for (const auto& fields : watcher.seen()) {
        if (states.empty() || states.back() != fields.at("state"))
            states.push_back(fields.at("state"));
        if (fields.at("layer").rfind("0/", 0) != 0 && (layers.empty() || layers.back() != fields.at("layer")))
            layers.push_back(fields.at("layer"));
    }
    expect_layers_counted_and_printed(layers, {paused["layer"]});
    // Printing, (pausing,) paused, (resuming,) printing, complete; the
    // states in brackets may pass between two looks.
    // Before the print starts the status may still show the printer idle.
    std::vector<std::string> main_states;
    for (const std::string& state : states)
        if (state != "6" && state != "7" && (state != "0" || !main_states.empty()))
            main_states.push_back(state);
    EXPECT_EQ(main_states, (std::vector<std::string>{"1", "2", "1", "3"})) << ::testing::PrintToString(states);

    // The descent after the lift: straight down at the paused point, to the
    // layer's height.
    std::vector<SimPosition> samples = read_sim_positions(positions_path());
    size_t last_lifted = samples.size();
    for (size_t i = 0; i < samples.size(); ++i)
        if (samples[i].z > layer_z + 9.99)
            last_lifted = i;
    ASSERT_LT(last_lifted, samples.size()) << "no lift seen";
    size_t down = last_lifted + 1;
    for (; down < samples.size() && samples[down].z > layer_z + 0.001; ++down) {
        EXPECT_NEAR(samples[down].x, at_pause[0].second, 0.01) << samples[down].seconds;
        EXPECT_NEAR(samples[down].y, at_pause[1].second, 0.01) << samples[down].seconds;
    }
    ASSERT_LT(down, samples.size()) << "the nozzle never came down";
    EXPECT_NEAR(samples[down].z, layer_z, 0.01);

    // It ends where an unpaused print ends: the retraction is fed back, the
    // lift undone; and the filament counted is the file's own, without the
    // pause's retraction.
    expect_where_the_file_ends(file);
    CommandedMotion motion;
    motion.run(file);
    EXPECT_NEAR(std::atof(watcher.latest()["filament_used"].c_str()), motion.position[3], 0.011);

    // A second print, cancelled in the middle of its first layer.
    watcher.clear();
    ASSERT_EQ(operator_request("files print " + FILE_PRINT_LOCAL_FILE), "ok");
    ASSERT_TRUE(wait_until([&] { return printing_layer("1/"); }, 120.0, 20)) << mcu->output();
    answer = operator_gcode("CANCEL_PRINT");
    expect_done(answer);
    std::map<std::string, std::string> cancelled = print_fields(operator_request("status"));
    EXPECT_EQ(cancelled["state"], "4");
    EXPECT_TRUE(wait_until(heaters_off_at_mcu, 10.0, 50)) << operator_request("poke status");
    for (const char* stepper : FILE_PRINT_STEPPERS)
        EXPECT_TRUE(wait_until([stepper] { return operator_request(std::string("poke driver-enabled ") + stepper) == "0"; },
                               10.0, 50))
            << stepper;

    // No later line runs: nothing moves, the file is not read further.
    std::vector<std::pair<long long, double>> at_cancel = machines();
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_EQ(machines(), at_cancel);
    std::map<std::string, std::string> after = print_fields(operator_request("status"));
    for (const char* field : {"state", "progress", "layer", "filament_used", "file"})
        EXPECT_EQ(after[field], cancelled[field]) << field;
    EXPECT_EQ(after["file"], SIM_PRINT_FILE_NAME);
}

// The MCU's clock of the shared-memory link, and the simulator's seconds
// (its positions file) that count from its clock's tick 0.
constexpr double RING_CLOCK_HZ = 200e6;

// Cancelled while both heaters heat at full power (the nozzle on to 200 °C,
// the bed to 110 °C, about a minute from the room): CANCEL_PRINT goes to
// the host as the printing page's stop goes and ends the wait at once, the
// bed far from its target; it answers "ok" alone (the power-loss snapshot
// lines it sends are only logged). The heaters go off as the stop is taken:
// at the MCU before the clean-up's homing of X sets off, not once its
// retraction, lift and homing are done.
TEST_F(FilePrintProcessTest, ACancelDuringTheHeatingWaitEndsItAtOnceWithTheHeatersOff)
{
    // The nozzle warm enough for the cancel's retraction, X away from its switch.
    root.write_file("/mnt/UDISK/hot.gcode", "G28\nG1 X100 Y100 Z5 F6000\nM109 S45\nM104 S200\nM190 S110\nG1 X50\n");
    ASSERT_EQ(operator_request("files print /mnt/UDISK/hot.gcode"), "ok");
    ASSERT_TRUE(wait_until(
        [this] {
            return root.read_file("/mnt/UDISK/log").find("heater_bed wait_for_temperature target_temp 110") !=
                   std::string::npos;
        },
        120.0, 50))
        << operator_request("status");
    ASSERT_TRUE(wait_until(
        [] {
            std::map<std::string, double> duties = heater_duties();
            return duties["extruder"] > 0.5 && duties["heater_bed"] > 0.5;
        },
        30.0, 50))
        << operator_request("poke status");

    std::pair<std::string, int> answer = operator_gcode("CANCEL_PRINT");
    const double bed = temperature("heater_bed");
    expect_done(answer);
    EXPECT_LT(bed, 90.0) << "the cancel waited for the bed";
    std::map<std::string, std::string> fields = print_fields(operator_request("status"));
    EXPECT_EQ(fields["state"], "4");
    ASSERT_TRUE(wait_until(heaters_off_at_mcu, 30.0, 50)) << operator_request("poke status");
    // The snapshot lines were logged all the same.
    EXPECT_TRUE(wait_for_file_text(root, PRINTER_LOG, "unknown command: BREAK_SAVE_STATUS"));

    // When the clean-up's homing took X away from where the file left it.
    EXPECT_EQ(run("M400"), std::vector<std::string>{"ok"});
    std::vector<SimPosition> samples = read_sim_positions(positions_path());
    size_t at_100 = 0;
    while (at_100 < samples.size() && samples[at_100].x < 99.99)
        ++at_100;
    size_t homing = at_100;
    while (homing < samples.size() && samples[homing].x > 99.9)
        ++homing;
    ASSERT_LT(homing, samples.size()) << "X never left 100";
    const double homing_starts = samples[homing].seconds;
    // When each heater went off for good.
    for (const char* pin : {"PA1", "PC0"}) {
        std::vector<PinOutput> changes = read_pin_outputs(outputs_path(), pin);
        ASSERT_FALSE(changes.empty()) << pin;
        EXPECT_EQ(changes.back().value, 0.0) << pin;
        const double off = static_cast<double>(changes.back().clock) / RING_CLOCK_HZ;
        EXPECT_LT(off, homing_starts) << pin << " went off " << off - homing_starts << " s after the homing set off";
    }
}

// How often the text appears in the printer's log.
size_t log_count(const TempDeviceRoot& root, const std::string& text)
{
    const std::string log = root.read_file("/mnt/UDISK/log");
    size_t count = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size()))
        ++count;
    return count;
}

// Two prints that go as they should, the development machine's file (its
// slicer's settings at the end list the layer-change template) and a file
// of a slicer whose settings the printer does not read: the log carries no
// Error line, and says what was not read as information, with the text.
TEST_F(FilePrintProcessTest, NormalPrintsLogNoError)
{
    root.write_file("/mnt/UDISK/other_slicer.gcode",
                    ";FLAVOR:Marlin\n;Generated with Cura_SteamEngine 5.4.0\nG28\nG1 Z5 F600\nG1 X20 Y20 F3000\n");
    const std::string files[] = {FILE_PRINT_LOCAL_FILE, "/mnt/UDISK/other_slicer.gcode"};
    for (size_t i = 0; i < 2; ++i) {
        ASSERT_EQ(operator_request("files print " + files[i]), "ok");
        ASSERT_TRUE(wait_until([this, i] { return log_count(root, "Done printing file") == i + 1; }, 180.0, 50))
            << operator_request("status");
    }
    EXPECT_EQ(print_fields(operator_request("status"))["state"], "3");
    const std::string log = root.read_file("/mnt/UDISK/log");
    EXPECT_EQ(log_count(root, "[Error]"), 0u) << log;
    EXPECT_EQ(log_count(root, "Invalid argument: stoi: layer number \"[layer_num]\" not read"), 1u) << log;
    EXPECT_EQ(log_count(root, "not support slicer: /mnt/UDISK/other_slicer.gcode: no slicer name in its first 30 lines"),
              1u)
        << log;
}

// On a printer that has printed nothing since it started there is no print
// to pause or cancel: each is refused with its reason, nothing moves (no
// retraction of a cold nozzle, no lift of an unhomed axis, no homing) and
// the print statistics stay in standby, no cancelled print appearing.
TEST_F(FilePrintProcessTest, WithNoPrintSinceTheStartPauseAndCancelAreRefused)
{
    const std::vector<std::pair<long long, double>> at_start = machines();
    const struct {
        const char* command;
        const char* answer;
    } cases[] = {
        {"PAUSE", "!! No print is running: pause refused\nerror\n"},
        {"CANCEL_PRINT", "!! No print is running: cancel refused\nerror\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        std::pair<std::string, int> answer = operator_gcode(c.command);
        EXPECT_EQ(answer.first, c.answer);
        EXPECT_EQ(WEXITSTATUS(answer.second), 1);
        EXPECT_EQ(print_fields(operator_request("status"))["state"], "0");
    }
    EXPECT_EQ(run("M400"), std::vector<std::string>{"ok"});
    EXPECT_EQ(machines(), at_start);
}

} // namespace

namespace {

// The heaters' temperatures in the operator's status answer.
std::map<std::string, double> temperatures(const std::string& status)
{
    std::map<std::string, double> found;
    std::istringstream words(status);
    for (std::string word; words >> word;) {
        size_t at = word.find(".temperature=");
        if (at != std::string::npos)
            found[word.substr(0, at)] = std::atof(word.c_str() + at + 13);
    }
    return found;
}

// A slicer's PLA part (a 12 mm square of five layers, nozzle 210 °C, bed
// 60 °C, relative extrusion, the part fan from the second layer) printed on
// the machine ./run.sh sets up, whose nozzle and bed heat like a real
// machine's: the start code's M190 and M109 wait for the temperatures, the
// layers run at them, and the machine ends where the file leaves it. After
// the print PAUSE is refused and moves nothing, RESUME finds nothing to
// resume, and CANCEL_PRINT runs its clean-up but leaves the print complete.
TEST_F(FilePrintProcessTest, APlaPartAsASlicerWritesItPrintsAtItsTemperatures)
{
    std::ifstream in(std::string(SIM_RUN_FOLDER) + "/pla_square.gcode");
    std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_NE(file.find("M190 S60"), std::string::npos);
    ASSERT_NE(file.find("M109 S210"), std::string::npos);
    root.write_file("/mnt/UDISK/pla_square.gcode", file);

    // The hottest the nozzle and the bed were while the layers ran.
    std::atomic<bool> watching{true};
    std::mutex seen_mutex;
    double nozzle_in_layers = 1000.0, bed_in_layers = 1000.0;
    std::string last_state;
    std::thread watcher([&] {
        while (watching.load()) {
            std::string status = operator_request("status");
            std::map<std::string, std::string> fields = print_fields(status);
            std::map<std::string, double> heat = temperatures(status);
            {
                std::lock_guard<std::mutex> lock(seen_mutex);
                if (fields["state"] == "1" && fields["layer"].rfind("0/", 0) != 0 && heat.count("extruder") == 1 &&
                    heat.count("heater_bed") == 1) {
                    nozzle_in_layers = std::min(nozzle_in_layers, heat["extruder"]);
                    bed_in_layers = std::min(bed_in_layers, heat["heater_bed"]);
                }
                if (!fields.empty())
                    last_state = fields["state"];
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    struct Stop {
        std::atomic<bool>& flag;
        std::thread& thread;
        ~Stop()
        {
            flag = false;
            thread.join();
        }
    } stop{watching, watcher};

    auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(operator_request("files print /mnt/UDISK/pla_square.gcode"), "ok");
    // A heat-up from cold takes about a minute; a loaded machine may be slower.
    ASSERT_TRUE(wait_until(
        [&] {
            std::lock_guard<std::mutex> lock(seen_mutex);
            return last_state == "3" || last_state == "5";
        },
        400.0, 100))
        << operator_request("status") << "\n" << root.read_file("/mnt/UDISK/log");
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("the PLA part printed in %.0f s\n", seconds);
    ASSERT_EQ(print_fields(operator_request("status"))["state"], "3") << root.read_file("/mnt/UDISK/log");
    // The log writer writes its lines a moment after the state changed.
    EXPECT_TRUE(wait_until(
        [&] { return root.read_file("/mnt/UDISK/log").find("Done printing file") != std::string::npos; }, 30.0,
        50));
    {
        std::lock_guard<std::mutex> lock(seen_mutex);
        // The waits hold the layers back until the temperatures are within
        // a few degrees of the file's; the part fan, on from the second
        // layer, takes a few degrees off the nozzle until its heater catches up.
        EXPECT_GE(nozzle_in_layers, 200.0);
        EXPECT_LE(nozzle_in_layers, 215.0);
        EXPECT_GE(bed_in_layers, 56.0);
        EXPECT_LE(bed_in_layers, 64.0);
    }
    EXPECT_EQ(run("M400"), std::vector<std::string>{"ok"});
    expect_where_the_file_ends(file);
    std::string status = operator_request("status");
    EXPECT_NE(status.find("shutdown=0"), std::string::npos) << status;

    // After the print: PAUSE is refused and nothing moves; RESUME has
    // nothing to resume; the print stays complete with its filament count.
    std::map<std::string, std::string> complete = print_fields(status);
    std::vector<std::pair<long long, double>> at_end = machines();
    std::pair<std::string, int> paused = operator_gcode("PAUSE");
    EXPECT_EQ(WEXITSTATUS(paused.second), 1) << paused.first;
    EXPECT_NE(paused.first.find("!! No print is running: pause refused"), std::string::npos) << paused.first;
    std::pair<std::string, int> resumed = operator_gcode("RESUME");
    EXPECT_NE(resumed.first.find("Print is not paused, resume aborted"), std::string::npos) << resumed.first;
    EXPECT_EQ(run("M400"), std::vector<std::string>{"ok"});
    EXPECT_EQ(machines(), at_end) << "the filament and the carriages stay where the print left them";
    std::map<std::string, std::string> after = print_fields(operator_request("status"));
    for (const char* field : {"state", "layer", "filament_used", "file"})
        EXPECT_EQ(after[field], complete[field]) << field;

    // CANCEL_PRINT runs its clean-up (heaters, fan and motors off; the file's
    // end code switched the X and Y motors off, so its lift is refused as
    // any move of an axis no longer homed) and leaves the record of the
    // print as it ended.
    std::pair<std::string, int> cancelled = operator_gcode("CANCEL_PRINT");
    EXPECT_NE(cancelled.first.find("ok\n"), std::string::npos) << cancelled.first;
    after = print_fields(operator_request("status"));
    for (const char* field : {"state", "layer", "filament_used", "file"})
        EXPECT_EQ(after[field], complete[field]) << field;
}

} // namespace
