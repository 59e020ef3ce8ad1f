// How every page shows a heater: its reading and its target in whole degrees
// (truncated), and "--" in place of a reading outside the heater's range (an
// open or shorted sensor gives such a number, and it means nothing). The
// status bar, the Tools tab's pages, the printing page and the self-test all
// show readings by this one rule.
#pragma once

#include <string>

enum class UiHeater { bed, nozzle };

// "%d" of the reading, or "--" when it is not valid.
std::string ui_reading_text(double degrees, bool valid);
// The same, the reading checked against the heater's range.
std::string ui_reading_text(UiHeater heater, double degrees);
// "reading/target" ("--/210" for a faulty sensor).
std::string ui_reading_pair_text(double degrees, bool valid, double target);
std::string ui_reading_pair_text(UiHeater heater, double degrees, double target);
