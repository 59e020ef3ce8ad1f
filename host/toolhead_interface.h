// The tool head as the printer host core sees it: the operations the G-code
// layer and the host's build sequence call. The planner with its look-ahead
// queue (the `ToolHead` of motion/) implements them; until it exists, tests
// put a recording stand-in here.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

class ToolHeadInterface {
public:
    virtual ~ToolHeadInterface() = default;

    // Reads the kinematics option of the section ("printer") and builds the
    // machine kinematics into the tool head; called once after registration.
    virtual void create_kinematics(const std::string& section) = 0;

    // Finishes the look-ahead planning and moves the print time of the next
    // move on by delay seconds (a negative delay counts as 0).
    virtual void dwell(double delay) = 0;

    // A copy of the commanded position (X, Y, Z, E in mm).
    virtual std::vector<double> get_position() const = 0;

    // Plans a move from the commanded position to target (X, Y, Z, E in mm) at
    // speed mm/s. False, with nothing queued, when the move is 1e-15 mm or
    // shorter or the kinematics or the extruder refuse it; otherwise the
    // (possibly shortened) end point becomes the commanded position.
    virtual bool move(const std::vector<double>& target, double speed) = 0;

    // How many moves were refused so far (an axis not homed, a move out of
    // range, an extrusion too cold), and what the last refusal said; the
    // file printer compares the count around each line of its file. A tool
    // head that refuses nothing keeps 0 and says nothing.
    virtual uint64_t refused_moves() const { return 0; }
    virtual std::string last_refusal() const { return std::string(); }

    // Finishes the look-ahead planning and returns the print time at which the
    // last queued move ends.
    virtual double queued_end_time() = 0;

    // Checks each MCU's activity and clock synchronisation at eventtime and
    // returns a status text.
    virtual std::string stats(double eventtime) = 0;

    // Lets the reactor run other timers until every queued move has been
    // executed.
    virtual void wait_until_idle() = 0;

    // Calls back with the print time at the end of the last queued move (a
    // second number is left to the implementation): once that move is
    // released, or at once when nothing is queued. This plain form, for a
    // tool head that queues nothing, calls back at once.
    using QueueEndCallback = std::function<void(double, double)>;
    virtual void at_queue_end(QueueEndCallback callback)
    {
        if (callback)
            callback(queued_end_time(), 0.0);
    }

    // The tool head's status record at eventtime, ordered by key (the
    // kinematics' keys, "print_time", "position", "max_accel" ...). Host
    // thread only; empty for a tool head that keeps none.
    virtual std::map<std::string, std::string> get_status(double /*eventtime*/) { return {}; }
    // Any thread: the status record as the host thread last published it
    // (the touch screen reads the homed axes here); empty for a tool head
    // that publishes none.
    virtual std::map<std::string, std::string> published_status() const { return {}; }

    // The drip-stop flag: an endstop's trigger-sync object sets it on the MCU
    // link's dispatch thread when the MCU reports the trigger, which ends a
    // homing or probing move in drip mode; the endstop clears it on the
    // printer host thread when the move is finished.
    void set_drip_stop(bool stop) { drip_stop_.store(stop); }
    bool drip_stop() const { return drip_stop_.load(); }

private:
    std::atomic<bool> drip_stop_{false};
};

