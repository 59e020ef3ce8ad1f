// Arbitrary bytes as a print task of the cloud: the first byte picks the kind
// of file (download, internal store, USB disk) and the MD5 text, the rest is
// split at NUL bytes into the folder, the file name and the task id. The
// stores hold links out of them (to the printer's private key and to
// "/user") beside ordinary files. Invariants: every path the handler
// downloads into, copies from or prints lies under its store with links
// resolved; nothing outside the stores changes and no store file ever holds
// the key; once the handler is idle no temporary file is left behind.
#include "fuzz/fuzz_root.h"
#include "host/command_queues.h"
#include "jobs/print_stats.h"
#include "jobs/print_task.h"
#include "platform/device_path.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

const char* const KEY_TEXT = "-----BEGIN PRIVATE KEY----- fuzz\n";
const char* const GCODE = "G28\n";
const char* const MD5_OF_GCODE = "16efb8c5ab9b5e5d2ffcb8d3d1a8b1d1";  // not the digest: a mismatch
const char* const MD5_OF_EMPTY = "d41d8cd98f00b204e9800998ecf8427e";

std::vector<std::string> download_paths;

std::string read_file(const std::string& host)
{
    std::ifstream in(host, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_file(const std::string& device, const std::string& text)
{
    std::ofstream(device_path(device), std::ios::binary | std::ios::trunc) << text;
}

// Under the store, links resolved.
bool under_store(const std::string& device, const char* store)
{
    const std::string real = device_resolved_path(device);
    const std::string real_store = device_resolved_path(store);
    return !real.empty() && !real_store.empty() && real.size() > real_store.size() + 1 &&
           real.compare(0, real_store.size() + 1, real_store + "/") == 0;
}

void set_up_once()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    const std::string root = fuzz_device_root();
    for (const char* folder : {"/user", "/mnt/UDISK/jobs", "/mnt/exUDISK/jobs"})
        device_make_dirs(folder);
    write_file("/user/client.key", KEY_TEXT);
    ::symlink("/user/client.key", device_path("/mnt/exUDISK/key.gcode").c_str());
    ::symlink("../../user/client.key", device_path("/mnt/exUDISK/jobs/key.gcode").c_str());
    ::symlink("/user", device_path("/mnt/exUDISK/out").c_str());
    ::symlink("/user", device_path("/mnt/UDISK/out").c_str());
    ::symlink("/user/client.key", device_path("/mnt/UDISK/key.gcode").c_str());
    print_task_init();
    print_task_set_print_state_source([] { return static_cast<int>(PRINT_STATE_STANDBY); });
    print_task_set_downloader({[](void** handle, const char*, const char* path, uint64_t) {
                                   download_paths.push_back(path);
                                   *handle = &download_paths;
                                   return 0;
                               },
                               [](void*, uint64_t* done, uint64_t* total) {
                                   *done = *total = 1;
                                   return 1;  // done at once: the digest decides
                               },
                               [](void** handle) { *handle = nullptr; },
                               [](const char*, uint64_t) { return 0; }});
}

void lay_out_stores()
{
    for (const char* file : {"/mnt/UDISK/a.gcode", "/mnt/UDISK/jobs/b.gcode", "/mnt/exUDISK/a.gcode",
                             "/mnt/exUDISK/jobs/c.gcode"})
        write_file(file, GCODE);
}

// Every regular file of a store's tree: none may hold the key, none may be
// a temporary file left behind.
void check_store(const char* store, const std::string& task_name)
{
    std::error_code error;
    const std::string host = device_path(store);
    for (auto it = std::filesystem::recursive_directory_iterator(host, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        if (!it->is_regular_file(error) || it->is_symlink(error))
            continue;
        const std::string name = it->path().filename().string();
        // "<name>.tmp-" and six characters, unless the task itself was named so.
        bool temporary = name.size() > 11 && name.compare(name.size() - 11, 5, ".tmp-") == 0;
        FUZZ_CHECK(!temporary || name == task_name, "a temporary file was left: " + name);
        if (temporary)
            std::filesystem::remove(it->path(), error);  // the task's own file: gone before the next
        FUZZ_CHECK(read_file(it->path().string()) != KEY_TEXT, "the private key was copied into " + name);
    }
}

std::string field(const std::vector<std::string>& parts, size_t index, size_t size)
{
    std::string text = index < parts.size() ? parts[index] : "";
    return text.substr(0, size - 1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    set_up_once();
    lay_out_stores();
    download_paths.clear();
    std::vector<std::string> parts(1);
    for (size_t i = 1; i < size; i++) {
        if (data[i] == 0)
            parts.emplace_back();
        else
            parts.back() += static_cast<char>(data[i]);
    }
    RemotePrintTask task = {};
    std::snprintf(task.filepath, sizeof task.filepath, "%s", field(parts, 0, sizeof task.filepath).c_str());
    std::snprintf(task.filename, sizeof task.filename, "%s", field(parts, 1, sizeof task.filename).c_str());
    std::snprintf(task.taskid, sizeof task.taskid, "%s", field(parts, 2, sizeof task.taskid).c_str());
    std::snprintf(task.url, sizeof task.url, "https://files.test/x");
    std::snprintf(task.md5, sizeof task.md5, "%s", (data[0] & 4) != 0 ? MD5_OF_EMPTY : MD5_OF_GCODE);
    task.filetype = static_cast<uint8_t>(data[0] % 4);
    task.filesize = 4;

    // The path checks give a folder under the store (links resolved) and one
    // name in it; the handler itself refuses a name that is a link.
    const std::string path = print_task_file_path("/mnt/UDISK", task.filepath, task.filename);
    if (!path.empty()) {
        const std::string folder = path.substr(0, path.rfind('/'));
        FUZZ_CHECK(folder == "/mnt/UDISK" || under_store(folder, "/mnt/UDISK"), "a task's folder left the store: " + path);
        FUZZ_CHECK(path.substr(folder.size() + 1) == task.filename, "a task's name changed: " + path);
    }

    print_task_post(PRINT_TASK_START, &task);
    print_task_process();
    // A copy runs on its own thread: the UI loop's passes until it is done.
    for (int pass = 0; pass < 2000 && print_task_activity() != "idle"; pass++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        print_task_process();
    }
    FUZZ_CHECK(print_task_activity() == "idle", "the handler never became idle");
    // The copy's thread joined, its result taken.
    print_task_shutdown();
    print_task_process();

    for (const std::string& download : download_paths)
        FUZZ_CHECK(under_store(download, "/mnt/UDISK"), "a download went outside the store: " + download);
    std::vector<std::string> lines;
    ui_command_queue.drain([&](const std::string& line) { lines.push_back(line); });
    for (const std::string& line : lines) {
        size_t at = line.find("FILENAME=\"");
        if (at == std::string::npos)
            continue;
        std::string printed = line.substr(at + 10);
        printed = printed.substr(0, printed.rfind('"'));
        FUZZ_CHECK(under_store(printed, "/mnt/UDISK"), "a print outside the store: " + printed);
    }
    FUZZ_CHECK(read_file(device_path("/user/client.key")) == KEY_TEXT, "the private key changed");
    check_store("/mnt/UDISK", task.filename);
    print_task_take_notices();
    return 0;
}
