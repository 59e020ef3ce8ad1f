/*
 * Moves a bed mesh between memory and a section of the configuration. Saving flattens the probed
 * table of the installed mesh row by row into one list and writes it beside the grid fields.
 * Loading reads those options into the calibration's current grid, checks them, cuts the list back
 * into rows and rebuilds the mesh from them before installing it. The constructor already loads a
 * profile, so the printer, bed mesh and calibration handed to it must be usable by then.
 */
#include "probing/mesh_profile_store.h"

#include "host/config_file.h"
#include "host/printer.h"
#include "probing/bed_mesh.h"
#include "probing/bed_mesh_calibrate.h"
#include "probing/mesh_number_lists.h"
#include "probing/z_mesh.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <iostream>

namespace {

std::string joined(const std::vector<double>& values)
{
    std::string text;
    char number[64];
    for (size_t i = 0; i < values.size(); ++i) {
        // "%f" keeps six decimals: a height of 0.1234567 is stored as 0.123457.
        std::snprintf(number, sizeof number, "%f", values[i]);
        text += (i == 0 ? "" : ", ") + std::string(number);
    }
    return text;
}

// The largest coordinate of a profile's area and the largest height of its
// points, in mm: far beyond any bed, far below what stalls a move.
constexpr double MAX_PROFILE_COORDINATE = 10000.0;
constexpr double MAX_PROFILE_POINT = 100.0;

// Why a profile's grid cannot make a mesh, or "" when it can.
std::string grid_problem(const MeshGridConfig& grid, size_t point_count)
{
    if (grid.algo != "lagrange" && grid.algo != "bicubic" && grid.algo != "direct")
        return "unknown algo '" + grid.algo + "'";
    // An axis needs two points to have an interval to interpolate over; the size computation below
    // also counts on x_count - 1 and y_count - 1 being positive.
    if (grid.x_count < 2 || grid.y_count < 2)
        return "x_count and y_count must be at least 2";
    if (grid.algo == "lagrange" && std::max(grid.x_count, grid.y_count) > 6)
        return "lagrange interpolation cannot use more than 6 points on an axis";
    if (grid.mesh_x_pps < 0 || grid.mesh_y_pps < 0)
        return "mesh_x_pps and mesh_y_pps must not be negative";
    // Written as a negated "greater than" so that a NaN, which compares false with everything, is
    // refused too. The limit test below is negated for the same reason.
    if (!(grid.max_x > grid.min_x) || !(grid.max_y > grid.min_y))
        return "max_x and max_y must lie above min_x and min_y";
    for (double coordinate : {grid.min_x, grid.max_x, grid.min_y, grid.max_y})
        if (!(std::fabs(coordinate) <= MAX_PROFILE_COORDINATE))
            return "min_x, max_x, min_y and max_y must lie within " + std::to_string(int(MAX_PROFILE_COORDINATE)) + " mm";
    // Each of the x_count - 1 intervals gains mesh_x_pps points: 5 probe points with 2 between
    // them make 5 + 2 x 4 = 13 columns. The cast comes before the multiplication because the
    // product can exceed an int.
    const long long columns = grid.x_count + static_cast<long long>(grid.mesh_x_pps) * (grid.x_count - 1);
    const long long rows = grid.y_count + static_cast<long long>(grid.mesh_y_pps) * (grid.y_count - 1);
    if (columns * rows > 1000000)
        return "the mesh would hold more than 1000000 points";
    // Too few values would make load() read past the end of the list. Surplus values are accepted,
    // and load() leaves them out of the table.
    if (point_count < static_cast<size_t>(grid.x_count) * static_cast<size_t>(grid.y_count))
        return "points holds " + std::to_string(point_count) + " values for " + std::to_string(grid.x_count) +
               " x " + std::to_string(grid.y_count);
    return "";
}

} // namespace

MeshProfileStore::MeshProfileStore(Printer& printer, BedMesh& bed_mesh, BedMeshCalibrate& calibrate)
    : printer_(printer), bed_mesh_(bed_mesh), calibrate_(calibrate)
{
    // The result is ignored: when the profile is absent or refused, this call installs no mesh and
    // construction goes on.
    load("default");
}

