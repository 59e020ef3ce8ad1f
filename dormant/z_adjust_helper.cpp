/*
 * Shifts the Z steppers of a gantry against each other by detaching them all from the tool head's
 * motion queue and hooking them back up one by one between short Z lifts. The helper works out the
 * order and the heights and moves the printer through the machine interface, which looks up the
 * tool head afresh on each use. The open event has to come first: until then the stepper count is
 * 0 and apply_adjustments refuses every list. The status object separately keeps whether a run
 * ended levelled, until the motors go off.
 */
#include "dormant/z_adjust_helper.h"

#include "host/module_numbers.h"
#include "host/printer.h"
#include "mcu/objects/dsp_motor.h"
#include "motion/kinematics.h"
#include "motion/toolhead.h"

#include <algorithm>
#include <numeric>
#include <stdexcept>

namespace {

class PrinterZAdjustMachine : public ZAdjustMachine {
public:
    explicit PrinterZAdjustMachine(Printer& printer) : printer_(printer) {}

    // Lists the motors in the order the kinematics gives its rails; that order is the index for
    // attach, stepper_name and the adjustments. The list is emptied first, so a second search adds
    // no duplicates.
    size_t find_z_steppers() override
    {
        steppers_.clear();
        ToolHead& head = toolhead();
        if (head.kinematics() == nullptr)
            throw std::runtime_error("Z adjustment needs the tool head's kinematics");
        for (const std::vector<StepperMotor*>& rail : head.kinematics()->get_steppers())
            for (StepperMotor* stepper : rail) {
                auto* motor = dynamic_cast<DSP_motor*>(stepper);
                if (motor != nullptr && motor->moves_axis('z'))
                    steppers_.push_back(motor);
            }
        return steppers_.size();
    }
    std::string stepper_name(size_t index) const override { return steppers_.at(index)->get_name(); }
    std::vector<double> get_position() override { return toolhead().get_position(); }
    void flush_all_steps() override { toolhead().flush_all_steps(); }
    void attach(size_t index, bool attached) override
    {
        // A null queue detaches the stepper, so tool head moves no longer reach it.
        steppers_.at(index)->set_motion_queue(attached ? toolhead().move_queue() : nullptr);
    }
    bool move(const std::vector<double>& position, double speed) override { return toolhead().move(position, speed); }
    void set_position(const std::vector<double>& position) override { toolhead().set_position(position, {}); }

private:
    ToolHead& toolhead()
    {
        auto* head = dynamic_cast<ToolHead*>(printer_.toolhead());
        if (head == nullptr)
            throw std::runtime_error("Z adjustment needs the printer's tool head");
        return *head;
    }

    Printer& printer_;
    std::vector<DSP_motor*> steppers_;
};

}  // namespace

std::unique_ptr<ZAdjustMachine> make_printer_z_adjust_machine(Printer& printer)
{
    return std::make_unique<PrinterZAdjustMachine>(printer);
}

ZAdjustHelper::ZAdjustHelper(Printer& printer, const std::string& section, int z_count,
                             std::unique_ptr<ZAdjustMachine> machine)
    : section_(section), z_count_(z_count), machine_(std::move(machine))
{
    printer.on_event(event_key("open", MODULE_Z_ADJUST), [this] { on_open(); });
}

void ZAdjustHelper::on_open()
{
    z_steppers_ = machine_->find_z_steppers();
}

void ZAdjustHelper::apply_adjustments(const std::vector<double>& adjustments, double speed)
{
    // A stepper left without an adjustment would stay detached for good.
    if (adjustments.empty() || adjustments.size() != z_steppers_)
        throw std::runtime_error(section_ + ": " + std::to_string(adjustments.size()) + " adjustment(s) for " +
                                 std::to_string(z_steppers_) + " Z stepper(s); z_positions needs one line per Z stepper");
    std::vector<double> position = machine_->get_position();
    machine_->flush_all_steps();
    for (size_t i = 0; i < z_steppers_; ++i)
        machine_->attach(i, false);
    // From the largest adjustment to the smallest: every move lifts.
    std::vector<size_t> order(adjustments.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return -adjustments[a] < -adjustments[b]; });
    const double first_offset = -adjustments[order.front()];
    // With Z at 5 and adjustments 0.1, 0.3, 0.0 the order is 1, 0, 2 and z_low is 5.3. Stepper 1
    // goes up alone to 5.2, then 1 and 0 go to 5.3 together, and stepper 2 stays: lifts of 0.3,
    // 0.1 and 0.
    const double z_low = position[2] - first_offset;
    size_t attached = 0;
    try {
        for (; attached + 1 < order.size(); ++attached) {
            machine_->flush_all_steps();
            machine_->attach(order[attached], true);
            const double from = position[2];
            position[2] = z_low - adjustments[order[attached + 1]];
            // Equal adjustments need no move (the tool head refuses one of no length).
            if (position[2] != from && !machine_->move(position, speed))
                throw std::runtime_error(section_ + ": the tool head refused the Z move of " +
                                         machine_->stepper_name(order[attached]));
            machine_->set_position(position);
        }
    } catch (...) {
        // Those before `attached` are already back on the queue; the one at it may or may not be,
        // and attaching it again covers both cases.
        for (size_t k = attached; k < order.size(); ++k)
            machine_->attach(order[k], true);
        throw;
    }
    machine_->flush_all_steps();
    machine_->attach(order.back(), true);
    // Declares the start height less the smallest adjustment: 5.3 - 0.3 = 5.0 in the example
    // above, where the smallest is 0.
    position[2] += first_offset;
    machine_->set_position(position);
}

ZAdjustStatus::ZAdjustStatus(Printer& printer)
{
    printer.on_event_time(event_key("stepper_enable:motor_off", MODULE_Z_TILT),
                          [this](double eventtime) { on_motors_off(eventtime); });
}

void ZAdjustStatus::on_motors_off(double /*eventtime*/)
{
    clear();
}

std::string ZAdjustStatus::note_result(const std::string& verdict)
{
    // The empty verdict of a run with retries off leaves the flag as it was.
    if (verdict == "done")
        applied_ = true;
    return verdict;
}
