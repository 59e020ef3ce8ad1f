/*
 * Measures how the printer vibrates and fits input shapers to the result. On connect the
 * configured chip names are resolved to accelerometers; a test then visits the probe points,
 * records with the chips that cover the axis while the sweep runs, and merges the spectra by axis
 * name. Calibration fits a shaper to each merged spectrum and saves it, and the scripts wrap
 * homing and one calibration per axis in progress codes for listeners. The listener table is
 * shared by the whole process, while the calibrated flag is a member lent to the screen interface
 * for the tester's lifetime.
 */
#include "resonance/resonance_tester.h"

#include "host/config_file.h"
#include "host/gcode_command.h"
#include "host/gcode_dispatch.h"
#include "host/gcode_io.h"
#include "host/module_numbers.h"
#include "host/printer.h"
#include "host/toolhead_interface.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/string_helpers.h"
#include "resonance/accel_store.h"
#include "resonance/adxl345.h"
#include "resonance/modules.h"
#include "resonance/shaper_calibrate.h"
#include "ui/ui_printer_api.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <iostream>

namespace {

const char* const TESTER_BLANKS = " \t\r\n";
// Recorded beyond the sweep's planned length: the start of the moves lags
// the start of the recording.
constexpr int RECORDING_MARGIN = 20;

// A function-local static: the table exists from its first use, even before a tester is built, and
// its listeners stay registered when a tester is destroyed.
std::array<std::atomic<ResonanceListener>, ResonanceTester::LISTENER_SLOTS>& listener_table()
{
    static std::array<std::atomic<ResonanceListener>, ResonanceTester::LISTENER_SLOTS> table{};
    return table;
}

// The label holds the directions a chip measures, and one shared nonzero component is enough. A
// chip labelled "xy" serves both axes, and with separate chips the diagonal (0.7, 0.7) is served
// by "x" and by "y", giving two recordings.
bool serves(const std::string& label, const ResonanceAxis& axis)
{
    return (axis.dir_x != 0.0 && label.find('x') != std::string::npos) ||
           (axis.dir_y != 0.0 && label.find('y') != std::string::npos);
}

void respond(GCodeCommand& command, const std::string& text)
{
    if (command.respond_info)
        command.respond_info(text, true);
}

// A missing status entry counts as nothing homed, and "xy" is not enough: all three letters must
// be there.
bool all_homed(ToolHeadInterface* toolhead)
{
    if (toolhead == nullptr)
        return false;
    const std::map<std::string, std::string> status = toolhead->get_status(monotonic_seconds());
    auto found = status.find("homed_axes");
    const std::string homed = found != status.end() ? found->second : "";
    return homed.find('x') != std::string::npos && homed.find('y') != std::string::npos &&
           homed.find('z') != std::string::npos;
}

} // namespace

ResonanceTester::ResonanceTester(Printer& printer, const std::string& section)
    : printer_(printer), sweep_(printer, section)
{
    const ConfigFile* config = printer.configfile();
    if (config != nullptr) {
        move_speed_ = config->read_float(section, "move_speed", 50.0, DBL_MIN, DBL_MAX, 0.0);
        const std::string chip_x = string_strip(config->read_string(section, "accel_chip_x", ""), TESTER_BLANKS);
        // A non-empty accel_chip_x decides the layout, and accel_chip is then not read. The same
        // name for both axes becomes a single "xy" entry; two entries would start the same chip
        // twice in a diagonal test.
        if (!chip_x.empty()) {
            const std::string chip_y = string_strip(config->read_string(section, "accel_chip_y", ""), TESTER_BLANKS);
            if (chip_x == chip_y)
                accel_chip_names_ = {{"xy", chip_x}};
            else
                accel_chip_names_ = {{"x", chip_x}, {"y", chip_y}};
        } else {
            accel_chip_names_ = {{"xy", string_strip(config->read_string(section, "accel_chip", ""), TESTER_BLANKS)}};
        }
        max_smoothing_ = config->read_float(section, "max_smoothing", 0.0, 0.0);
    }
    if (GCodeDispatch* gcode = printer.gcode()) {
        const std::pair<const char*, void (ResonanceTester::*)(GCodeCommand&)> commands[] = {
            {"MEASURE_AXES_NOISE", &ResonanceTester::cmd_MEASURE_AXES_NOISE},
            {"TEST_RESONANCES", &ResonanceTester::cmd_TEST_RESONANCES},
            {"SHAPER_CALIBRATE", &ResonanceTester::cmd_SHAPER_CALIBRATE},
            {"SHAPER_CALIBRATE_ENGINEERING", &ResonanceTester::cmd_SHAPER_CALIBRATE_ENGINEERING},
            {"SHAPER_CALIBRATE_SCRIPT", &ResonanceTester::cmd_SHAPER_CALIBRATE_SCRIPT},
            {"SHAPER_CALIBRATE_SCRIPT_ENGINEERING", &ResonanceTester::cmd_SHAPER_CALIBRATE_SCRIPT_ENGINEERING},
        };
        // The handlers capture this, so the tester must outlive every dispatch of these commands.
        for (const auto& entry : commands) {
            auto method = entry.second;
            gcode->register_command(entry.first, [this, method](GCodeCommand& c) { (this->*method)(c); }, false, "");
        }
    }
    // The accelerometers are looked up at this event, so their sections need not exist yet when
    // the tester is built.
    printer.on_event(event_key("open", MODULE_RESONANCE_TESTER), [this] { handle_connect(); });
    ui_api_set_shaper_calibrated_flag(&calibrated_);
}

