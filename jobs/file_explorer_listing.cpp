// Listing and sorting one folder: the folders and ".gcode" files a person can
// choose from, folders first.
#include "jobs/file_explorer.h"

#include "platform/device_path.h"
#include "platform/log.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <vector>

namespace {

bool ends_with_gcode(const char* name)
{
    size_t length = std::strlen(name);
    return length >= 6 && std::strcmp(name + length - 6, ".gcode") == 0;
}

// Whether the folder listing itself says the entry is a folder (file systems
// that do not say are asked without following a link, like the listing).
bool listed_as_folder(const dirent* entry, const char* full_path)
{
    if (entry->d_type == DT_DIR)
        return true;
    if (entry->d_type != DT_UNKNOWN)
        return false;
    struct stat info;
    return ::lstat(device_path(full_path).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool passes_listing_rule(const dirent* entry, const char* full_path)
{
    const char* name = entry->d_name;
    if (std::strcmp(name, "..") == 0 || std::strcmp(name, ".") == 0 ||
        std::strcmp(name, "System Volume Information") == 0)
        return false;
    if (!ends_with_gcode(name) && !listed_as_folder(entry, full_path))
        return false;
    return std::strcmp(name, "lost+found") != 0 && name[0] != '.';
}

int ascii_upper(char c)
{
    auto byte = static_cast<unsigned char>(c);
    return byte >= 'a' && byte <= 'z' ? byte - 'a' + 'A' : byte;
}

// Names compared ignoring the case of ASCII letters; other bytes by value.
int compare_names(const ExplorerEntry& a, const ExplorerEntry& b)
{
    for (size_t i = 0; i < sizeof a.name; ++i) {
        int x = ascii_upper(a.name[i]);
        int y = ascii_upper(b.name[i]);
        if (x != y)
            return x < y ? -1 : 1;
        if (x == 0)
            return 0;
    }
    return 0;
}

int compare_entries(int key, const ExplorerEntry& a, const ExplorerEntry& b)
{
    switch (key) {
    case 0:
        return compare_names(a, b);
    case 1:
        return a.mtime < b.mtime ? -1 : a.mtime > b.mtime ? 1 : 0;
    default:
        return a.size < b.size ? -1 : a.size > b.size ? 1 : 0;
    }
}

} // namespace

void explorer_scan_dir(const char* dir, ExplorerList* list)
{
    if (list == nullptr)
        return;
    std::free(list->entries);
    *list = ExplorerList{};
    if (dir == nullptr)
        return;
    DIR* folder = ::opendir(device_path(dir).c_str());
    if (folder == nullptr) {
        std::printf("open file fail!\n");
        return;
    }
    // One pass into growing arrays: the folder may change while it is read,
    // and a link's kind may differ between the listing and stat.
    std::vector<ExplorerEntry> folders, files;
    ExplorerEntry item;
    while (const dirent* entry = ::readdir(folder)) {
        int length = std::snprintf(item.path, sizeof item.path, "%s/%s", dir, entry->d_name);
        if (length < 0 || static_cast<size_t>(length) >= sizeof item.path) {
            LOG_INFO("explorer", "path too long, not listed: %s\n", log_safe_text(entry->d_name).c_str());
            continue;
        }
        if (!passes_listing_rule(entry, item.path))
            continue;
        struct stat info;
        if (::stat(device_path(item.path).c_str(), &info) != 0)
            continue;  // a dangling link: nothing there to open
        std::snprintf(item.name, sizeof item.name, "%s", entry->d_name);
        item.is_dir = S_ISDIR(info.st_mode) ? 1 : 0;
        item.mtime = static_cast<int32_t>(info.st_mtime);
        item.size = static_cast<int64_t>(info.st_size);
        (item.is_dir ? folders : files).push_back(item);
    }
    ::closedir(folder);
    size_t total = folders.size() + files.size();
    if (total == 0)
        return;
    auto* entries = static_cast<ExplorerEntry*>(std::malloc(total * sizeof(ExplorerEntry)));
    if (entries == nullptr)
        return;
    std::copy(folders.begin(), folders.end(), entries);
    std::copy(files.begin(), files.end(), entries + folders.size());
    list->entries = entries;
    list->total = static_cast<int32_t>(total);
    list->dirs = static_cast<int32_t>(folders.size());
}

void explorer_read_dir(const char* dir, ExplorerList* list)
{
    explorer_scan_dir(dir, list);
}

void explorer_sort_list(int order, int key, ExplorerList* list)
{
    if (list == nullptr || list->entries == nullptr || (order != 0 && order != 1) || key < 0 || key > 2)
        return;
    auto before = [order, key](const ExplorerEntry& a, const ExplorerEntry& b) {
        int result = compare_entries(key, a, b);
        return order == 0 ? result < 0 : result > 0;
    };
    std::sort(list->entries, list->entries + list->dirs, before);
    std::sort(list->entries + list->dirs, list->entries + list->total, before);
}
