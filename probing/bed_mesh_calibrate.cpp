/*
 * Plans the probe points of a bed mesh and turns the probed heights into an installed and saved
 * mesh. The options fill configured_ once; each BED_MESH_CALIBRATE starts again from it, applies
 * its parameters to current_ and the working fields, and passes the resulting points to runner_,
 * which calls finish_probing with the positions. A point inside a faulty region is probed at
 * substitute points on the region's edges, and merge_substitutes averages them back into one. That
 * works by index, so points_, substitutes_ and the runner's list must change together.
 */
#include "probing/bed_mesh_calibrate.h"

#include "host/config_error.h"

#include "host/config_file.h"
#include "host/gcode_command.h"
#include "host/gcode_dispatch.h"
#include "host/printer.h"
#include "probing/bed_mesh.h"
#include "probing/mesh_number_lists.h"
#include "probing/mesh_profile_store.h"
#include "probing/modules.h"
#include "probing/printer_probe.h"
#include "probing/z_mesh.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <stdexcept>

namespace {

const char* const BICUBIC_INVALID =
    "bed_mesh: invalid probe_count option when using bicubic                 interpolation.  Combination of 3 "
    "points on one axis with                 more than 6 on another is not permitted.                 "
    "Configured PrinterProbe Count:";
const char* const BICUBIC_FORCED =
    "bed_mesh: bicubic interpolation with a probe_count of                 less than 4 points detected.  "
    "Forcing lagrange                 interpolation. Configured PrinterProbe Count:";

// Converting a double outside the int range is undefined behaviour, so such values are clamped
// first. The negated comparison also catches NaN, which becomes INT_MIN. Fractions are cut off:
// 4.9 gives 4.
int whole(double value)
{
    if (!(value > INT_MIN))
        return INT_MIN;
    if (!(value < INT_MAX))
        return INT_MAX;
    return static_cast<int>(value);
}

// The edges count as inside, so two regions that only share a corner are reported as overlapping.
bool inside(const BedMeshCalibrate::Region& region, double x, double y)
{
    return region.min[0] <= x && x <= region.max[0] && region.min[1] <= y && y <= region.max[1];
}

// The allowance is a tenth of the larger magnitude: 100 and 109 count as the same place, 100 and
// 112 do not. Near zero it shrinks, so 0 and 0.01 are far apart.
bool far_apart(double a, double b)
{
    return std::fabs(a - b) > 0.1 * std::max(std::fabs(a), std::fabs(b));
}

} // namespace

BedMeshCalibrate::BedMeshCalibrate(Printer& printer, const std::string& section, BedMesh& bed_mesh,
                                   ProbingMachine& machine)
    : printer_(printer), bed_mesh_(bed_mesh), section_(section)
{
    static const ConfigFile empty("");
    const ConfigFile& config = printer.configfile() != nullptr ? *printer.configfile() : empty;
    configured_.relative_reference_index = config.read_int(section, "relative_reference_index", 0);
    reference_index_ = configured_.relative_reference_index;
    // Must be set before read_options, which carries this index over when it overwrites current_.
    current_.relative_reference_index = reference_index_;
    read_options(section);
    make_points();
    // Needs the generated points, because the index is checked against their number; the corrected
    // index is then stored as the configured one.
    check_reference_index();
    configured_.relative_reference_index = reference_index_;
    // Kept so that a command without parameters can restore the configured grid without generating
    // it again.
    configured_points_ = points_;
    configured_substitutes_ = substitutes_;
    runner_ = std::make_unique<ProbePointsHelper>(
        printer, machine, section,
        [this](const std::vector<double>& offsets, const std::vector<std::vector<double>>& positions) {
            return finish_probing(offsets, positions);
        },
        points_with_substitutes());
    runner_->require_points(3);
    // The points are places for the probe, while the positions that come back are those of the
    // tool; finish_probing therefore adds the offsets again.
    runner_->set_use_offsets(true);
    if (printer.gcode() != nullptr)
        printer.gcode()->register_command(
            "BED_MESH_CALIBRATE", [this](GCodeCommand& command) { cmd_BED_MESH_CALIBRATE(command); }, false, HELP);
}

