/*
 * Fills the internal store's test model folder from the resources, taking one marker file as proof
 * that the whole set is present. Copying is retried as a whole, and the file list is refreshed
 * whatever the outcome.
 */
#include "app/test_prints.h"

#include "platform/device_path.h"
#include "platform/durable_file.h"
#include "screens/ui_runtime.h"

#include <chrono>
#include <dirent.h>
#include <thread>

namespace {

const char* const MARKER = "/mnt/UDISK/test model/Shark Beer Bottle Opener-12m.gcode";
const char* const SOURCE = "/app/resources/test_model_pelk/";
const char* const DESTINATION = "/mnt/UDISK/test model/";
constexpr int COPY_TRIES = 11;

// Copies every file of the resource folder; false when there is none or one fails.
bool copy_all()
{
    DIR* dir = ::opendir(device_path(SOURCE).c_str());
    if (dir == nullptr)
        return false;
    int copied = 0;
    bool ok = true;
    while (dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        // The copy stands left of && so that it still runs after an earlier failure.
        ok = durable_copy_file(SOURCE + name, DESTINATION + name) && ok;
        ++copied;
    }
    ::closedir(dir);
    // An empty folder counts as failure and is tried again.
    return ok && copied > 0;
}

} // namespace

bool copy_test_prints()
{
    if (device_file_exists(MARKER))
        return false;
    device_make_dirs(DESTINATION);
    for (int attempt = 0; attempt < COPY_TRIES; ++attempt) {
        // Waits before the first try too: eleven failures sleep 1.1 s in total.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (copy_all())
            break;
    }
    ui_files_refresh_local();
    return true;
}
