// The nozzle commands of a whole printer host against the firmware simulator,
// in one run of a fast nozzle: LOAD_FILAMENT refused by a cold nozzle ends
// with the heater off; LOAD_FILAMENT stopped from another thread during its
// first pass stops the extruder's stepping within one short pass; and all
// along the model-fan rule switches the part fan on and off as the nozzle
// crosses model_fan_temp, on the simulator's pin timeline.
#include "heaters/heater.h"
#include "host/gcode_dispatch.h"
#include "host/gcode_move.h"
#include "host/printer.h"
#include "motion/load_filament.h"
#include "motion/modules.h"
#include "motion/printer_extruder.h"
#include "motion/toolhead.h"
#include "platform/clock.h"
#include "sim/control_channel.h"
#include "tests/support/factory_config.h"
#include "tests/support/output_file.h"
#include "tests/support/simulated_printer.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr double STEPS_PER_MM = 200.0 * 16 / 32;
constexpr double MODEL_FAN_TEMP = 60.0;
constexpr double MIN_EXTRUDE_TEMP = 50.0;
const char* const FAN_PIN = "PC5";

// The factory machine on the simulator's serial port, with a part fan, a
// nozzle under the watermark law that may extrude from 50 degrees, and the
// model fan switching at 60.
std::string nozzle_printer_config()
{
    // The factory gains suit the real hotend, not this fast one.
    std::string config = factory_config_with(
        {{"control: pid\npid_Kp: 22.2\npid_Ki: 1.08\npid_Kd: 114\n",
          "control: watermark\nmax_delta: 2\nsmooth_time: 0.5\nmin_extrude_temp: 50\nmodel_fan_temp: 60\n"}});
    return config + "\n[fan]\npin: " + FAN_PIN + "\n";
}

// A nozzle that heats and cools in seconds; the part fan blows on it.
const char* const NOZZLE_MACHINE = R"([extruder]
max_rise: 200
time_constant: 4
dead_time: 0.3
fan_cooling: 0.5
)";

// What the screen would see, sampled from another thread: the nozzle's
// smoothed temperature (read under its lock) and the part fan's pin as the
// simulator last set it.
struct Sample {
    double time;
    double temperature;
    double fan;
};

class NozzleSimTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        extruder_load_listeners().clear();
        sim.root.write_file("/user/mcu_sim.cfg", NOZZLE_MACHINE);
        outputs = sim.root.host_path() + "/outputs.txt";
        sim.configure(nozzle_printer_config(), "", {"--outputs", outputs});
        sim.setup();
        extruder = find_extruder(*sim.printer);
        ASSERT_NE(extruder, nullptr);
        nozzle = extruder->get_heater();
        toolhead = find_toolhead(*sim.printer);
        ASSERT_NE(toolhead, nullptr);
        ASSERT_NE(sim.printer->gcode_move(), nullptr);
        extruder_register_load_listener([this](int step) {
            std::lock_guard<std::mutex> lock(mutex);
            steps.push_back(step);
        });
    }
    void TearDown() override
    {
        stop_watching();
        extruder_load_listeners().clear();
    }

    void run(const std::string& line) { sim.printer->gcode()->run_gcode_text(line); }
    bool serve_until(const std::function<bool()>& done, double seconds)
    {
        return wait_until(
            [&] {
                sim.printer->run_host_pass(monotonic_seconds());
                return done();
            },
            seconds);
    }

    // The fan pin's last level in the simulator's timeline, and all its
    // changes after the configuration set it to 0.
    std::vector<PinOutput> fan_changes()
    {
        std::vector<PinOutput> changes;
        for (const PinOutput& change : read_pin_outputs(outputs, FAN_PIN))
            if (!changes.empty() || change.value != 0.0)
                changes.push_back(change);
        return changes;
    }
    double fan_level()
    {
        std::vector<PinOutput> changes = fan_changes();
        return changes.empty() ? 0.0 : changes.back().value;
    }

    long long machine_steps()
    {
        const std::string text = sim_control_request("steps extruder");
        std::istringstream answer(text);
        long long count = 0;
        if (!(answer >> count))
            ADD_FAILURE() << "the simulator answered '" << text << "'";
        return std::llabs(count);
    }

    void start_watching()
    {
        watching = true;
        watcher = std::thread([this] {
            while (watching) {
                Sample sample{monotonic_seconds(), nozzle->get_status().temperature, fan_level()};
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    samples.push_back(sample);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
    }
    void stop_watching()
    {
        watching = false;
        if (watcher.joinable())
            watcher.join();
    }
    std::vector<int> heard()
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<int> copy = steps;
        steps.clear();
        return copy;
    }

    SimulatedPrinter sim;
    std::string outputs;
    PrinterExtruder* extruder = nullptr;
    Heater* nozzle = nullptr;
    ToolHead* toolhead = nullptr;
    std::mutex mutex;
    std::vector<int> steps;
    std::vector<Sample> samples;
    std::atomic<bool> watching{false};
    std::thread watcher;
};

}  // namespace

