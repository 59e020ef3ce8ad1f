#include "platform/device_path.h"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

std::string device_root()
{
    const char* root = std::getenv("PRINTER_ROOT");
    if (root == nullptr)
        return "";
    std::string text(root);
    while (!text.empty() && text.back() == '/')
        text.pop_back();
    return text;
}

bool device_root_is_simulated()
{
    return !device_root().empty();
}

namespace {

// False when a ".." would climb above "/" ("/mnt/x/../../../etc").
bool stays_below_root(const std::string& path)
{
    int depth = 0;
    size_t start = 0;
    while (start < path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        const std::string part = path.substr(start, end - start);
        if (part == "..") {
            if (--depth < 0)
                return false;
        } else if (!part.empty() && part != ".") {
            ++depth;
        }
        start = end + 1;
    }
    return true;
}

} // namespace

std::string device_path(const std::string& path)
{
    if (path.empty() || path[0] != '/')
        return path;
    // A refused path maps to "", which no call can open or create.
    if (!stays_below_root(path))
        return "";
    return device_root() + path;
}

bool device_file_exists(const std::string& path)
{
    struct stat st;
    return ::stat(device_path(path).c_str(), &st) == 0;
}

bool device_remove(const std::string& path)
{
    return ::remove(device_path(path).c_str()) == 0;
}

bool device_make_dirs(const std::string& path)
{
    std::string full = device_path(path);
    for (size_t pos = 1; pos <= full.size(); ++pos) {
        if (pos != full.size() && full[pos] != '/')
            continue;
        std::string part = full.substr(0, pos);
        if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST)
            return false;
    }
    struct stat st;
    return ::stat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
