// The history of printed files, newest first, kept in memory for the screen
// and written back to "/user/history.txt" after every addition.
#include "jobs/file_explorer.h"

#include "platform/device_path.h"
#include "platform/durable_file_writer.h"

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <string>
#include <utility>
#include <vector>
#include <sys/stat.h>

namespace {

const char* const HISTORY_FILE = "/user/history.txt";
const size_t HISTORY_LIMIT = 30;

std::vector<HistoryEntry> history;

std::string name_of(const std::string& path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

void explorer_load_history()
{
    // No history yet is how every device starts: nothing to complain of.
    struct stat info;
    if (::stat(device_path(HISTORY_FILE).c_str(), &info) != 0 && errno == ENOENT)
        return;
    std::ifstream in(device_path(HISTORY_FILE));
    if (!in) {
        std::fprintf(stderr, "cannot open history file.\n");
        return;
    }
    std::string line;
    while (std::getline(in, line))
        history.push_back(HistoryEntry{name_of(line), line, false});
}

void explorer_check_history()
{
    for (HistoryEntry& entry : history)
        entry.exists = device_file_exists(entry.path);
}

void explorer_add_history()
{
    std::string path = explorer_get_file_path();
    history.insert(history.begin(), HistoryEntry{name_of(path), path, true});
    if (history.size() >= HISTORY_LIMIT)
        history.pop_back();
    std::string content;
    for (const HistoryEntry& entry : history)
        content += entry.path + "\n";
    // A temporary file renamed over the old one: a power cut mid-write
    // leaves the old history, never half of the new one. The screen adds to
    // the history as a print starts; it does not wait for the storage.
    durable_write_file_later(HISTORY_FILE, std::move(content));
}

const std::vector<HistoryEntry>& explorer_history()
{
    return history;
}

void explorer_history_clear()
{
    history.clear();
}
