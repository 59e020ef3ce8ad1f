// The vector operations, the meeting point of three spheres on the side the
// delta needs, the tilt residual and the coordinate-descent fit.
#include "motion/vector_math.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

void expect_near(const Vec3& got, const Vec3& want, double tolerance)
{
    for (size_t i = 0; i < 3; ++i)
        EXPECT_NEAR(got[i], want[i], tolerance) << "element " << i;
}

}  // namespace

TEST(VectorMathTest, VectorOperations)
{
    EXPECT_EQ(vec3_cross({1, 0, 0}, {0, 1, 0}), (Vec3{0, 0, 1}));
    EXPECT_EQ(vec3_cross({0, 1, 0}, {1, 0, 0}), (Vec3{0, 0, -1}));
    EXPECT_EQ(vec3_norm_sq({1, 2, 2}), 9.0);
    EXPECT_EQ(vec3_dot({1, 2, 3}, {4, -5, 6}), 12.0);
    EXPECT_EQ(vec3_add({1, 2, 3}, {4, -5, 6}), (Vec3{5, -3, 9}));
    EXPECT_EQ(vec3_sub({1, 2, 3}, {4, -5, 6}), (Vec3{-3, 7, -3}));
    EXPECT_EQ(vec3_scale({1, -2, 3}, 0.5), (Vec3{0.5, -1, 1.5}));
}

TEST(VectorMathTest, TrilaterateFindsThePointOnTheNegativeSide)
{
    expect_near(trilaterate({Vec3{-1, 0, 0}, Vec3{1, 0, 0}, Vec3{0, 1, 0}}, {2, 2, 2}), {0, 0, -1}, 1e-12);

    // Centres at height h on a circle of radius R: counter-clockwise seen
    // from above the point hangs below, clockwise it lies above.
    const double h = 250, r = 100, l = 230;
    const double pi = 3.141592653589793;
    auto tower = [&](double degrees) {
        return Vec3{std::cos(degrees * pi / 180) * r, std::sin(degrees * pi / 180) * r, h};
    };
    const std::array<double, 3> sq{l * l, l * l, l * l};
    const double drop = std::sqrt(l * l - r * r);
    expect_near(trilaterate({tower(210), tower(330), tower(90)}, sq), {0, 0, h - drop}, 1e-9);
    expect_near(trilaterate({tower(90), tower(330), tower(210)}, sq), {0, 0, h + drop}, 1e-9);

    // An off-centre point comes back from its three distances.
    const Vec3 p{12.5, -30, 40};
    std::array<Vec3, 3> centres{tower(210), tower(330), tower(90)};
    std::array<double, 3> radii{};
    for (size_t i = 0; i < 3; ++i)
        radii[i] = vec3_norm_sq(vec3_sub(centres[i], p));
    expect_near(trilaterate(centres, radii), p, 1e-9);

    // Spheres that do not meet: not a number, nothing thrown.
    EXPECT_TRUE(std::isnan(trilaterate({Vec3{-1, 0, 0}, Vec3{1, 0, 0}, Vec3{0, 1, 0}}, {0.1, 0.1, 0.1})[2]));
}

TEST(VectorMathTest, TiltResidual)
{
    ParameterMap parameters{{"x_adjust", 0.1}, {"y_adjust", 0.05}, {"z_adjust", 0.5}};
    EXPECT_NEAR(tilt_residual({10, 20, 3}, parameters), 0.5, 1e-12);
    ParameterMap empty;
    EXPECT_EQ(tilt_residual({10, 20, 3}, empty), 3.0);
    EXPECT_TRUE(empty.empty());  // the lookups went into a copy
    EXPECT_EQ(tilt_error_sum(parameters, {}), 0.0);
    EXPECT_NEAR(tilt_error_sum(parameters, {{10, 20, 3}, {0, 0, 1.5}}), 0.25 + 1.0, 1e-12);
}

TEST(VectorMathTest, CoordinateDescentFitsAPlane)
{
    std::vector<Vec3> points;
    for (double x : {-50.0, 0.0, 50.0})
        for (double y : {-40.0, 10.0, 60.0})
            points.push_back({x, y, 0.1 * x + 0.2 * y + 0.3});
    ParameterMap fitted = coordinate_descent({{"x_adjust", 0}, {"y_adjust", 0}, {"z_adjust", 0}}, points);
    ASSERT_EQ(fitted.size(), 3u);
    EXPECT_NEAR(fitted["x_adjust"], 0.1, 5e-5);
    EXPECT_NEAR(fitted["y_adjust"], 0.2, 5e-5);
    EXPECT_NEAR(fitted["z_adjust"], 0.3, 5e-4);

    // Nothing to improve: the parameters come back unchanged once the steps shrank.
    std::vector<Vec3> on_plane{{0, 0, 0.3}};
    EXPECT_EQ(coordinate_descent({{"z_adjust", 0.3}}, on_plane), (ParameterMap{{"z_adjust", 0.3}}));
    EXPECT_TRUE(coordinate_descent({}, points).empty());
}
