// Event handler maps and the shutdown path of the Printer.
#include "host/printer.h"

#include "host/gcode_io.h"
#include "platform/log.h"
#include "platform/string_helpers.h"

namespace {

template <typename Handler>
void store_first(std::map<std::string, Handler>& handlers, const std::string& key, Handler handler)
{
    handlers.emplace(key, std::move(handler));  // a taken key keeps its first handler
}

// Calls every handler whose key begins with the name, in key order. Keys that
// begin with the name sort together; keys added by a handler during the walk
// are visited when they sort after the current one.
template <typename Handler, typename Filter, typename... Args>
void send(std::map<std::string, Handler>& handlers, const std::string& name, Filter wanted, Args... args)
{
    for (auto it = handlers.lower_bound(name); it != handlers.end() && string_starts_with(it->first, name);
         ++it) {
        if (wanted(it->first))
            it->second(args...);
    }
}

const auto every_key = [](const std::string&) { return true; };

} // namespace

void Printer::on_event(const std::string& key, PlainHandler handler)
{
    store_first(plain_handlers_, key, std::move(handler));
}

void Printer::on_event_int(const std::string& key, IntHandler handler)
{
    store_first(int_handlers_, key, std::move(handler));
}

void Printer::on_event_time(const std::string& key, TimeHandler handler)
{
    store_first(time_handlers_, key, std::move(handler));
}

void Printer::on_event_sync(const std::string& key, SyncHandler handler)
{
    store_first(sync_handlers_, key, std::move(handler));
}

void Printer::emit_event(const std::string& name)
{
    // Handlers whose key ends in "MCU" run before all others.
    send(plain_handlers_, name, [](const std::string& key) { return string_ends_with(key, "MCU"); });
    send(plain_handlers_, name, [](const std::string& key) { return !string_ends_with(key, "MCU"); });
}

void Printer::emit_event_int(const std::string& name, int value)
{
    send(int_handlers_, name, every_key, value);
}

void Printer::emit_event_time(const std::string& name, double time)
{
    send(time_handlers_, name, every_key, time);
}

void Printer::emit_event_sync(const std::string& name, double a, double b, double c)
{
    send(sync_handlers_, name, every_key, a, b, c);
}

void Printer::enter_shutdown()
{
    enter_shutdown_with_reason("");
}

void Printer::enter_shutdown_with_reason(const std::string& reason)
{
    {
        std::lock_guard<std::mutex> lock(shutdown_mutex_);
        if (shutdown_reason_.empty())
            shutdown_reason_ = reason;
    }
    if (!on_host_thread()) {
        shutdown_request_.store(true);
        return;
    }
    run_shutdown_path();
}

std::string Printer::shutdown_reason() const
{
    std::lock_guard<std::mutex> lock(shutdown_mutex_);
    return shutdown_reason_;
}

void Printer::run_shutdown_path()
{
    // Once in the life of the process, also when a command run below asks again.
    if (is_shutdown() || shutdown_running_)
        return;
    shutdown_running_ = true;
    std::string reason = shutdown_reason();
    if (!reason.empty())
        LOG_ERROR("printer", "shutdown: %s\n", reason.c_str());
    run_shutdown_gcode();
    shutdown_.store(true);
    emit_event("shutdown");
    emit_event_int("shutdown", 0);
}

void Printer::run_shutdown_gcode()
{
    // The shutdown flag is still clear here, so these dispatch like any line.
    if (gcode_io_ == nullptr)
        return;
    gcode_io_->run_gcode_fmt("M104 S0");
    gcode_io_->run_gcode_fmt("M140 S0");
    gcode_io_->run_gcode_fmt("M107");
}
