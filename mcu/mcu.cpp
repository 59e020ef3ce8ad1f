// The MCU's options, its life cycle (connection, configuration, close) and
// what it does with the MCU's reports.
#include "mcu/mcu.h"

#include "host/config_error.h"
#include "host/config_file.h"
#include "mcu/modules.h"
#include "platform/log.h"
#include "host/printer.h"
#include "platform/string_helpers.h"
#include "mcu/canbus_ids.h"
#include "mcu/clock_sync.h"
#include "mcu/config_checksum.h"
#include "mcu/mcu_protocol_error.h"
#include "mcu/objects/dsp_adc.h"
#include "mcu/objects/dsp_gpio.h"
#include "mcu/objects/dsp_limit.h"
#include "mcu/objects/dsp_pwm.h"
#include "mcu/objects/pin_registry.h"
#include "steps/stepcompress.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

namespace {

const char* const RESTART_METHODS[] = {"arduino", "cheetah", "command", "rpi_usb"};

bool is_restart_method(const std::string& method)
{
    for (const char* known : RESTART_METHODS) {
        if (method == known)
            return true;
    }
    return false;
}

// A serial port is a device: an absolute path under /dev/ that does not climb out of it.
bool is_device_path(const std::string& port)
{
    // "/dev/ttyS1" passes; "/dev/../tmp/x" and "/dev/.." do not.
    return string_starts_with(port, "/dev/") && port.find("/../") == std::string::npos &&
           !string_ends_with(port, "/..");
}

}  // namespace

MCU::MCU(Printer& printer, const std::string& section, ClockSync& clock_sync)
    : printer_(printer), section_(section), name_(section), clock_sync_(clock_sync)
{
    // "mcu " is four characters, so section "mcu head" gives the name "head", while a plain "mcu"
    // keeps its section name. The event names below use the full section, not this short name.
    if (string_starts_with(section, "mcu "))
        name_ = section.substr(4);
    // Must come before the restart method is read, since it settles the baud rate tested below. A
    // bad serial path throws from here and ends the construction.
    read_link_options();
    link_ = std::make_unique<SerialLink>(
        [this](const std::string& reason) { printer_.enter_shutdown_with_reason(reason); }, 32);
    // The hook runs on the link's dispatch thread and captures this object, which is why the
    // destructor begins by closing the link.
    link_->set_stop_hook([this](const std::string& reason) { on_link_stopped(reason); });
    clock_sync_.set_mcu_name(name_);

    const ConfigFile& config = *printer_.configfile();
    if (baud_ != 0) {
        // Only a value given and not known is worth a word; absent means the default.
        std::string method = config.read_string(section_, "restart_method", "");
        if (is_restart_method(method))
            restart_method_ = method;
        else if (!method.empty())
            LOG_ERROR("mcu", "method is not in restart_methods\n");
    }
    max_stepper_error_ = config.read_float(section_, "max_stepper_error", 2.5e-05, 0.0);

    if (find_pins(printer_) != nullptr)
        find_pins(printer_)->add_chip(name_, this);
    // The printer drives the life cycle through these events: "found" opens the link and starts
    // clock synchronisation, "open" configures the MCU and builds the step group, "shutdown" stops
    // the MCU and "close" releases both. The handlers capture this object, so it must outlive the
    // events.
    printer_.on_event("found:" + section_, [this] { connect_link(); });
    printer_.on_event("open:" + section_, [this] { on_open(); });
    printer_.on_event_int("shutdown:" + section_, [this](int force) { send_emergency_stop(force); });
    printer_.on_event("close:" + section_, [this] { on_close(); });
}

MCU::~MCU()
{
    // The step group was allocated on the link's queue, so the link is closed before the group is
    // freed. After on_close the pointer is null, so the same group is not freed twice.
    link_->close();
    stepcompress_sync_free(step_group_);
}

