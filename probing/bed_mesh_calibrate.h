// The calibration half of the bed mesh: reads the grid options of section
// "bed_mesh", generates the probe points (a serpentine over a rectangle, or
// the points of a round bed inside its radius), replaces points inside
// faulty regions by substitutes around them, and on BED_MESH_CALIBRATE
// probes them with the probe-point runner, turns the results into a probed
// table, builds a ZMesh, installs it and saves it as the profile "default".
// Messages go to standard output. Host thread only.
#pragma once

#include "probing/mesh_grid_config.h"
#include "probing/probe_points_helper.h"

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class BedMesh;
class GCodeCommand;
class Printer;
class ProbingMachine;
class ZMesh;

class BedMeshCalibrate {
public:
    using Point = std::vector<double>;
    using Corner = std::vector<double>;
    struct Region {
        Corner min;
        Corner max;
    };

    static constexpr const char* HELP = "Perform Mesh Bed Leveling";

    // Reads the options, generates the configured points, creates the
    // runner and registers BED_MESH_CALIBRATE.
    BedMeshCalibrate(Printer& printer, const std::string& section, BedMesh& bed_mesh, ProbingMachine& machine);

    void cmd_BED_MESH_CALIBRATE(GCodeCommand& command);
    // The runner's finish function; "" in every case.
    std::string finish_probing(const std::vector<double>& offsets, const std::vector<std::vector<double>>& positions);
    void list_points() const;
    void apply_command_parameters(GCodeCommand& command);
    void check_algorithm();
    void make_points();
    std::vector<Point> points_with_substitutes() const;

    MeshGridConfig& current_config() { return current_; }
    const MeshGridConfig& current_config() const { return current_; }
    const MeshGridConfig& configured() const { return configured_; }
    const std::vector<Point>& points() const { return points_; }
    const std::vector<Point>& configured_points() const { return configured_points_; }
    const std::map<size_t, std::vector<Point>>& substitutes() const { return substitutes_; }
    const std::vector<Region>& faulty_regions() const { return regions_; }
    int relative_reference_index() const { return reference_index_; }
    ProbePointsHelper& runner() { return *runner_; }
    std::shared_ptr<ZMesh> last_mesh() const { return last_mesh_; }

private:
    void read_options(const std::string& section);
    void read_faulty_regions(const std::string& section);
    // Falls back to no reference index when the index names no point.
    void check_reference_index();
    std::vector<double> probe_xy_offsets() const;
    // Replaces each run of positions probed in place of one point by that
    // point with their mean height.
    std::vector<std::vector<double>> merge_substitutes(const std::vector<double>& offsets,
                                                       const std::vector<std::vector<double>>& positions) const;

    Printer& printer_;
    BedMesh& bed_mesh_;
    std::string section_;
    MeshGridConfig configured_;
    MeshGridConfig current_;
    double radius_ = 0.0;
    std::vector<double> origin_;
    Corner mesh_min_{0.0, 0.0};
    Corner mesh_max_{0.0, 0.0};
    int reference_index_ = 0;
    std::vector<Region> regions_;
    std::vector<Point> points_;
    std::vector<Point> configured_points_;
    std::map<size_t, std::vector<Point>> substitutes_;
    std::map<size_t, std::vector<Point>> configured_substitutes_;
    std::unique_ptr<ProbePointsHelper> runner_;
    std::shared_ptr<ZMesh> last_mesh_;
};