TEST_F(NozzleSimTest, LoadFilamentAndTheModelFanFollowTheNozzle)
{
    const std::vector<int> all_steps{0, 1, 2, 3, 4};
    const std::string refused =
        "Error:Extrude below minimum temp See the 'min_extrude_temp' config option for details\n";
    start_watching();

    // Too cold to extrude: the first pass is refused and the load ends at
    // once, heater off, no step made. The nozzle asked for less than the
    // room's temperature never heats: a nozzle this fast, heated at all,
    // would run on past its target for as long as the host takes to see it
    // there, and a busy host could let it run past model_fan_temp.
    run("LOAD_FILAMENT TEMPERATURE=20");
    EXPECT_EQ(heard(), all_steps);
    std::vector<std::string> logged = sim.log.messages("extruder");
    EXPECT_EQ(std::count(logged.begin(), logged.end(), refused), 1) << ::testing::PrintToString(logged);
    EXPECT_EQ(machine_steps(), 0);
    EXPECT_EQ(nozzle->target(), 0.0);
    EXPECT_TRUE(sim.printer->gcode_move()->get_status().absolute_extrude);
    EXPECT_EQ(fan_changes().size(), 0u) << "below model_fan_temp the part fan stays off";

    // Hot: the user stops during the first pass, from the screen's thread.
    // The part fan cools this nozzle by tens of degrees in the second or so
    // the host takes to switch its heater on again: held at 80 it dipped
    // under model_fan_temp whenever the host was slow, and the fan went off
    // and on again. Held at 120 it stays above it, however busy the host,
    // short of a two-and-a-half-second lag.
    const long long pass_steps = std::llround(300 / 60.0 * LOAD_PASS_SECONDS * STEPS_PER_MM);
    std::atomic<long long> steps_at_stop{-1};
    std::thread screen([&] {
        bool extruding = wait_until(
            [&] {
                std::lock_guard<std::mutex> lock(mutex);
                return !steps.empty() && steps.back() == LOAD_EXTRUDING;
            },
            60.0);
        if (extruding)
            wait_until([&] { return machine_steps() > 50; }, 30.0, 20);
        steps_at_stop = machine_steps();
        extruder->load_stop_requested.store(true);
        toolhead->request_stop();
    });
    run("LOAD_FILAMENT TEMPERATURE=120");
    screen.join();
    ASSERT_FALSE(sim.printer->is_shutdown()) << sim.printer->shutdown_reason() << sim.mcu->output();
    EXPECT_EQ(heard(), all_steps);
    ASSERT_GT(steps_at_stop.load(), 0) << "no extrusion seen before the stop";
    EXPECT_LT(steps_at_stop.load(), pass_steps) << "stopped during the first pass";
    // Whatever was already at the MCU finishes; nothing after it.
    long long last = -1;
    ASSERT_TRUE(serve_until(
        [&] {
            long long now = machine_steps();
            bool settled = now == last;
            last = now;
            return settled;
        },
        10.0));
    const long long after_stop = last - steps_at_stop.load();
    EXPECT_GE(after_stop, 0);
    EXPECT_LE(after_stop, pass_steps) << "stepping ends within one short pass of the stop";
    EXPECT_EQ(nozzle->target(), 0.0);
    EXPECT_TRUE(sim.printer->gcode_move()->get_status().absolute_extrude);

    // The nozzle cools: the model-fan rule switches the fan off again.
    ASSERT_TRUE(serve_until([&] { return nozzle->get_status().temperature < MODEL_FAN_TEMP - 5.0; }, 30.0));
    ASSERT_TRUE(serve_until(
        [&] {
            std::lock_guard<std::mutex> lock(mutex);
            return !samples.empty() && samples.back().fan == 0.0;
        },
        5.0));
    stop_watching();
    EXPECT_FALSE(sim.printer->is_shutdown()) << sim.printer->shutdown_reason();

    // On the pin: on once, off once. (The rule writes only 0.1 s ahead; on a
    // heavily loaded machine a write may reach the simulator after its time,
    // which it then applies at once: lateness is not judged here.)
    std::vector<PinOutput> changes = fan_changes();
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0].value, 1.0);
    EXPECT_EQ(changes[1].value, 0.0);

    // Against the nozzle: the fan came on only after the nozzle got hotter
    // than model_fan_temp, and went off only once it no longer was, each
    // within the rule's second (with slack for a slow machine).
    const double slack = 3.0;
    double crossed_up = -1, fan_on = -1, crossed_down = -1, fan_off = -1;
    for (const Sample& sample : samples) {
        if (crossed_up < 0 && sample.temperature > MODEL_FAN_TEMP)
            crossed_up = sample.time;
        if (fan_on < 0 && sample.fan == 1.0)
            fan_on = sample.time;
        if (fan_on >= 0 && crossed_down < 0 && sample.temperature <= MODEL_FAN_TEMP)
            crossed_down = sample.time;
        if (fan_on >= 0 && fan_off < 0 && sample.fan == 0.0)
            fan_off = sample.time;
    }
    ASSERT_GE(crossed_up, 0.0);
    ASSERT_GE(fan_on, 0.0);
    ASSERT_GE(crossed_down, 0.0);
    ASSERT_GE(fan_off, 0.0);
    EXPECT_GE(fan_on, crossed_up);
    EXPECT_LE(fan_on - crossed_up, 1.0 + slack);
    EXPECT_GE(fan_off, crossed_down);
    EXPECT_LE(fan_off - crossed_down, 1.0 + slack);
}
