#include "sim/operator/operator_line_run.h"

#include "host/console_reply.h"
#include "host/gcode_parser.h"
#include "platform/log.h"
#include "platform/string_helpers.h"
#include "ui/ui_printer_api.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace {

// What the host logs for a snapshot line on a machine without snapshots.
const char* const SNAPSHOT_LINE_UNKNOWN = "unknown command: BREAK_SAVE_STATUS";

// One logged line taken apart: "[tag][line][Level][ms]:message\n".
struct LoggedLine {
    std::string tag;
    std::string level;
    std::string message;
};

bool split_logged_line(const std::string& text, LoggedLine* out)
{
    size_t tag_end = text.find("][");
    size_t line_end = tag_end == std::string::npos ? tag_end : text.find("][", tag_end + 2);
    size_t level_end = line_end == std::string::npos ? line_end : text.find("][", line_end + 2);
    size_t message = level_end == std::string::npos ? level_end : text.find("]:", level_end + 2);
    if (text.empty() || text[0] != '[' || message == std::string::npos)
        return false;
    out->tag = text.substr(1, tag_end - 1);
    out->level = text.substr(line_end + 2, level_end - line_end - 2);
    out->message = text.substr(message + 2);
    while (!out->message.empty() && out->message.back() == '\n')
        out->message.pop_back();
    return true;
}

struct LineCapture {
    std::mutex mutex;
    std::condition_variable done_signal;
    std::string start_text;  // the host's "manual control cmd" line for this line
    std::string end_text;    // that of the mark queued right behind it
    std::string unknown;     // what the host notes when it has no such command
    bool started = false;
    bool done = false;
    bool failed = false;
    std::thread::id host_thread;
    std::vector<std::string> lines;

    void see(const std::string& text)
    {
        LoggedLine logged;
        if (!split_logged_line(text, &logged))
            return;
        std::lock_guard<std::mutex> lock(mutex);
        if (done)
            return;
        if (!started) {
            if (logged.tag == "command_controller" && logged.message == start_text) {
                started = true;
                host_thread = std::this_thread::get_id();
            }
            return;
        }
        // Only what the host thread writes while it runs the line.
        if (std::this_thread::get_id() != host_thread)
            return;
        if (logged.tag == "command_controller") {
            // The host takes the line behind once the line is done.
            if (logged.message == end_text) {
                done = true;
                done_signal.notify_all();
            }
            return;
        }
        // The line's own command unknown to the host is an answer of its
        // own; the unknown lines other commands run on the way are notes.
        if (logged.tag == "gcode" && logged.message == unknown) {
            failed = true;
            lines.push_back("!! " + logged.message);
            return;
        }
        // PAUSE and CANCEL_PRINT send the power-loss snapshot lines whether
        // or not the machine keeps snapshots; without that module the host
        // only logs them, and they are nothing the caller asked about.
        if (logged.tag == "gcode" && logged.message == SNAPSHOT_LINE_UNKNOWN)
            return;
        if (logged.level == "Error" || logged.level == "Warn") {
            failed = failed || logged.level == "Error";
            // The dispatcher's bare "error" follows the reason it logged.
            if (!(logged.tag == "gcode" && logged.message == "error"))
                lines.push_back("!! " + logged.message);
        } else if (logged.tag == "gcode")
            lines.push_back(logged.message);
    }

    // A console reply: "[Info] text", "[Error] text" or "[Debug] text".
    void see_reply(const std::string& reply)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!started || done || std::this_thread::get_id() != host_thread)
            return;
        if (reply.rfind("[Error] ", 0) == 0) {
            failed = true;
            lines.push_back("!! " + reply.substr(8));
        } else {
            size_t text = reply.find("] ");
            lines.push_back(reply[0] == '[' && text != std::string::npos ? reply.substr(text + 2) : reply);
        }
    }
};

std::atomic<unsigned> line_number{0};

} // namespace

std::vector<std::string> operator_run_line(const std::string& line, const std::atomic<bool>& running,
                                           double timeout_seconds)
{
    auto capture = std::make_shared<LineCapture>();
    const std::string name = parse_gcode_line(string_strip(line, " ")).name;
    // The printing page's stop goes on the highest-priority queue, which ends
    // a heating wait at once; the mark goes behind it on the same queue.
    const bool urgent = gcode_lookup_name(name) == "CANCEL_PRINT";
    const std::string taken = urgent ? "highest priority cmd : " : "manual control cmd : ";
    capture->start_text = taken + gcode_line_for_log(line);
    // A line the host takes and drops without a word (M21, the card
    // initialisation, means nothing to this printer): one log line, no reply.
    std::string end_line = "M21 P" + std::to_string(++line_number);
    capture->end_text = taken + gcode_line_for_log(end_line);
    capture->unknown = "unknown command: " + log_safe_text(name);
    int watcher = logger_add_watcher([capture](const std::string& text) { capture->see(text); });
    int replies = console_add_watcher([capture](const std::string& reply) { capture->see_reply(reply); });
    void (*send)(const char*) = urgent ? ui_printer_api.send_gcode_urgent : ui_printer_api.send_gcode;
    send(line.c_str());
    send(end_line.c_str());

    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_seconds);
    std::unique_lock<std::mutex> lock(capture->mutex);
    while (!capture->done && running.load() && std::chrono::steady_clock::now() < deadline)
        capture->done_signal.wait_for(lock, std::chrono::milliseconds(100));
    std::vector<std::string> answer = capture->lines;
    bool done = capture->done;
    bool failed = capture->failed;
    lock.unlock();
    logger_remove_watcher(watcher);
    console_remove_watcher(replies);
    if (!done)
        answer.push_back(capture->started ? "!! the line is still running" : "!! the host has not taken the line");
    answer.push_back(done && !failed ? "ok" : "error");
    return answer;
}

std::string operator_join_answer(const std::vector<std::string>& lines)
{
    std::string joined;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i > 0)
            joined += "\\n";
        for (char c : lines[i]) {
            if (c == '\\')
                joined += "\\\\";
            else if (c == '\n')
                joined += "\\n";
            else
                joined += c;
        }
    }
    return joined;
}

std::vector<std::string> operator_split_answer(const std::string& answer)
{
    std::vector<std::string> lines(1);
    for (size_t i = 0; i < answer.size(); ++i) {
        if (answer[i] == '\\' && i + 1 < answer.size()) {
            ++i;
            if (answer[i] == 'n')
                lines.emplace_back();
            else
                lines.back() += answer[i];
        } else
            lines.back() += answer[i];
    }
    return lines;
}
