// The printer parameter module: owns the two configuration files of the
// printer (the user settings and the protected, factory-calibrated ones),
// keeps them at the factory version, and carries the commands that read,
// change and persist the settings and act on the device: ROOT, UNROOT and the
// custom M-codes M8000 to M8822.
//
// A command read from a print file acts only after the file ran ROOT (the
// print timer clears the switch whenever it stops); the device actions
// (reboot, factory reset, configuration taken from the USB disk, joining a
// network) never act from a print file.
#pragma once

#include <memory>
#include <string>
#include <vector>

class ConfigFile;
class GCodeCommand;
class Printer;
struct SettingsCode;

class Printer_para {
public:
    using Hook = void (*)(void*);
    static constexpr int HOOK_SLOTS = 16;

    // Opens "/user/printer_pelk.cfg" and "/user/unmodifiable_pelk.cfg"
    // (restoring a missing one from its factory copy), replaces both with the
    // factory copies when the factory version differs, fills the Printer's
    // "configfile" and "unmodifiable" pointers and registers the commands.
    explicit Printer_para(Printer& printer);
    ~Printer_para();
    Printer_para(const Printer_para&) = delete;
    Printer_para& operator=(const Printer_para&) = delete;

    // The names of the commands, in the order they are registered.
    static const std::vector<std::string>& command_names();

    // Stores a hook in the first empty of the 16 slots: 0, or -1 when all are
    // taken. Hooks stay for the life of the process; M8822 calls them.
    static int register_hook(Hook hook);
    // Empties every slot holding the hook (a test putting the table back).
    static void remove_hook(Hook hook);

    // The print-file switch. The print timer calls unroot() whenever it stops.
    bool rooted() const { return rooted_; }
    void unroot() { rooted_ = false; }

    // Writes the default machine sections into the printer configuration.
    void write_default_steppers();
    // Writes the encrypted logs to the USB disk; nothing without a mounted one.
    void export_logs();

private:
    void register_commands();
    void check_factory_version();
    void reopen_configurations();

    // False when a print-file line asks and ROOT was not run.
    bool settings_allowed() const;
    // False whenever a print-file line asks.
    bool device_action_allowed() const;
    bool from_print_file() const;

    ConfigFile& config_for(const SettingsCode& row);
    void run_settings_code(const SettingsCode& row, GCodeCommand& command);

    void cmd_ROOT(GCodeCommand& command);
    void cmd_UNROOT(GCodeCommand& command);
    void cmd_M8233(GCodeCommand& command);
    void cmd_M8253(GCodeCommand& command);
    void cmd_M8800(GCodeCommand& command);
    void cmd_M8801(GCodeCommand& command);
    void cmd_M8802(GCodeCommand& command);
    void cmd_M8803(GCodeCommand& command);
    void cmd_M8807(GCodeCommand& command);
    void cmd_M8810(GCodeCommand& command);
    void cmd_M8817(GCodeCommand& command);
    void cmd_M8818(GCodeCommand& command);
    void cmd_M8819(GCodeCommand& command);
    void cmd_M8820(GCodeCommand& command);
    void cmd_M8821(GCodeCommand& command);
    void cmd_M8822(GCodeCommand& command);

    void save_configurations();

    Printer& printer_;
    bool rooted_ = false;
    std::unique_ptr<ConfigFile> configfile_;
    std::unique_ptr<ConfigFile> unmodifiable_;
};
