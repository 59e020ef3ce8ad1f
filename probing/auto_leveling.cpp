/*
 * Levels the bed as a sequence of states driven by events: heat the nozzle, wipe it while it
 * cools, calibrate the probe, measure the mesh, then return to IDLE; a failure or timeout goes
 * through ERROR, which switches things off and also ends in IDLE. G29 merely posts the start
 * event, and auto_leveling_run_step advances the machine from the printer's pass. State handlers
 * issue G-code, and the homing and probe listeners turn result codes into events that move the
 * sequence on. Machine, states and instance pointer are shared by the whole process, while the
 * state names are published through atomics for other threads.
 */
#include "probing/auto_leveling.h"

#include "host/config_file.h"
#include "host/gcode_dispatch.h"
#include "host/gcode_io.h"
#include "host/homing_listeners.h"
#include "host/printer.h"
#include "platform/log.h"
#include "platform/utils_ehsm.h"
#include "probing/leveling_machine.h"
#include "probing/printer_leveling_machine.h"
#include "probing/probe_listeners.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// The values index STATE_NAMES, HANDLERS and states alike, so a new state needs its place in both
// tables, in the same order.
enum StateIndex { IDLE, RUN_HEAT, RUN_CLEAN, PROBE_CALIBRA, BED_MESH, ERROR, STATE_COUNT };

// The names are part of the screen's interface ("PROBE_CALIBRA" is spelled so).
const char* const STATE_NAMES[STATE_COUNT] = {"IDLE", "RUN_HEAT", "RUN_CLEAN", "PROBE_CALIBRA", "BED_MESH", "ERROR"};

constexpr uint32_t EVENT_QUEUE_SIZE = 16;
// A hot nozzle is within this of the target.
constexpr double HOT_MARGIN = 0.5;
// Above this the nozzle is warm enough for the part fan to matter.
constexpr double FAN_ON_TEMPERATURE = 50.0;

// One machine for the process.
utils_ehsm_t sequence;
// The machine and publish_names refer to these by pointer, so they have to stay in place as long
// as the machine exists.
utils_ehsm_state_t states[STATE_COUNT];
bool machine_created = false;
// State handlers are plain functions without an object and reach the settings through this
// pointer; the latest constructed AutoLeveling holds it.
AutoLeveling* instance = nullptr;
// The screen reads these on its own thread; they point to the static names.
std::atomic<const char*> current_name{nullptr};
std::atomic<const char*> previous_name{nullptr};

// The two stores are separate, so a reader may briefly see a new current name beside the old
// previous one and must not treat them as a pair.
void publish_names()
{
    current_name.store(sequence.current_state != nullptr ? sequence.current_state->name : nullptr);
    previous_name.store(sequence.previous_state != nullptr ? sequence.previous_state->name : nullptr);
}

bool is_user_event(const utils_ehsm_event_t* event)
{
    return event->id >= UTILS_EHSM_EVENT_USER;
}

// Handled events return 0; a user event a state does not handle goes to the
// root, which drops it.
int unhandled(const utils_ehsm_event_t* event)
{
    return is_user_event(event) ? 1 : 0;
}

int handle_idle(utils_ehsm_t* /*ehsm*/, utils_ehsm_event_t* event)
{
    AutoLeveling& self = *instance;
    // START is handled in this state alone; a G29 delivered during a run is unhandled there and
    // dropped, so it cannot restart the sequence.
    if (event->id != AUTO_LEVEL_EVENT_START)
        return unhandled(event);
    self.run("M211 S0");
    // Ends up in cmd_G29_1, which zeroes the Z endstop position and the probe offsets and removes
    // the mesh, so the run does not measure through old corrections. The end of BED_MESH and ERROR
    // both undo this with G29.1 P1.
    self.run("G29.1 P0");
    self.go_to(RUN_HEAT);
    return 0;
}