void BedMeshCalibrate::read_options(const std::string& section)
{
    static const ConfigFile empty("");
    const ConfigFile& config = printer_.configfile() != nullptr ? *printer_.configfile() : empty;
    // A radius of 0 stands for a rectangular bed here and in the methods below; any other value
    // selects the round one.
    radius_ = config.read_float(section, "mesh_radius", 0.0, DBL_MIN, DBL_MAX, 0.0);
    configured_.mesh_radius = radius_;
    int x_count = 0;
    int y_count = 0;
    if (radius_ == 0.0) {
        x_count = whole(read_mesh_pair(config, section, "probe_count", "3", 3, true)[0]);
        y_count = whole(read_mesh_pair(config, section, "probe_count", "3", 3, true)[1]);
        mesh_min_ = {read_mesh_coordinate(config, section, "mesh_min")[0],
                     read_mesh_coordinate(config, section, "mesh_min")[1]};
        mesh_max_ = {read_mesh_coordinate(config, section, "mesh_max")[0],
                     read_mesh_coordinate(config, section, "mesh_max")[1]};
        if (mesh_min_[0] >= mesh_max_[0] || mesh_min_[1] >= mesh_max_[1])
            std::cout << "bed_mesh: invalid min/max points" << std::endl;
    } else {
        std::vector<double> origin = parse_mesh_numbers(config.read_string(section, "mesh_origin", "0, 0"));
        if (origin.size() < 2) {
            // A centre needs both coordinates; the default centre stands in.
            std::cout << "bed_mesh: malformed value" << std::endl;
            origin = {0.0, 0.0};
        }
        origin_.insert(origin_.end(), origin.begin(), origin.end());
        int count = config.read_int(section, "round_probe_count", 5, 3);
        // An odd count puts one point on the centre with equally many steps on each side, 2 and 2
        // for a count of 5. The padding of short rows in finish_probing depends on that symmetry.
        if (count % 2 == 0)
            std::cout << "bed_mesh: probe_count must be odd for round beds" << std::endl;
        // Rounds down to a tenth, so the grid never exceeds the given radius: 92.57 becomes 92.5.
        radius_ = std::floor(radius_ * 10.0) / 10.0;
        configured_.mesh_radius = radius_;
        // On a round bed these limits are relative to the centre; make_points adds the origin when
        // it stores a point.
        mesh_min_ = {-radius_, -radius_};
        mesh_max_ = {radius_, radius_};
        x_count = y_count = count;
    }
    configured_.mesh_origin = origin_;
    configured_.x_count = x_count;
    configured_.y_count = y_count;
    configured_.mesh_min = mesh_min_;
    configured_.mesh_max = mesh_max_;
    std::vector<double> pps = read_mesh_pair(config, section, "mesh_pps", "2", 0, true);
    configured_.mesh_x_pps = whole(pps[0]);
    configured_.mesh_y_pps = whole(pps[1]);
    configured_.algo = config.read_string(section, "algorithm", "lagrange");
    configured_.bicubic_tension = config.read_float(section, "bicubic_tension", 0.2, 0.0, 2.0);
    // Copying configured_ would overwrite the index set by the caller, so it is saved and put
    // back.
    int reference = current_.relative_reference_index;
    current_ = configured_;
    current_.relative_reference_index = reference;
    read_faulty_regions(section);
    // Works on current_, so it must follow the copy above.
    check_algorithm();
    // The check may force an algorithm; the configured grid follows it.
    configured_.algo = current_.algo;
}

