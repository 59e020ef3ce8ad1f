/*
 * Turns a small table of probed heights into a denser mesh and answers height queries from it. The
 * constructor fixes the grid's geometry and picks the sampler; fill_from_probes then checks the
 * table, runs the sampler, and computes the average and report from the result. The lagrange and
 * bicubic samplers copy the probed heights to their places in the mesh, then fill the gaps along
 * the probed rows and after that along all columns. height_at blends the four mesh points around a
 * position, and before a fill it answers 0.
 */
#include "probing/z_mesh.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <stdexcept>

namespace {

// Rounds to seven decimals, halves away from zero: 0.12345678 becomes 0.1234568.
double round7(double value)
{
    return std::round(value * 10000000.0) / 10000000.0;
}

ZMesh::Table rounded(const ZMesh::Table& table)
{
    ZMesh::Table copy = table;
    for (auto& row : copy)
        for (double& value : row)
            value = round7(value);
    return copy;
}

std::string format_f(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%f", value);
    return text;
}

std::string table_rows(const ZMesh::Table& table)
{
    std::string text;
    for (const auto& row : table) {
        for (double value : row)
            text += format_f(value) + "\t";
        text += "\n";
    }
    return text;
}

} // namespace

ZMesh::ZMesh(const MeshGridConfig& config) : config_(config)
{
    samplers_["lagrange"] = [](ZMesh& mesh) { mesh.sample_lagrange(); };
    samplers_["bicubic"] = [](ZMesh& mesh) { mesh.sample_bicubic(); };
    samplers_["direct"] = [](ZMesh& mesh) { mesh.sample_direct(); };
    if (config_.algo == "bicubic" && std::min(config_.x_count, config_.y_count) < 3)
        config_.algo = "lagrange";
    if (config_.algo == "direct")
        config_.mesh_x_pps = config_.mesh_y_pps = 0;
    // A name without a sampler selects an empty one: filling then fails.
    sampler_ = samplers_[config_.algo];
    // A stride is the distance in mesh indices between neighbouring probe points. With 3 probe
    // columns and 2 points between neighbours the stride is 3 and the mesh has 3 + 2 * 2 = 7
    // columns, the probed ones at 0, 3 and 6; bounds of 0 to 60 then give a spacing of 10.
    x_stride_ = config_.mesh_x_pps + 1;
    y_stride_ = config_.mesh_y_pps + 1;
    column_count_ = config_.x_count + config_.mesh_x_pps * (config_.x_count - 1);
    row_count_ = config_.y_count + config_.mesh_y_pps * (config_.y_count - 1);
    // A single column or row has no spacing and would divide by zero here; the spacing stays 0 and
    // fill_from_probes refuses the grid.
    if (column_count_ > 1)
        column_spacing_ = (config_.max_x - config_.min_x) / (column_count_ - 1);
    if (row_count_ > 1)
        row_spacing_ = (config_.max_y - config_.min_y) / (row_count_ - 1);
}

void ZMesh::fill_from_probes(const Table& probed)
{
    if (!sampler_)
        throw std::invalid_argument("bed_mesh: unknown interpolation algorithm '" + config_.algo + "'");
    if (config_.x_count < 2 || config_.y_count < 2 || config_.mesh_x_pps < 0 || config_.mesh_y_pps < 0)
        throw std::invalid_argument("bed_mesh: a mesh needs at least 2 points on each axis");
    // Written as a negation so that a spacing that is not a number is refused too.
    if (!(column_spacing_ > 0.0) || !(row_spacing_ > 0.0))
        throw std::invalid_argument("bed_mesh: the mesh bounds enclose no area");
    bool fits = static_cast<int>(probed.size()) == config_.y_count;
    for (const auto& row : probed)
        fits = fits && static_cast<int>(row.size()) == config_.x_count;
    if (!fits)
        throw std::invalid_argument("bed_mesh: the probed table does not fit the grid");
    // Stored after all checks, so a refused table leaves the former tables untouched. The sampler
    // reads probed_, and the average and the report read the mesh it makes, so the order of these
    // calls matters.
    probed_ = probed;
    sampler_(*this);
    compute_average();
    write_mesh_report(0.0);
}

void ZMesh::sample_direct()
{
    mesh_ = probed_;
}

void ZMesh::seed_mesh_table()
{
    mesh_.assign(static_cast<size_t>(row_count_), std::vector<double>(static_cast<size_t>(column_count_), 0.0));
    // With both strides 3, mesh_[3][6] receives probed_[1][2]. The points between stay 0 until a
    // sampler fills them.
    for (int i = 0; i < row_count_; i += y_stride_)
        for (int j = 0; j < column_count_; j += x_stride_)
            mesh_[i][j] = probed_[i / y_stride_][j / x_stride_];
}

