/*
 * Finds how fast queued moves may run by walking from the newest back to the oldest. push_move
 * settles each corner and counts down; plan_and_release follows two profiles side by side, a real
 * one for the limits and a smoothed one for finding speed peaks, and hands the finished front of
 * the queue to release_front.
 */
#include "motion/move_plan_queue.h"

#include <algorithm>
#include <iterator>

MovePlanQueue::MovePlanQueue(PlannedMoveConsumer& consumer) : consumer_(consumer) {}

void MovePlanQueue::push_move(Move move)
{
    moves_.push_back(std::move(move));
    size_t count = moves_.size();
    if (count == 1)
        return;
    Move& newest = moves_[count - 1];
    const Move& previous = moves_[count - 2];
    double extruder_limit = newest.max_cruise_speed_sq;
    if (newest.xyz_motion && previous.xyz_motion)
        extruder_limit = consumer_.extruder_corner_limit(previous, newest);
    newest.junction_speed(previous, consumer_.corner_deviation(), extruder_limit);
    // The first move returned above and does not count: after it, three moves of 0.1 s take 0.25
    // to -0.05 and start a pass.
    release_countdown_ -= newest.min_duration;
    if (release_countdown_ <= 0.0)
        plan_and_release(true);
}

void MovePlanQueue::plan_and_release(bool lazy)
{
    release_countdown_ = DEFAULT_RELEASE_TIME;
    if (moves_.empty() || releasing_)
        return;
    bool searching = lazy;
    size_t release_count = moves_.size();
    held_.clear();
    double next_end_sq = 0.0;
    double next_smooth_sq = 0.0;
    double peak_cruise_sq = 0.0;
    for (size_t i = moves_.size(); i-- > 0;) {
        Move& move = moves_[i];
        double reach_start = next_end_sq + move.speed_sq_gain;
        double start_sq = std::min(move.max_start_speed_sq, reach_start);
        double reach_smooth = next_smooth_sq + move.smooth_speed_sq_gain;
        double smooth_sq = std::min(move.max_smooth_start_sq, reach_smooth);
        if (smooth_sq < reach_smooth) {
            // The move can accelerate: a peak of the smoothed profile lies here.
            if (smooth_sq + move.smooth_speed_sq_gain > next_smooth_sq || !held_.empty()) {
                if (searching && peak_cruise_sq != 0.0) {
                    // This is the second peak from the back: moves before i can be released, while
                    // i itself and the later ones wait.
                    release_count = i;
                    searching = false;
                }
                // The rising and braking ramps meet midway: from 0 to 0 with a gain of 10000 the
                // peak is 5000, unless the cruise limit is lower.
                peak_cruise_sq = std::min(move.max_cruise_speed_sq, (smooth_sq + reach_smooth) * 0.5);
                if (!held_.empty()) {
                    if (!searching && i < release_count) {
                        double cruise_sq = peak_cruise_sq;
                        // held_ was filled newest first, so reading it in reverse goes forward in
                        // time and lets the cruise speed only fall.
                        for (auto held = held_.rbegin(); held != held_.rend(); ++held) {
                            cruise_sq = std::min(cruise_sq, held->start_sq);
                            moves_[held->index].set_trapezoid(cruise_sq, cruise_sq,
                                                              std::min(held->end_sq, cruise_sq));
                        }
                    }
                    held_.clear();
                }
            }
            if (!searching && i < release_count) {
                // Real acceleration sets the meeting point here, but the smoothed peak still caps
                // it.
                double cruise_sq =
                    std::min({(start_sq + reach_start) * 0.5, move.max_cruise_speed_sq, peak_cruise_sq});
                move.set_trapezoid(std::min(start_sq, cruise_sq), cruise_sq, std::min(next_end_sq, cruise_sq));
            }
        } else {
            held_.push_back({i, start_sq, next_end_sq});
        }
        next_end_sq = start_sq;
        next_smooth_sq = smooth_sq;
    }
    // A lazy pass that met no second peak keeps the whole queue.
    if (searching || release_count == 0)
        return;
    release_front(release_count);
}

void MovePlanQueue::release_front(size_t count)
{
    // The released moves leave the queue before the consumer sees them: what
    // the consumer does meanwhile (a motion stop clears the queue, an end
    // callback queues a move) then acts on the moves still queued only.
    released_.clear();
    std::move(moves_.begin(), moves_.begin() + static_cast<std::ptrdiff_t>(count), std::back_inserter(released_));
    moves_.erase(moves_.begin(), moves_.begin() + static_cast<std::ptrdiff_t>(count));
    releasing_ = true;
    try {
        consumer_.emit_planned_moves(released_);
    } catch (...) {
        // Left set, the flag would stop every later pass; the failed batch is dropped, not queued
        // again.
        releasing_ = false;
        released_.clear();
        throw;
    }
    releasing_ = false;
    released_.clear();
}

void MovePlanQueue::clear()
{
    // A batch being handed over lies in released_ and is not touched.
    moves_.clear();
    release_countdown_ = DEFAULT_RELEASE_TIME;
}
