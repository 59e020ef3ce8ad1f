/*
 * Walks the pieces of a trapezoid move queue and has the solver's range function turn the
 * stretches that can yield steps into steps for one stepper. The queue and compressor must be set
 * first. Each generate call then continues from the flush time of the call before, kept in
 * flushed_until, which the activity check reads too. Pieces that leave the solver's axes at rest
 * are passed over, except within trail_time after a motion and lead_time before one.
 */
#include "steps/itersolve.h"

#include "steps/itersolve_range.h"
#include "steps/trapq.h"

#include <cstdlib>
#include <cstring>

namespace {

double end_of(const trapezoid_move* m)
{
    return m->start_time + m->duration;
}

// A piece counts only if it moves an axis in the mask: with mask 3 (x and y), a pure z move is
// idle.
bool moves_axes(const step_solver* solver, const trapezoid_move* m)
{
    uint32_t mask = solver->axis_mask;
    return ((mask & 1) && m->ratio_x != 0.0) || ((mask & 2) && m->ratio_y != 0.0) ||
           ((mask & 4) && m->ratio_z != 0.0);
}

int32_t gen_range(step_solver* solver, trapezoid_move* m, double range_start, double range_end)
{
    if (solver->range_fn != nullptr)
        return solver->range_fn(solver, m, range_start, range_end);
    return step_solver_gen_steps_range(solver, m, range_start, range_end);
}

// The first piece of the queue that ends after `time`.
trapezoid_move* first_after(trapezoid_queue* queue, double time)
{
    trapezoid_move* m = queue->first;
    // A piece ending exactly at `time` is already done. There is no null test, so the queue must
    // hold a piece that ends later.
    while (end_of(m) <= time)
        m = m->links.next;
    return m;
}

}  // namespace

// Only the record goes; the queue and compressor it points to are left alone.
void step_solver_free(step_solver* solver)
{
    std::free(solver);
}

void step_solver_set_trapezoid_queue(step_solver* solver, trapezoid_queue* queue)
{
    solver->queue = queue;
}

void step_solver_set_stepcompress(step_solver* solver, stepcompress* compressor, double step_distance)
{
    solver->compressor = compressor;
    solver->step_distance = step_distance;
}

int32_t step_solver_gen_steps_range(step_solver* solver, trapezoid_move* move, double range_start,
                                    double range_end)
{
    step_position_fn fn = solver->position_fn;
    return itersolve_detail::gen_steps_range(solver, move, range_start, range_end,
                                             [fn](step_solver* s, trapezoid_move* m, double t) { return fn(s, m, t); });
}

int32_t step_solver_generate_steps(step_solver* solver, double flush_time)
{
    const double prev = solver->flushed_until;
    // Set before any step is made, so it advances even when there is no queue or the compressor
    // reports an error.
    solver->flushed_until = flush_time;
    trapezoid_queue* queue = solver->queue;
    if (queue == nullptr)
        return 0;
    trapezoid_queue_check_sentinels(queue);
    trapezoid_move* m = first_after(queue, prev);
    // The last motion may have ended in an earlier call while its trail reaches into this one.
    double force_until = solver->last_active_end + solver->trail_time;
    int idle = 0;
    for (;;) {
        const double m_end = end_of(m);
        if (moves_axes(solver, m)) {
            if (idle > 0 && solver->lead_time != 0.0) {
                // Steps start lead_time before the motion (smoothing window).
                double t0 = m->start_time - solver->lead_time;
                // Time before prev or force_until has been generated already. With a lead of 0.02
                // and motion from 5.0, t0 is 4.98, but 4.99 if prev is 4.99.
                if (t0 < prev)
                    t0 = prev;
                if (t0 < force_until)
                    t0 = force_until;
                trapezoid_move* from = m->links.prev;
                // Goes back over idle pieces only, until one contains t0 or the idle run is used
                // up.
                for (int further = idle - 1; further > 0 && t0 < from->start_time; --further)
                    from = from->links.prev;
                for (trapezoid_move* p = from; p != m; p = p->links.next) {
                    int32_t ret = gen_range(solver, p, t0, flush_time);
                    if (ret != 0)
                        return ret;
                }
            }
            int32_t ret = gen_range(solver, m, prev, flush_time);
            if (ret != 0)
                return ret;
            // The flush ends inside this piece, so the next call resumes in it.
            if (flush_time <= m_end) {
                solver->last_active_end = flush_time;
                return 0;
            }
            force_until = m_end + solver->trail_time;
            solver->last_active_end = m_end;
            idle = 0;
        } else {
            if (force_until > m->start_time) {
                // With motion ended at 2.0 and a trail of 0.02, the idle piece is generated up to
                // 2.02, or to flush_time if that is sooner.
                double until = force_until < flush_time ? force_until : flush_time;
                int32_t ret = gen_range(solver, m, prev, until);
                if (ret != 0)
                    return ret;
                // One, not zero: the part of this piece after force_until may still be the lead of
                // the next motion.
                idle = 1;
            } else {
                ++idle;
            }
            // Motion that starts within lead_time after the flush has steps before it: with flush
            // 1.0 and lead 0.02, pieces are examined up to 1.02.
            if (m_end >= flush_time + solver->lead_time)
                return 0;
        }
        m = m->links.next;
    }
}

double step_solver_check_active(step_solver* solver, double flush_time)
{
    trapezoid_queue* queue = solver->queue;
    if (queue == nullptr)
        return 0.0;
    trapezoid_queue_check_sentinels(queue);
    trapezoid_move* m = first_after(queue, solver->flushed_until);
    while (!moves_axes(solver, m)) {
        if (flush_time <= end_of(m))
            return 0.0;
        m = m->links.next;
    }
    // May lie before flushed_until when the last flush ended inside this piece.
    return m->start_time;
}

int step_solver_is_active_axis(const step_solver* solver, char axis)
{
    if (axis < 'x' || axis > 'z')
        return 0;
    return (solver->axis_mask >> (axis - 'x')) & 1;
}

double step_solver_calc_position_from_coord(step_solver* solver, double x, double y, double z)
{
    trapezoid_move still;
    std::memset(&still, 0, sizeof(still));
    // Zeroed ratios and speeds keep the piece at its start point. Evaluating at 500 of 1000 s
    // leaves room on both sides for a position function that looks around t.
    still.duration = 1000.0;
    still.start_x = x;
    still.start_y = y;
    still.start_z = z;
    return solver->position_fn(solver, &still, 500.0);
}

void step_solver_set_position(step_solver* solver, double x, double y, double z)
{
    // The next step is sought half a step distance from this position.
    solver->commanded_position = step_solver_calc_position_from_coord(solver, x, y, z);
}

double step_solver_get_commanded_pos(const step_solver* solver)
{
    return solver->commanded_position;
}
