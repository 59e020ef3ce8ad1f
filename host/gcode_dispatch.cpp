/*
 * Maps command names to handlers and runs lines of G-code through them. Registrations collect in
 * registered_ and not_ready_; the start and shutdown events copy one of these into active_, the
 * table in which dispatch_one looks names up. A line is stripped, parsed into a GCodeCommand,
 * handed to its handler or to cmd_unknown, and closed with an acknowledgement if one is still
 * owed. The mutex marks that G-code is running: run_gcode takes it, while execute_lines and
 * run_lines_unlocked leave it to their callers.
 */
#include "host/gcode_dispatch.h"

#include "host/module_numbers.h"
#include "host/gcode_parser.h"
#include "platform/log.h"
#include "host/printer.h"
#include "platform/string_helpers.h"

#include <exception>

namespace {

constexpr int MODULE_NUMBER = MODULE_GCODE_DISPATCH;

// The command and its reason go in the log before the bare "error" line, so
// a failure can be traced; both are safe text, as the line came from outside.
void log_command_failure(const std::string& line, const char* reason)
{
    LOG_ERROR("gcode", "command '%s' failed: %s\n", gcode_line_for_log(line).c_str(), log_safe_text(reason).c_str());
    LOG_ERROR("gcode", "error\n");
}

} // namespace

void gcode_reply_to_log(const std::string& text)
{
    LOG_INFO("gcode", "%s\n", text.c_str());
}

GCodeDispatch::GCodeDispatch(Printer& printer)
    : printer_(printer), mutex_(printer.reactor() != nullptr ? printer.reactor()->mutex() : ReactorMutex())
{
    printer_.on_event(event_key("start", MODULE_NUMBER), [this] { on_ready(); });
    printer_.on_event(event_key("shutdown", MODULE_NUMBER), [this] { on_shutdown(); });
    printer_.on_event(event_key("close", MODULE_NUMBER), [this] { on_disconnect(); });
    // Commands bound to this handler do no work but count as known, so they are acknowledged with
    // a bare "ok" and not logged as unknown.
    auto nothing = [](GCodeCommand&) {};
    register_command("G", [this](GCodeCommand& c) { cmd_G(c); });
    register_command("M", [this](GCodeCommand& c) { cmd_M(c); });
    register_command("M110", nothing, true);
    register_command("M112", [this](GCodeCommand& c) { cmd_M112(c); }, true);
    register_command("M115", nothing, true);
    register_command("RESTART", [this](GCodeCommand& c) { cmd_RESTART(c); }, true);
    register_command("FIRMWARE_RESTART", [this](GCodeCommand& c) { cmd_RESTART(c); }, true);
    register_command("ECHO", [this](GCodeCommand& c) { cmd_ECHO(c); }, true);
    register_command("STATUS", nothing, true);
    register_command("HELP", nothing, true);
}

GCodeDispatch::Handler GCodeDispatch::register_command(const std::string& name, Handler handler,
                                                       bool when_not_ready, const std::string& help)
{
    // A plain registration ends any group of keyed handlers under this name; otherwise a later
    // keyed registration would find and extend a group that had been replaced.
    keyed_.erase(name);
    if (!handler) {
        Handler previous;
        auto found = registered_.find(name);
        if (found != registered_.end())
            previous = found->second;
        registered_.erase(name);
        not_ready_.erase(name);
        return previous;
    }
    registered_[name] = handler;
    if (when_not_ready)
        not_ready_[name] = handler;
    if (!help.empty())
        help_[name] = help;
    return Handler();
}

GCodeDispatch::Handler GCodeDispatch::register_command_now(const std::string& name, Handler handler,
                                                           bool when_not_ready, const std::string& help)
{
    Handler previous = register_command(name, handler, when_not_ready, help);
    if (ready_) {
        if (handler)
            active_[name] = handler;
        else
            active_.erase(name);
    }
    return previous;
}

// Registrations with the same key share one KeyedCommand, which the registered handler holds by
// shared pointer. A further value is therefore served at once, even by the copy already in
// active_. A different key starts a new group that replaces the old one.
void GCodeDispatch::register_keyed_command(const std::string& name, const std::string& key,
                                           const std::string& value, Handler handler, const std::string& help)
{
    std::shared_ptr<KeyedCommand> keyed;
    auto found = keyed_.find(name);
    if (found != keyed_.end() && found->second->key() == key)
        keyed = found->second;
    else
        keyed = std::make_shared<KeyedCommand>(key);
    keyed->set(value, std::move(handler));
    register_command(name, [keyed](GCodeCommand& command) { keyed->dispatch(command); }, false, help);
    // Must come after register_command, which erases the name from keyed_.
    keyed_[name] = keyed;
}

void GCodeDispatch::on_ready()
{
    // A printer shut down while it started (an MCU that did not come up)
    // stays shut down: only the commands usable when not ready remain.
    if (printer_.is_shutdown())
        return;
    ready_ = true;
    active_ = registered_;
}

