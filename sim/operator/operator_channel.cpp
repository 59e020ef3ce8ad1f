#include "sim/operator/operator_channel.h"

#include "platform/device_path.h"
#include "platform/filament_sensor.h"
#include "platform/log.h"
#include "sim/control_channel.h"
#include "sim/devices/sim_camera.h"
#include "sim/devices/sim_hotplug.h"
#include "sim/devices/sysfs_pins_stand_in.h"
#include "sim/operator/operator_files.h"
#include "sim/operator/operator_update.h"
#include "sim/operator/operator_wifi.h"
#include "sim/operator/operator_bluetooth.h"
#include "sim/operator/operator_line_run.h"
#include "sim/operator/operator_screen.h"
#include "sim/unix_line_request.h"
#include "ui/ui_printer_api.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <list>
#include <memory>
#include <cstring>
#include <map>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

std::mutex status_mutex;
std::vector<std::pair<std::string, std::function<std::string()>>> status_fields;
std::map<std::string, std::function<std::string(const std::string&)>> added_verbs;
std::atomic<bool> running{false};
// Set while the printer host is still being built (its drivers set up): the
// channel answers `status` with "host=starting" at once; every other request
// waits for the host (nothing of it may be read yet) and is answered once it
// is up, as a client that connects only once the printer runs would be.
std::atomic<bool> starting{false};
std::mutex start_mutex;
std::condition_variable start_ended;
bool fully_started = false;
int listen_fd = -1;
int log_watcher = -1;

// The reason of the printer's shutdown as its log gives it ("shutdown: ..."),
// kept for the answers to whatever comes after it.
std::mutex shutdown_mutex;
std::string logged_shutdown_reason;

void see_logged_line(const std::string& text)
{
    const std::string mark = "]:shutdown: ";
    size_t found = text.find(mark);
    if (found == std::string::npos || text.find("[Error]") == std::string::npos)
        return;
    std::string reason = text.substr(found + mark.size());
    while (!reason.empty() && reason.back() == '\n')
        reason.pop_back();
    std::lock_guard<std::mutex> lock(shutdown_mutex);
    if (logged_shutdown_reason.empty())
        logged_shutdown_reason = reason;
}
std::thread listener;

// Each client is served on a thread of its own, so a person watching the
// status is answered while another waits for a long line (a heat-up, a
// homing) to run. Touched by the listener thread, and by stop once that has
// ended.
struct ClientThread {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> finished;
};
std::list<ClientThread> clients;

// How long a "run" request waits for its line; a heat-up from cold is minutes.
constexpr double RUN_LINE_TIMEOUT = 600.0;

bool make_address(sockaddr_un* address, const char* socket_path = OPERATOR_SOCKET)
{
    std::string path = device_path(socket_path);
    if (path.size() >= sizeof address->sun_path)
        return false;
    std::memset(address, 0, sizeof *address);
    address->sun_family = AF_UNIX;
    std::strncpy(address->sun_path, path.c_str(), sizeof address->sun_path - 1);
    return true;
}

// One request line to a socket under the device root; its answer line ("" on failure).
std::string line_request(const char* socket_path, const std::string& request, int timeout_ms)
{
    return unix_line_request(device_path(socket_path), request, timeout_ms);
}

std::string status_line()
{
    std::lock_guard<std::mutex> lock(status_mutex);
    std::string line;
    for (const auto& field : status_fields) {
        // A field without a name gives "key=value" pairs of its own.
        std::string text = field.first.empty() ? field.second() : field.first + "=" + field.second();
        if (text.empty())
            continue;
        if (!line.empty())
            line += ' ';
        line += text;
    }
    return line;
}

// The value of one status field; "" when there is no such field.
std::string status_field(const std::string& name)
{
    std::lock_guard<std::mutex> lock(status_mutex);
    for (const auto& field : status_fields)
        if (field.first == name)
            return field.second();
    return "";
}

// "" while the printer runs; otherwise the answer for a request it can no
// longer carry out: the device drops every command after a shutdown.
std::string shut_down_answer()
{
    if (status_field("shutdown") != "1")
        return "";
    std::string reason;
    {
        std::lock_guard<std::mutex> lock(shutdown_mutex);
        reason = logged_shutdown_reason;
    }
    std::string log = device_path("/mnt/UDISK/log");
    return "error the printer is shut down" + (reason.empty() ? "" : ": " + reason) +
           " (the reason is in " + log + "; restart the printer: ./run.sh)";
}

