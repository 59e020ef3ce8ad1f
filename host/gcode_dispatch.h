// The G-code dispatcher: modules register their commands by name; every
// source of G-code ends in execute_lines, which parses each line, finds the
// handler among the active commands and calls it. Before the host is ready
// and after a shutdown only the commands registered as usable when not ready
// are active and unknown commands are dropped silently; while ready, every
// registered command is active and unknown commands are logged. Everything
// here runs on the printer host thread.
#pragma once

#include "host/gcode_command.h"
#include "host/gcode_keyed_command.h"
#include "host/reactor.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class Printer;

// Writes a reply to the log: tag "gcode", level Info, the text and a line end.
void gcode_reply_to_log(const std::string& text);

class GCodeDispatch {
public:
    using Handler = std::function<void(GCodeCommand&)>;

    explicit GCodeDispatch(Printer& printer);
    GCodeDispatch(const GCodeDispatch&) = delete;
    GCodeDispatch& operator=(const GCodeDispatch&) = delete;

    // A handler registers (replacing one of the same name); an empty handler
    // unregisters and returns the one that was registered. Either takes
    // effect at the next change of mode.
    Handler register_command(const std::string& name, Handler handler, bool when_not_ready = false,
                             const std::string& help = "");
    // As register_command, and while ready the change takes effect at once:
    // for commands that exist only while a dialogue with the user runs (a
    // manual probe's ACCEPT and TESTZ). A running handler may remove itself.
    Handler register_command_now(const std::string& name, Handler handler, bool when_not_ready = false,
                                 const std::string& help = "");
    // Registers the handler for the lines of the command whose key parameter
    // equals the value (usable only when ready); see KeyedCommand::dispatch.
    void register_keyed_command(const std::string& name, const std::string& key, const std::string& value,
                                Handler handler, const std::string& help = "");

    // Parses and runs each line; need_ack becomes each command's pending acknowledgement.
    void execute_lines(const std::vector<std::string>& lines, bool need_ack);
    // Runs lines under the dispatch mutex, without acknowledgement.
    void run_gcode(const std::vector<std::string>& lines);
    void run_gcode_text(const std::string& line);
    // For handlers that run further G-code inside their own dispatch.
    void run_lines_unlocked(const std::vector<std::string>& lines);

    // Set while G-code runs; the idle timeout tests it.
    ReactorMutex& get_mutex() { return mutex_; }
    static bool is_classic_gcode(std::string& text);

    void reply_raw(const std::string& text);
    void reply_info(const std::string& text, bool log = true);
    GCodeCommand make_command(const std::string& name, const std::string& line,
                              const GCodeCommand::Parameters& parameters);
    void add_output_callback(std::function<void(const std::string&)> callback);
    std::map<std::string, std::string> help_texts() const { return help_; }

    bool is_ready() const { return ready_; }
    // The acknowledgement formed for the last line run ("" when none was owed).
    const std::string& last_acknowledgement() const { return last_acknowledgement_; }

    // The print-from-file module answers here whether the command running now
    // was read from the print file (M112 and M220 are ignored then).
    void set_file_command_probe(std::function<bool()> probe) { file_command_probe_ = std::move(probe); }
    bool running_file_command() const;

private:
    void on_ready();
    void on_shutdown();
    void on_disconnect() {}
    void dispatch_one(const std::string& raw_line, bool need_ack);

    void cmd_unknown(GCodeCommand& command);
    void list_commands_with_prefix(GCodeCommand& command, const std::string& prefix);
    void cmd_G(GCodeCommand& command) { list_commands_with_prefix(command, "G"); }
    void cmd_M(GCodeCommand& command) { list_commands_with_prefix(command, "M"); }
    void cmd_M112(GCodeCommand& command);
    void cmd_RESTART(GCodeCommand& command);
    void cmd_ECHO(GCodeCommand& command);

    Printer& printer_;
    std::map<std::string, Handler> registered_;
    std::map<std::string, Handler> not_ready_;
    std::map<std::string, Handler> active_;
    std::vector<std::function<void(const std::string&)>> output_callbacks_;
    std::map<std::string, std::string> help_;
    bool ready_ = false;
    ReactorMutex mutex_;
    std::map<std::string, std::shared_ptr<KeyedCommand>> keyed_;
    std::function<bool()> file_command_probe_;
    std::string last_acknowledgement_;
};
