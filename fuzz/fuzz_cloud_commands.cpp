// Arbitrary bytes as a message from the cloud's broker, on the routine's road:
// the first byte picks the topic, the second the print's state and pause
// flag, the rest is the payload. The print-task handler then runs what was
// handed to it, with a download that never reaches the network. Invariants:
// no file outside the two stores is touched; a message the client refuses
// (not a JSON object, no type) publishes nothing but its acknowledgement and
// changes nothing; a
// "start" answered "failed" by the command leaves the report record as it
// was and hands the handler no task; a firmware offer answered
// "update-failed" keeps no offer.
#include "fuzz/fuzz_root.h"
#include "host/command_queues.h"
#include "jobs/print_stats.h"
#include "jobs/print_task.h"
#include "net/bx_app.h"
#include "net/bx_app_internal.h"
#include "net/bx_app_testing.h"
#include "net/bx_connect_info.h"
#include "net/bx_report.h"
#include "platform/device_path.h"
#include "platform/json.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Published {
    std::string topic;
    std::string text;
};
std::vector<Published> published;
int downloads = 0;
int handler_reports = 0;

const char* const SENTINELS[] = {"/user/keep.gcode", "/keep.gcode", "/mnt/keep.gcode"};
const char* const SENTINEL_TEXT = "G28\n";

std::string read_file(const std::string& device)
{
    std::ifstream in(device_path(device), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return in ? text.str() : std::string();
}

void write_file(const std::string& device, const std::string& text)
{
    std::ofstream(device_path(device), std::ios::binary | std::ios::trunc) << text;
}

void set_up_once()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    fuzz_device_root();
    for (const char* folder : {"/user", "/mnt/UDISK/jobs", "/mnt/UDISK/test model", "/mnt/exUDISK/sub"})
        device_make_dirs(folder);
    bx_app_testing_set_publish_hook([](const char* topic, const char* text) { published.push_back({topic, text}); });
    bx_app_testing_set_snapshot([](PrintStatsInfo* info) {
        *info = PrintStatsInfo{};
        std::strcpy(info->taskid, "T1");
        std::strcpy(info->filename, "part.gcode");
        return true;
    });
    bx_app_set_print_control({[] {}, [] {}, [] {}});
    print_task_init();
    print_task_set_print_state_source([] { return static_cast<int>(PRINT_STATE_STANDBY); });
    print_task_set_cloud({[](const char*, const char*, int32_t, const char*, const char*) { handler_reports++; },
                          nullptr, nullptr});
    // A download never starts: its refusal is reported at once, in the same pass.
    print_task_set_downloader({[](void**, const char*, const char*, uint64_t) {
                                   downloads++;
                                   return -1;
                               },
                               [](void*, uint64_t* done, uint64_t* total) {
                                   *done = *total = 0;
                                   return 2;  // failed at once
                               },
                               [](void** handle) { *handle = nullptr; },
                               [](const char*, uint64_t) { return 0; }});
}

// The files a command may reach, laid out again before each message.
void lay_out_stores()
{
    for (const char* sentinel : SENTINELS)
        write_file(sentinel, SENTINEL_TEXT);
    for (const char* file : {"/mnt/UDISK/a.gcode", "/mnt/UDISK/jobs/b.gcode", "/mnt/UDISK/test model/cube.gcode",
                             "/mnt/exUDISK/u.gcode", "/mnt/exUDISK/sub/v.gcode"})
        write_file(file, SENTINEL_TEXT);
}

// Runs the handler until nothing of it is left running: a copy's thread
// joined and its result taken.
void settle_handler()
{
    print_task_process();
    for (int pass = 0; pass < 2000 && print_task_activity() != "idle"; pass++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        print_task_process();
    }
    print_task_shutdown();
    print_task_process();
}

bool refused_start(const std::vector<Published>& replies)
{
    for (const Published& p : replies) {
        if (p.topic.find("print/report") == std::string::npos)
            continue;
        json_item_t* tree = json_parse(p.text.c_str());
        const char* action = json_get_string(json_get_object_item(tree, "action"));
        const char* state = json_get_string(json_get_object_item(tree, "state"));
        bool refused = action != nullptr && state != nullptr && std::strcmp(action, "start") == 0 &&
                       std::strcmp(state, "failed") == 0;
        json_delete(tree);
        if (refused)
            return true;
    }
    return false;
}

bool offer_refused(const std::vector<Published>& replies)
{
    for (const Published& p : replies)
        if (p.topic.find("ota/report") != std::string::npos && p.text.find("update-failed") != std::string::npos &&
            p.text.find("10802") != std::string::npos)
            return true;
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    set_up_once();
    lay_out_stores();
    static const char* const TOPICS[] = {"print", "file", "ota", "video", "status", "print/response"};
    std::string topic = std::string(BX_SUBSCRIBE_PREFIX) + "/server/printer/73604/dev/" + TOPICS[data[0] % 6];
    bx_module().last_print_state.store(data[1] % 9);
    bx_app_testing_set_paused((data[1] >> 4) & 1);
    const char* payload = reinterpret_cast<const char*>(data + 2);
    const int length = static_cast<int>(size - 2);

    settle_handler();
    ui_command_queue.drain([](const std::string&) {});
    published.clear();
    downloads = 0;
    handler_reports = 0;
    const bx_print_record_t record_before = bx_progress_record();
    bx_ota_info_t offer_before;
    bx_app_get_ota_info(&offer_before);

    bx_app_handle_message(topic.c_str(), payload, length);
    std::vector<Published> replies = published;
    settle_handler();
    std::vector<std::string> lines;
    ui_command_queue.drain([&](const std::string& line) { lines.push_back(line); });
    fan_speed_queue.drain([](int) {});

    for (const char* sentinel : SENTINELS)
        FUZZ_CHECK(read_file(sentinel) == SENTINEL_TEXT, std::string("a file outside the stores changed: ") + sentinel);
    FUZZ_CHECK(read_file("/mnt/UDISK/test model/cube.gcode") == SENTINEL_TEXT, "a test print was deleted");

    json_item_t* tree = json_parse_with_length(payload, static_cast<size_t>(length));
    bool refused = tree == nullptr || !json_is_object(tree) || !json_is_string(json_get_object_item(tree, "type"));
    json_delete(tree);
    const bx_print_record_t record_after = bx_progress_record();
    bool record_kept = std::strcmp(record_before.taskid, record_after.taskid) == 0 &&
                       record_before.progress == record_after.progress;
    if (refused) {
        for (const Published& p : replies)
            FUZZ_CHECK(p.topic.size() > 9 && p.topic.compare(p.topic.size() - 9, 9, "/response") == 0,
                       "a refused message published more than its acknowledgement");
        FUZZ_CHECK(record_kept, "a refused message changed the report record");
        FUZZ_CHECK(downloads == 0 && lines.empty() && handler_reports == 0, "a refused message reached the handler");
    }
    if (refused_start(replies)) {
        FUZZ_CHECK(record_kept, "a refused start changed the report record");
        FUZZ_CHECK(downloads == 0 && lines.empty() && handler_reports == 0, "a refused start reached the handler");
    }
    if (offer_refused(replies) && std::strcmp(TOPICS[data[0] % 6], "ota") == 0) {
        bx_ota_info_t offer_after;
        bx_app_get_ota_info(&offer_after);
        FUZZ_CHECK(std::memcmp(&offer_before, &offer_after, sizeof offer_after) == 0, "a refused offer was kept");
    }
    return 0;
}