int handle_run_heat(utils_ehsm_t* /*ehsm*/, utils_ehsm_event_t* event)
{
    AutoLeveling& self = *instance;
    switch (event->id) {
    case UTILS_EHSM_EVENT_INIT:
        self.heated_posted = false;
        self.run("M190 S%.2f", self.bed_mesh_temp);
        // M104 sets the target without waiting, which is why the idle branch below polls the
        // temperature.
        self.run("M104 S%.2f", self.extruder_temp);
        // Started after the commands, so time spent inside them does not count. It is not
        // restarted when the nozzle is hot: one limit covers both heating and the homing that
        // follows.
        self.start_waiting();
        return 0;
    case UTILS_EHSM_EVENT_IDLE: {
        if (self.waited_too_long(self.heated_posted ? "the Z axis to be homed" : "the nozzle to heat")) {
            // The spot may already have been moved to the endstop corner. If it was not, this
            // writes the configured values again, which changes nothing.
            self.restore_safe_z_home_spot();
            self.go_to(ERROR);
            return 0;
        }
        const double temperature = self.machine().nozzle_temperature();
        // With a target of 210 the nozzle counts as hot from 209.5, so a reading that settles just
        // below the target does not stall the run.
        if (temperature >= self.extruder_temp - HOT_MARGIN) {
            // Once per stay: the homing it starts answers with a listener code
            // that some kinematics never send.
            if (!self.heated_posted) {
                self.heated_posted = true;
                self.post(AUTO_LEVEL_EVENT_HEATED);
            }
        } else if (temperature >= FAN_ON_TEMPERATURE && self.machine().part_fan_speed() < 0.1) {
            // The fan reading in the condition keeps the command from being repeated on each idle
            // step once the fan turns.
            self.run("M106 S255");
        }
        return 0;
    }
    case AUTO_LEVEL_EVENT_HEATED:
        // Must come before G28, whose Z homing uses this spot. It stays changed until the homing
        // result, a failure or the timeout restores it.
        self.set_home_spot_to_endstop_corner();
        self.run("G28 X Y Z");
        return 0;
    case AUTO_LEVEL_EVENT_Z_HOMED:
        self.restore_safe_z_home_spot();
        self.run("M106 S255");
        // The speeds were multiplied by 60 when read, so they already are the per-minute values
        // that F takes: 30 becomes F1800.
        self.run("G0 X%.2f Y%.2f Z%.2f F%.2f", self.extrude_x, self.extrude_y, self.extrude_z, self.move_speed);
        self.go_to(RUN_CLEAN);
        return 0;
    case AUTO_LEVEL_EVENT_FAILED:
        self.restore_safe_z_home_spot();
        self.go_to(ERROR);
        return 0;
    default:
        return unhandled(event);
    }
}