void BedMeshCalibrate::read_faulty_regions(const std::string& section)
{
    static const ConfigFile empty("");
    const ConfigFile& config = printer_.configfile() != nullptr ? *printer_.configfile() : empty;
    // Numbering must start at 1 without gaps, because the first empty minimum ends the search:
    // with regions 1 and 3 given, region 3 is not read.
    for (int n = 1; n <= 99; ++n) {
        std::string prefix = "faulty_region_" + std::to_string(n);
        if (ConfigFile::trim(config.read_string(section, prefix + "_min", "")).empty())
            break;
        std::vector<double> c1 = read_mesh_coordinate(config, section, prefix + "_min");
        std::vector<double> c3 = read_mesh_coordinate(config, section, prefix + "_max");
        // Any two opposite corners will do, as they are sorted per axis: (50, 80) and (20, 30)
        // give the minimum (20, 30) and the maximum (50, 80).
        Region added{{std::min(c1[0], c3[0]), std::min(c1[1], c3[1])},
                     {std::max(c1[0], c3[0]), std::max(c1[1], c3[1])}};
        auto corners = [](const Region& region) {
            return std::vector<Corner>{region.min,
                                       {region.min[0], region.max[1]},
                                       region.max,
                                       {region.max[0], region.min[1]}};
        };
        // Corners are tested both ways, because a large region around a small one has none of its
        // own corners inside the small one. An overlap is only reported; make_points then uses the
        // first region that holds the point.
        for (const Region& stored : regions_) {
            for (const Corner& corner : corners(stored))
                if (inside(added, corner[0], corner[1]))
                    std::cout << "bed_mesh: Existing faulty_region_ overlaps added faulty_region_" << std::endl;
            for (const Corner& corner : corners(added))
                if (inside(stored, corner[0], corner[1]))
                    std::cout << "bed_mesh: Existing faulty_region_ overlaps added faulty_region_" << std::endl;
        }
        regions_.push_back(added);
    }
}

void BedMeshCalibrate::check_algorithm()
{
    std::string& algo = current_.algo;
    if (algo != "lagrange" && algo != "bicubic")
        std::cout << "bed_mesh: Unknown algorithm" << std::endl;
    // Without interpolated points on either axis the probed heights are used as they are, so the
    // algorithm's limits on the probe count do not apply and are skipped.
    if (current_.mesh_x_pps == 0 && current_.mesh_y_pps == 0) {
        algo = "direct";
        return;
    }
    const int larger = std::max(current_.x_count, current_.y_count);
    const int smaller = std::min(current_.x_count, current_.y_count);
    if (algo == "lagrange" && larger > 6) {
        // Over more points the polynomial overshoots far beyond the probed
        // heights (0 to 0.1 mm probed gave -0.07 to 0.56 mm): no usable mesh.
        const char* option = radius_ != 0.0 ? "round_probe_count" : "probe_count";
        throw ConfigError(section_, option,
                          config_error_text(section_, option,
                                            "cannot exceed 6 when using lagrange interpolation"));
    } else if (algo == "bicubic" && smaller < 4) {
        if (larger > 6) {
            std::cout << BICUBIC_INVALID << current_.x_count << " " << current_.y_count << std::endl;
            // Bicubic reads two probe points ahead on each axis; with fewer
            // than 3 on one it would read past the grid.
            if (smaller < 3)
                algo = "lagrange";
        } else {
            // Bicubic needs 4 points on each axis, and with no axis above 6 lagrange can replace
            // it: a 3 by 5 grid changes to lagrange, a 4 by 7 grid stays bicubic.
            std::cout << BICUBIC_FORCED << current_.x_count << " " << current_.y_count << std::endl;
            algo = "lagrange";
        }
    }
}

