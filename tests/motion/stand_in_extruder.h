// An extruder stand-in: takes every move that moves E, puts the E part on its
// own trapezoid queue and reports the E position of its last emitted move as
// its stepper's commanded position.
#pragma once

#include "motion/extruder_axis.h"
#include "motion/move.h"
#include "steps/trapq.h"

#include <string>

struct StandInExtruder : ExtruderAxis {
    std::string name = "extruder";
    trapezoid_queue* queue = trapezoid_queue_alloc();
    double position = 0.0;

    ~StandInExtruder() override { trapezoid_queue_free(queue); }

    const std::string& get_name() const override { return name; }
    bool validate_move(Move& /*move*/) override { return true; }
    double junction_speed(const Move& /*previous*/, const Move& move) const override
    {
        return move.max_cruise_speed_sq;
    }
    void move(double print_time, const Move& move) override
    {
        double ratio = move.axis_deltas[3] / move.length;
        trapezoid_queue_append(queue, print_time, move.accel_time, move.cruise_time, move.decel_time,
                               move.start_position[3], 0.0, 0.0, 1.0, 0.0, 0.0, move.start_speed * ratio,
                               move.cruise_speed * ratio, move.acceleration * ratio);
        position = move.end_position[3];
    }
    void finalize_moves(double print_time) override { trapezoid_queue_finalize_moves(queue, print_time); }
    trapezoid_queue* motion_queue() override { return queue; }
    double commanded_position() const override { return position; }
};