int handle_run_clean(utils_ehsm_t* /*ehsm*/, utils_ehsm_event_t* event)
{
    AutoLeveling& self = *instance;
    switch (event->id) {
    case UTILS_EHSM_EVENT_INIT:
        // A wipe of an earlier run that ended early does not count.
        self.wipe_done = false;
        // Makes E values relative, so the two moves below add up: by default 50 is pushed out and
        // 35 pulled back, a net 15.
        self.run("M83");
        self.run("G0 E%.2f F%.2f I0", self.extrude_length, self.extrude_speed);
        self.run("G0 E-%.2f F%.2f I0", self.extruder_pullback_length, self.extruder_pullback_speed);
        self.run("G28 Z");
        // Cooling starts here, before the wipe, and continues through it; the idle branch waits
        // for its result. The wait limit set next spans homing, wiping and cooling together.
        self.run("M104 S0");
        self.start_waiting();
        return 0;
    // Answers the G28 Z of INIT. The head first travels in absolute coordinates to a point 25
    // beside the target spot and is lowered just there, because the default wipe height of -1.2
    // lies below Z zero.
    case AUTO_LEVEL_EVENT_Z_HOMED:
        self.run("M106 S255");
        self.run("G90");
        self.run("G0 X%.2f Y%.2f F%.2f", self.target_spot_x.load() + 25.0, self.target_spot_y.load(), self.move_speed);
        self.run("G0 Z%.2f F%.2f", self.extruder_wipe_z, self.move_speed);
        self.run("G91");
        // Each stroke sums to zero (-1.2 + 2.4 - 1.2), so in relative mode the nozzle ends up
        // where it started.
        for (int stroke = 0; stroke < 3; ++stroke) {
            self.run("G0 X-1.2 F300");
            self.run("G0 X2.4 F300");
            self.run("G0 X-1.2 F300");
        }
        // Lets the idle branch start looking at the temperature; without the flag, a nozzle that
        // is already cool would move on before it was wiped.
        self.wipe_done = true;
        return 0;
    case UTILS_EHSM_EVENT_IDLE:
        if (self.waited_too_long(self.wipe_done ? "the nozzle to cool" : "the Z axis to be homed")) {
            self.wipe_done = false;
            self.go_to(ERROR);
            return 0;
        }
        if (self.wipe_done && self.machine().nozzle_temperature() <= self.extruder_cool_down_temp) {
            self.wipe_done = false;
            // The G91 of the wipe still holds, so this lifts by 5 rather than moving to height 5:
            // from -1.2 to 3.8. The next state's INIT returns to absolute mode.
            self.run("G0 Z5.0 F%.2f", self.move_speed);
            self.go_to(PROBE_CALIBRA);
        }
        return 0;
    case AUTO_LEVEL_EVENT_FAILED:
        self.wipe_done = false;
        self.go_to(ERROR);
        return 0;
    default:
        return unhandled(event);
    }
}

// Raises the nozzle, by 15 with the default setting, before giving up, since the commands of ERROR
// itself do not move the head. The relative mode set here is ended by the G90 in ERROR.
void lift_and_fail(AutoLeveling& self)
{
    self.run("G91");
    self.run("G0 Z%.2f F%.2f", self.lifting_after_completion, self.move_speed);
    self.go_to(ERROR);
}

int handle_probe_calibra(utils_ehsm_t* /*ehsm*/, utils_ehsm_event_t* event)
{
    AutoLeveling& self = *instance;
    switch (event->id) {
    case UTILS_EHSM_EVENT_INIT:
        // Needed because the wipe left relative mode on; otherwise the target spot would be taken
        // as a distance.
        self.run("G90");
        self.run("G0 X%.2f Y%.2f F%.2f", self.target_spot_x.load(), self.target_spot_y.load(), self.move_speed);
        self.run("PROBE_CALIBRATE");
        self.start_waiting();
        return 0;
    case UTILS_EHSM_EVENT_IDLE:
        if (self.waited_too_long("the probe calibration"))
            lift_and_fail(self);
        return 0;
    // The probe listener posts the same event for calibration and mesh; the current state decides
    // what has been completed.
    case AUTO_LEVEL_EVENT_PROBE_DONE:
        self.go_to(BED_MESH);
        return 0;
    case AUTO_LEVEL_EVENT_FAILED:
        lift_and_fail(self);
        return 0;
    default:
        return unhandled(event);
    }
}

int handle_bed_mesh(utils_ehsm_t* /*ehsm*/, utils_ehsm_event_t* event)
{
    AutoLeveling& self = *instance;
    switch (event->id) {
    case UTILS_EHSM_EVENT_INIT:
        // The mesh starts on the next step.
        self.post(AUTO_LEVEL_EVENT_Y_HOMED);
        self.start_waiting();
        return 0;
    case AUTO_LEVEL_EVENT_Y_HOMED:
        self.run("M106 S255");
        self.run("BED_MESH_CALIBRATE");
        return 0;
    case UTILS_EHSM_EVENT_IDLE:
        if (self.waited_too_long("the bed mesh"))
            self.go_to(ERROR);
        return 0;
    case AUTO_LEVEL_EVENT_PROBE_DONE:
        self.run("G91");
        // Lifting comes before the X and Y homing, so the head does not travel across the bed at
        // probing height.
        self.run("G0 Z%.2f F%.2f", self.lifting_after_completion, self.move_speed);
        self.run("G28 X Y");
        self.run("M140 S0");
        self.run("M106 S0");
        self.run("M211 S1");
        self.run("G90");
        // Puts the Z endstop position and probe offsets back and reloads the mesh profile, undoing
        // the G29.1 P0 of the start. The nozzle heater needs no command here, as RUN_CLEAN already
        // set it to 0.
        self.run("G29.1 P1");
        self.go_to(IDLE);
        return 0;
    case AUTO_LEVEL_EVENT_FAILED:
        self.go_to(ERROR);
        return 0;
    default:
        return unhandled(event);
    }
}