void BedMeshCalibrate::make_points()
{
    points_.clear();
    substitutes_.clear();
    const int x_count = current_.x_count;
    const int y_count = current_.y_count;
    // The steps below divide by the count minus one. The empty list left here makes
    // BED_MESH_CALIBRATE throw before probing.
    if (x_count < 2 || y_count < 2) {
        std::cout << "bed_mesh: a probe count of at least 2 on each axis is needed, no points generated"
                  << std::endl;
        return;
    }
    double min_x = mesh_min_[0], min_y = mesh_min_[1];
    double max_x = mesh_max_[0], max_y = mesh_max_[1];
    // The step is rounded down to hundredths so that the last point cannot pass the maximum: 4
    // points from 10 to 290 give 93.33, and the last lies at 289.99.
    double x_dist = std::floor((max_x - min_x) / (x_count - 1) * 100.0) / 100.0;
    double y_dist = std::floor((max_y - min_y) / (y_count - 1) * 100.0) / 100.0;
    if (x_dist <= 1.0 || y_dist <= 1.0)
        std::cout << "bed_mesh: min/max points too close together" << std::endl;
    if (radius_ == 0.0) {
        // Moved back to the last point actually used, so that rows running right to left hit the
        // same X values as the others.
        max_x = min_x + (x_count - 1) * x_dist;
    } else {
        // Half the count is an integer division. With radius 100 and count 5 the step is 50 and r
        // is 100; points beyond the circle are left out below, so the rows hold 1, 3, 5, 3 and 1
        // points.
        double r = std::trunc((x_count / 2) * x_dist);
        min_x = min_y = -r;
        max_x = max_y = r;
        y_dist = x_dist;
    }
    for (int i = 0; i < y_count; ++i) {
        double y = min_y + i * y_dist;
        for (int j = 0; j < x_count; ++j) {
            // Odd rows run from right to left, so the head goes on from where the last row ended
            // instead of travelling back. finish_probing has to undo this order.
            double x = i % 2 == 0 ? min_x + j * x_dist : max_x - j * x_dist;
            if (radius_ == 0.0)
                points_.push_back({x, y});
            else if (std::sqrt(x * x + y * y) <= radius_)
                points_.push_back({origin_[0] + x, origin_[1] + y});
        }
    }
    if (regions_.empty() || points_.empty())
        return;
    const double edge_max_y = mesh_max_[1];
    double last_y = points_[0][1];
    bool reversed = false;
    for (size_t i = 0; i < points_.size(); ++i) {
        const double x = points_[i][0], y = points_[i][1];
        // A new Y means a new row, and the direction of travel flips with it.
        if (std::fabs(y - last_y) > 1e-9 * std::max(std::fabs(y), std::fabs(last_y)))
            reversed = !reversed;
        last_y = y;
        const Region* holder = nullptr;
        for (const Region& region : regions_) {
            if (region.min[0] - 1e-5 <= x && x <= region.max[0] + 1e-5 && region.min[1] - 1e-5 <= y &&
                y <= region.max[1] + 1e-5) {
                holder = &region;
                break;
            }
        }
        if (holder == nullptr)
            continue;
        // The point is moved straight to each edge: for a region from (20, 30) to (50, 80), the
        // point (40, 50) gives (20, 50), (40, 30), (40, 80) and (50, 50). On a reversed row the
        // outer two are swapped so that they follow the travel.
        std::vector<Point> candidates{{holder->min[0], y}, {x, holder->min[1]}, {x, holder->max[1]}, {holder->max[0], y}};
        if (reversed)
            std::swap(candidates.front(), candidates.back());
        std::vector<Point> valid;
        for (const Point& candidate : candidates) {
            const double cx = candidate[0], cy = candidate[1];
            bool ok = radius_ == 0.0 ? (min_x - 1e-6 <= cx && cx <= max_x + 1e-6 && min_y - 1e-6 <= cy &&
                                        cy <= edge_max_y + 1e-6)
                                     : std::sqrt(cx * cx + cy * cy) <= radius_;
            if (ok)
                valid.push_back(candidate);
        }
        if (valid.empty()) {
            // Nothing to probe in its place: the point is probed as it is.
            std::cout << "bed_mesh: Unable to generate coordinates for faulty region at index: " << i << std::endl;
            continue;
        }
        // The key is the index in points_, and a stored list is never empty; merge_substitutes
        // relies on both.
        substitutes_[i] = valid;
    }
}

std::vector<BedMeshCalibrate::Point> BedMeshCalibrate::points_with_substitutes() const
{
    if (substitutes_.empty())
        return points_;
    // Each replaced point gives way to its whole list. With 5 points and 3 substitutes for index 2
    // the order is 0, 1, the three substitutes, 3, 4, which makes 7 points to probe.
    std::vector<Point> all;
    size_t next = 0;
    for (const auto& [index, list] : substitutes_) {
        for (; next < index && next < points_.size(); ++next)
            all.push_back(points_[next]);
        all.insert(all.end(), list.begin(), list.end());
        next = index + 1;
    }
    for (; next < points_.size(); ++next)
        all.push_back(points_[next]);
    return all;
}