// Evaluates the polynomial through all given points. Each term equals its own value at its own
// coordinate and 0 at the others. For coordinates 0, 10, 20 with values 0, 1, 0, the middle term
// at 5 is (5 * -15) / (10 * -10) = 0.75. Equal coordinates would make a denominator 0; the spacing
// check before filling rules them out.
double ZMesh::lagrange_value(double at, const std::vector<double>& coordinates, const std::vector<double>& values) const
{
    double total = 0.0;
    for (size_t k = 0; k < coordinates.size(); ++k) {
        double numerator = 1.0;
        double denominator = 1.0;
        for (size_t l = 0; l < coordinates.size(); ++l) {
            if (l == k)
                continue;
            numerator *= at - coordinates[l];
            denominator *= coordinates[k] - coordinates[l];
        }
        total += values[k] * numerator / denominator;
    }
    return total;
}

void ZMesh::sample_lagrange()
{
    seed_mesh_table();
    auto [xs, ys] = probe_coordinates();
    std::vector<double> values(xs.size());
    for (int i = 0; i < row_count_; i += y_stride_) {
        for (size_t k = 0; k < xs.size(); ++k)
            values[k] = mesh_[i][k * x_stride_];
        for (int j = 0; j < column_count_; ++j)
            if (j % x_stride_ != 0)
                mesh_[i][j] = lagrange_value(column_x(j), xs, values);
    }
    // The column pass reads the probed rows at every column, including those the row pass has just
    // filled, so it cannot run first.
    values.assign(ys.size(), 0.0);
    for (int j = 0; j < column_count_; ++j) {
        for (size_t k = 0; k < ys.size(); ++k)
            values[k] = mesh_[k * y_stride_][j];
        for (int i = 0; i < row_count_; ++i)
            if (i % y_stride_ != 0)
                mesh_[i][j] = lagrange_value(row_y(i), ys, values);
    }
}

// A cubic between p[1] and p[2]: t = 0 gives p[1] and t = 1 gives p[2], while the outer points
// shape the slopes m1 and m2, scaled by the tension. For points 0, 0, 1, 2, tension 0.2 and t =
// 0.5 the slopes are 0.2 and 0.4, and the result is 0.5 + 0.025 - 0.05 = 0.475.
double ZMesh::bicubic_value(const ControlPoints& points) const
{
    const double s = config_.bicubic_tension;
    const double t = points.t;
    const double* p = points.p;
    double m1 = s * (p[2] - p[0]);
    double m2 = s * (p[3] - p[1]);
    double t2 = t * t;
    double t3 = t2 * t;
    return (2 * t3 - 3 * t2 + 1) * p[1] + (-2 * t3 + 3 * t2) * p[2] + (t3 - 2 * t2 + t) * m1 + (t3 - t2) * m2;
}

namespace {

// The control points of index x among `count` values spaced m apart, read
// through `at`.
template <typename At>
bool find_control_points(int x, int m, int count, At at, ZMesh::ControlPoints* out)
{
    // Start of the last interval between probe points. The first and last intervals lack an outer
    // neighbour, so the border value is used twice. With count 10 and m 3, last is 6: x = 1 reads
    // 0, 0, 3, 6; x = 4 reads 0, 3, 6, 9; x = 8 reads 3, 6, 9, 9 with t = 2/3. An x on an inner
    // probe point finds no interval, which is why the callers skip multiples of the stride.
    const int last = (count - 1) - m;
    if (x < m) {
        *out = {{at(0), at(0), at(m), at(2 * m)}, static_cast<double>(x) / m};
        return true;
    }
    if (x > last) {
        *out = {{at(last - m), at(last), at(last + m), at(last + m)}, static_cast<double>(x - last) / m};
        return true;
    }
    for (int i = m; i < last; i += m) {
        if (x > i && x < i + m) {
            *out = {{at(i - m), at(i), at(i + m), at(i + 2 * m)}, static_cast<double>(x - i) / m};
            return true;
        }
    }
    *out = {{0.0, 0.0, 0.0, 0.0}, 0.0};
    return false;
}

} // namespace

ZMesh::ControlPoints ZMesh::control_points_x(int x, const std::vector<double>& row) const
{
    ControlPoints points{};
    if (!find_control_points(x, x_stride_, column_count_, [&row](int i) { return row[i]; }, &points))
        std::cout << "bed_mesh: Error finding x control points" << std::endl;
    return points;
}

ZMesh::ControlPoints ZMesh::control_points_y(int column, int y) const
{
    ControlPoints points{};
    if (!find_control_points(y, y_stride_, row_count_, [this, column](int i) { return mesh_[i][column]; }, &points))
        std::cout << "bed_mesh: Error finding y control points" << std::endl;
    return points;
}

void ZMesh::sample_bicubic()
{
    seed_mesh_table();
    // The row is read while it is being filled, but the control points lie on multiples of the
    // stride, which this loop does not write.
    for (int i = 0; i < row_count_; i += y_stride_)
        for (int j = 0; j < column_count_; ++j)
            if (j % x_stride_ != 0)
                mesh_[i][j] = bicubic_value(control_points_x(j, mesh_[i]));
    for (int j = 0; j < column_count_; ++j)
        for (int i = 0; i < row_count_; ++i)
            if (i % y_stride_ != 0)
                mesh_[i][j] = bicubic_value(control_points_y(j, i));
}