ResonanceTester::~ResonanceTester()
{
    // The interface must not read a flag that is gone (a host built again).
    ui_api_release_shaper_calibrated_flag(&calibrated_);
}

void ResonanceTester::handle_connect()
{
    // Emptied first so that a second connect does not append duplicates. A chip that is not found
    // keeps its place as null: run_test() uses the same index into accel_chip_names_ to name it in
    // its error, so the two lists must stay parallel.
    accelerometers_.clear();
    for (const auto& entry : accel_chip_names_) {
        ADXL345* chip = find_accelerometer(printer_, entry.second);
        if (chip == nullptr) {
            std::printf("----------------------------chip[1] = %s\n", entry.second.c_str());
            std::fflush(stdout);
        }
        accelerometers_.emplace_back(entry.first, chip);
    }
}

int ResonanceTester::register_callback(ResonanceListener listener)
{
    // The exchange claims an empty slot in one step, so two threads registering at once cannot
    // take the same one. A failed exchange writes the slot's listener into `empty`, which is why
    // each slot gets a fresh null. 0 means registered, -1 that the slots are full.
    for (std::atomic<ResonanceListener>& slot : listener_table()) {
        ResonanceListener empty = nullptr;
        if (slot.compare_exchange_strong(empty, listener))
            return 0;
    }
    return -1;
}

void ResonanceTester::notify(int code)
{
    for (std::atomic<ResonanceListener>& slot : listener_table()) {
        // Loaded once into a local, so a clear_callbacks() between the test and the call cannot
        // turn it into a call through null.
        ResonanceListener listener = slot.load();
        if (listener != nullptr)
            listener(code);
    }
}

void ResonanceTester::clear_callbacks()
{
    for (std::atomic<ResonanceListener>& slot : listener_table())
        slot.store(nullptr);
}

