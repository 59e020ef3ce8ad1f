// A consumer of the look-ahead that keeps a copy of every released move, in
// release order, with no extruder (corners are limited by the moves only).
#pragma once

#include "motion/move_plan_queue.h"

#include <functional>
#include <vector>

struct PlannedMoveRecorder : PlannedMoveConsumer {
    double deviation = 0.0;
    std::vector<Move> released;
    size_t passes = 0;
    // Run after the released moves were recorded (inside the pass).
    std::function<void()> on_emit;

    double corner_deviation() const override { return deviation; }
    double extruder_corner_limit(const Move& /*previous*/, const Move& move) const override
    {
        return move.max_cruise_speed_sq;
    }
    void emit_planned_moves(std::vector<Move>& moves) override
    {
        ++passes;
        for (Move& move : moves)
            released.push_back(move);
        if (on_emit)
            on_emit();
    }
};
