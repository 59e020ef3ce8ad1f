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
    return height;
}
