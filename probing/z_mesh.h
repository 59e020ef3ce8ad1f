// An interpolated height map of the bed: the probed table of heights, the
// denser mesh table made from it by the configured algorithm ("lagrange",
// "bicubic" or "direct"), and the bed height at any tool position. Filled
// once; afterwards only the X/Y offsets change. Host thread only.
#pragma once

#include "probing/mesh_grid_config.h"

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

class ZMesh {
public:
    using Table = std::vector<std::vector<double>>;
    // The mark of an offset that is not given.
    static constexpr double NOT_GIVEN = 2.2250738585072014e-308;

    // Derives counts, strides and spacings; the tables stay empty. Bicubic
    // needs three probe points on each axis (its control points reach two
    // probe columns ahead), so with fewer the mesh interpolates by lagrange;
    // "direct" keeps the probed table as it is, so it has no points between.
    explicit ZMesh(const MeshGridConfig& config);

    // Stores the probed table (y_count rows of x_count heights), runs the
    // sampler, computes the average and prints the mesh report. Throws when
    // the algorithm has no sampler or the table does not fit the grid.
    void fill_from_probes(const Table& probed);

    double height_at(double x, double y) const;
    // (min, max) of the mesh table; (0, 0) when empty.
    std::pair<double, double> height_range() const;
    double average_height() const { return average_; }
    Table probed_table_rounded() const;
    Table mesh_table_rounded() const;
    const Table& probed_table() const { return probed_; }
    const Table& mesh_table() const { return mesh_; }
    // The X of each probe column and the Y of each probe row.
    std::pair<std::vector<double>, std::vector<double>> probe_coordinates() const;
    void write_probed_report() const;
    void write_mesh_report(double search_height) const;
    // The report texts as written.
    std::string probed_report() const;
    std::string mesh_report(double search_height) const;
    // Sets each given entry (X, Y); NOT_GIVEN keeps an offset.
    void set_offsets(const std::vector<double>& offsets);
    const std::vector<double>& offsets() const { return offsets_; }
    MeshGridConfig config() const { return config_; }
    double column_x(int i) const { return config_.min_x + i * column_spacing_; }
    double row_y(int i) const { return config_.min_y + i * row_spacing_; }
    int column_count() const { return column_count_; }
    int row_count() const { return row_count_; }
    int x_stride() const { return x_stride_; }
    int y_stride() const { return y_stride_; }

    // Control points (p0..p3) and the parameter t of mesh column x in a row,
    // and of mesh row y in a column (bicubic).
    struct ControlPoints {
        double p[4];
        double t;
    };
    ControlPoints control_points_x(int x, const std::vector<double>& row) const;
    ControlPoints control_points_y(int column, int y) const;

private:
    using Sampler = std::function<void(ZMesh&)>;
    enum class Axis { X, Y };

    void sample_direct();
    void sample_lagrange();
    void sample_bicubic();
    void seed_mesh_table();
    double lagrange_value(double at, const std::vector<double>& coordinates, const std::vector<double>& values) const;
    double bicubic_value(const ControlPoints& points) const;
    // The cell index and the fraction t of a coordinate on an axis.
    std::pair<double, int> cell_of(double coordinate, Axis axis) const;
    void compute_average();

    std::map<std::string, Sampler> samplers_;
    Sampler sampler_;
    Table probed_;
    Table mesh_;
    MeshGridConfig config_;
    double average_ = 0.0;
    std::vector<double> offsets_{0.0, 0.0};
    int column_count_ = 0;
    int row_count_ = 0;
    int x_stride_ = 1;
    int y_stride_ = 1;
    double column_spacing_ = 0.0;
    double row_spacing_ = 0.0;
};
