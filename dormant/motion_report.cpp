/*
 * Turns a stepper's recorded step commands into ordered records, log text and incremental reports.
 * A DumpStepper reads its stepper through the functions in its DumpStepperSource, so the same code
 * serves a DSP_motor or a source the caller supplies. next_report builds on collect_steps and
 * remembers where it stopped. PrinterMotionReport owns the dumpers by name and adds the missing
 * kinematic steppers at "open:motion_report".
 */
#include "dormant/motion_report.h"

#include "host/printer.h"
#include "mcu/mcu.h"
#include "mcu/objects/dsp_motor.h"
#include "motion/kinematics.h"
#include "motion/modules.h"
#include "motion/toolhead.h"
#include "platform/log.h"

#include <algorithm>

// The three functions keep a bare pointer to the stepper, so it must outlive this dumper. The
// names and the step distance are copied once, here; later changes in the stepper do not reach the
// reports.
DumpStepper::DumpStepper(DSP_motor& stepper)
{
    DSP_motor* motor = &stepper;
    source_.name = stepper.get_name();
    source_.mcu_name = stepper.get_mcu().get_name();
    source_.step_distance = stepper.step_distance();
    source_.history = [motor](int count, uint64_t start, uint64_t end) {
        return motor->step_history(count, start, end);
    };
    source_.print_time_at_clock = [motor](uint64_t clock) { return motor->get_mcu().print_time_at_clock(clock); };
    source_.steps_to_position = [motor](int64_t steps) { return motor->steps_to_position(steps); };
}

DumpStepper::DumpStepper(DumpStepperSource source) : source_(std::move(source)) {}

std::vector<step_history_entry> DumpStepper::collect_steps(uint64_t start_clock, uint64_t end_clock) const
{
    std::vector<std::vector<step_history_entry>> batches;
    // A batch comes newest first, so its last record is the oldest and its begin_clock becomes the
    // next end. Ending on an empty batch relies on history leaving out records that begin at or
    // after the end it is given.
    for (;;) {
        std::vector<step_history_entry> batch = source_.history(BATCH, start_clock, end_clock);
        if (batch.empty())
            break;
        end_clock = batch.back().begin_clock;
        batches.push_back(std::move(batch));
    }
    // Reversing both the batches and each batch's records gives oldest first: {9,8,7} and {6,5}
    // come out as 5,6,7,8,9.
    std::vector<step_history_entry> records;
    for (auto batch = batches.rbegin(); batch != batches.rend(); ++batch)
        records.insert(records.end(), batch->rbegin(), batch->rend());
    return records;
}

std::string DumpStepper::dump_text(const std::vector<step_history_entry>& records) const
{
    if (records.empty())
        return "";
    std::string text = "Dumping stepper '" + source_.name + "' (" + source_.mcu_name + ") " +
                       std::to_string(records.size()) + "17:";
    for (size_t i = 0; i < records.size(); ++i) {
        const step_history_entry& r = records[i];
        text += "\n17 " + std::to_string(i) + ": t=" + std::to_string(r.begin_clock) +
                " p=" + std::to_string(r.position_before) + " i=" + std::to_string(r.interval) +
                " c=" + std::to_string(r.signed_count) + " a=" + std::to_string(r.add);
    }
    return text;
}

void DumpStepper::write_dump_log(const std::vector<step_history_entry>& records) const
{
    std::string text = dump_text(records);
    if (!text.empty())
        LOG_INFO("motion_report", "%s\n", text.c_str());
}

API_data_tag DumpStepper::next_report()
{
    std::vector<step_history_entry> records = collect_steps(report_clock_, CLOCK_END);
    API_data_tag report;
    if (records.empty())
        return report;
    const step_history_entry& first = records.front();
    const step_history_entry& last = records.back();
    report.first_clock = first.begin_clock;
    report.first_step_time = source_.print_time_at_clock(first.begin_clock);
    report.last_clock = last.end_clock;
    report.start_mcu_position = first.position_before;
    report.start_position = source_.steps_to_position(first.position_before);
    report.step_distance = source_.step_distance;
    // Moves on only when records were found; after an empty report the next call reads from the
    // same clock again.
    report_clock_ = last.end_clock;
    return report;
}

void DumpMessageStore::send(const std::string& message)
{
    messages_.push_back(message);
    // The limit is for one message, not the sum: two of 6000 bytes do not finish the store, one of
    // 10000 does.
    if (message.size() >= FINISH_SIZE)
        finished_ = true;
}

PrinterMotionReport::PrinterMotionReport(Printer& printer) : printer_(printer)
{
    printer.on_event("open:motion_report", [this] { on_open(); });
}

void PrinterMotionReport::add_stepper(DSP_motor& stepper)
{
    add_stepper(stepper.get_name(), std::make_unique<DumpStepper>(stepper));
}

// A dumper already held under this name is destroyed, which invalidates pointers that stepper()
// gave out for it.
void PrinterMotionReport::add_stepper(const std::string& name, std::unique_ptr<DumpStepper> dumper)
{
    steppers_[name] = std::move(dumper);
}

void PrinterMotionReport::on_open()
{
    // The kinematics' steppers are dumped unless someone registered them already.
    if (ToolHead* toolhead = find_toolhead(printer_))
        if (toolhead->kinematics() != nullptr)
            for (const auto& rail : toolhead->kinematics()->get_steppers())
                for (StepperMotor* stepper : rail)
                    if (auto* motor = dynamic_cast<DSP_motor*>(stepper))
                        if (steppers_.count(motor->get_name()) == 0)
                            add_stepper(*motor);
    queues_["toolhead"] = true;
    queues_["extruder"] = true;
    // Both lists are snapshots in name order; a stepper added later appears after the next
    // on_open.
    status_steppers_.clear();
    for (const auto& entry : steppers_)
        status_steppers_.push_back(entry.first);
    status_queues_.clear();
    for (const auto& entry : queues_)
        status_queues_.push_back(entry.first);
}

DumpStepper* PrinterMotionReport::stepper(const std::string& name) const
{
    auto found = steppers_.find(name);
    return found != steppers_.end() ? found->second.get() : nullptr;
}