std::vector<double> BedMeshCalibrate::probe_xy_offsets() const
{
    PrinterProbe* probe = find_bed_mesh_probe(printer_);
    if (probe == nullptr)
        return {0.0, 0.0};
    std::vector<double> offsets = probe->offsets();
    return {offsets[0], offsets[1]};
}

void BedMeshCalibrate::list_points() const
{
    std::vector<double> offsets = probe_xy_offsets();
    std::cout << "bed_mesh: generated points\nIndex |  Tool Adjusted  |   Probe" << std::endl;
    // The tool stands at the point minus the probe's offset: with an X offset of 20, the probe
    // reaches 100 when the tool is at 80.
    for (size_t i = 0; i < points_.size(); ++i)
        std::printf("  %-4d| (%.1f, %.1f)  | (%.1f, %.1f)\n", static_cast<int>(i), points_[i][0] - offsets[0],
                    points_[i][1] - offsets[1], points_[i][0], points_[i][1]);
    if (reference_index_ > 0 && static_cast<size_t>(reference_index_) < points_.size())
        std::printf("bed_mesh: relative_reference_index %d is (%.2f, %.2f)\n", reference_index_,
                    points_[reference_index_][0], points_[reference_index_][1]);
    if (!substitutes_.empty())
        std::printf("bed_mesh: faulty region points\n");
    std::fflush(stdout);
}

void BedMeshCalibrate::check_reference_index()
{
    // Index 0 means that no reference is used, so with 9 points the usable indexes are 1 to 8, and
    // 9 falls back to 0.
    if (reference_index_ > 0 && static_cast<size_t>(reference_index_) >= points_.size()) {
        std::cout << "bed_mesh: relative_reference_index " << reference_index_ << " is beyond the "
                  << points_.size() << " probe points, no reference index is used" << std::endl;
        reference_index_ = 0;
    }
    current_.relative_reference_index = reference_index_;
}

void BedMeshCalibrate::apply_command_parameters(GCodeCommand& command)
{
    // Everything an earlier command may have changed is reset first, so parameters count for one
    // run only.
    radius_ = configured_.mesh_radius;
    origin_ = configured_.mesh_origin;
    reference_index_ = configured_.relative_reference_index;
    mesh_min_ = configured_.mesh_min;
    mesh_max_ = configured_.mesh_max;
    current_.mesh_radius = configured_.mesh_radius;
    current_.mesh_origin = configured_.mesh_origin;
    current_.relative_reference_index = configured_.relative_reference_index;
    current_.x_count = configured_.x_count;
    current_.y_count = configured_.y_count;
    current_.mesh_min = configured_.mesh_min;
    current_.mesh_max = configured_.mesh_max;
    current_.mesh_x_pps = configured_.mesh_x_pps;
    current_.mesh_y_pps = configured_.mesh_y_pps;
    current_.algo = configured_.algo;
    current_.bicubic_tension = configured_.bicubic_tension;

    GCodeCommand::Parameters given;
    command.parameters(given);
    auto present = [&given](const char* name) { return given.count(name) > 0; };
    bool generate = false;
    if (present("RELATIVE_REFERENCE_INDEX")) {
        reference_index_ = command.get_int("RELATIVE_REFERENCE_INDEX", 0);
        if (reference_index_ < 0)
            reference_index_ = 0;
        generate = true;
    }
    if (radius_ == 0.0) {
        generate = generate || present("MESH_MIN") || present("MESH_MAX") || present("PROBE_COUNT");
    } else {
        if (present("MESH_RADIUS")) {
            radius_ = std::floor(command.get_float("MESH_RADIUS", radius_) * 10.0) / 10.0;
            current_.mesh_radius = radius_;
            // make_points derives the step from these limits, so they must follow the new radius.
            mesh_min_ = {-radius_, -radius_};
            mesh_max_ = {radius_, radius_};
            current_.mesh_min = mesh_min_;
            current_.mesh_max = mesh_max_;
            generate = true;
        }
        if (present("MESH_ORIGIN"))
            generate = true;
        if (present("ROUND_PROBE_COUNT")) {
            current_.x_count = current_.y_count = command.get_int("ROUND_PROBE_COUNT", current_.x_count, 3);
            generate = true;
        }
    }
    if (present("ALGORITHM")) {
        current_.algo = command.get("ALGORITHM", current_.algo);
        generate = true;
    }
    if (generate) {
        // Comes before make_points because it may throw, and the points and the runner's list then
        // stay as they were.
        check_algorithm();
        make_points();
        check_reference_index();
        std::cout << "Generating new points..." << std::endl;
        list_points();
    } else {
        points_ = configured_points_;
        substitutes_ = configured_substitutes_;
        check_reference_index();
    }
    // Done on both paths, because the runner may still hold the list of an earlier command, and
    // the results are matched to points_ by index.
    runner_->set_points(points_with_substitutes(), 3);
}

