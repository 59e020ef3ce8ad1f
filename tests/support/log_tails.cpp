/*
 * Keeps the tail of a stream in a bounded queue, for text in memory and for logs found by walking
 * a directory tree. Matching paths are gathered first and read afterwards, in the order the walk
 * met them.
 */
#include "tests/support/log_tails.h"

#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

namespace {

bool is_run_log(const std::filesystem::path& file)
{
    const std::string name = file.filename().string();
    if (name == "mcu-sim.log" || name == "mcu-sim.log.previous")
        return true;
    // The name "log" alone is too common, so its folder must be UDISK as well.
    return name == "log" && file.parent_path().filename() == "UDISK";
}

std::string last_lines_of(std::istream& in, int lines)
{
    std::deque<std::string> kept;
    for (std::string line; std::getline(in, line);) {
        kept.push_back(line);
        // With lines = 2 and input a, b, c, pushing c makes three and drops a.
        if (static_cast<int>(kept.size()) > lines)
            kept.pop_front();
    }
    std::string text;
    for (const std::string& line : kept)
        text += line + "\n";
    return text;
}

}  // namespace

std::string last_lines(const std::string& text, int lines)
{
    std::istringstream in(text);
    return last_lines_of(in, lines);
}

std::string log_tails(const std::string& host_root, int lines)
{
    std::vector<std::filesystem::path> logs;
    std::error_code error;
    std::filesystem::recursive_directory_iterator walk(
        host_root, std::filesystem::directory_options::skip_permission_denied, error);
    for (; !error && walk != std::filesystem::recursive_directory_iterator(); walk.increment(error)) {
        // Kept apart from the walk's error, so an entry whose type cannot be read is skipped
        // without ending the walk.
        std::error_code kind_error;
        if (walk->is_regular_file(kind_error) && is_run_log(walk->path()))
            logs.push_back(walk->path());
    }
    std::string text;
    for (const std::filesystem::path& log : logs) {
        std::ifstream in(log, std::ios::binary);
        text += "--- the last " + std::to_string(lines) + " lines of " + log.string() + " ---\n" +
                last_lines_of(in, lines);
    }
    return text;
}