// Sets the simulated filament sensor's line, or reads the sensor as the
// printer's screens do.
std::string filament_request(const std::string& argument)
{
    if (argument == "present" || argument == "absent") {
        sim_gpio_set_input(FILAMENT_SENSOR_GPIO, argument == "absent" ? 1 : 0);
        return "ok";
    }
    if (!argument.empty())
        return "error filament takes present or absent, or nothing to read the sensor";
    int present = filament_sensor_present();
    if (present < 0)
        return "error the filament sensor (GPIO " + std::to_string(FILAMENT_SENSOR_GPIO) + ") cannot be read";
    return present ? "present" : "absent";
}

std::function<std::string(const std::string&)> added_verb(const std::string& verb)
{
    std::lock_guard<std::mutex> lock(status_mutex);
    auto found = added_verbs.find(verb);
    return found != added_verbs.end() ? found->second : nullptr;
}

std::string handle(const std::string& request)
{
    size_t space = request.find(' ');
    std::string verb = request.substr(0, space);
    std::string argument = space == std::string::npos ? "" : request.substr(space + 1);
    if (starting.load()) {
        if (verb == "status")
            return "host=starting";
        std::unique_lock<std::mutex> lock(start_mutex);
        start_ended.wait(lock, [] { return !starting.load() || !running.load(); });
        if (starting.load() || !running.load())
            return "error the printer did not start";
    }
    try {
        // What reaches the host after a shutdown is dropped there: a queued
        // line is handed over all the same, as the screen hands it, and
        // answered with the shutdown; the rest is refused at once.
        bool refused_after_shutdown =
            verb == "run" || verb == "fan" || (verb == "files" && argument.rfind("print", 0) == 0);
        std::string shut_down = refused_after_shutdown ? shut_down_answer() : "";
        if (!shut_down.empty())
            return shut_down;
        if (verb == "gcode" && !argument.empty()) {
            ui_printer_api.send_gcode(argument.c_str());
            shut_down = shut_down_answer();
            return shut_down.empty() ? "ok" : shut_down;
        }
        if (verb == "run" && !argument.empty()) {
            std::vector<std::string> answer = operator_run_line(argument, running, RUN_LINE_TIMEOUT);
            // A line that shut the printer down did not do what was asked.
            shut_down = shut_down_answer();
            if (!shut_down.empty()) {
                answer.back() = "!! " + shut_down.substr(6);
                answer.push_back("error");
            }
            return operator_join_answer(answer);
        }
        if (verb == "urgent" && !argument.empty()) {
            ui_printer_api.send_gcode_urgent(argument.c_str());
            shut_down = shut_down_answer();
            return shut_down.empty() ? "ok" : shut_down;
        }
        if (verb == "fan" && !argument.empty()) {
            int percent = std::stoi(argument);
            if (percent < 0 || percent > 100)
                return "error the fan speed is a percentage from 0 to 100";
            // The host skips a speed for a fan it does not have.
            if (status_field("fan.speed") == "none")
                return "error no part-cooling fan configured";
            ui_printer_api.set_fan_percent(&percent);
            return "ok";
        }
        if (verb == "status")
            return status_line();
        if (verb == "files")
            return operator_files_request(argument);
        if (verb == "filament")
            return filament_request(argument);
        if (verb == "wifi")
            return operator_wifi_request(argument);
        if (verb == "bluetooth")
            return operator_bluetooth_request(argument);
        if (verb == "update")
            return operator_update_request(argument);
        if (std::function<std::string(const std::string&)> added = added_verb(verb))
            return added(argument);
        if (verb == "screen")
            return operator_screen_request(argument);
        // A person at the machine plugs and pulls devices whatever the host's state.
        if ((verb == "plug" || verb == "pull") && argument.compare(0, 7, "camera ") == 0)
            return sim_camera().request(verb + " " + argument);
        if ((verb == "plug" || verb == "pull") && !argument.empty())
            return sim_hotplug().request(verb + " " + argument);
        if (verb == "poke" && !argument.empty()) {
            std::string answer = line_request(SIM_CONTROL_SOCKET, argument, 5000);
            return answer.empty() ? "error no answer from the firmware simulator" : answer;
        }
    } catch (const std::exception& e) {
        return std::string("error ") + e.what();
    }
    return "error unknown request: " + request;
}

