/*
 * Sums the plane, the bump and the screws' share from the fields alone, keeping nothing between
 * calls.
 */
#include "sim/machine/bed_surface.h"

#include <cmath>

double SimBedSurface::height_at(double x, double y) const
{
    double height = z + x_slope * x + y_slope * y;
    if (bump_radius > 0.0) {
        double distance = std::hypot(x - bump_x, y - bump_y);
        if (distance < bump_radius)
            height += bump_height * 0.5 * (1.0 + std::cos(M_PI * distance / bump_radius));
    }
    double weights = 0.0, weighted = 0.0;
    for (const SimBedScrew& screw : screws) {
        const double distance_sq = (x - screw.x) * (x - screw.x) + (y - screw.y) * (y - screw.y);
        // Within 1e-6 of a screw its weight would grow without bound, so its own height is taken
        // directly.
        if (distance_sq < 1e-12)
            return height + screw.height;
        weights += 1.0 / distance_sq;
        weighted += screw.height / distance_sq;
    }
    // Heights 0.1 at distance 1 and 0.4 at distance 2 give 0.2 / 1.25 = 0.16; without screws
    // nothing is added.
    if (weights > 0.0)
        height += weighted / weights;
    return height;
}
