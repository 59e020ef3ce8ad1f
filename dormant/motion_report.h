// Read-back of the step commands sent to the MCU: one DumpStepper per
// stepper reads its stepper's step history (kept by the step compression)
// and turns it into a dump text for the log or into a report record of the
// steps since the previous report. DumpMessageStore keeps dump messages in
// memory for a caller that reads them afterwards. No options, no commands,
// no timers: whoever registers steppers decides when to dump. Host thread
// only, while no step generation runs.
#pragma once

#include "steps/stepcompress.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class DSP_motor;
class Printer;

// A report of the steps after the previous one; all 0 when there are none.
struct API_data_tag {
    uint64_t first_clock = 0;
    double first_step_time = 0.0;
    uint64_t last_clock = 0;
    int64_t start_mcu_position = 0;
    double start_position = 0.0;
    double step_distance = 0.0;
};

// What a dumper reads of its stepper.
struct DumpStepperSource {
    std::string name;
    std::string mcu_name;
    double step_distance = 0.0;
    // Up to count records, newest first (DSP_motor::step_history).
    std::function<std::vector<step_history_entry>(int count, uint64_t start_clock, uint64_t end_clock)> history;
    std::function<double(uint64_t clock)> print_time_at_clock;
    std::function<double(int64_t steps)> steps_to_position;
};

class DumpStepper {
public:
    static constexpr int BATCH = 128;
    static constexpr uint64_t CLOCK_END = 1ULL << 63;

    explicit DumpStepper(DSP_motor& stepper);
    explicit DumpStepper(DumpStepperSource source);

    // The records overlapping the clock range, oldest first, read back in
    // batches of 128 walking back in time.
    std::vector<step_history_entry> collect_steps(uint64_t start_clock, uint64_t end_clock) const;
    // The header and one line per record; empty for no records.
    std::string dump_text(const std::vector<step_history_entry>& records) const;
    void write_dump_log(const std::vector<step_history_entry>& records) const;
    API_data_tag next_report();
    uint64_t report_clock() const { return report_clock_; }

private:
    DumpStepperSource source_;
    uint64_t report_clock_ = 0;
};

class DumpMessageStore {
public:
    static constexpr size_t FINISH_SIZE = 10000;

    // A message of 10000 bytes or more finishes the store (later ones are kept too).
    void send(const std::string& message);
    void finish() { finished_ = true; }
    bool is_finished() const { return finished_; }
    std::vector<std::string> messages() const { return messages_; }

private:
    std::vector<std::string> messages_;
    bool finished_ = false;
};

class PrinterMotionReport {
public:
    explicit PrinterMotionReport(Printer& printer);
    PrinterMotionReport(const PrinterMotionReport&) = delete;
    PrinterMotionReport& operator=(const PrinterMotionReport&) = delete;

    void add_stepper(DSP_motor& stepper);
    void add_stepper(const std::string& name, std::unique_ptr<DumpStepper> dumper);
    // At "open": the queue dumpers of the tool head and the extruder, and
    // the status lists of both tables.
    void on_open();

    DumpStepper* stepper(const std::string& name) const;
    const std::vector<std::string>& status_steppers() const { return status_steppers_; }
    const std::vector<std::string>& status_queues() const { return status_queues_; }

private:
    Printer& printer_;
    std::map<std::string, std::unique_ptr<DumpStepper>> steppers_;
    std::map<std::string, bool> queues_;  // a queue dumper keeps no state
    std::vector<std::string> status_steppers_;
    std::vector<std::string> status_queues_;
};