int handle_error(utils_ehsm_t* /*ehsm*/, utils_ehsm_event_t* event)
{
    AutoLeveling& self = *instance;
    // All the work is done on INIT and ends by going to IDLE, so a failed run needs no outside
    // event to recover and a new G29 can follow.
    if (event->id != UTILS_EHSM_EVENT_INIT)
        return unhandled(event);
    self.run("M211 S1");
    self.run("M140 S0");
    self.run("M104 S0");
    self.run("M106 S0");
    self.run("G90");
    self.run("G29.1 P1");
    self.go_to(IDLE);
    return 0;
}

const utils_ehsm_handler_t HANDLERS[STATE_COUNT] = {handle_idle,          handle_run_heat, handle_run_clean,
                                                    handle_probe_calibra, handle_bed_mesh, handle_error};

void build_machine()
{
    // There is a single machine object, so one left by an earlier AutoLeveling must be destroyed
    // before its storage is overwritten.
    if (machine_created)
        utils_ehsm_destroy(&sequence);
    machine_created = false;
    // The states have to be set up first, because creating the machine takes the address of the
    // IDLE state as its start.
    for (int i = 0; i < STATE_COUNT; ++i)
        utils_ehsm_create_state(&states[i], nullptr, HANDLERS[i], STATE_NAMES[i]);
    sequence = utils_ehsm_t{};
    machine_created = utils_ehsm_create(&sequence, "auto_leveling", &states[IDLE], nullptr, EVENT_QUEUE_SIZE,
                                        nullptr) == 0;
    current_name.store(machine_created ? STATE_NAMES[IDLE] : nullptr);
    previous_name.store(nullptr);
}

// Posts without waiting: the host thread is the only one that drains the
// queue, so it must never wait for room in it.
void post_event(int event)
{
    // The destructor does not unregister the homing and probe listeners, so their codes can arrive
    // when no machine exists.
    if (!machine_created)
        return;
    if (utils_ehsm_try_event(&sequence, event, nullptr, 0) != 0)
        LOG_ERROR("auto_leveling", "event %d dropped: the event queue is full\n", event);
}

} // namespace

// machine_ binds to the object own_machine_ holds. Members are initialised in declaration order,
// so own_machine_ has to be declared before machine_.
AutoLeveling::AutoLeveling(Printer& printer, const std::string& section)
    : printer_(printer), own_machine_(std::make_unique<PrinterLevelingMachine>(printer)), machine_(*own_machine_)
{
    init(section);
}

// The given machine is kept by reference and must outlive this object.
AutoLeveling::AutoLeveling(Printer& printer, const std::string& section, LevelingMachine& machine)
    : printer_(printer), machine_(machine)
{
    init(section);
}

AutoLeveling::~AutoLeveling()
{
    // An object that a later one has replaced must leave the shared machine alone, since it now
    // belongs to the newer one.
    if (instance != this)
        return;
    instance = nullptr;
    if (machine_created)
        utils_ehsm_destroy(&sequence);
    machine_created = false;
    current_name.store(nullptr);
    previous_name.store(nullptr);
}

