// The bed's surface under the simulated probe: a tilted plane with an
// optional round bump, so that a test knows the true height everywhere.
// From the simulator's file:
//   [bed]  z: 0  x_slope: 0  y_slope: 0   (height at X 0 Y 0, rise per mm)
//          bump_x: 0  bump_y: 0  bump_radius: 0  bump_height: 0
//          screw1: x,y,height  screw2: ...   (the bed's levelling screws)
// The bump is a raised cosine: bump_height at its centre, falling smoothly
// to nothing at bump_radius (none when the radius is 0). Each screw raises
// the bed by its height where it stands; between the screws the bed bends
// smoothly (the heights weighted by the inverse square of the distance), so
// a probe over a screw reads the tilt plus that screw's height.
#pragma once

#include <vector>

struct SimBedScrew {
    double x = 0.0;
    double y = 0.0;
    double height = 0.0;
};

struct SimBedSurface {
    double z = 0.0;
    double x_slope = 0.0;
    double y_slope = 0.0;
    double bump_x = 0.0;
    double bump_y = 0.0;
    double bump_radius = 0.0;
    double bump_height = 0.0;
    std::vector<SimBedScrew> screws;

    // The surface's height at (x, y), in the printer's coordinates.
    double height_at(double x, double y) const;
};
