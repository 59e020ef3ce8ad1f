// The look-ahead queue: collects planned moves and, looking back from the
// newest, decides how fast each may start, cruise and end so that the
// machine can always stop at the end of what is queued. Moves whose profile
// can no longer change are released, in order, to the consumer (the tool
// head), which puts them on the print-time line.
//
// The queue keeps moves back until enough motion is gathered (a countdown in
// seconds of the shortest possible move times), so that corners can be
// taken at speed; a non-lazy pass releases everything.
//
// Host thread only. Steady-state planning allocates nothing: the queue, the
// released batch and the working list keep their capacity.
#pragma once

#include "motion/move.h"

#include <cstddef>
#include <vector>

// What the look-ahead asks of the tool head it plans for.
class PlannedMoveConsumer {
public:
    virtual ~PlannedMoveConsumer() = default;
    // The tool head's current corner deviation (mm).
    virtual double corner_deviation() const = 0;
    // The active extruder's limit of the squared corner speed between two
    // moves with xyz motion (at most move's max_cruise_speed_sq).
    virtual double extruder_corner_limit(const Move& previous, const Move& move) const = 0;
    // Takes the released moves, oldest first. The moves are no longer in
    // the queue; the consumer may move from them.
    virtual void emit_planned_moves(std::vector<Move>& released) = 0;
};

class MovePlanQueue {
public:
    static constexpr double DEFAULT_RELEASE_TIME = 0.25;

    explicit MovePlanQueue(PlannedMoveConsumer& consumer);
    MovePlanQueue(const MovePlanQueue&) = delete;
    MovePlanQueue& operator=(const MovePlanQueue&) = delete;

    // Queues the move, computes its corner against the previous one and
    // runs a lazy pass when the countdown runs out.
    void push_move(Move move);
    // Plans the whole queue and releases the moves whose profile is final;
    // lazy false releases every move. A pass started while another one is
    // handing over its moves (from the consumer or an end callback) releases
    // nothing: the outer pass keeps the order of the print-time line.
    void plan_and_release(bool lazy);
    // Drops every queued move unreleased (end callbacks never run).
    void clear();
    void set_release_time(double seconds) { release_countdown_ = seconds; }

    // The newest queued move, or null.
    Move* last_move() { return moves_.empty() ? nullptr : &moves_.back(); }
    size_t size() const { return moves_.size(); }
    bool empty() const { return moves_.empty(); }
    double release_countdown() const { return release_countdown_; }
    const Move& at(size_t index) const { return moves_[index]; }

private:
    // A move that only accelerates (seen from behind): its profile is set
    // once the next move further back that can accelerate is found.
    struct HeldMove {
        size_t index;
        double start_sq;
        double end_sq;
    };

    void release_front(size_t count);

    PlannedMoveConsumer& consumer_;
    std::vector<Move> moves_;
    double release_countdown_ = DEFAULT_RELEASE_TIME;
    std::vector<HeldMove> held_;
    std::vector<Move> released_;
    bool releasing_ = false;
};