ResonanceTester::Spectra ResonanceTester::run_test(GCodeCommand& command, const std::vector<ResonanceAxis>& axes,
                                                   bool spectra, std::map<std::string, std::string>* losses)
{
    Spectra results;
    ToolHeadInterface* toolhead = printer_.toolhead();
    if (toolhead == nullptr)
        throw ResonanceTesterError("resonance_tester error: no tool head");
    // Comes before the first move, so a rejected range or rate throws with the tool head still in
    // place.
    sweep_.prepare(command);
    for (const std::vector<double>& point : sweep_.probe_points()) {
        // A point of fewer than three numbers keeps the missing coordinates.
        std::vector<double> target = toolhead->get_position();
        for (size_t i = 0; i < 3 && i < point.size(); ++i)
            target[i] = point[i];
        toolhead->move(target, move_speed_);
        for (const ResonanceAxis& axis : axes) {
            // The travel to the point, or the sweep of the previous axis, has to finish before the
            // chips start; the dwell puts half a second between it and the first swing.
            toolhead->wait_until_idle();
            toolhead->dwell(0.5);
            if (axes.size() > 1)
                respond(command, "Testing axis ");
            std::vector<std::pair<std::string, ADXL345*>> serving;
            for (size_t i = 0; i < accelerometers_.size(); ++i) {
                const auto& entry = accelerometers_[i];
                if (!serves(entry.first, axis))
                    continue;
                // A chip the configuration names but does not have measures nothing.
                if (entry.second == nullptr)
                    throw ResonanceTesterError("resonance_tester error: no accelerometer section \"" +
                                               accel_chip_names_[i].second + "\"");
                serving.push_back(entry);
            }
            // The recording holds the whole sweep as the tool head runs it,
            // within what the accelerometer records at most: the default
            // sweep (some 181 s) fits with 19 s to spare.
            const double seconds =
                std::min(std::floor(sweep_.planned_duration()) + RECORDING_MARGIN, ADXL345::MAX_SECONDS);
            for (size_t i = 0; i < serving.size(); ++i) {
                if (serving[i].second->start_measurements(-1, seconds) == 0)
                    continue;
                // Those started for this axis stop: a chip left measuring
                // would refuse every later test.
                for (size_t j = 0; j < i; ++j)
                    serving[j].second->stop_measurements()->free();
                // A direction given as two numbers is named "axis=..." and has no code of its own,
                // so only the exception reports its failure.
                if (axis.name == "x")
                    notify(RESONANCE_X_ACCEL_FAILED);
                else if (axis.name == "y")
                    notify(RESONANCE_Y_ACCEL_FAILED);
                throw ResonanceTesterError("resonance_tester error");
            }
            std::vector<std::pair<std::string, std::unique_ptr<AccelSamples>>> recordings;
            try {
                sweep_.run(axis, command);
                // The moves were only queued: the recording ends with the last of them.
                toolhead->wait_until_idle();
                // A shutdown ends the moves early: the recording holds only
                // part of the sweep, which must not pass for all of it.
                if (printer_.is_shutdown() || printer_.shutdown_requested())
                    throw ResonanceTesterError("resonance_tester error: the printer shut down during the sweep of "
                                               "axis " + axis.name + ": nothing fitted or saved");
                // All serving chips are stopped before a spectrum is computed, so the analysis of
                // one does not lengthen the recording of another.
                for (const auto& entry : serving) {
                    recordings.emplace_back(entry.first, entry.second->stop_measurements());
                    respond(command, axis.name + "-axis accelerometer stats: " + recordings.back().second->summary());
                }
            } catch (...) {
                // No chip is left measuring after a failed test.
                for (const auto& entry : serving)
                    if (entry.second->is_measuring())
                        entry.second->stop_measurements()->free();
                // A failure partway through the stop loop leaves some chips already stopped, hence
                // the is_measuring() test above. The rethrow lets the command fail instead of
                // going on to the spectra.
                throw;
            }
            for (auto& recording : recordings) {
                if (!spectra) {
                    recording.second->free();
                    continue;
                }
                // Holes or a wrong rate would move every resonance found in it.
                const std::string loss = recording.second->loss();
                if (!loss.empty()) {
                    std::printf("axis %s: the recording of accelerometer %s is not whole: %s\n", axis.name.c_str(),
                                recording.first.c_str(), loss.c_str());
                    std::fflush(stdout);
                    // emplace keeps the first loss of an axis, so a later one does not replace its
                    // text. The axis stays marked even when its other recordings were whole.
                    if (losses != nullptr)
                        losses->emplace(axis.name, loss);
                    recording.second->free();
                    continue;
                }
                std::unique_ptr<SpectrumData> spectrum = shaper_calibrate_freq_response(*recording.second);
                recording.second->free();
                recording.second.reset();
                std::printf("axis :%s%s\n", recording.first.c_str(), axis.name.c_str());
                std::fflush(stdout);
                // Too short for one window: nothing to merge.
                if (spectrum == nullptr)
                    continue;
                // The key is the axis name alone, so the recordings of all probe points and chips
                // end up in one spectrum: two points with one chip give one stored spectrum and
                // one add().
                auto found = results.find(axis.name);
                if (found == results.end())
                    results.emplace(axis.name, std::move(spectrum));
                else
                    found->second->add(*spectrum);
            }
        }
    }
    return results;
}