std::pair<double, int> ZMesh::cell_of(double coordinate, Axis axis) const
{
    const bool x = axis == Axis::X;
    const double minimum = x ? config_.min_x : config_.min_y;
    const double spacing = x ? column_spacing_ : row_spacing_;
    const int count = x ? column_count_ : row_count_;
    double raw = std::floor((coordinate - minimum) / spacing);
    // The index stops at count - 2 so that index + 1 exists, and the comparison is made on the
    // double so that a far-off coordinate is not cast to int. Together with the clamped t, a
    // position outside the mesh gets the border height: with 7 columns from 0 spaced 10 apart, 75
    // gives index 5 and t = 2.5, cut to 1.
    int index = raw < 0.0 ? 0 : raw > count - 2 ? count - 2 : static_cast<int>(raw);
    double t = (coordinate - (x ? column_x(index) : row_y(index))) / spacing;
    return {std::clamp(t, 0.0, 1.0), index};
}

double ZMesh::height_at(double x, double y) const
{
    if (mesh_.empty())
        return 0.0;
    x += offsets_[0];
    y += offsets_[1];
    auto [tx, xi] = cell_of(x, Axis::X);
    auto [ty, yi] = cell_of(y, Axis::Y);
    // Blends along X on the two rows of the cell, then along Y. Rows 0, 1 and 1, 2 with tx = 0.5
    // and ty = 0.25 give z0 = 0.5, z1 = 1.5 and a height of 0.75.
    double z0 = (1 - tx) * mesh_[yi][xi] + tx * mesh_[yi][xi + 1];
    double z1 = (1 - tx) * mesh_[yi + 1][xi] + tx * mesh_[yi + 1][xi + 1];
    return (1 - ty) * z0 + ty * z1;
}

void ZMesh::compute_average()
{
    double total = 0.0;
    size_t count = 0;
    for (const auto& row : mesh_) {
        for (double value : row)
            total += value;
        count += row.size();
    }
    // Kept to two decimals, so a mean of 0.1234 is stored as 0.12.
    average_ = count == 0 ? 0.0 : std::round(total / count * 100.0) / 100.0;
}

std::pair<double, double> ZMesh::height_range() const
{
    bool any = false;
    double low = 0.0, high = 0.0;
    for (const auto& row : mesh_)
        for (double value : row) {
            // The first value seeds both ends; starting from 0 would report a false minimum for a
            // mesh that lies wholly above 0.
            low = any ? std::min(low, value) : value;
            high = any ? std::max(high, value) : value;
            any = true;
        }
    return {low, high};
}

ZMesh::Table ZMesh::probed_table_rounded() const
{
    return rounded(probed_);
}

ZMesh::Table ZMesh::mesh_table_rounded() const
{
    return rounded(mesh_);
}

std::pair<std::vector<double>, std::vector<double>> ZMesh::probe_coordinates() const
{
    std::vector<double> xs, ys;
    for (int k = 0; k < config_.x_count; ++k)
        xs.push_back(config_.min_x + k * x_stride_ * column_spacing_);
    for (int k = 0; k < config_.y_count; ++k)
        ys.push_back(config_.min_y + k * y_stride_ * row_spacing_);
    return {xs, ys};
}

std::string ZMesh::probed_report() const
{
    if (probed_.empty())
        return "bed_mesh: bed has not been probed\n";
    return "Mesh Leveling Probed Z positions:\n" + table_rows(probed_);
}

std::string ZMesh::mesh_report(double search_height) const
{
    if (mesh_.empty())
        return "Z Mesh not generated\n";
    auto [low, high] = height_range();
    std::string text = "Mesh X,Y: " + std::to_string(column_count_) + "," + std::to_string(row_count_) + "\n";
    if (search_height != 0.0)
        text += "Search Height: " + format_f(search_height) + "\n";
    text += "Mesh Offsets: X=" + format_f(offsets_[0]) + " Y=" + format_f(offsets_[1]) + "\n";
    text += "Mesh Average: " + format_f(average_) + "\n";
    text += "Mesh Range: min=" + format_f(low) + " max=" + format_f(high) + "\n";
    // Names the algorithm in use, so a bicubic setting that fell back in the constructor shows as
    // lagrange.
    text += "Interpolation Algorithm: " + config_.algo + "\n";
    text += "Measured points:\n" + table_rows(probed_);
    text += "\n";
    return text;
}

void ZMesh::write_probed_report() const
{
    std::cout << probed_report() << std::flush;
}

void ZMesh::write_mesh_report(double search_height) const
{
    std::cout << mesh_report(search_height) << std::flush;
}

void ZMesh::set_offsets(const std::vector<double>& offsets)
{
    // A shorter list leaves the remaining offset as it is, and entries past the second are
    // ignored.
    for (size_t i = 0; i < offsets.size() && i < 2; ++i)
        if (offsets[i] != NOT_GIVEN)
            offsets_[i] = offsets[i];
}