void BedMeshCalibrate::cmd_BED_MESH_CALIBRATE(GCodeCommand& command)
{
    // The old mesh must go before probing, or its correction would be applied to the probing
    // moves. It stays removed if the command fails later.
    bed_mesh_.install_mesh(nullptr);
    apply_command_parameters(command);
    if (points_.empty())
        throw std::runtime_error("bed_mesh: no probe points to calibrate with");
    runner_->run(command);
}

std::vector<std::vector<double>> BedMeshCalibrate::merge_substitutes(
    const std::vector<double>& offsets, const std::vector<std::vector<double>>& positions) const
{
    std::vector<std::vector<double>> corrected;
    size_t idx_offset = 0;
    size_t start = 0;
    for (const auto& [index, list] : substitutes_) {
        // Each earlier list added its size minus one extra positions, so the index is shifted by
        // their sum. With 3 substitutes for index 2, positions 2 to 4 are averaged, copying
        // resumes at 5, and a later entry for index 4 starts at position 6.
        const size_t idx = index + idx_offset;
        for (size_t k = start; k < idx && k < positions.size(); ++k)
            corrected.push_back(positions[k]);
        double total = 0.0;
        size_t taken = 0;
        for (size_t k = idx; k < idx + list.size() && k < positions.size(); ++k, ++taken)
            total += positions[k][2];
        // If the positions ran out there is nothing to average, and dividing by zero is avoided.
        // The result gets the tool position of the planned point, not that of a substitute.
        if (taken > 0)
            corrected.push_back({points_[index][0] - offsets[0], points_[index][1] - offsets[1], total / taken});
        idx_offset += list.size() - 1;
        start = idx + list.size();
    }
    for (size_t k = start; k < positions.size(); ++k)
        corrected.push_back(positions[k]);
    // Differences are only reported here; the checks of the table's size in finish_probing decide
    // whether a mesh is built.
    if (corrected.size() != points_.size())
        std::cout << "bed_mesh: invalid position list size, generated count: " << points_.size()
                  << " probed count: " << corrected.size() << std::endl;
    for (size_t i = 0; i < corrected.size() && i < points_.size(); ++i) {
        double px = points_[i][0] - offsets[0], py = points_[i][1] - offsets[1];
        if (far_apart(px, corrected[i][0]) || far_apart(py, corrected[i][1]))
            std::cout << "bed_mesh: point mismatch" << std::endl;
    }
    return corrected;
}

