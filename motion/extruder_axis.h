// The active extruder as the tool head and the look-ahead use it: it checks
// and caps moves that move E, limits the corner speed by the change of the
// extrusion rate, takes the E part of every emitted move onto its own
// trapezoid queue and drops what has been turned into steps.
#pragma once

#include <string>

class Move;
struct trapezoid_queue;

class ExtruderAxis {
public:
    virtual ~ExtruderAxis() = default;

    virtual const std::string& get_name() const = 0;
    // False refuses the move (the extruder reports why).
    virtual bool validate_move(Move& move) = 0;
    // Limit of the squared corner speed between two moves with xyz motion.
    virtual double junction_speed(const Move& previous, const Move& move) const = 0;
    // The E part of a move emitted at print_time.
    virtual void move(double print_time, const Move& move) = 0;
    // Drops the pieces that ended at or before print_time.
    virtual void finalize_moves(double print_time) = 0;
    virtual trapezoid_queue* motion_queue() = 0;
    // The position (mm) the planner last commanded the extruder's stepper to.
    virtual double commanded_position() const = 0;
};
