// One micro-controller running the real-time firmware: the main MCU (section
// "mcu", on the DSP core when the section sets mem_interface) or a further
// one (section "mcu <name>", normally on a USB serial line). The MCU owns its
// serial link, answers the printer's life-cycle events for its section
// (connects on "found", downloads its configuration on "open"), owns the
// step-compression group of its steppers and turns an MCU shutdown report or
// a failed link into the printer's shutdown. It is also the pin chip of its
// pins and gives the peripheral objects their services:
//
// Configuration (on the printer host thread, in a module's constructor or in
// configuration phase 1 of its callback):
//   new_object_id       object ids 0, 1, 2 ... in call order
//   add_config_callback called with phase 1, then 4, then 2 (tested as bits)
//   add_setup_command   a configuration, initial or restart command text
//   reserve_move_slot   one slot of the MCU's move queue for timed commands
//   add_step_queue      a stepper's step queue joins the step group
// Run time:
//   new_command_queue   a command queue of the sender's own, for link().send
//   set_response_handler  a handler of (message name, object id), run on the
//                       link's dispatch thread
//   duration_to_ticks, clock_at_print_time, print_time_at_clock,
//   print_time_at_host_time, extend_clock32, first_query_clock  time conversion
// Modules also read link() (send, send_and_wait, dictionary), transport(),
// max_stepper_error() and external_link() directly.
#pragma once

#include "mcu/serial_link.h"
#include "mcu/mcu_chip.h"
#include "mcu/mcu_command.h"
#include "mcu/parse_result.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class ClockSync;
class Printer;
struct commandqueue;
struct stepcompress;
struct stepcompress_sync;
struct TransportDescriptor;

// The MCU's load as its last statistics report ("69") gives it.
struct McuLoadStats {
    double awake = 0.0;          // fraction of the time the MCU was busy
    double deviation = 0.0;      // its deviation
    double awake_seconds = 0.0;  // whole seconds busy
};

class MCU : public McuChip {
public:
    using ConfigCallback = std::function<void(int phase)>;

    // Configuration phases, as bit values.
    static constexpr int PHASE_CONFIG = 1;
    static constexpr int PHASE_RESTART = 2;
    static constexpr int PHASE_INITIAL = 4;
    // The MCU's move queue; objects that queue timed commands reserve slots of it.
    static constexpr int MOVE_QUEUE_SLOTS = 1024;
    // Link kinds.
    static constexpr int LINK_DSP = 1;
    static constexpr int LINK_SERIAL = 2;

    enum class State { Unconnected, Connected, Ready, Failed, Shutdown, Closed };

    // Reads the section's options, creates the link (not opened), registers
    // with the pin registry as a chip under its name and for the life-cycle
    // events under the section name. The clock sync must outlive the MCU.
    // A serial option that names no device under /dev/ is a ConfigError.
    MCU(Printer& printer, const std::string& section, ClockSync& clock_sync);
    ~MCU() override;
    MCU(const MCU&) = delete;
    MCU& operator=(const MCU&) = delete;

    // McuChip: "digital_out" gives a new DSP_gpio, "pwm" a DSP_pwm, "adc" a
    // DSP_adc, owned by the caller; any other type null (the registry refuses
    // the pin with a configuration error).
    void* make_pin_object(const std::string& type, const PinParams& params) override;
    // Whether the link's pin table names the pin.
    bool has_pin(const std::string& pin) const override;

    // Life cycle; registered for the events of the section.
    // "found": opens the link and the clock sync, registers the report handlers.
    void connect_link();
    // "open": configures the MCU and builds the step group.
    void on_open();
    // "shutdown" (0 from the printer's shutdown): "36" unless the MCU itself reported its shutdown.
    void send_emergency_stop(int force);
    // "close": closes the link and frees the step group.
    void on_close();

    // Response handlers (dispatch thread): "68" and "67", "69".
    void on_shutdown_report(const ParseResult& report);
    void on_stats(const ParseResult& report);

    // The tool head's calls (printer host thread).
    void flush_steps(double print_time);
    void check_clock_sync(double print_time, double host_time);

    // Configuration-time services.
    int new_object_id();
    void add_config_callback(ConfigCallback callback);
    // restart set: a restart command; else initial set: an initial command;
    // else a configuration command.
    void add_setup_command(const std::string& text, bool restart = false, bool initial = false);
    // The same for a command whose byte strings travel apart from its text.
    void add_setup_command(const McuCommand& command, bool restart = false, bool initial = false);
    void reserve_move_slot();
    // The queue stays the caller's.
    void add_step_queue(stepcompress* queue);