void ResonanceTester::cmd_MEASURE_AXES_NOISE(GCodeCommand& command)
{
    const double seconds = command.get_float("MEAS_TIME", 3.0);
    // All chips start before the common dwell and stop before any analysis, so that they record
    // the same stretch of time.
    for (const auto& entry : accelerometers_)
        if (entry.second != nullptr)
            entry.second->start_measurements(-1, static_cast<int>(seconds));
    if (ToolHeadInterface* toolhead = printer_.toolhead()) {
        toolhead->dwell(seconds);
        // The dwell only moves the print time on; the noise is what the
        // chips record while it passes.
        toolhead->wait_until_idle();
    }
    std::vector<std::unique_ptr<AccelSamples>> recordings;
    for (const auto& entry : accelerometers_)
        if (entry.second != nullptr)
            recordings.push_back(entry.second->stop_measurements());
    for (std::unique_ptr<AccelSamples>& recording : recordings) {
        std::unique_ptr<SpectrumData> spectrum = shaper_calibrate_freq_response(*recording);
        recording->free();
    }
}

void ResonanceTester::cmd_TEST_RESONANCES(GCodeCommand& command)
{
    std::unique_ptr<ResonanceAxis> axis = parse_axis(command.get("AXIS", ""));
    if (axis == nullptr)
        throw ResonanceTesterError("TEST_RESONANCES needs AXIS: x, y or a direction x,y");
    const std::vector<std::string> outputs = string_split(command.get("OUTPUT", "resonances"), ",");
    // The last entry alone decides: "raw_data,resonances" computes spectra, while
    // "resonances,raw_data" frees the recordings without analysing them.
    const bool spectra = !outputs.empty() && string_strip(outputs.back(), TESTER_BLANKS) == "resonances";
    run_test(command, {*axis}, spectra);
}

// An empty AXIS means both axes, X first. The match is exact, so "X" or a direction such as "1,1"
// gives an empty list.
std::vector<ResonanceAxis> ResonanceTester::calibration_axes(GCodeCommand& command)
{
    const std::string axis = command.get("AXIS", "");
    if (axis.empty())
        return {ResonanceAxis("x", 1.0, 0.0), ResonanceAxis("y", 0.0, 1.0)};
    if (axis == "x")
        return {ResonanceAxis("x", 1.0, 0.0)};
    if (axis == "y")
        return {ResonanceAxis("y", 0.0, 1.0)};
    return {};
}

void ResonanceTester::calibrate(GCodeCommand& command, bool fit)
{
    const std::vector<ResonanceAxis> axes = calibration_axes(command);
    const double smoothing = command.get_float("MAX_SMOOTHING", max_smoothing_, 0.05);
    std::map<std::string, std::string> losses;
    Spectra spectra = run_test(command, axes, true, &losses);
    if (fit) {
        // Failures are collected instead of thrown at once, so trouble on x does not keep y from
        // being fitted: if x lost samples and y is good, the shaper of y is already saved when the
        // error about x is raised.
        std::vector<std::string> failures;
        std::string unfitted;
        for (const ResonanceAxis& axis : axes) {
            // A shaper fitted to a recording with holes would be saved as
            // right and be wrong: nothing is saved for the axis, and the
            // user is told to calibrate it again.
            auto lost = losses.find(axis.name);
            // Looked at before the spectra, because with several probe points an axis may have a
            // spectrum from its whole recordings and must still be refused.
            if (lost != losses.end()) {
                failures.push_back("the recording of axis " + axis.name + " lost samples (" + lost->second +
                                   "): nothing fitted or saved for it; calibrate it again with the printer idle");
                continue;
            }
            auto found = spectra.find(axis.name);
            CalibrationResult best;
            if (found != spectra.end()) {
                found->second->normalize();
                best = shaper_calibrate_find_best(*found->second, smoothing);
            }
            // No spectrum, or one without vibration (a dead or stuck
            // sensor): nothing to fit, and nothing is saved for the axis.
            if (best.name.empty()) {
                unfitted += (unfitted.empty() ? "" : ", ") + axis.name;
                continue;
            }
            std::printf("axis %s: shaper %s at %.1f Hz, vibrations %.1f%%, smoothing %.3f, max_accel %.0f\n",
                        axis.name.c_str(), best.name.c_str(), best.freq, best.vibrs * 100.0, best.smoothing,
                        best.max_accel);
            std::fflush(stdout);
            // Unlike the failures gathered above, a failed write ends the loop at once: the axes
            // after it are not fitted, while those before it stay saved.
            if (!shaper_calibrate_save(printer_, axis.name, best.name, best.freq))
                throw ResonanceTesterError("resonance_tester error: the shaper of axis " + axis.name +
                                           " could not be written to " + ConfigFile::USER_CONFIG);
        }
        if (!unfitted.empty())
            failures.push_back("no vibration measured on axis " + unfitted +
                               ": nothing fitted or saved for it (does the accelerometer measure?)");
        if (!failures.empty()) {
            std::string text = "resonance_tester error: ";
            for (size_t i = 0; i < failures.size(); ++i)
                text += (i == 0 ? "" : "; ") + failures[i];
            throw ResonanceTesterError(text);
        }
    }
    // Reached only when nothing above threw, so in a fitting run one failed axis is enough to keep
    // this run from setting the flag. Without fitting, a completed test is enough.
    calibrated_.store(true);
}