void MCU::read_link_options()
{
    const ConfigFile& config = *printer_.configfile();
    std::string canbus_uuid = config.read_string(section_, "canbus_uuid", "");
    std::string mem_interface = config.read_string(section_, "mem_interface", "");
    std::string serial = config.read_string(section_, "serial", "");
    // The first option present wins: canbus_uuid, then mem_interface, then serial. In these
    // branches port_ is the name shown in messages, while tty_port_ is what connect_link hands to
    // the link, and only the serial branch assigns it.
    if (!canbus_uuid.empty()) {
        port_ = canbus_uuid;
        link_kind_ = LINK_SERIAL;
        can_interface_ = config.read_string(section_, "canbus_interface", "can0");
        // There is no CAN transport: the node id is bookkeeping only.
        printer_.create_module("canbus_ids");
        if (CanbusIds* ids = find_canbus_ids(printer_))
            ids->node_id_for(canbus_uuid, can_interface_);
    } else if (!mem_interface.empty()) {
        port_ = mem_interface;
        link_kind_ = LINK_DSP;
        external_link_ = 0;
    } else if (!serial.empty()) {
        // Checked before anything is stored, so a rejected path never reaches the link.
        if (!is_device_path(serial))
            throw ConfigError(section_, "serial",
                              config_error_text(section_, "serial",
                                                "must name a serial device under /dev/ (\"" + serial + "\")"));
        port_ = serial;
        tty_port_ = serial;
        link_kind_ = LINK_SERIAL;
        // Ports named /dev/rpmsg_ read no baud rate; the other serial ports default to 250000 and
        // accept no less than 2400.
        if (!string_starts_with(serial, "/dev/rpmsg_"))
            baud_ = config.read_int(section_, "baud", 250000, 2400);
    } else {
        link_kind_ = LINK_SERIAL;
        baud_ = config.read_int(section_, "baud", 250000, 2400);
    }
}

// The result is untyped, so the caller must cast it back to exactly the class that belongs to the
// type string, not to a base class. The object is not stored here, and an unknown type gives null.
void* MCU::make_pin_object(const std::string& type, const PinParams& params)
{
    if (type == "digital_out")
        return new DSP_gpio(*this, params);
    if (type == "pwm")
        return new DSP_pwm(*this, params);
    if (type == "adc")
        return new DSP_adc(*this, params);
    if (type == "endstop")
        return new DSP_limit(*this, params);
    return nullptr;
}

bool MCU::has_pin(const std::string& pin) const
{
    return link_->dictionary().find_pin_number(pin).has_value();
}

const TransportDescriptor* MCU::transport() const
{
    return link_->transport();
}

bool MCU::answering() const
{
    // One query may still be on its way without the MCU counting as silent; a second unanswered
    // one makes this false.
    return clock_sync_.unanswered_queries() <= 1;
}

std::string MCU::state_text() const
{
    switch (state_.load()) {
    case State::Unconnected:
        return "unconnected";
    case State::Connected:
        return "connected";
    case State::Ready:
        return "ready";
    case State::Failed:
        return "failed";
    case State::Shutdown:
        return "shutdown";
    case State::Closed:
        return "closed";
    }
    return "unknown";
}

void MCU::fail(const std::string& reason)
{
    LOG_ERROR("mcu", "%s\n", log_safe_text(reason).c_str());
    // The state is stored before the printer is told, so the shutdown handling that follows
    // already sees Failed, and send_emergency_stop leaves it at that.
    state_.store(State::Failed);
    printer_.enter_shutdown_with_reason(reason);
}

void MCU::on_link_stopped(const std::string& reason)
{
    // On the dispatch thread: the printer hands the shutdown to its host thread.
    fail("MCU '" + name_ + "' link stopped: " + reason);
}

// Runs on the "found" event. On a failure the method returns without reaching Connected, and
// on_open takes that as the sign to do nothing.
void MCU::connect_link()
{
    if (!link_->open(tty_port_, link_kind_, baud_)) {
        fail("MCU '" + name_ + "' link cannot be opened" + (port_.empty() ? "" : " (" + port_ + ")"));
        return;
    }
    if (link_kind_ == LINK_DSP)
        std::this_thread::sleep_for(std::chrono::seconds(1));
    // Stored before the handlers are registered because on_stats divides by it; on_open also uses
    // it as the starting frequency of the step group.
    clock_freq_.store(static_cast<int64_t>(link_->transport()->clock_freq));
    mcu_const_256_ = link_->transport()->mcu_const_256;
    bool synced = run_mcu_protocol_step(printer_, name_, "opening the clock synchronisation", [this] {
        clock_sync_.open(*link_);
        clock_sync_.start_query_thread();
    });
    if (!synced) {
        state_.store(State::Failed);
        return;
    }
    // Reports "68" and "67" share a handler that tells them apart by name. They are registered
    // after the clock synchronisation is open, since the handler uses it to extend the reported
    // tick to 64 bits.
    link_->set_response_handler([this](const ParseResult& report) { on_shutdown_report(report); }, "68", 0);
    link_->set_response_handler([this](const ParseResult& report) { on_shutdown_report(report); }, "67", 0);
    link_->set_response_handler([this](const ParseResult& report) { on_stats(report); }, "69", 0);
    // Only Unconnected may become Connected. A shutdown report or a stopped link can change the
    // state from the dispatch thread in the meantime, and a plain store would hide that.
    State unconnected = State::Unconnected;
    state_.compare_exchange_strong(unconnected, State::Connected);
}