    // Run-time services.
    commandqueue* new_command_queue();
    // Must not be called from a response handler of this MCU's link.
    void set_response_handler(SerialLink::ResponseHandler handler, const std::string& name, int object_id);
    // Clock frequency x seconds, truncated toward zero; 0 before the link is connected.
    uint64_t duration_to_ticks(double seconds) const;
    uint64_t clock_at_print_time(double print_time) const;
    double print_time_at_clock(uint64_t clock) const;
    double print_time_at_host_time(double host_time) const;
    uint64_t extend_clock32(uint32_t clock32) const;
    // The clock of the first sample of a periodic query: the whole print time
    // 1.5 s or so ahead of now, plus n x 10 ms.
    uint64_t first_query_clock(int n) const;
    bool query_disabled() const { return true; }
    const std::string& get_name() const { return name_; }
    // Whether the MCU answers its clock queries: at most one, the last one
    // sent, waits for its answer. Any thread.
    bool answering() const;
    // Whether the MCU reported its own shutdown, and the clock it gave.
    bool is_shutdown() const { return shutdown_reported_.load(); }
    uint64_t shutdown_clock() const { return shutdown_clock_.load(); }
    int shutdown_reason() const { return shutdown_reason_.load(); }

    // What modules read directly.
    Printer& printer() const { return printer_; }
    SerialLink& link() { return *link_; }
    const TransportDescriptor* transport() const;
    double max_stepper_error() const { return max_stepper_error_; }
    int external_link() const { return external_link_; }

    // Options and state, for status and checks.
    const std::string& section() const { return section_; }
    int link_kind() const { return link_kind_; }
    const std::string& port() const { return port_; }
    int baud() const { return baud_; }
    const std::string& restart_method() const { return restart_method_; }
    int64_t clock_frequency() const { return clock_freq_.load(); }
    int object_count() const { return object_count_; }
    int reserved_move_slots() const { return reserved_move_slots_; }
    stepcompress_sync* step_group() const { return step_group_; }
    // The checksum of the configuration built on "open" (0 before).
    uint32_t config_checksum() const { return config_checksum_; }
    McuLoadStats load_stats() const;
    // The command lists as built so far.
    const std::vector<McuCommand>& config_commands() const { return config_cmds_; }
    const std::vector<McuCommand>& initial_commands() const { return init_cmds_; }
    const std::vector<McuCommand>& restart_commands() const { return restart_cmds_; }
    // For tests: the clock frequency of an MCU whose link is not connected.
    void set_clock_frequency(int64_t hz) { clock_freq_.store(hz); }
    // Calls every configuration callback with the phase: a step of the
    // configuration, which tests of the objects also run without a link.
    void run_config_callbacks(int phase);
    State state() const { return state_.load(); }
    // "unconnected", "connected", "ready", "failed", "shutdown" or "closed".
    std::string state_text() const;

private:
    void read_link_options();
    void configure();
    void send_commands(const std::vector<McuCommand>& commands, bool pause_between);
    // Logs the reason, marks the MCU failed and shuts the printer down.
    void fail(const std::string& reason);
    void on_link_stopped(const std::string& reason);

    Printer& printer_;
    std::string section_;
    std::string name_;
    std::unique_ptr<SerialLink> link_;
    std::vector<McuCommand> config_cmds_;
    std::vector<McuCommand> init_cmds_;
    std::vector<McuCommand> restart_cmds_;
    stepcompress_sync* step_group_ = nullptr;
    std::vector<stepcompress*> step_queues_;
    double max_stepper_error_ = 2.5e-05;
    mutable std::mutex stats_lock_;
    McuLoadStats stats_;
    double stats_base_ = 0.0;  // multiplier of the squared-sum statistic
    int reserved_move_slots_ = 0;
    std::string restart_method_ = "command";
    std::atomic<bool> shutdown_reported_{false};
    std::atomic<uint64_t> shutdown_clock_{0};
    std::atomic<int> shutdown_reason_{-1};
    int external_link_ = 1;
    int object_count_ = 0;
    int link_kind_ = LINK_SERIAL;
    std::atomic<int64_t> clock_freq_{0};
    double mcu_const_256_ = 0.0;
    std::string can_interface_;
    std::string port_;
    std::string tty_port_;  // the serial port opened: the "serial" option's, else none (searched)
    ClockSync& clock_sync_;
    int baud_ = 0;
    bool clock_sync_shutdown_sent_ = false;
    std::vector<ConfigCallback> config_callbacks_;
    uint32_t config_checksum_ = 0;
    std::atomic<State> state_{State::Unconnected};
};

// Creates the main MCU (section "mcu", also when the configuration has no
// such section) with a ClockSyncMain, and one MCU with a SecondarySync for
// every section "mcu <name>" in file order; fills the printer's MCU pointers
// and registers each under its section name. After the pin registry exists.
void create_mcus(Printer& printer);

// "mcu" gives the main MCU, any other name the MCU of section "mcu <name>";
// null for a name no section defines.
MCU* mcu_by_name(Printer& printer, const std::string& name);
