// A small numeric library of the motion code: 3-vectors, the meeting point
// of three spheres (a delta's effector from its carriages) and a
// coordinate-descent fit of a plane's tilt to probed points. Free functions
// on plain values; no input is checked (coincident or collinear centres and
// spheres that do not meet give NaN).
#pragma once

#include <array>
#include <map>
#include <string>
#include <vector>

using Vec3 = std::array<double, 3>;
// Parameter name -> value, in name order.
using ParameterMap = std::map<std::string, double>;

Vec3 vec3_add(const Vec3& a, const Vec3& b);
Vec3 vec3_sub(const Vec3& a, const Vec3& b);
Vec3 vec3_scale(const Vec3& a, double s);
double vec3_dot(const Vec3& a, const Vec3& b);
double vec3_norm_sq(const Vec3& a);
Vec3 vec3_cross(const Vec3& a, const Vec3& b);

// The meeting point of the spheres with these centres and squared radii on
// the negative side of ex x ey (ex towards centre 2, ey towards centre 3):
// below the carriages for towers counter-clockwise seen from above.
Vec3 trilaterate(const std::array<Vec3, 3>& centres, const std::array<double, 3>& radii_sq);

// z - x * x_adjust - y * y_adjust - z_adjust (absent names read as 0).
double tilt_residual(const Vec3& point, ParameterMap parameters);
double tilt_error_sum(const ParameterMap& parameters, const std::vector<Vec3>& points);
// Adjusts each parameter in turn by a step that grows on success and
// shrinks otherwise, until the steps sum to at most 1e-5 or 10000 passes.
ParameterMap coordinate_descent(ParameterMap parameters, const std::vector<Vec3>& points);