void GCodeDispatch::on_shutdown()
{
    // Only the change from ready to shut down swaps the table, so a repeated shutdown event does
    // nothing.
    if (!ready_)
        return;
    ready_ = false;
    active_ = not_ready_;
}

void GCodeDispatch::execute_lines(const std::vector<std::string>& lines, bool need_ack)
{
    for (const std::string& line : lines)
        dispatch_one(line, need_ack);
}

void GCodeDispatch::dispatch_one(const std::string& raw_line, bool need_ack)
{
    std::string line = string_strip(raw_line, " ");
    // A blank line gets no acknowledgement and leaves last_acknowledgement_ as it was.
    if (line.empty())
        return;
    ParsedGCode parsed = parse_gcode_line(line);
    GCodeCommand command(this, parsed.name, parsed.line, parsed.parameters, need_ack);
    command.set_received_line(line);
    auto found = active_.find(gcode_lookup_name(parsed.name));
    // A failing command is logged and never stops the lines after it.
    try {
        if (found != active_.end()) {
            // A copy: the handler may remove (and so destroy) its own entry.
            Handler handler = found->second;
            handler(command);
        } else
            cmd_unknown(command);
    } catch (const std::exception& error) {
        log_command_failure(parsed.line, error.what());
    } catch (...) {
        log_command_failure(parsed.line, "unknown exception");
    }
    // Stands outside the try block, so a failed command is acknowledged too and a sender waiting
    // for "ok" can go on. It does nothing if the handler has already answered.
    command.acknowledge("");
    last_acknowledgement_ = command.acknowledgement_text();
}

void GCodeDispatch::run_gcode(const std::vector<std::string>& lines)
{
    mutex_.lock();
    execute_lines(lines, false);
    mutex_.unlock();
}

void GCodeDispatch::run_gcode_text(const std::string& line)
{
    run_gcode({line});
}

void GCodeDispatch::run_lines_unlocked(const std::vector<std::string>& lines)
{
    execute_lines(lines, false);
}

bool GCodeDispatch::is_classic_gcode(std::string& text)
{
    return gcode_is_classic(text);
}

void GCodeDispatch::reply_raw(const std::string& text)
{
    gcode_reply_to_log(text);
}

void GCodeDispatch::reply_info(const std::string& text, bool /*log*/)
{
    gcode_reply_to_log(text);
}

GCodeCommand GCodeDispatch::make_command(const std::string& name, const std::string& line,
                                         const GCodeCommand::Parameters& parameters)
{
    return GCodeCommand(this, name, line, parameters, false);
}

void GCodeDispatch::add_output_callback(std::function<void(const std::string&)> callback)
{
    output_callbacks_.push_back(std::move(callback));
}

// The order of the tests decides the answer: M105 is answered even when not ready, and after that
// every other name is dropped silently until the host is ready.
void GCodeDispatch::cmd_unknown(GCodeCommand& command)
{
    // Tested on the name as looked up, so "M105\t" answers like "M105"; the
    // log below shows the name as received.
    const std::string name = gcode_lookup_name(command.command_name());
    if (name == "M105") {
        command.acknowledge("T:0");
        return;
    }
    if (name == "M21" || !ready_ || name.empty())
        return;
    // Without S the default 0 applies, so "M104" and "M104 S0" pass quietly while "M104 S200" is
    // logged as unknown.
    if ((name == "M104" || name == "M140") && command.get_float("S", 0.0) == 0.0)
        return;
    if (name == "M107")
        return;
    // Here S must be given: "M106 S0" passes quietly, "M106" alone is logged. Testing for an empty
    // S first also keeps get_float from throwing on it.
    if (name == "M106" && !command.get("S", "").empty() && command.get_float("S", 0.0) == 0.0)
        return;
    LOG_INFO("gcode", "unknown command: %s\n", log_safe_text(command.command_name()).c_str());
}

// Compares plain text, so the prefix G also lists names such as GET_POSITION; the map gives them
// in sorted order.
void GCodeDispatch::list_commands_with_prefix(GCodeCommand& command, const std::string& prefix)
{
    for (const auto& entry : active_) {
        if (string_starts_with(entry.first, prefix))
            command.respond_raw(entry.first);
    }
}

bool GCodeDispatch::running_file_command() const
{
    // The probe is tested before the call, since calling an empty std::function throws.
    return printer_.has_module("virtual_sdcard") && file_command_probe_ && file_command_probe_();
}

void GCodeDispatch::cmd_M112(GCodeCommand&)
{
    if (running_file_command())
        return;
    printer_.enter_shutdown_with_reason("M112 Emergency stop");
}

void GCodeDispatch::cmd_RESTART(GCodeCommand&)
{
    if (!ready_)
        return;
    // Without a tool head there are no queued moves to wait for: the restart
    // is announced at print time 0.
    printer_.emit_event_time("gcode:request_restart", 0.0);
}

void GCodeDispatch::cmd_ECHO(GCodeCommand& command)
{
    command.respond_info(log_safe_text(command.command_line()), true);
}
