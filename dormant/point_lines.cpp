/*
 * Lets a levelling section write its probe points on one configuration line and adds them behind
 * the caller's default points.
 */
#include "dormant/point_lines.h"

#include "host/config_file.h"
#include "platform/log.h"
#include "probing/probe_points_helper.h"

#include <algorithm>

std::string point_lines(const std::string& text)
{
    std::string lines = text;
    std::replace(lines.begin(), lines.end(), '|', '\n');
    return lines;
}

void use_point_lines(ProbePointsHelper& helper, const ConfigFile& config, const std::string& section,
                     const std::vector<std::vector<double>>& defaults, int minimum)
{
    const std::string text = config.read_string(section, "points", "");
    // Without a '|' the helper keeps the points it has and only the minimum is checked. Otherwise
    // set_points gets a whole new list, defaults first, so the defaults keep their indexes.
    if (text.find('|') == std::string::npos) {
        helper.require_points(minimum);
        return;
    }
    int dropped = 0;
    std::vector<ProbePointsHelper::Point> points = defaults;
    for (const ProbePointsHelper::Point& point : parse_probe_points(point_lines(text), &dropped))
        points.push_back(point);
    if (dropped > 0)
        LOG_WARN("probe", "%s: %d point(s) without X and Y left out\n", section.c_str(), dropped);
    helper.set_points(points, minimum);
}
