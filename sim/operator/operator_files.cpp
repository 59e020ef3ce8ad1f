#include "sim/operator/operator_files.h"

#include "sim/operator/operator_ui.h"

#include "jobs/file_explorer.h"
#include "jobs/gcode_preview.h"
#include "platform/device_path.h"
#include "screens/ui_core_events.h"
#include "screens/ui_pending_links.h"

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

namespace {

// The thread standing in for the user-interface thread: runs queued work in order.
class StandInUiThread {
public:
    void start()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (running_)
            return;
        running_ = true;
        thread_ = std::thread([this] { run(); });
    }
    void stop()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!running_)
                return;
            running_ = false;
        }
        wake_.notify_all();
        thread_.join();
    }
    std::string call(std::function<std::string()> work)
    {
        // The file lists are the interface's: once its loop runs, the work
        // runs there, beside the Print tab's own use of the same lists.
        if (operator_ui_running()) {
            std::string answer_text;
            if (!operator_ui_call(work, &answer_text))
                return "error the interface did not answer within 5 s";
            return answer_text;
        }
        std::packaged_task<std::string()> task(std::move(work));
        std::future<std::string> answer = task.get_future();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!running_)
                return "error the file pages are not running";
            tasks_.push_back(std::move(task));
        }
        wake_.notify_all();
        return answer.get();
    }

private:
    void run()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return !running_ || !tasks_.empty(); });
            if (tasks_.empty())
                return;
            std::packaged_task<std::string()> task = std::move(tasks_.front());
            tasks_.pop_front();
            lock.unlock();
            task();
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::packaged_task<std::string()>> tasks_;
    std::thread thread_;
    bool running_ = false;
};

StandInUiThread ui_thread;

std::string list_answer(ExplorerList* list)
{
    explorer_sort_list(0, 0, list);
    std::string answer = "dirs=" + std::to_string(list->dirs) + " total=" + std::to_string(list->total) + " entries=";
    for (int i = 0; i < list->total; ++i) {
        if (i > 0)
            answer += '|';
        answer += list->entries[i].name;
        if (list->entries[i].is_dir)
            answer += '/';
    }
    return answer;
}

std::string list(const std::string& what)
{
    // The folder the Print tab browses on that store, read into a list of
    // the operator's own: the tab's list is the tab's to refresh, and its
    // rows are what a tap on them opens.
    std::string folder = what;
    if (what == "local")
        folder = explorer_get_local_cwd();
    else if (what == "usb")
        folder = explorer_get_usb_cwd();
    ExplorerList own{};
    explorer_read_dir(folder.c_str(), &own);
    std::string answer = list_answer(&own);
    std::free(own.entries);
    return answer;
}

std::string preview(const std::string& path)
{
    int result = gcode_preview_parse(path);
    const GCodeFileProp& p = fileprop;
    return "result=" + std::to_string(result) + " temperature=" + std::to_string(p.temperature) +
           " bed_temperature=" + std::to_string(p.bed_temperature) + " estimated_time=" + p.estimated_time_text +
           " thumbnails_x=" + std::to_string(p.thumbnails_x) + " thumbnails_y=" + std::to_string(p.thumbnails_y) +
           " thumbnails_size=" + std::to_string(p.thumbnails_size) + " filament_type=" + p.filament_type;
}

std::string print(const std::string& path)
{
    // The screen offers only files it has listed; a name typed at the
    // terminal may name none, which the host would refuse only after the
    // history had noted it.
    if (!device_regular_file(path))
        return "error no such file: " + path;
    // Asked before anything changes: a refused start leaves the running
    // print's file, preview, page and history as they were.
    if (const char* refusal = explorer_print_refusal(path.c_str()))
        return std::string("error print refused: ") + refusal;
    if (explorer_set_file(path.c_str()) != 0)
        return "error print refused: the path is too long";
    // As a print started on the screen or by the cloud: the printing page,
    // with the file's name and thumbnail, Pause and Stop.
    gcode_preview_parse(path);
    ui_printing_prepare();
    if (explorer_print_file() != 0)
        return "error print refused";
    // As the preview page marks a print it started: the fault handlers then
    // stop it before they explain the fault.
    ui_print_started = 1;
    return "ok";
}

std::string history()
{
    std::string answer;
    for (const HistoryEntry& entry : explorer_history()) {
        if (!answer.empty())
            answer += '|';
        answer += entry.path;
    }
    return answer;
}

} // namespace

void operator_files_start()
{
    ui_thread.start();
    // The history page reads the history the device kept from earlier runs.
    ui_thread.call([] {
        explorer_history_clear();
        if (device_file_exists("/user/history.txt"))
            explorer_load_history();
        return std::string();
    });
}

void operator_files_stop()
{
    ui_thread.stop();
}

std::string operator_files_request(const std::string& request)
{
    size_t space = request.find(' ');
    std::string verb = request.substr(0, space);
    std::string argument = space == std::string::npos ? "" : request.substr(space + 1);
    if (verb == "list" && !argument.empty())
        return ui_thread.call([argument] { return list(argument); });
    if (verb == "preview" && !argument.empty())
        return ui_thread.call([argument] { return preview(argument); });
    if (verb == "print" && !argument.empty())
        return ui_thread.call([argument] { return print(argument); });
    if (verb == "history")
        return ui_thread.call([] { return history(); });
    return "error unknown files request";
}
