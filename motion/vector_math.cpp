/*
 * Small vector helpers carry two larger solvers: trilaterate intersects three spheres in a local
 * frame built from their centres, and coordinate_descent fits a plane's adjustments by lowering
 * the sum of squared residuals from tilt_error_sum. Each function works on its arguments alone and
 * keeps no state between calls.
 */
#include "motion/vector_math.h"

#include <cmath>

Vec3 vec3_add(const Vec3& a, const Vec3& b)
{
    return {a[0] + b[0], a[1] + b[1], a[2] + b[2]};
}

Vec3 vec3_sub(const Vec3& a, const Vec3& b)
{
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}

Vec3 vec3_scale(const Vec3& a, double s)
{
    return {a[0] * s, a[1] * s, a[2] * s};
}

double vec3_dot(const Vec3& a, const Vec3& b)
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

double vec3_norm_sq(const Vec3& a)
{
    return vec3_dot(a, a);
}

Vec3 vec3_cross(const Vec3& a, const Vec3& b)
{
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

Vec3 trilaterate(const std::array<Vec3, 3>& centres, const std::array<double, 3>& radii_sq)
{
    const Vec3& p1 = centres[0];
    const Vec3 s21 = vec3_sub(centres[1], p1);
    const Vec3 s31 = vec3_sub(centres[2], p1);
    const double d = std::sqrt(vec3_dot(s21, s21));
    const Vec3 ex = vec3_scale(s21, 1.0 / d);
    const double i = vec3_dot(ex, s31);
    // Taking the part along ex out of s31 leaves v perpendicular to ex, so ex, ey and ez are unit
    // axes with p1 as origin. In them centre 2 is (d, 0, 0) and centre 3 is (i, j, 0).
    const Vec3 v = vec3_sub(s31, vec3_scale(ex, i));
    const Vec3 ey = vec3_scale(v, 1.0 / std::sqrt(vec3_dot(v, v)));
    const Vec3 ez = vec3_cross(ex, ey);
    const double j = vec3_dot(ey, s31);
    // Subtracting two sphere equations cancels the squared unknowns. Equal radii with d = 2 give x
    // = 4 / 4 = 1, the midpoint.
    const double x = (radii_sq[0] - radii_sq[1] + d * d) / (2.0 * d);
    const double y = (radii_sq[0] - radii_sq[2] - x * x + (x - i) * (x - i) + j * j) / (2.0 * j);
    const double z = 0.0 - std::sqrt(radii_sq[0] - x * x - y * y);
    return vec3_add(p1, vec3_add(vec3_scale(ex, x), vec3_add(vec3_scale(ey, y), vec3_scale(ez, z))));
}

// The map comes by value because operator[] inserts a missing name, which then changes this copy
// alone.
double tilt_residual(const Vec3& point, ParameterMap parameters)
{
    return point[2] - point[0] * parameters["x_adjust"] - point[1] * parameters["y_adjust"] -
           parameters["z_adjust"];
}

double tilt_error_sum(const ParameterMap& parameters, const std::vector<Vec3>& points)
{
    double sum = 0.0;
    for (const Vec3& point : points) {
        double residual = tilt_residual(point, parameters);
        sum += residual * residual;
    }
    return sum;
}

ParameterMap coordinate_descent(ParameterMap parameters, const std::vector<Vec3>& points)
{
    ParameterMap steps;
    for (const auto& entry : parameters)
        steps[entry.first] = 1.0;
    double best = tilt_error_sum(parameters, points);
    for (int pass = 0; pass < 10000; ++pass) {
        double step_sum = 0.0;
        for (const auto& entry : steps)
            step_sum += entry.second;
        // With three parameters that never improve, the sum 3 * 0.9^n falls below 1e-5 after 120
        // passes.
        if (steps.empty() || step_sum <= 1e-5)
            break;
        for (auto& entry : parameters) {
            const std::string& name = entry.first;
            const double orig = entry.second;
            bool improved = false;
            for (double sign : {1.0, -1.0}) {
                entry.second = orig + sign * steps[name];
                double err = tilt_error_sum(parameters, points);
                // The strict comparison turns down equal and NaN errors, so orig is put back and
                // the step shrinks.
                if (err < best) {
                    best = err;
                    steps[name] *= 1.1;
                    improved = true;
                    break;
                }
            }
            if (!improved) {
                entry.second = orig;
                steps[name] *= 0.9;
            }
        }
    }
    return parameters;
}
