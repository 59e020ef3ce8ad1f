// The cloud client with what it publishes recorded instead of sent to a
// broker, the print's snapshot set by the test and a print-task handler that
// never downloads: messages run as the routine runs them, while it is held.
#pragma once

#include "host/command_queues.h"
#include "jobs/print_stats.h"
#include "jobs/print_task.h"
#include "net/bx_app_internal.h"
#include "net/bx_report.h"
#include "platform/json.h"
#include "tests/net/cloud_fixture.h"

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace recorded_cloud {

struct Published {
    std::string topic;
    std::string text;
};

inline std::mutex published_lock;
inline std::vector<Published> published;

inline void record_publish(const char* topic, const char* text)
{
    std::lock_guard<std::mutex> guard(published_lock);
    published.push_back({topic, text});
}

// What the printing page was asked to do ("pause", "resume", "stop").
inline std::mutex page_lock;
inline std::vector<std::string> page_requests;
inline void page_request(const char* what)
{
    std::lock_guard<std::mutex> guard(page_lock);
    page_requests.push_back(what);
}

// The handler's download, never a real one: the sizes it was asked about.
inline std::vector<uint64_t> space_queries;
inline int downloads_started = 0;
inline const PrintTaskDownloader NO_NETWORK = {
    [](void** handle, const char*, const char*, uint64_t) {
        downloads_started++;
        *handle = &downloads_started;
        return 0;
    },
    [](void*, uint64_t* done, uint64_t* total) {
        *done = 0;
        *total = 0;
        return 0;
    },
    [](void** handle) { *handle = nullptr; },
    [](const char*, uint64_t size) {
        space_queries.push_back(size);
        return 0;
    },
};

struct CommandFixture : CloudClientFixture {
    PrintStatsInfo info{};
    std::mutex info_lock;
    const bx_ota_info_t* started_offer = nullptr;

    CommandFixture()
    {
        {
            std::lock_guard<std::mutex> guard(published_lock);
            published.clear();
        }
        space_queries.clear();
        downloads_started = 0;
        // The internal store, where a download's file is made.
        root.write_file("/mnt/UDISK/.keep", "");
        {
            std::lock_guard<std::mutex> guard(page_lock);
            page_requests.clear();
        }
        bx_app_set_print_control({[] { page_request("pause"); }, [] { page_request("resume"); },
                                  [] { page_request("stop"); }});
        std::strcpy(info.taskid, "T1");
        std::strcpy(info.filename, "part.gcode");
        bx_app_testing_set_snapshot([this](PrintStatsInfo* out) {
            std::lock_guard<std::mutex> guard(info_lock);
            *out = info;
            return true;
        });
        bx_app_testing_set_publish_hook(record_publish);
        print_task_set_downloader(NO_NETWORK);
        print_task_init();
        ui_command_queue.drain([](const std::string&) {});
    }
    ~CommandFixture() override
    {
        bx_app_testing_set_hold_free();
        print_task_shutdown();
        print_task_set_downloader({});
        bx_app_testing_set_publish_hook(nullptr);
        bx_app_testing_set_snapshot(nullptr);
        bx_app_testing_set_paused(-1);
        bx_app_set_ota_start_hook(nullptr);
        bx_app_set_print_control({});
        ui_command_queue.drain([](const std::string&) {});
    }
    static void bx_app_testing_set_hold_free() { bx_app_testing_hold_routine(false); }

    // Runs a message as the routine does: the routine is held meanwhile, so
    // nothing else of it runs at the same time.
    void handle(const std::string& json, const std::string& kind = "print")
    {
        bx_app_testing_hold_routine(true);
        ASSERT_TRUE(wait_until([] { return bx_app_testing_routine_held(); }));
        std::string topic = std::string(BX_SUBSCRIBE_PREFIX) + "/x/printer/73604/dev/" + kind;
        bx_app_handle_message(topic.c_str(), json.data(), static_cast<int>(json.size()));
        bx_app_testing_hold_routine(false);
    }
    static std::vector<Published> on(const std::string& suffix)
    {
        std::lock_guard<std::mutex> guard(published_lock);
        std::vector<Published> found;
        for (const Published& p : published)
            if (p.topic.size() >= suffix.size() &&
                p.topic.compare(p.topic.size() - suffix.size(), suffix.size(), suffix) == 0)
                found.push_back(p);
        return found;
    }
    static std::vector<std::string> page()
    {
        std::lock_guard<std::mutex> guard(page_lock);
        std::vector<std::string> taken;
        taken.swap(page_requests);
        return taken;
    }
    static void clear()
    {
        std::lock_guard<std::mutex> guard(published_lock);
        published.clear();
    }
    static std::vector<std::string> gcode()
    {
        std::vector<std::string> lines;
        ui_command_queue.drain([&](const std::string& line) { lines.push_back(line); });
        return lines;
    }
    void set_state(int state) { bx_module().last_print_state.store(state); }
};

// One member of a published envelope.
inline std::string member(const std::string& text, const char* name)
{
    json_item_t* tree = json_parse(text.c_str());
    json_item_t* item = json_get_object_item(tree, name);
    std::string value;
    if (json_is_string(item))
        value = json_get_string(item);
    else if (json_is_number(item))
        value = std::to_string(static_cast<long long>(json_get_number(item)));
    else if (item != nullptr) {
        char* printed = json_print_unformatted(item);
        value = printed;
        json_free(printed);
    }
    json_delete(tree);
    return value;
}

} // namespace recorded_cloud
