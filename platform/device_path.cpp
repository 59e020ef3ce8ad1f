/*
 * Maps device paths to host paths in two ways. device_path only reads the text: it refuses a path
 * that climbs too far and puts the root in front. device_resolved_path walks the path part by part
 * on disk and replaces each link by its target below the root; device_open_resolved builds on it,
 * the small helpers on device_path. PRINTER_ROOT is read anew at each mapping.
 */
#include "platform/device_path.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <deque>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

std::string device_root()
{
    const char* root = std::getenv("PRINTER_ROOT");
    if (root == nullptr)
        return "";
    std::string text(root);
    // "/srv/root//" becomes "/srv/root", so adding "/dev/fb0" leaves a single slash between them.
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
            // Checked at each step, not at the end: "/../mnt" would finish at depth 0, yet its
            // first part already drops to -1.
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

namespace {

// Puts the parts of a path in front of the parts still to walk.
void push_parts_front(const std::string& path, std::deque<std::string>& pending)
{
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        if (end > start)
            parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    // Keeps their order: with "b" still to walk, the target "x/y" gives x, y, b.
    pending.insert(pending.begin(), parts.begin(), parts.end());
}

std::string join_under(const std::string& root, const std::vector<std::string>& parts)
{
    // With no root this is "/", where joining nothing would give an empty path, the mark of a
    // refusal.
    if (parts.empty())
        return root + "/";
    std::string path = root;
    for (const std::string& part : parts)
        path += "/" + part;
    return path;
}

// Bounds the links followed in one path, as the kernel does.
constexpr int MAX_LINKS_FOLLOWED = 40;

} // namespace

std::string device_resolved_path(const std::string& path)
{
    if (path.empty() || path[0] != '/')
        return path;
    const std::string root = device_root();
    // The folders walked so far, below the root; each is real (no link).
    std::vector<std::string> walked;
    std::deque<std::string> pending;
    push_parts_front(path, pending);
    int links = 0;
    while (!pending.empty()) {
        std::string part = std::move(pending.front());
        pending.pop_front();
        if (part == ".")
            continue;
        if (part == "..") {
            if (walked.empty())
                return "";
            // Dropping the last name is enough, since links were already replaced by their
            // targets: the name before it is the true parent.
            walked.pop_back();
            continue;
        }
        walked.push_back(part);
        const std::string host = join_under(root, walked);
        struct stat info;
        if (::lstat(host.c_str(), &info) != 0 || !S_ISLNK(info.st_mode))
            continue;  // a real entry, or a missing one that would be created
        if (++links > MAX_LINKS_FOLLOWED)
            return "";
        char target[PATH_MAX];
        ssize_t length = ::readlink(host.c_str(), target, sizeof target - 1);
        if (length <= 0)
            return "";
        // The link's own name goes, so a relative target counts from its folder; an absolute one
        // starts again at the root. For "/user/log" linked to "../mnt/x", walked goes from user,
        // log to user, then empty, then mnt, x.
        walked.pop_back();
        if (target[0] == '/')
            walked.clear();
        push_parts_front(std::string(target, static_cast<size_t>(length)), pending);
    }
    return join_under(root, walked);
}

int device_open_resolved(const std::string& path, int flags, unsigned mode)
{
    const std::string host = device_resolved_path(path);
    if (host.empty()) {
        errno = EACCES;
        return -1;
    }
    return ::open(host.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode));
}

bool device_file_exists(const std::string& path)
{
    struct stat st;
    return ::stat(device_path(path).c_str(), &st) == 0;
}

bool device_regular_file(const std::string& path)
{
    struct stat st;
    return ::stat(device_path(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool device_remove(const std::string& path)
{
    return ::remove(device_path(path).c_str()) == 0;
}

bool device_make_dirs(const std::string& path)
{
    std::string full = device_path(path);
    for (size_t pos = 1; pos <= full.size(); ++pos) {
        // "/a/b" is cut at positions 2 and 4, making "/a" and then "/a/b"; starting at 1 skips the
        // leading slash.
        if (pos != full.size() && full[pos] != '/')
            continue;
        std::string part = full.substr(0, pos);
        if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST)
            return false;
    }
    struct stat st;
    // EEXIST was accepted for anything of that name, so this tells a folder from a file.
    return ::stat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