bool MeshProfileStore::save(const std::string& name)
{
    // What gets saved is the mesh the bed-mesh module has installed, not mesh_, which holds the
    // last one loaded from a profile.
    std::shared_ptr<ZMesh> mesh = bed_mesh_.installed_mesh();
    ConfigFile* config = printer_.configfile();
    if (mesh == nullptr || config == nullptr) {
        std::printf("Unable to save to profile [ %s ], the bed has not been probed\n", name.c_str());
        std::fflush(stdout);
        return false;
    }
    const std::string section = section_of(name);
    MeshGridConfig grid = mesh->config();
    std::vector<double> points;
    // Rows are appended in order, so with x_count values per row the point at row r, column c
    // lands at index r * x_count + c. load() relies on this layout.
    for (const auto& row : mesh->probed_table_rounded())
        points.insert(points.end(), row.begin(), row.end());
    config->set_int(section, "version", 1);
    config->set(section, "points", joined(points));
    config->set(section, "mesh_max", joined(grid.mesh_max));
    config->set(section, "mesh_min", joined(grid.mesh_min));
    config->set(section, "algo", grid.algo);
    config->set_float(section, "max_x", grid.max_x);
    config->set_float(section, "min_x", grid.min_x);
    config->set_float(section, "max_y", grid.max_y);
    config->set_float(section, "min_y", grid.min_y);
    config->set_int(section, "mesh_x_pps", grid.mesh_x_pps);
    config->set_int(section, "mesh_y_pps", grid.mesh_y_pps);
    config->set_int(section, "x_count", grid.x_count);
    config->set_int(section, "y_count", grid.y_count);
    // The name becomes current as soon as the options are in the configuration object, whether or
    // not the file write below succeeds.
    current_name_ = name;
    if (!config->write(ConfigFile::USER_CONFIG)) {
        std::cout << "bed_mesh: unable to write " << ConfigFile::USER_CONFIG << ": profile [ " << name
                  << " ] not saved" << std::endl;
        return false;
    }
    std::printf("Bed Mesh state has been saved to profile [ %s ]\nfor the current session. The SAVE_CONFIG "
                "command will\nupdate the printer config file and restart the printer.\n",
                name.c_str());
    std::fflush(stdout);
    return true;
}

bool MeshProfileStore::load(const std::string& name)
{
    ConfigFile* config = printer_.configfile();
    const std::string section = section_of(name);
    // Having nothing to load counts as success, so a result of true does not prove that a mesh was
    // installed.
    if (config == nullptr || !config->has_section(section))
        return true;
    // A reference, not a copy: the options go straight into the calibration's grid, and the mesh
    // is built from it. Fields that a profile does not carry, such as bicubic_tension, keep the
    // values the calibration had.
    MeshGridConfig& grid = calibrate_.current_config();
    grid.mesh_max = read_mesh_coordinate(*config, section, "mesh_max");
    grid.mesh_min = read_mesh_coordinate(*config, section, "mesh_min");
    grid.algo = config->read_string(section, "algo", "");
    grid.max_x = config->read_float(section, "max_x", 0.0);
    grid.min_x = config->read_float(section, "min_x", 0.0);
    grid.max_y = config->read_float(section, "max_y", 0.0);
    grid.min_y = config->read_float(section, "min_y", 0.0);
    grid.mesh_x_pps = config->read_int(section, "mesh_x_pps", 2);
    grid.mesh_y_pps = config->read_int(section, "mesh_y_pps", 2);
    // A missing count becomes 0, which grid_problem refuses, while the missing interpolation
    // counts above fall back to a usable 2.
    grid.x_count = config->read_int(section, "x_count", 0);
    grid.y_count = config->read_int(section, "y_count", 0);
    std::vector<double> points = parse_mesh_numbers(config->read_string(section, "points", ""));
    std::string problem = grid_problem(grid, points.size());
    // The test of problem.empty() keeps the first reason found. The finite test is needed besides
    // the size test because strtod accepts "nan", and a NaN is never greater than the limit.
    for (double value : points) {
        if (problem.empty() && !std::isfinite(value))
            problem = "points holds a value that is no number";
        // A correction of metres is no bed: moves would be cut at every check point.
        if (problem.empty() && std::fabs(value) > MAX_PROFILE_POINT)
            problem = "points holds a value beyond " + std::to_string(int(MAX_PROFILE_POINT)) + " mm";
    }
    if (!problem.empty()) {
        std::cout << "bed_mesh: profile [ " << name << " ] not loaded: " << problem << std::endl;
        return false;
    }
    // Sized only after the check: a negative y_count would turn into a huge unsigned size.
    ZMesh::Table table(static_cast<size_t>(grid.y_count));
    // With x_count 5, row 0 takes points 0 to 4 and row 1 takes points 5 to 9.
    for (int r = 0; r < grid.y_count; ++r)
        table[r].assign(points.begin() + r * grid.x_count, points.begin() + (r + 1) * grid.x_count);
    auto mesh = std::make_shared<ZMesh>(grid);
    try {
        // No member has been changed yet, so when this throws, the mesh installed earlier, mesh_
        // and the current name all stay as they were.
        mesh->fill_from_probes(table);
    } catch (const std::exception& error) {
        std::cout << "bed_mesh: profile [ " << name << " ] not loaded: " << error.what() << std::endl;
        return false;
    }
    mesh_ = mesh;
    current_name_ = name;
    bed_mesh_.install_mesh(mesh);
    return true;
}