void AutoLeveling::init(const std::string& section)
{
    if (const ConfigFile* config = printer_.configfile()) {
        bed_mesh_temp = config->read_float(section, "bed_mesh_temp", 60.0);
        extruder_temp = config->read_float(section, "extruder_temp", 210.0);
        // Configured per second, stored per minute for the F word: the default 30 becomes 1800.
        // The other speeds are converted in the same way.
        move_speed = config->read_float(section, "move_speed", 30.0) * 60.0;
        extrude_x = config->read_float(section, "extrude_x", 66.0);
        extrude_y = config->read_float(section, "extrude_y", 0.0);
        extrude_z = config->read_float(section, "extrude_z", 15.0);
        extrude_length = config->read_float(section, "extrude_length", 50.0);
        extrude_speed = config->read_float(section, "extrude_speed", 3.0) * 60.0;
        extruder_pullback_length = config->read_float(section, "extruder_pullback_length", 35.0);
        extruder_pullback_speed = config->read_float(section, "extruder_pullback_speed", 30.0) * 60.0;
        extruder_cool_down_temp = config->read_float(section, "extruder_cool_down_temp", 140.0);
        target_spot_x = config->read_float(section, "target_spot_x", 66.0);
        target_spot_y = config->read_float(section, "target_spot_y", 250.0);
        extruder_wipe_z = config->read_float(section, "extruder_wipe_z", -1.2);
        lifting_after_completion = config->read_float(section, "lifting_after_completion", 15.0);
        state_timeout = config->read_float(section, "state_timeout", 900.0);
    }
    // The screen and the settings codes save the spot into the protected
    // configuration; it wins over the printer configuration.
    if (const ConfigFile* protected_config = printer_.unmodifiable()) {
        // Each coordinate is overridden separately, so a saved X alone leaves Y as the printer
        // configuration set it.
        if (protected_config->has_option(section, "target_spot_x"))
            target_spot_x = protected_config->read_float(section, "target_spot_x", target_spot_x.load());
        if (protected_config->has_option(section, "target_spot_y"))
            target_spot_y = protected_config->read_float(section, "target_spot_y", target_spot_y.load());
    }
    if (GCodeDispatch* gcode = printer_.gcode()) {
        gcode->register_command("G29", [this](GCodeCommand& command) { cmd_G29(command); });
        gcode->register_command("G29.1", [this](GCodeCommand& command) { cmd_G29_1(command); });
    }
    // Set before the machine, the listeners and the pass step exist, because handlers dereference
    // it without a check.
    instance = this;
    build_machine();
    homing_register_listener(auto_leveling_on_homing);
    probe_register_listener(auto_leveling_on_probe);
    printer_.set_pass_step(auto_leveling_run_step);
}

void AutoLeveling::run(const char* format, ...)
{
    char stack[256];
    va_list args;
    va_start(args, format);
    // The result is the length needed, not the length written: up to 255 characters fit with the
    // terminator, while 256 or more take the heap path.
    int length = std::vsnprintf(stack, sizeof(stack), format, args);
    va_end(args);
    if (length < 0)
        return;
    std::string line;
    if (static_cast<size_t>(length) < sizeof(stack)) {
        line.assign(stack, static_cast<size_t>(length));
    } else {
        std::vector<char> heap(static_cast<size_t>(length) + 1);
        // The first formatting used up the argument list, so it has to be started again for the
        // second.
        va_start(args, format);
        std::vsnprintf(heap.data(), heap.size(), format, args);
        va_end(args);
        line.assign(heap.data(), static_cast<size_t>(length));
    }
    // The G-code I/O layer is preferred and the dispatcher is the fallback; with neither present
    // the line is dropped without a message.
    if (printer_.gcode_io() != nullptr)
        printer_.gcode_io()->run_gcode(line);
    else if (printer_.gcode() != nullptr)
        printer_.gcode()->run_gcode_text(line);
}

void AutoLeveling::go_to(int state)
{
    utils_ehsm_transition(&sequence, &states[state]);
    // Published at once rather than at the end of the run step, so readers need not wait for a
    // long handler to return.
    publish_names();
}

void AutoLeveling::post(int event)
{
    post_event(event);
}

void AutoLeveling::start_waiting()
{
    waiting_since_ = machine_.now();
}

