// Delta, rotary-delta and winch solvers: the stepper position follows the
// distance to a tower, an arm angle or the length of a cable.
#include "steps/itersolve_range.h"
#include "steps/step_solver_kinds.h"

#include <cmath>

namespace {

// Turns a toolhead coordinate into a stepper position for three geometries. Each allocator picks a
// position type and stores its constants in the matching params member, which at() reads back on
// every evaluation. Mask 7 marks all three axes as relevant.
struct DeltaPosition {
    static double at(step_solver* s, trapezoid_move* m, double t)
    {
        const delta_solver_params& p = s->params.delta;
        trapezoid_coord c = trapezoid_move_get_coord(m, t);
        double dx = p.tower_x - c.x;
        double dy = p.tower_y - c.y;
        // With arm_length_sq 25, dx 3, dy 0 and z 2 this gives 4 + 2 = 6. A horizontal distance
        // beyond the arm length makes the root NaN.
        return std::sqrt(p.arm_length_sq - dx * dx - dy * dy) + c.z;
    }
};

struct RotaryDeltaPosition {
    static double at(step_solver* s, trapezoid_move* m, double t)
    {
        const rotary_delta_solver_params& p = s->params.rotary_delta;
        trapezoid_coord c = trapezoid_move_get_coord(m, t);
        double xr = c.x * p.cos_angle + c.y * p.sin_angle - p.pivot_offset;
        double yr = c.y * p.cos_angle - c.x * p.sin_angle;
        double zr = c.z - p.pivot_height;
        double k = xr / zr;
        // Subtracting the elbow's two arm-length equations leaves a line, height = cc - k * reach.
        // It divides by zr, so the coordinate must not lie at pivot height.
        double cc = (xr * xr + zr * zr + p.upper_arm_sq - p.lower_arm_sq + yr * yr) / (2.0 * zr);
        double sq = std::sqrt(p.upper_arm_sq * (1.0 + k * k) - cc * cc);
        // Putting that line into the upper-arm circle gives a quadratic in reach; + sq takes the
        // outer elbow. Both arguments carry the same positive factor 1 + k * k, which leaves the
        // angle unchanged.
        return std::atan2(cc * (1.0 + k * k) - k * (cc * k + sq), cc * k + sq);
    }
};

struct WinchPosition {
    static double at(step_solver* s, trapezoid_move* m, double t)
    {
        const winch_solver_params& p = s->params.winch;
        trapezoid_coord c = trapezoid_move_get_coord(m, t);
        double dx = p.anchor_x - c.x;
        double dy = p.anchor_y - c.y;
        double dz = p.anchor_z - c.z;
        return std::sqrt(dx * dx + dy * dy + dz * dz);
    }
};

}  // namespace

step_solver* delta_solver_alloc(double arm_length_sq, double tower_x, double tower_y)
{
    step_solver* s = itersolve_detail::alloc_solver<DeltaPosition>(7);
    s->params.delta = {arm_length_sq, tower_x, tower_y};
    return s;
}

step_solver* rotary_delta_solver_alloc(double pivot_offset, double pivot_height, double tower_angle,
                                       double upper_arm, double lower_arm)
{
    step_solver* s = itersolve_detail::alloc_solver<RotaryDeltaPosition>(7);
    // The angle is in radians; sines and squares are computed once here, not per evaluation.
    s->params.rotary_delta = {std::cos(tower_angle), std::sin(tower_angle), pivot_offset, pivot_height,
                              upper_arm * upper_arm, lower_arm * lower_arm};
    return s;
}

step_solver* winch_solver_alloc(double anchor_x, double anchor_y, double anchor_z)
{
    step_solver* s = itersolve_detail::alloc_solver<WinchPosition>(7);
    s->params.winch = {anchor_x, anchor_y, anchor_z};
    return s;
}
