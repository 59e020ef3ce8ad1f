// The companions of the Z tilt adjustment. ZAdjustHelper moves the Z
// steppers of a gantry apart: it detaches them from the tool head and
// attaches them again one at a time while the tool head lifts Z, so that each
// ends displaced by its adjustment against the others. ZAdjustStatus tells
// whether the last run ended levelled. Host thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

class Printer;

// What the helper drives: the tool head's position and moves and the Z
// steppers' link to its motion queue. The running printer serves it with its
// tool head and kinematics; a test records the calls.
class ZAdjustMachine {
public:
    virtual ~ZAdjustMachine() = default;
    // Finds the Z steppers (at "open"); their number.
    virtual size_t find_z_steppers() = 0;
    virtual std::string stepper_name(size_t index) const = 0;
    virtual std::vector<double> get_position() = 0;
    virtual void flush_all_steps() = 0;
    // Detaches (false) or attaches (true) Z stepper `index` to the tool head's queue.
    virtual void attach(size_t index, bool attached) = 0;
    // False when the tool head refused the move.
    virtual bool move(const std::vector<double>& position, double speed) = 0;
    // Declares the position; no axis becomes homed.
    virtual void set_position(const std::vector<double>& position) = 0;
};

// The machine of the running printer.
std::unique_ptr<ZAdjustMachine> make_printer_z_adjust_machine(Printer& printer);

class ZAdjustHelper {
public:
    // Registers its "open" handler, which finds the Z steppers.
    ZAdjustHelper(Printer& printer, const std::string& section, int z_count, std::unique_ptr<ZAdjustMachine> machine);

    void on_open();
    // One adjustment (mm) per Z stepper, in Z stepper order. Throws, before
    // anything moves, for an empty list or one whose count differs from the
    // Z steppers; a failed move re-attaches every Z stepper and throws.
    void apply_adjustments(const std::vector<double>& adjustments, double speed);

    size_t z_stepper_count() const { return z_steppers_; }
    int z_count() const { return z_count_; }
    ZAdjustMachine& machine() { return *machine_; }

private:
    std::string section_;
    int z_count_;
    size_t z_steppers_ = 0;
    std::unique_ptr<ZAdjustMachine> machine_;
};

class ZAdjustStatus {
public:
    explicit ZAdjustStatus(Printer& printer);

    void on_motors_off(double eventtime);
    void clear() { applied_ = false; }
    // Notes a run's verdict ("done" levels) and returns it unchanged.
    std::string note_result(const std::string& verdict);
    bool applied() const { return applied_; }

private:
    bool applied_ = false;
};