void serve(int client)
{
    std::string pending;
    bool dropping = false;
    char buffer[1024];
    int silent_ms = 0;
    while (running.load()) {
        pollfd pfd{client, POLLIN, 0};
        int ready = ::poll(&pfd, 1, 200);
        if (ready == 0 && (silent_ms += 200) < 5000)
            continue;
        if (ready <= 0)
            break;  // a silent client must not hold a thread
        silent_ms = 0;
        ssize_t n = ::read(client, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        bool gone = false;
        operator_channel_take(pending, dropping, buffer, static_cast<size_t>(n), [&](const std::string& answer) {
            std::string line = answer + "\n";
            // A client that gave up waiting must not end the printer with SIGPIPE.
            if (!gone && ::send(client, line.data(), line.size(), MSG_NOSIGNAL) < 0)
                gone = true;
        });
        if (gone)
            return;
    }
}

void listen_loop()
{
    while (running.load()) {
        pollfd pfd{listen_fd, POLLIN, 0};
        if (::poll(&pfd, 1, 200) <= 0)
            continue;
        for (auto it = clients.begin(); it != clients.end();) {
            if (it->finished->load()) {
                it->thread.join();
                it = clients.erase(it);
            } else
                ++it;
        }
        int client = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        auto finished = std::make_shared<std::atomic<bool>>(false);
        clients.push_back({std::thread([client, finished] {
                               serve(client);
                               ::close(client);
                               finished->store(true);
                           }),
                           finished});
    }
}

} // namespace

namespace {

bool open_listener()
{
    sockaddr_un address;
    device_make_dirs("/run");
    if (!make_address(&address))
        return false;
    ::unlink(address.sun_path);
    listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd < 0)
        return false;
    if (::bind(listen_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listen_fd, 8) != 0) {
        ::close(listen_fd);
        listen_fd = -1;
        return false;
    }
    running = true;
    listener = std::thread(listen_loop);
    return true;
}

} // namespace

// Wakes the requests that wait for the host. Taking the lock first means a
// waiter is either before its check or already waiting: none misses it.
static void end_start_wait()
{
    { std::lock_guard<std::mutex> lock(start_mutex); }
    start_ended.notify_all();
}

bool operator_channel_start_starting()
{
    if (running.load())
        return true;
    starting = true;
    if (open_listener())
        return true;
    starting = false;
    return false;
}

bool operator_channel_start()
{
    if (!running.load() && !open_listener())
        return false;
    {
        std::lock_guard<std::mutex> lock(shutdown_mutex);
        logged_shutdown_reason.clear();
    }
    log_watcher = logger_add_watcher(see_logged_line);
    operator_files_start();
    fully_started = true;
    starting = false;
    end_start_wait();
    return true;
}

void operator_channel_stop()
{
    if (!running.exchange(false))
        return;
    end_start_wait();
    listener.join();
    for (ClientThread& client : clients)
        client.thread.join();
    clients.clear();
    if (fully_started) {
        operator_files_stop();
        logger_remove_watcher(log_watcher);
        log_watcher = -1;
        fully_started = false;
    }
    starting = false;
    ::close(listen_fd);
    listen_fd = -1;
    sockaddr_un address;
    if (make_address(&address))
        ::unlink(address.sun_path);
}

void operator_channel_take(std::string& pending, bool& dropping, const char* bytes, size_t length,
                           const std::function<void(const std::string& answer)>& answer)
{
    // A line is bounded as it arrives: a client that never ends its line must
    // not fill the printer's memory.
    for (size_t at = 0; at < length;) {
        const char* end = static_cast<const char*>(std::memchr(bytes + at, '\n', length - at));
        size_t piece = end != nullptr ? static_cast<size_t>(end - (bytes + at)) : length - at;
        if (!dropping && pending.size() + piece > OPERATOR_LINE_MAX) {
            pending.clear();
            dropping = true;
            answer("error request line too long");
        }
        if (!dropping)
            pending.append(bytes + at, piece);
        at += piece;
        if (end == nullptr)
            break;
        ++at;
        if (!dropping)
            answer(handle(pending));
        pending.clear();
        dropping = false;
    }
}

std::string operator_channel_handle(const std::string& request)
{
    return handle(request);
}

void operator_verb_add(const std::string& verb, std::function<std::string(const std::string&)> handler)
{
    std::lock_guard<std::mutex> lock(status_mutex);
    added_verbs[verb] = std::move(handler);
}

void operator_status_add(const std::string& name, std::function<std::string()> value)
{
    std::lock_guard<std::mutex> lock(status_mutex);
    for (auto& field : status_fields) {
        if (field.first == name) {
            field.second = std::move(value);
            return;
        }
    }
    status_fields.emplace_back(name, std::move(value));
}

std::string operator_request(const std::string& request, int timeout_ms)
{
    return line_request(OPERATOR_SOCKET, request, timeout_ms);
}

bool operator_request(const std::string& request, std::string* answer, int timeout_ms)
{
    return unix_line_request(device_path(OPERATOR_SOCKET), request, timeout_ms, answer);
}