std::string BedMeshCalibrate::finish_probing(const std::vector<double>& probe_offsets,
                                             const std::vector<std::vector<double>>& probed)
{
    std::vector<double> offsets = probe_offsets;
    // Guarantees a Z offset to read below, 0 if none was passed.
    offsets.resize(3, 0.0);
    std::vector<std::vector<double>> positions;
    for (const auto& position : probed)
        if (position.size() >= 3)
            positions.push_back(position);
    if (positions.empty()) {
        std::cout << "bed_mesh: no probe results, no mesh built" << std::endl;
        return "error";
    }
    double min_x = positions[0][0], max_x = min_x, min_y = positions[0][1], max_y = min_y;
    for (const auto& p : positions) {
        min_x = std::min(min_x, p[0]);
        max_x = std::max(max_x, p[0]);
        min_y = std::min(min_y, p[1]);
        max_y = std::max(max_y, p[1]);
    }
    // Adding the offsets turns tool positions into the places the probe touched, which are the
    // coordinates the mesh covers.
    current_.min_x = min_x + offsets[0];
    current_.max_x = max_x + offsets[0];
    current_.min_y = min_y + offsets[1];
    current_.max_y = max_y + offsets[1];
    if (!substitutes_.empty()) {
        positions = merge_substitutes(offsets, positions);
        if (positions.empty())
            return "error";
    }
    // Heights are relative to the probe's Z offset, or to the height at the reference point if one
    // is set: a probed 1.25 with an offset of 1.2 is stored as 0.05. The index counts planned
    // points, so the substitutes must be merged before it is used.
    double z_ref = offsets[2];
    if (reference_index_ > 0) {
        if (static_cast<size_t>(reference_index_) < positions.size()) {
            z_ref = positions[static_cast<size_t>(reference_index_)][2];
        } else {
            std::cout << "bed_mesh: relative_reference_index " << reference_index_ << " is beyond the "
                      << positions.size() << " probed positions, no reference index is used" << std::endl;
        }
    }
    ZMesh::Table table;
    std::vector<double> row;
    const std::vector<double>* previous = &positions[0];
    for (const auto& p : positions) {
        if (far_apart(p[1], (*previous)[1])) {
            table.push_back(row);
            row.clear();
        }
        // Puts each row in ascending X whatever way it was probed: rising X is appended, falling X
        // goes to the front, so 290, 150, 10 is stored as 10, 150, 290. For the first point of a
        // row both branches do the same.
        if (p[0] > (*previous)[0])
            row.push_back(p[2] - z_ref);
        else
            row.insert(row.begin(), p[2] - z_ref);
        previous = &p;
    }
    // A row is stored only when the next one begins, so the last is added here.
    table.push_back(row);
    if (static_cast<int>(table.size()) != current_.y_count) {
        std::printf("bed_mesh: Invalid y-axis table length\nProbed table length: %d Probed Table:\n%s",
                    static_cast<int>(table.size()), "probed_matrix\n");
        std::fflush(stdout);
        return "error";
    }
    if (radius_ != 0.0) {
        for (auto& values : table) {
            if (values.empty()) {
                std::cout << "bed_mesh: incorrect number of points sampled on X\nProbed Table:\nprobed_matrix"
                          << std::endl;
                continue;
            }
            // Rows near the rim of a round bed are short, so their end values are repeated to fill
            // the square table: with a count of 5, a row of 3 gets one copy on each side and a row
            // of 1 gets two. An odd shortfall remains and is refused by the check below.
            if (static_cast<int>(values.size()) < current_.x_count) {
                size_t pad = static_cast<size_t>(current_.x_count - static_cast<int>(values.size())) / 2;
                double first = values.front(), last = values.back();
                values.insert(values.begin(), pad, first);
                values.insert(values.end(), pad, last);
            }
        }
    }
    for (const auto& values : table) {
        if (static_cast<int>(values.size()) != current_.x_count) {
            std::printf("bed_mesh: invalid x-axis table length\nProbed table length: %d Probed Table:\n%s",
                        static_cast<int>(table.size()), "probed_matrix");
            std::fflush(stdout);
            return "error";
        }
    }
    auto mesh = std::make_shared<ZMesh>(current_);
    // The heights must be filled in before install_mesh, which reads their range to settle the
    // fade target.
    mesh->fill_from_probes(table);
    last_mesh_ = mesh;
    bed_mesh_.install_mesh(mesh);
    std::cout << "Bed Mesh Leveling Complete" << std::endl;
    // The new mesh is already in use at this point, so a failed save returns an error without
    // removing it.
    if (!bed_mesh_.profiles().save("default"))
        return "error";
    return "";
}
