// Cuts one move into pieces wherever the bed mesh's correction changes by at
// least split_delta_z, checking the correction every move_check_distance mm
// along the move, so that the nozzle follows the bed. Host thread only.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

class ConfigFile;
class ZMesh;

class MeshSegmenter {
public:
    using Coord = std::array<double, 4>;

    // Reads split_delta_z and move_check_distance of the section.
    MeshSegmenter(const ConfigFile& config, const std::string& section);

    void set_mesh(std::shared_ptr<ZMesh> mesh, double fade_target);
    void start(const Coord& previous, const Coord& next, double fade_factor);
    // The next piece's end with its correction; false once the move is complete.
    bool next_segment(Coord* segment);
    // fade target + (bed height - fade target) x fade factor.
    double offset_at(const Coord& position) const;
    bool complete() const { return complete_; }

    double split_delta_z = 0.025;
    double move_check_distance = 5.0;

private:
    double fade_target_ = 0.0;
    std::shared_ptr<ZMesh> mesh_;
    Coord previous_{};
    Coord next_{};
    Coord current_{};
    double fade_factor_ = 1.0;
    double current_offset_ = 0.0;
    double distance_covered_ = 0.0;
    long checks_ = 0;  // check points looked at in this move
    double traverse_distance_ = 0.0;
    std::array<bool, 4> moving_{};
    bool complete_ = true;
};
