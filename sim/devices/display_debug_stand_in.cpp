/*
 * Answers writes to the display driver's debug files and turns a start command into a backlight
 * level. Each write is stored in its file first, and a start then reads the other three settings
 * back from the root, so they must be written before it. The level goes through a file of its own,
 * which is how sim_display_backlight sees it from another process.
 */
#include "sim/devices/display_debug_stand_in.h"

#include "platform/device_path.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

namespace {

constexpr const char* FOLDER = "/sys/kernel/debug/dispdbg/";
constexpr const char* FILES[] = {"command", "name", "param", "start"};
// Not a kernel file: where the stand-in keeps the panel's level for the
// other programs of the simulation.
constexpr const char* LEVEL_FILE = "/sys/kernel/debug/dispdbg/.sim_backlight";

// Held over a whole write, so a start never reads a file that another thread of this program is
// halfway through rewriting.
std::mutex lock;

bool write_text(const std::string& device_file, const std::string& text)
{
    std::ofstream out(device_path(device_file), std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out);
}

std::string read_word(const std::string& device_file)
{
    std::ifstream in(device_path(device_file), std::ios::binary);
    std::string word;
    in >> word;
    return word;
}

}  // namespace

bool sim_lay_out_display_debug()
{
    if (!device_make_dirs(FOLDER))
        return false;
    for (const char* file : FILES)
        if (!write_text(std::string(FOLDER) + file, ""))
            return false;
    return write_text(LEVEL_FILE, "255\n");
}

bool sim_display_debug_write(const std::string& device_file, const void* bytes, size_t length, int* result)
{
    const std::string folder(FOLDER);
    if (device_file.compare(0, folder.size(), folder) != 0)
        return false;
    const std::string name = device_file.substr(folder.size());
    bool known = false;
    for (const char* file : FILES)
        known = known || name == file;
    // False means the file is not one of these and the write is still the caller's to handle; a
    // failed write returns true with -1 in *result.
    if (!known)
        return false;
    std::lock_guard<std::mutex> guard(lock);
    const std::string text(static_cast<const char*>(bytes), length);
    if (!write_text(device_file, text)) {
        *result = -1;
        errno = EIO;
        return true;
    }
    *result = 0;
    std::istringstream words(text);
    std::string word;
    words >> word;
    // Only the first word counts, so "1" followed by a newline also starts the command.
    if (name != "start" || word != "1")
        return true;
    if (read_word(folder + "command") != "setbl" || read_word(folder + "name") != "lcd0") {
        *result = -1;
        errno = EINVAL;
        return true;
    }
    const std::string level = read_word(folder + "param");
    char* end = nullptr;
    long value = std::strtol(level.c_str(), &end, 10);
    // The whole word must be a number: "12x" stops at the x and is refused, as are "-1" and "256".
    if (level.empty() || *end != '\0' || value < 0 || value > 255) {
        *result = -1;
        errno = EINVAL;
        return true;
    }
    write_text(LEVEL_FILE, std::to_string(value) + "\n");
    return true;
}

int sim_display_backlight()
{
    std::string level = read_word(LEVEL_FILE);
    // No level file, or an empty one, counts as fully lit.
    return level.empty() ? 255 : std::atoi(level.c_str());
}