void ResonanceTester::cmd_SHAPER_CALIBRATE(GCodeCommand& command)
{
    calibrate(command, true);
}

void ResonanceTester::cmd_SHAPER_CALIBRATE_ENGINEERING(GCodeCommand& command)
{
    calibrate(command, false);
}

bool ResonanceTester::home(bool always)
{
    ToolHeadInterface* toolhead = printer_.toolhead();
    // With `always` set, a homed printer homes again; otherwise G28 runs only when an axis is not
    // homed. Success is read back from the tool head's status, not from G28, so without a G-code
    // channel the present state decides.
    if (always || !all_homed(toolhead)) {
        if (GCodeIO* io = printer_.gcode_io())
            io->run_gcode_fmt("G28");
    }
    if (all_homed(toolhead))
        return true;
    LOG_ERROR("resonance_tester", "G28 failed\n");
    return false;
}

void ResonanceTester::cmd_SHAPER_CALIBRATE_SCRIPT(GCodeCommand& /*command*/)
{
    // Listeners get the script's start, then start and done for X, the same for Y, and the
    // script's end. An early return leaves out the codes that remain, so failed homing or a
    // shutdown is followed by no done code.
    notify(RESONANCE_SCRIPT_STARTED);
    if (!home(true))
        return;
    GCodeIO* io = printer_.gcode_io();
    // The dispatcher takes a calibration's error and the script goes on,
    // but not past a shutdown: an axis cut short is not done, and the
    // screen must not say it is.
    notify(RESONANCE_X_STARTED);
    if (io != nullptr)
        io->run_gcode_fmt("SHAPER_CALIBRATE AXIS=x");
    if (printer_.shutdown_pending_or_entered())
        return;
    notify(RESONANCE_X_DONE);
    notify(RESONANCE_Y_STARTED);
    if (io != nullptr)
        io->run_gcode_fmt("SHAPER_CALIBRATE AXIS=y");
    if (printer_.shutdown_pending_or_entered())
        return;
    notify(RESONANCE_Y_DONE);
    notify(RESONANCE_SCRIPT_DONE);
}

void ResonanceTester::cmd_SHAPER_CALIBRATE_SCRIPT_ENGINEERING(GCodeCommand& /*command*/)
{
    notify(RESONANCE_SCRIPT_STARTED);
    if (!home(false))
        return;
    // Set before the calibrations, because prepare() takes these members as the defaults for
    // FREQ_START and FREQ_END. At 1 Hz/s, 1 to 20 Hz is nominally 19 s and about 26.9 s as planned
    // for the tool head, so 26 + 20 = 46 s are recorded unless the accelerometer's maximum is
    // lower.
    sweep_.set_min_freq(1.0);
    sweep_.set_max_freq(20.0);
    GCodeDispatch* dispatch = printer_.gcode();
    if (dispatch == nullptr)
        return;
    GCodeCommand x = dispatch->make_command("SHAPER_CALIBRATE_ENGINEERING", "SHAPER_CALIBRATE_ENGINEERING AXIS=x",
                                            {{"AXIS", "x"}});
    notify(RESONANCE_X_STARTED);
    // A direct call that does not pass through the dispatcher: an exception from x leaves this
    // method, so y is not started and no further code is sent.
    cmd_SHAPER_CALIBRATE(x);
    notify(RESONANCE_X_DONE);
    GCodeCommand y = dispatch->make_command("SHAPER_CALIBRATE_ENGINEERING", "SHAPER_CALIBRATE_ENGINEERING AXIS=y",
                                            {{"AXIS", "y"}});
    notify(RESONANCE_Y_STARTED);
    cmd_SHAPER_CALIBRATE(y);
    notify(RESONANCE_Y_DONE);
    notify(RESONANCE_SCRIPT_DONE);
}
