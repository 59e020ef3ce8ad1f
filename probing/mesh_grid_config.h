// The grid that describes a bed mesh: where the probe points lie, how many
// interpolated points go between them and how they are interpolated. The
// calibration keeps one as it works, a mesh copies the one it was built
// from, and a saved profile stores one field by field.
#pragma once

#include <string>
#include <vector>

struct MeshGridConfig {
    double mesh_radius = 0.0;                 // 0: rectangular bed; else a round bed's probed radius
    std::vector<double> mesh_origin;          // centre of a round bed's probe circle
    int relative_reference_index = 0;         // probe point whose height becomes zero; 0: none
    std::vector<double> mesh_min{0.0, 0.0};   // configured lower corner
    std::vector<double> mesh_max{0.0, 0.0};   // configured upper corner
    int x_count = 0;                          // probe points per row
    int y_count = 0;                          // probe rows
    int mesh_x_pps = 0;                       // interpolated points between two probe points, X
    int mesh_y_pps = 0;                       // the same along Y
    std::string algo;                         // "lagrange", "bicubic" or "direct"
    double bicubic_tension = 0.0;
    double min_x = 0.0;
    double max_x = 0.0;
    double min_y = 0.0;
    double max_y = 0.0;
};