void MCU::on_open()
{
    if (state_.load() != State::Connected)
        return;  // the link did not come up; the printer is shut down already
    bool configured = run_mcu_protocol_step(printer_, name_, "configuring", [this] {
        configure();
        // Configuring counts as done only after one more query has been answered.
        link_->send_and_wait("59", "72");
    });
    if (!configured) {
        state_.store(State::Failed);
        return;
    }
    // Built after configure(), once the configuration callbacks have run. The number of step
    // queues and the reserved slots are taken as they stand now, so later additions would not be
    // counted.
    step_group_ = stepcompress_sync_alloc(link_->link_queue(), step_queues_.data(),
                                          static_cast<int>(step_queues_.size()),
                                          MOVE_QUEUE_SLOTS - reserved_move_slots_);
    // A starting point of offset zero and the transport's frequency; check_clock_sync replaces it
    // with the values from recalibrate.
    stepcompress_sync_set_time(step_group_, 0.0, static_cast<double>(clock_freq_.load()));
    LOG_INFO("mcu", "MCU '%s' ready: %d objects, configuration checksum %u, %d move queue slots\n", name_.c_str(),
             object_count_, static_cast<unsigned>(config_checksum_), MOVE_QUEUE_SLOTS - reserved_move_slots_);
    // Ready is reached from Connected alone, so a failure or shutdown during configuration is
    // kept.
    State connected = State::Connected;
    state_.compare_exchange_strong(connected, State::Ready);
}

// Asks the MCU whether it is configured, builds the host side in three phases, and sends commands
// only if it was not. A held configuration with a different non-zero checksum throws before the
// initial and restart phases run.
void MCU::configure()
{
    ParseResult answer = link_->send_and_wait("59", "72");
    const bool held = required_int_param(answer, "1", name_) != 0;
    const uint32_t held_checksum = held ? static_cast<uint32_t>(required_int_param(answer, "2", name_)) : 0;

    // The host side of the configuration is built every time: the objects
    // take their ids and message ids and set up their handlers here, whether
    // or not the MCU needs the commands.
    run_config_callbacks(PHASE_CONFIG);
    // Put together after the first phase so that it includes what the callbacks added. The object
    // count leads the list and is part of the checksum.
    std::vector<McuCommand> configuration{McuCommand("18 1=" + std::to_string(object_count_))};
    configuration.insert(configuration.end(), config_cmds_.begin(), config_cmds_.end());
    std::vector<std::string> checksummed;
    for (const McuCommand& command : configuration)
        checksummed.push_back(command.describe());
    // Covers the object count and config_cmds_ in their order. The initial and restart commands
    // are left out, so a change in those alone does not make a held configuration count as
    // different.
    config_checksum_ = ::config_checksum(checksummed);

    if (!held) {
        send_commands(configuration, true);
        // The checksum follows the commands it describes, and a later start compares it with its
        // own to decide whether to send them again.
        link_->send("02 1=" + std::to_string(config_checksum_), 0, 0);
        required_int_param(link_->send_and_wait("59", "72"), "1", name_);
    } else if (held_checksum == 0) {
        // Firmware that does not keep our checksum reports 0: it cannot say
        // which configuration it holds, and refusing it would never start.
        LOG_WARN("mcu", "MCU '%s' is configured but reports no configuration checksum; taken as holding this "
                 "configuration (checksum %u)\n", name_.c_str(), static_cast<unsigned>(config_checksum_));
    } else if (held_checksum != config_checksum_) {
        throw McuProtocolError("MCU '" + name_ + "' holds another configuration (checksum " +
                               std::to_string(held_checksum) + ", this configuration " +
                               std::to_string(config_checksum_) +
                               "): restart the printer so that the MCU takes the new one");
    } else {
        LOG_INFO("mcu", "MCU '%s' holds this configuration already (checksum %u); it is not sent again\n",
                 name_.c_str(), static_cast<unsigned>(config_checksum_));
    }

    // The initial and restart commands set up the objects of a configuration
    // just sent (step clocks reset, outputs at their start levels, sampling
    // and trigger objects cleared): an MCU holding it runs them already, so
    // only the host side is built.
    run_config_callbacks(PHASE_INITIAL);
    // Sent after the callbacks of its phase, so commands they queue during it still go out; the
    // restart commands below follow the same order.
    if (!held)
        send_commands(init_cmds_, false);
    run_config_callbacks(PHASE_RESTART);
    if (!held)
        send_commands(restart_cmds_, false);
}