bool AutoLeveling::waited_too_long(const char* what)
{
    const double waited = machine_.now() - waiting_since_;
    // Reaching the limit exactly still counts as waiting: with the default, 900 s goes on and
    // anything longer gives up. The text passed in is used just for the log.
    if (waited <= state_timeout)
        return false;
    const char* state = sequence.current_state != nullptr ? sequence.current_state->name : "?";
    LOG_ERROR("auto_leveling", "%s: gave up after %.0f s waiting for %s\n", state, waited, what);
    return true;
}

void AutoLeveling::restore_safe_z_home_spot()
{
    const ConfigFile* config = printer_.configfile();
    if (config == nullptr)
        return;
    machine_.set_safe_z_home_spot(config->read_float("safe_z_home", "home_x_position", 0.0),
                                  config->read_float("safe_z_home", "home_y_position", 0.0));
}

// Moves the Z homing spot to the X and Y endstop positions; restore_safe_z_home_spot is its
// counterpart. Without a configuration both leave the spot untouched.
void AutoLeveling::set_home_spot_to_endstop_corner()
{
    const ConfigFile* config = printer_.configfile();
    if (config == nullptr)
        return;
    machine_.set_safe_z_home_spot(config->read_float("stepper_x", "position_endstop", 0.0),
                                  config->read_float("stepper_y", "position_endstop", 0.0));
}

void AutoLeveling::cmd_G29(GCodeCommand& /*command*/)
{
    if (machine_.running_file_command())
        return;
    // Returns before any leveling has happened; the work begins when a later run step delivers the
    // event.
    post_event(AUTO_LEVEL_EVENT_START);
}

void AutoLeveling::cmd_G29_1(GCodeCommand& command)
{
    if (machine_.running_file_command())
        return;
    if (!machine_.has_mesh_and_probes())
        return;
    // A bare G29.1 means P1, which restores the configured values; other numbers, such as P0,
    // clear them.
    const int p = command.get_int("P", 1);
    if (p == 1) {
        const ConfigFile* config = printer_.configfile();
        const double position_endstop = config != nullptr ? config->read_float("stepper_z", "position_endstop", 1.0)
                                                           : 1.0;
        const double z_offset = config != nullptr ? config->read_float("probe", "z_offset", 1.0) : 1.0;
        machine_.set_z_position_endstop(position_endstop);
        // The offset is applied with its sign turned: a configured z_offset of 1.5 becomes -1.5.
        // Without a configuration the value is -1.
        machine_.set_probe_z_offsets(-z_offset);
        machine_.reload_mesh_profile();
    } else {
        machine_.reset_gcode_z();
        machine_.set_z_position_endstop(0.0);
        machine_.set_probe_z_offsets(0.0);
        machine_.remove_mesh();
    }
}

void auto_leveling_run_step()
{
    // Both checks are needed: creating the machine can fail while the instance is set, and the
    // handlers use the instance directly.
    if (!machine_created || instance == nullptr)
        return;
    utils_ehsm_run(&sequence);
    publish_names();
}

const char* auto_leveling_get_state_name()
{
    return current_name.load();
}

const char* auto_leveling_get_prev_state_name()
{
    return previous_name.load();
}

// Codes are posted whether or not a leveling run is active; homing done for other reasons reaches
// IDLE, where these events are dropped.
void auto_leveling_on_homing(unsigned code)
{
    switch (code) {
    case 10:
        post_event(AUTO_LEVEL_EVENT_Z_HOMED);
        break;
    case 9:
        post_event(AUTO_LEVEL_EVENT_Y_HOMED);
        break;
    case 5:
    case 6:
    case 7:
        post_event(AUTO_LEVEL_EVENT_FAILED);
        break;
    default:
        break;
    }
}

// Codes 0 and 2 mean done, 1 and 3 failed; other codes are ignored.
void auto_leveling_on_probe(unsigned code)
{
    switch (code) {
    case 0:
    case 2:
        post_event(AUTO_LEVEL_EVENT_PROBE_DONE);
        break;
    case 1:
    case 3:
        post_event(AUTO_LEVEL_EVENT_FAILED);
        break;
    default:
        break;
    }
}
