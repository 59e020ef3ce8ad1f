// The bed-mesh module (section "bed_mesh"): owns the calibration, the move
// transform's segmenter and the profile store; installs and removes the
// active mesh with its fade settings; registers BED_MESH_OUTPUT,
// BED_MESH_MAP, BED_MESH_CLEAR and BED_MESH_OFFSET; and stands between the
// G-code move module and the tool head through GCodeMove's move and
// position hooks, so that every move follows the bed: the correction is
// faded out between fade_start and fade_end and a move is cut wherever the
// correction changes. Messages go to standard output. Host thread only,
// except the tool head's splitting-stop flag.
#pragma once

#include "host/module_numbers.h"
#include "probing/mesh_segmenter.h"

#include <array>
#include <memory>
#include <string>
#include <vector>

class BedMeshCalibrate;
class GCodeCommand;
class MeshProfileStore;
class MeshToolHead;
class Printer;
class ProbingMachine;
class ZMesh;

class BedMesh {
public:
    static constexpr int MODULE_NUMBER = MODULE_BED_MESH;
    // Fade start and end while fading is off.
    static constexpr double FADE_DISABLE = 2147483647.0;
    static constexpr double NOT_GIVEN = 2.2250738585072014e-308;

    BedMesh(Printer& printer, const std::string& section, ProbingMachine& machine, MeshToolHead& toolhead);
    ~BedMesh();
    BedMesh(const BedMesh&) = delete;
    BedMesh& operator=(const BedMesh&) = delete;

    // Installs a mesh (or none) with the fade-target rules.
    void install_mesh(std::shared_ptr<ZMesh> mesh);
    // The move hook: the target with the faded correction, cut into pieces.
    bool move(const std::vector<double>& position, double speed);
    // The position hook: the tool head's position without the correction.
    std::vector<double> untransformed_position();
    double fade_factor(double z) const;
    void handle_open();

    void cmd_BED_MESH_OUTPUT(GCodeCommand& command);
    void cmd_BED_MESH_MAP(GCodeCommand& command);
    void cmd_BED_MESH_CLEAR(GCodeCommand& command);
    void cmd_BED_MESH_OFFSET(GCodeCommand& command);

    std::shared_ptr<ZMesh> installed_mesh() const { return mesh_; }
    BedMeshCalibrate& calibrate() { return *calibrate_; }
    MeshProfileStore& profiles() { return *profiles_; }
    MeshSegmenter& segmenter() { return *segmenter_; }
    double fade_start() const { return fade_start_; }
    double fade_end() const { return fade_end_; }
    double fade_distance() const { return fade_dist_; }
    double fade_target() const { return fade_target_; }
    double base_fade_target() const { return base_fade_target_; }
    bool fade_complete_note() const { return log_fade_complete_; }
    double horizontal_move_z() const { return horizontal_move_z_; }
    const std::array<double, 4>& last_position() const { return last_position_; }

private:
    void resync_gcode_position();

    Printer& printer_;
    MeshToolHead& toolhead_;
    std::array<double, 4> last_position_{};
    double horizontal_move_z_ = 5.0;
    double fade_start_ = 1.0;
    double fade_end_ = 0.0;
    double fade_dist_ = 0.0;
    bool log_fade_complete_ = false;
    double base_fade_target_ = NOT_GIVEN;
    double fade_target_ = 0.0;
    std::unique_ptr<BedMeshCalibrate> calibrate_;
    std::shared_ptr<ZMesh> mesh_;
    std::unique_ptr<MeshSegmenter> segmenter_;
    std::unique_ptr<MeshProfileStore> profiles_;
};