// The size is read anew on each turn and elements are reached by index, because a registration
// during the loop can invalidate iterators.
void MCU::run_config_callbacks(int phase)
{
    // A callback may register further callbacks; they run in this phase too.
    for (size_t i = 0; i < config_callbacks_.size(); ++i)
        config_callbacks_[i](phase);
}

void MCU::send_commands(const std::vector<McuCommand>& commands, bool pause_between)
{
    for (const McuCommand& command : commands) {
        // Plain commands go to the link as text. Those carrying byte strings are first encoded
        // with the link's dictionary and sent as raw bytes.
        if (command.byte_strings.empty()) {
            link_->send(command.text, 0, 0);
        } else {
            // The objects checked their commands when they queued them.
            EncodedCommand encoded = encode_mcu_command(link_->dictionary(), command);
            if (encoded.ok())
                link_->send_raw(encoded.bytes.data(), static_cast<int>(encoded.bytes.size()), 0, 0);
            else
                LOG_ERROR("mcu", "%s\n", log_safe_text(encoded.error_text()).c_str());
        }
        if (pause_between)
            std::this_thread::sleep_for(std::chrono::microseconds(10));
    }
}

void MCU::send_emergency_stop(int force)
{
    // With force at zero the stop is skipped once the MCU has reported its own shutdown; a
    // non-zero force sends it regardless.
    if (force == 0 && shutdown_reported_.load())
        return;  // the MCU shut down by itself
    std::printf("send emergency_stop cmd\n");
    std::fflush(stdout);
    link_->send("36", 0, 0);
    // An MCU on a working link is stopped now; a failed one stays failed.
    State running = state_.load();
    // A failed exchange reloads the current state, so the loop ends by itself if another thread
    // has meanwhile stored Failed, Shutdown or Closed, and that state is kept.
    while ((running == State::Connected || running == State::Ready) &&
           !state_.compare_exchange_weak(running, State::Shutdown)) {
    }
}

void MCU::on_close()
{
    link_->close();
    stepcompress_sync_free(step_group_);
    // Cleared so that flush_steps and check_clock_sync skip the freed group and the destructor
    // does not free it again.
    step_group_ = nullptr;
    state_.store(State::Closed);
}

void MCU::on_shutdown_report(const ParseResult& report)
{
    // Set before the printer is told: the shutdown this causes calls send_emergency_stop, which
    // then knows that the MCU has already stopped.
    shutdown_reported_.store(true);
    uint32_t value;
    auto tick = report.int_params.find("tick");
    if (tick != report.int_params.end()) {
        // Parameters arrive as signed integers, and the cast restores the unsigned 32-bit clock:
        // -1 becomes 0xFFFFFFFF. The log shows both this short value and the extended clock.
        value = static_cast<uint32_t>(tick->second);
        shutdown_clock_.store(clock_sync_.extend_clock32(value));
    } else {
        auto args = report.int_params.find("args");
        // Without a tick the value serves the log alone, with ffffffff standing for a report that
        // has neither parameter; shutdown_clock_ keeps what it held.
        value = args != report.int_params.end() ? static_cast<uint32_t>(args->second) : 0xFFFFFFFFu;
    }
    auto sid = report.int_params.find("sid");
    int reason = sid != report.int_params.end() ? sid->second : 0;
    shutdown_reason_.store(reason);
    unsigned long long clock = shutdown_clock_.load();
    if (report.name == "68")
        LOG_ERROR("mcu", "!!!Shutdown:%s reason is '%d' c=%x %llx\n", name_.c_str(), reason, value, clock);
    else
        LOG_ERROR("mcu", "!!!is_shutdown:%s reason is '%d' c=%x %llx\n", name_.c_str(), reason, value, clock);
    state_.store(State::Shutdown);
    // On the dispatch thread: the printer runs its shutdown on the host thread.
    printer_.enter_shutdown_with_reason("MCU '" + name_ + "' shut down (reason " + std::to_string(reason) + ")");
}

