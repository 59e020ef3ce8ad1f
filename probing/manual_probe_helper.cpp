/*
 * Lets the user lower the nozzle step by step and accept or abort the height found. Starting a
 * probe registers four temporary commands whose handlers own the helper; TESTZ moves and remembers
 * heights, while ACCEPT and ABORT both end in finish_probe. That clears the commands and passes on
 * the height, or an empty vector on failure. A single weak pointer shared by all helpers keeps two
 * probes from running at once.
 */
#include "probing/manual_probe_helper.h"

#include "host/gcode_command.h"
#include "host/gcode_dispatch.h"
#include "probing/probing_machine.h"

#include <algorithm>
#include <cfloat>
#include <cstddef>
#include <stdexcept>

namespace {

// The manual probe that takes the commands now (expired or finished: none).
std::weak_ptr<ManualProbeHelper>& current_probe()
{
    static std::weak_ptr<ManualProbeHelper> current;
    return current;
}

// Must list the same names as register_commands, or a finished probe would leave a command behind.
const char* const COMMANDS[] = {"ACCEPT", "NEXT", "ABORT", "TESTZ"};

} // namespace

ManualProbeHelper::ManualProbeHelper(GCodeDispatch& gcode, ProbingMachine& machine, Finish finish_function)
    : finish(std::move(finish_function)), gcode_(gcode), machine_(machine)
{
}

bool ManualProbeHelper::running()
{
    std::shared_ptr<ManualProbeHelper> current = current_probe().lock();
    return current != nullptr && !current->finished_;
}

std::shared_ptr<ManualProbeHelper> ManualProbeHelper::start(GCodeDispatch& gcode, ProbingMachine& machine,
                                                            const GCodeCommand& command, Finish finish)
{
    // A second probe would take over the first one's commands and leave it
    // unfinished for ever.
    if (running())
        throw std::runtime_error(ALREADY_RUNNING);
    // Shared ownership is required here, because register_commands calls shared_from_this.
    auto helper = std::make_shared<ManualProbeHelper>(gcode, machine, std::move(finish));
    helper->speed = command.get_float_single("SPEED", 5.0f);
    helper->register_commands();
    current_probe() = helper;
    helper->start_position = machine.get_position();
    helper->kinematic_position();
    return helper;
}

void ManualProbeHelper::register_commands()
{
    // The handlers hold this pointer and keep the helper alive after start returns, even if the
    // caller drops the result; current_probe holds only a weak one.
    std::shared_ptr<ManualProbeHelper> self = shared_from_this();
    gcode_.register_command_now("ACCEPT", [self](GCodeCommand& c) { self->cmd_ACCEPT(c); });
    gcode_.register_command_now("NEXT", [self](GCodeCommand& c) { self->cmd_ACCEPT(c); });
    gcode_.register_command_now("ABORT", [self](GCodeCommand& c) { self->cmd_ABORT(c); });
    gcode_.register_command_now("TESTZ", [self](GCodeCommand& c) { self->cmd_TESTZ(c); });
}

std::vector<double> ManualProbeHelper::kinematic_position()
{
    std::vector<double> position = machine_.get_position();
    // While the tool head has not moved, the stored result is reused instead of asking the machine
    // again.
    if (position == last_toolhead_position)
        return last_kinematic_position;
    last_kinematic_position = machine_.kinematic_position();
    last_toolhead_position = position;
    return last_kinematic_position;
}

// Going from 1.0 to 0.9 first rises to 1.4 and then descends. X and Y are passed as not given.
void ManualProbeHelper::move_to_z(double z)
{
    // Every tested height is reached from above, as the paper test needs.
    if (machine_.get_position()[2] < z + 0.5)
        machine_.manual_move({ProbingMachine::NOT_GIVEN, ProbingMachine::NOT_GIVEN, z + 0.5}, speed);
    machine_.manual_move({ProbingMachine::NOT_GIVEN, ProbingMachine::NOT_GIVEN, z}, speed);
}

void ManualProbeHelper::cmd_TESTZ(GCodeCommand& command)
{
    const double z0 = kinematic_position()[2];
    // Finds the first tested height not below the present one, which keeps the list ascending and
    // free of duplicates. Its neighbours then bound the next step.
    auto at = std::find_if(tested_heights.begin(), tested_heights.end(), [z0](double h) { return !(h < z0); });
    size_t i = static_cast<size_t>(at - tested_heights.begin());
    if (i == tested_heights.size() || tested_heights[i] != z0)
        tested_heights.insert(tested_heights.begin() + static_cast<std::ptrdiff_t>(i), z0);
    const std::string request = command.get("Z", "");
    constexpr double FAR = 9999999999999.9;
    double next = 0.0;
    if (request == "+" || request == "++") {
        double bound = i + 1 < tested_heights.size() ? tested_heights[i + 1] : FAR;
        if (request == "+")
            bound = (z0 + bound) * 0.5;
        next = std::min(z0 + 0.2, bound);
    } else if (request == "-" || request == "--") {
        double bound = i > 0 ? tested_heights[i - 1] : -FAR;
        // "-" goes halfway to the next lower tested height, "--" all the way, and neither more
        // than 0.2. At 0.3 with 0.2 already tested, "-" gives 0.25 and "--" gives 0.2. With
        // nothing tested below, both go down 0.2.
        if (request == "-")
            bound = (z0 + bound) * 0.5;
        next = std::max(z0 - 0.2, bound);
    } else {
        // A number is a distance from the present height: -0.1 at 0.3 leads to 0.2.
        next = z0 + command.get_float("Z", DBL_MIN);
    }
    move_to_z(next);
    kinematic_position();
}

void ManualProbeHelper::cmd_ACCEPT(GCodeCommand& /*command*/)
{
    std::vector<double> position = machine_.get_position();
    bool moved_away = position[0] != start_position[0] && position[1] != start_position[1];
    // Accepting at the starting height or above it counts as a failure.
    bool below_start = position[2] < start_position[2];
    finish_probe(!moved_away && below_start);
}

void ManualProbeHelper::cmd_ABORT(GCodeCommand& /*command*/)
{
    finish_probe(false);
}

void ManualProbeHelper::finish_probe(bool success)
{
    if (finished_)
        return;
    // Set before the finish function runs, so that running() is already false if it starts another
    // probe.
    finished_ = true;
    // Cleared before the finish function too; afterwards, this would wipe out the commands of a
    // probe started there.
    for (const char* name : COMMANDS)
        gcode_.register_command_now(name, nullptr);
    std::vector<double> result;
    if (success)
        result = kinematic_position();
    // Kept alive through the finish function, which may start the next probe.
    std::shared_ptr<ManualProbeHelper> keep = shared_from_this();
    finish(result);
}
