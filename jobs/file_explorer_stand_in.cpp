// Until printing from files exists, the explorer keeps the selected file only.
#include "jobs/file_explorer.h"

#include "platform/log.h"

#include <mutex>

namespace {
std::mutex explorer_mutex;
// Written and read only with explorer_mutex held.
std::string selected_file;
} // namespace

void explorer_init() {}

void explorer_set_file(const std::string& path)
{
    std::lock_guard<std::mutex> lock(explorer_mutex);
    selected_file = path;
}

int explorer_get_file_source(const std::string& path)
{
    if (path.rfind("/mnt/exUDISK/", 0) == 0)
        return 1;
    // Tested before the shorter "/mnt/UDISK/", which every path in this folder also begins with:
    // "/mnt/UDISK/test model/a.gcode" gives 4, "/mnt/UDISK/a.gcode" gives 0. A path under none of
    // the three prefixes gives 3.
    if (path.rfind("/mnt/UDISK/test model/", 0) == 0)
        return 4;
    if (path.rfind("/mnt/UDISK/", 0) == 0)
        return 0;
    return 3;
}

void explorer_print_file()
{
    std::lock_guard<std::mutex> lock(explorer_mutex);
    LOG_WARN("explorer", "printing from files not available: %s\n", selected_file.c_str());
}
