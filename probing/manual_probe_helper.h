// One manual probe: the user steps the nozzle down and up with TESTZ (by
// bisection between the heights already tried, or by a distance) until a
// sheet of paper drags, then ACCEPT (or NEXT) takes the kinematic position
// as the result and ABORT gives up. The four commands exist only while the
// probe runs. The result goes to the finish function of whoever started it;
// that function may start the next manual probe (the probe-point runner
// does).
//
// Only one manual probe runs at a time: starting another while one runs is
// refused. A probe stays alive until its finish_probe has returned: its
// registered commands hold it, and the dispatcher keeps the running
// handler's copy until the handler returns, so it is released after its own
// call, never inside it. Host thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

class GCodeCommand;
class GCodeDispatch;
class ProbingMachine;

class ManualProbeHelper : public std::enable_shared_from_this<ManualProbeHelper> {
public:
    // Given the result position; empty when the probe failed or was aborted.
    using Finish = std::function<void(const std::vector<double>&)>;

    // The message of a start refused because a manual probe runs.
    static constexpr const char* ALREADY_RUNNING = "Already in a manual Z probe. Use ABORT to abort it.";

    // Starts a manual probe with the command's SPEED; throws ALREADY_RUNNING
    // while another one still takes its commands.
    static std::shared_ptr<ManualProbeHelper> start(GCodeDispatch& gcode, ProbingMachine& machine,
                                                    const GCodeCommand& command, Finish finish);
    // True while a manual probe takes its commands.
    static bool running();

    void cmd_ACCEPT(GCodeCommand& command);
    void cmd_ABORT(GCodeCommand& command);
    void cmd_TESTZ(GCodeCommand& command);
    std::vector<double> kinematic_position();
    void move_to_z(double z);
    void finish_probe(bool success);

    Finish finish;
    double speed = 5.0;
    std::vector<double> tested_heights;
    std::vector<double> last_toolhead_position;
    std::vector<double> last_kinematic_position;
    std::vector<double> start_position;

    // Public for make_shared; start() is the way to make one.
    ManualProbeHelper(GCodeDispatch& gcode, ProbingMachine& machine, Finish finish_function);

private:
    void register_commands();

    GCodeDispatch& gcode_;
    ProbingMachine& machine_;
    bool finished_ = false;
};
