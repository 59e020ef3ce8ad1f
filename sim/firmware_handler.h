// The simulated firmware's protocol core. Every message the host sends is
// decoded with the host's own message dictionary (and written to the trace)
// and run by the command its module registered under the message name; the
// answers and reports are encoded by the same dictionary. The core keeps the
// MCU clock (a 64-bit counter at the link's nominal frequency), the
// configuration state and the shutdown state: once shut down, only the
// queries are served and every other command is refused with a "67" report.
// It can report load statistics ("69") and injects the faults of its
// FirmwareOptions. The base commands are built in; further modules (outputs,
// ADC inputs, steppers, endstops, configured objects) are added with
// add_module.
#pragma once

#include "mcu/message_dictionary.h"
#include "sim/base_commands.h"
#include "sim/firmware_module.h"
#include "sim/firmware_options.h"
#include "sim/message_handler.h"
#include "sim/message_trace.h"
#include "sim/sim_clock.h"

#include <deque>
#include <memory>
#include <vector>

class FirmwareHandler : public MessageHandler, public FirmwareContext {
public:
    // `link` names the link in the trace; `trace` may be null (no trace) and
    // must outlive the handler. The clock reads options.clock_start at `start_time`.
    FirmwareHandler(const char* link, double clock_freq, double start_time, MessageTrace* trace,
                    const FirmwareOptions& options = FirmwareOptions());

    // Adds a module; its commands replace any registered under the same names.
    void add_module(std::unique_ptr<FirmwareModule> module);
    // The machine this firmware drives (it must outlive the handler) and the
    // chip of it the firmware plays; without one, nothing is wired.
    void attach_machine(MachineModel* machine, const std::string& chip);

    // MessageHandler
    void on_payload(const uint8_t* payload, size_t length, double now, std::vector<SimMessage>* replies) override;
    void on_tick(double now, std::vector<SimMessage>* messages) override;
    // A new host session: what was held back for the old one is dropped; the
    // firmware's clock, configuration and shutdown state go on.
    void reset() override { held_.clear(); }
    void print_summary(FILE* out, const char* link) const override;

    // FirmwareContext
    double now() const override { return now_; }
    uint64_t clock() const override { return clock_.ticks_at(now_); }
    uint64_t extend_clock32(uint32_t clock32) const override { return clock_.extend_clock32(clock32, now_); }
    double clock_freq() const override { return clock_.freq(); }
    double session_time() const override { return first_query_time_ < 0 ? -1.0 : now_ - first_query_time_; }
    double time_at(uint64_t clock) const override { return clock_.time_at(clock); }
    MachineModel& machine() override { return *machine_; }
    const std::string& chip() const override { return chip_; }
    std::string pin_name(uint32_t number) const override;
    double pwm_scale() const override { return options_.pwm_scale; }
    double adc_max() const override { return options_.adc_max; }
    void answer(const std::string& text) override;
    void report(const std::string& text) override;
    void answer_bytes(const std::string& text, const std::vector<std::string>& byte_strings,
                      double delay = 0.0) override;
    void report_bytes(const std::string& text, const std::vector<std::string>& byte_strings) override;
    void begin_configuration(uint32_t object_count) override;
    void finish_configuration(uint32_t checksum) override;
    bool configured() const override { return configured_; }
    uint32_t config_checksum() const override { return checksum_; }
    uint32_t object_count() const override { return object_count_; }
    void enter_shutdown(uint16_t reason, bool send_report) override;
    bool is_shutdown() const override { return shutdown_; }
    uint16_t shutdown_reason() const override { return shutdown_reason_; }

    uint64_t messages() const { return messages_; }
    uint64_t undecodable() const { return dictionary_.rejected_message_count(); }
    uint64_t not_simulated() const { return not_simulated_; }
    uint64_t refused() const { return refused_; }
    uint64_t answers_held() const { return answers_held_; }

private:
    struct Held {
        double due;
        SimMessage message;
    };

    void run(const ParseResult& message);
    void send(const std::string& text, double due);
    // Queues an encoded message for its due time; `text` is what the trace shows.
    void hold(SimMessage message, const std::string& text, double due);
    // The command text a trace shows of encoded bytes.
    std::string traced_text(const std::string& text, const SimMessage& bytes) const;
    void release_due(std::vector<SimMessage>* out);
    void tick_faults_and_stats();
    // The shutdown of --shutdown-after and SIGUSR1, reported as the options say.
    void inject_shutdown();

    MessageDictionary dictionary_;
    const char* link_;
    SimClock clock_;
    MessageTrace* trace_;
    FirmwareOptions options_;
    std::vector<std::unique_ptr<FirmwareModule>> modules_;
    MachineModel unwired_;             // the machine until one is attached
    MachineModel* machine_ = &unwired_;
    std::string chip_ = "mcu";
    std::map<uint32_t, std::string> pin_names_;
    FirmwareCommandTable commands_;

    double now_ = 0.0;
    double first_query_time_ = -1.0;
    std::deque<Held> held_;  // in due order
    bool configured_ = false;
    uint32_t checksum_ = 0;
    uint32_t object_count_ = 0;
    bool shutdown_ = false;
    uint16_t shutdown_reason_ = 0;
    unsigned shutdown_requests_served_ = 0;  // of sim_shutdown_requests()

    // Load statistics since the last "69": loop ticks, and ticks spent on messages.
    double next_stats_time_ = -1.0;
    uint32_t stats_count_ = 0;
    uint64_t stats_sum_ = 0;
    uint64_t stats_sq_sum_ = 0;

    uint64_t messages_ = 0;
    uint64_t answers_ = 0;
    uint64_t answers_held_ = 0;
    uint64_t reports_ = 0;
    uint64_t not_simulated_ = 0;
    uint64_t refused_ = 0;
};