void MCU::on_stats(const ParseResult& report)
{
    // A missing parameter reads as zero, so a report without a count ends at the check below
    // instead of dividing by zero.
    auto param = [&report](const char* name) {
        auto found = report.int_params.find(name);
        return found != report.int_params.end() ? static_cast<uint32_t>(found->second) : 0u;
    };
    const double count = param("1");
    const uint32_t sum = param("2");
    const double squares = param("3");
    const int64_t freq = clock_freq_.load();
    if (count == 0 || freq <= 0)
        return;  // nothing to average over
    // Dividing by count and frequency turns a tick sum into average seconds per sample. With 10
    // samples, 5,000,000 ticks and 100 MHz the scale is 1e9 and the average 0.005 s.
    const double scale = count * static_cast<double>(freq);
    McuLoadStats stats;
    stats.awake = sum / scale;
    // The standard deviation from running sums, n times the sum of squares less the squared sum,
    // with the reported squares scaled back by stats_base_. Working in double keeps the squared
    // sum from overflowing 32 bits, and a radicand that rounding pushes below zero counts as no
    // deviation.
    double radicand = count * squares * stats_base_ - static_cast<double>(sum) * sum;
    stats.deviation = radicand > 0 ? std::sqrt(radicand) / scale : 0.0;
    // The division is done on integers, so this holds whole seconds: 250,000,000 ticks at 100 MHz
    // give 2.
    stats.awake_seconds = static_cast<double>(sum / static_cast<uint64_t>(freq));
    // The figures are computed first and stored together under the lock, so load_stats returns a
    // copy from a single report and not a mixture of two.
    std::lock_guard<std::mutex> lock(stats_lock_);
    stats_ = stats;
}

McuLoadStats MCU::load_stats() const
{
    std::lock_guard<std::mutex> lock(stats_lock_);
    return stats_;
}

void MCU::flush_steps(double print_time)
{
    // There is no group before on_open has built it or after on_close, and then there are no steps
    // to flush.
    if (step_group_ == nullptr)
        return;
    int error = stepcompress_sync_flush(step_group_, clock_at_print_time(print_time));
    // An error during a shutdown is dropped, since the printer is stopping already and its first
    // reason should stand.
    if (error == 0 || printer_.is_shutdown())
        return;
    // Straight into the shutdown state: a G-code M112 would be ignored while a
    // printed file's line runs, and the print would go on with lost steps.
    std::string reason = "MCU '" + name_ + "' step compression failed (error " + std::to_string(error) + ")";
    const std::string cause = stepcompress_sync_last_error(step_group_);
    if (!cause.empty())
        reason += ": " + cause;
    LOG_ERROR("mcu", "%s\n", reason.c_str());
    printer_.enter_shutdown_with_reason(reason);
}

void MCU::check_clock_sync(double print_time, double host_time)
{
    // The print time mapping is refreshed before the link is judged, so this part goes on even
    // after a loss has been announced.
    if (step_group_ != nullptr) {
        std::pair<double, double> time = clock_sync_.recalibrate(print_time, host_time);
        stepcompress_sync_set_time(step_group_, time.first, time.second);
    }
    // The flag is never cleared here, so a lost MCU asks for the shutdown once although this check
    // is called repeatedly.
    if (clock_sync_.is_responsive() || clock_sync_shutdown_sent_)
        return;
    clock_sync_shutdown_sent_ = true;
    std::string reason = "Lost communication with MCU '" + name_ + "'";
    LOG_ERROR("mcu", "%s\n", reason.c_str());
    printer_.enter_shutdown_with_reason(reason);
}
