// A deterministic slicer-style G-code file: a round part of a few or many
// layers printed as a slicer would, with perimeters of short segments,
// zig-zag infill turned a quarter at every layer, retractions with Z hops
// around every travel, layer changes, part-fan and temperature lines. The
// same settings always give the same text, so a benchmark or a test can
// compare runs and check the end position.
#pragma once

#include <ostream>
#include <string>

struct SlicerPart {
    double center_x = 110.0;
    double center_y = 110.0;
    double diameter = 20.0;        // of the outer perimeter, mm
    int layers = 3;
    double first_layer_z = 0.2;    // mm
    double layer_height = 0.2;     // mm
    int perimeters = 2;
    double segment = 0.5;          // perimeter segment length, mm
    double line_width = 0.45;      // mm, also the infill spacing
    double filament_diameter = 1.75;
    double perimeter_speed = 40.0; // mm/s
    double infill_speed = 80.0;    // mm/s
    double travel_speed = 150.0;   // mm/s
    double retract = 0.8;          // mm
    double retract_speed = 40.0;   // mm/s
    double z_hop = 0.4;            // mm
    bool heat = true;              // the temperature lines at the start and the end
};

// What the file leaves the machine at, for checking it was all carried out.
struct SlicerEnd {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
    double e = 0.0;        // sum of all extrusions and retractions
    double seconds = 0.0;  // the moves' lengths over their speeds (no acceleration)
    long moves = 0;
};

// Writes the file; returns where it ends.
SlicerEnd write_slicer_gcode(std::ostream& out, const SlicerPart& part);
// The part that prints for about an hour.
SlicerPart full_size_part();
