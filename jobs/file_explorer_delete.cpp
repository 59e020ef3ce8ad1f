// Deleting files and folders for the cloud client. Only what lies under one of
// the two storage roots goes, never a root itself or the test prints, and a
// symbolic link is removed as a link: nothing outside the roots is reached
// through one.
#include "jobs/file_explorer.h"

#include "platform/device_path.h"
#include "platform/log.h"
#include "platform/qm_utils.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const char* const TAG = "explorer";
pthread_rwlock_t delete_lock = PTHREAD_RWLOCK_INITIALIZER;

// The path with "." and ".." resolved and repeated "/" merged; "" for a
// relative path or one that climbs above "/".
std::string normalised(const std::string& path)
{
    if (path.empty() || path[0] != '/')
        return "";
    std::vector<std::string> parts;
    size_t start = 1;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        std::string part = path.substr(start, end - start);
        if (part == "..") {
            if (parts.empty())
                return "";
            parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string result;
    for (const std::string& part : parts)
        result += "/" + part;
    return result.empty() ? "/" : result;
}

bool strictly_under(const std::string& path, const std::string& folder)
{
    return path.size() > folder.size() + 1 && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

bool at_or_under(const std::string& path, const std::string& folder)
{
    return path == folder || strictly_under(path, folder);
}

// Whether the path may be deleted; its normalised form in *clean.
bool deletable(const char* path, std::string* clean)
{
    if (path == nullptr)
        return false;
    *clean = normalised(path);
    std::string root;
    for (const char* candidate : {explorer_get_local_root(), explorer_get_usb_root()})
        if (strictly_under(*clean, candidate))
            root = candidate;
    // The test prints' folder and what lies under it, not the names that
    // merely begin as it does ("test model copy.gcode").
    if (root.empty() || at_or_under(*clean, explorer_get_test_model_dir()))
        return false;
    // The folder holding it, with its links followed, must still lie under
    // the same root and outside the test prints.
    std::string parent = clean->substr(0, clean->rfind('/'));
    std::string real_parent = device_resolved_path(parent);
    std::string real_root = device_resolved_path(root);
    if (real_parent.empty() || real_root.empty() || !at_or_under(real_parent, real_root))
        return false;
    std::string real_test_models = device_resolved_path(explorer_get_test_model_dir());
    return real_test_models.empty() || !at_or_under(real_parent, real_test_models);
}

// A file, a link or an empty folder, like the C library's remove.
bool remove_entry_at(int folder_fd, const char* name)
{
    struct stat info;
    if (::fstatat(folder_fd, name, &info, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    return ::unlinkat(folder_fd, name, S_ISDIR(info.st_mode) ? AT_REMOVEDIR : 0) == 0;
}

bool remove_path(const std::string& clean, bool tree)
{
    size_t slash = clean.rfind('/');
    std::string parent = device_resolved_path(clean.substr(0, slash));
    std::string name = clean.substr(slash + 1);
    int parent_fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent_fd < 0)
        return false;
    bool removed = tree ? qm_remove_tree_at(parent_fd, name.c_str()) : remove_entry_at(parent_fd, name.c_str());
    ::close(parent_fd);
    return removed;
}

} // namespace

int explorer_delete_path(const char* path, int dir)
{
    std::string clean;
    if (!deletable(path, &clean)) {
        LOG_INFO(TAG, "不允许删除根目录以外的内容。\n");
        return -1;
    }
    pthread_rwlock_wrlock(&delete_lock);
    bool removed;
    if (dir != 0) {
        LOG_INFO(TAG, "删除目录：%s\n", log_safe_text(clean).c_str());
        removed = remove_path(clean, true);
    } else {
        LOG_INFO(TAG, "删除文件：%s\n", log_safe_text(clean).c_str());
        removed = remove_path(clean, false);
    }
    pthread_rwlock_unlock(&delete_lock);
    if (!removed)
        return -1;
    int where = clean.find("/mnt/exUDISK") != std::string::npos ? 0 : 1;
    if (explorer_callback != nullptr)
        qm_callback_notify(explorer_callback, &where);
    return 0;
}
