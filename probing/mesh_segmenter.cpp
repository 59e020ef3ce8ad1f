/*
 * Walks along a straight move in fixed steps and hands out its pieces one call at a time. start()
 * stores both ends, the fade factor and the correction at the beginning; next_segment() is then
 * called until it returns false, each call resuming at the check point where the last one stopped.
 * The mesh and fade target from set_mesh() are used for every move until replaced.
 */
#include "probing/mesh_segmenter.h"

#include "host/config_file.h"
#include "probing/z_mesh.h"

#include <cmath>
#include <iostream>

MeshSegmenter::MeshSegmenter(const ConfigFile& config, const std::string& section)
{
    split_delta_z = config.read_float(section, "split_delta_z", 0.025, 0.01);
    move_check_distance = config.read_float(section, "move_check_distance", 5.0, 3.0);
}

void MeshSegmenter::set_mesh(std::shared_ptr<ZMesh> mesh, double fade_target)
{
    mesh_ = std::move(mesh);
    fade_target_ = fade_target;
}

double MeshSegmenter::offset_at(const Coord& position) const
{
    // Without a mesh the bed counts as flat at height 0. Example: height 0.3, fade target 0.1 and
    // factor 0.5 give 0.1 + 0.2 x 0.5 = 0.2.
    double height = mesh_ != nullptr ? mesh_->height_at(position[0], position[1]) : 0.0;
    return fade_target_ + (height - fade_target_) * fade_factor_;
}

namespace {
// Check points of one move: a 1 km move at a 1 mm check distance.
constexpr long MAX_CHECKS = 1000000;
}  // namespace

void MeshSegmenter::start(const Coord& previous, const Coord& next, double fade_factor)
{
    previous_ = previous;
    next_ = next;
    current_ = previous;
    fade_factor_ = fade_factor;
    // offset_at() reads fade_factor_, so the factor must be stored first.
    current_offset_ = offset_at(previous);
    distance_covered_ = 0.0;
    checks_ = 0;
    complete_ = false;
    Coord delta{};
    for (size_t i = 0; i < 4; ++i) {
        delta[i] = next[i] - previous[i];
        // True for any finite difference other than zero; for zero it compares 0 > 0 and gives
        // false.
        moving_[i] = std::fabs(delta[i]) > 1e-10 * std::fabs(delta[i]);
    }
    // The extruder axis is left out, so an extrusion-only move has length 0 and comes out as one
    // piece.
    traverse_distance_ = std::sqrt(delta[0] * delta[0] + delta[1] * delta[1] + delta[2] * delta[2]);
}

bool MeshSegmenter::next_segment(Coord* segment)
{
    if (complete_)
        return false;
    // A check distance of 0 or less would never reach the end.
    if ((moving_[0] || moving_[1]) && move_check_distance > 0.0) {
        // Bounded: a move far longer than any bed (or one the check distance
        // no longer advances in floating point) goes straight to its end.
        while (distance_covered_ + move_check_distance < traverse_distance_ && checks_ < MAX_CHECKS) {
            ++checks_;
            distance_covered_ += move_check_distance;
            double t = distance_covered_ / traverse_distance_;
            if (t > 1.0 || t < 0.0)
                std::cout << "bed_mesh: Slice distance is negative or greater than entire move length" << std::flush;
            for (size_t i = 0; i < 4; ++i)
                if (moving_[i])
                    current_[i] = t * next_[i] + (1.0 - t) * previous_[i];
            double offset = offset_at(current_);
            // Compared with the last piece's correction, not the last check point's, so slow
            // slopes add up: at 0.01 per check and a threshold of 0.025, the third check cuts.
            if (std::fabs(offset - current_offset_) >= split_delta_z) {
                current_offset_ = offset;
                *segment = {current_[0], current_[1], current_[2] + offset, current_[3]};
                return true;
            }
        }
    }
    // The last piece ends exactly on the target, however little the correction has changed.
    current_ = next_;
    current_offset_ = offset_at(current_);
    current_[2] += current_offset_;
    complete_ = true;
    *segment = current_;
    return true;
}
