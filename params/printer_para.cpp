#include "params/printer_para.h"

#include "host/config_file.h"
#include "host/gcode_command.h"
#include "host/gcode_dispatch.h"
#include "host/printer.h"
#include "params/config_storage.h"
#include "params/settings_code.h"
#include "params/settings_family.h"
#include "platform/log.h"
#include "resonance/modules.h"
#include "resonance/resonance_tester.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <vector>

namespace {

// One word per slot, written once and never cleared: the interface's thread
// registers while the host thread may already call them.
std::atomic<Printer_para::Hook> hook_slots[Printer_para::HOOK_SLOTS];

void add_range(std::vector<std::string>& names, int first, int last)
{
    for (int code = first; code <= last; ++code)
        names.push_back("M" + std::to_string(code));
}

const std::map<std::string, const SettingsCode*>& settings_rows()
{
    static const std::map<std::string, const SettingsCode*> rows = [] {
        std::map<std::string, const SettingsCode*> by_code;
        for (const auto* table : {&motion_settings_codes(), &system_settings_codes(), &pin_and_list_codes()})
            for (const SettingsCode& row : *table)
                by_code[row.code] = &row;
        return by_code;
    }();
    return rows;
}

} // namespace

Printer_para::Printer_para(Printer& printer) : printer_(printer)
{
    rooted_ = false;
    register_commands();
    configfile_ = ConfigFile::open_user_file(ConfigFile::USER_CONFIG);
    unmodifiable_ = ConfigFile::open_user_file(ConfigFile::PROTECTED_CONFIG);
    check_factory_version();
    printer_.set_configfile(configfile_.get());
    printer_.set_unmodifiable(unmodifiable_.get());
}

Printer_para::~Printer_para() = default;

const std::vector<std::string>& Printer_para::command_names()
{
    static const std::vector<std::string> names = [] {
        std::vector<std::string> list = {"ROOT", "UNROOT"};
        add_range(list, 8000, 8047);
        add_range(list, 8050, 8062);
        add_range(list, 8066, 8074);
        add_range(list, 8080, 8084);
        add_range(list, 8090, 8091);
        add_range(list, 8095, 8122);
        add_range(list, 8200, 8204);
        add_range(list, 8210, 8220);
        add_range(list, 8230, 8240);
        add_range(list, 8250, 8259);
        add_range(list, 8800, 8811);
        add_range(list, 8815, 8815);
        add_range(list, 8812, 8814);
        add_range(list, 8816, 8822);
        return list;
    }();
    return names;
}

namespace {

// The language the user chooses on a shut-down printer is kept for the
// restart its box asks for: the language's code and the save of the files
// run then too (they touch the files only, never the machine).
bool usable_when_shut_down(const std::string& name)
{
    return name == "M8804" || name == "M8800";
}

} // namespace

void Printer_para::register_commands()
{
    using Member = void (Printer_para::*)(GCodeCommand&);
    static const std::map<std::string, Member> own = {
        {"ROOT", &Printer_para::cmd_ROOT},   {"UNROOT", &Printer_para::cmd_UNROOT},
        {"M8233", &Printer_para::cmd_M8233}, {"M8253", &Printer_para::cmd_M8253},
        {"M8800", &Printer_para::cmd_M8800}, {"M8801", &Printer_para::cmd_M8801},
        {"M8802", &Printer_para::cmd_M8802}, {"M8803", &Printer_para::cmd_M8803},
        {"M8807", &Printer_para::cmd_M8807}, {"M8810", &Printer_para::cmd_M8810},
        {"M8817", &Printer_para::cmd_M8817}, {"M8818", &Printer_para::cmd_M8818},
        {"M8819", &Printer_para::cmd_M8819}, {"M8820", &Printer_para::cmd_M8820},
        {"M8821", &Printer_para::cmd_M8821}, {"M8822", &Printer_para::cmd_M8822},
    };
    GCodeDispatch* dispatch = printer_.gcode();
    for (const std::string& name : command_names()) {
        GCodeDispatch::Handler handler;
        auto member = own.find(name);
        auto row = settings_rows().find(name);
        if (member != own.end()) {
            Member function = member->second;
            handler = [this, function](GCodeCommand& command) { (this->*function)(command); };
        } else if (row != settings_rows().end()) {
            const SettingsCode* code = row->second;
            handler = [this, code](GCodeCommand& command) { run_settings_code(*code, command); };
        } else {
            throw std::logic_error("parameter command without a handler: " + name);
        }
        if (dispatch != nullptr)
            dispatch->register_command(name, handler, usable_when_shut_down(name), "");
    }
}

void Printer_para::check_factory_version()
{
    // The factory copy is read without asking for write access: it sits on
    // read-only storage on the device. One that cannot be read says nothing
    // about the version, and must not cost the user their settings.
    std::string factory_text;
    if (!read_device_text(ConfigFile::FACTORY_USER_CONFIG, &factory_text)) {
        LOG_ERROR("printer_para", "factory configuration %s cannot be read: version check skipped\n",
                  ConfigFile::FACTORY_USER_CONFIG);
        return;
    }
    ConfigFile factory(ConfigFile::FACTORY_USER_CONFIG);
    factory.parse_text(factory_text);
    const std::string factory_version = config_version(factory);
    const std::string user_version = config_version(*configfile_);
    // A user file that names no version while the factory copy does is empty
    // or damaged: it says nothing about the version of the protected file,
    // whose calibration must not be lost with it. Only the user file is
    // restored.
    const bool factory_versioned = !ConfigFile::trim(factory.read_string("system", "device_cfg_version", "")).empty();
    const bool user_versioned = !ConfigFile::trim(configfile_->read_string("system", "device_cfg_version", "")).empty();
    if (factory_versioned && !user_versioned) {
        LOG_ERROR("printer_para", "%s is empty or damaged (no configuration version): restored from %s, %s kept\n",
                  ConfigFile::USER_CONFIG, ConfigFile::FACTORY_USER_CONFIG, ConfigFile::PROTECTED_CONFIG);
        if (!replace_file(ConfigFile::FACTORY_USER_CONFIG, ConfigFile::USER_CONFIG))
            LOG_ERROR("printer_para", "%s not replaced from %s\n", ConfigFile::USER_CONFIG,
                      ConfigFile::FACTORY_USER_CONFIG);
        reopen_configurations();
        return;
    }
    if (factory_version == user_version)
        return;
    LOG_INFO("printer_para", "configuration version %s differs from the factory's %s: factory settings restored\n",
             log_safe_text(user_version).c_str(), log_safe_text(factory_version).c_str());
    // Each user file is replaced whole or not at all: a copy that fails
    // keeps the user's file rather than leaving none.
    const std::pair<const char*, const char*> replacements[] = {
        {ConfigFile::FACTORY_USER_CONFIG, ConfigFile::USER_CONFIG},
        {ConfigFile::FACTORY_PROTECTED_CONFIG, ConfigFile::PROTECTED_CONFIG},
    };
    for (const auto& replacement : replacements)
        if (!replace_file(replacement.first, replacement.second))
            LOG_ERROR("printer_para", "%s not replaced from %s\n", replacement.second, replacement.first);
    reopen_configurations();
}

void Printer_para::reopen_configurations()
{
    configfile_ = ConfigFile::open_user_file(ConfigFile::USER_CONFIG);
    unmodifiable_ = ConfigFile::open_user_file(ConfigFile::PROTECTED_CONFIG);
}

int Printer_para::register_hook(Hook hook)
{
    for (auto& slot : hook_slots) {
        Hook empty = nullptr;
        if (slot.compare_exchange_strong(empty, hook))
            return 0;
    }
    return -1;
}

void Printer_para::remove_hook(Hook hook)
{
    for (auto& slot : hook_slots) {
        Hook held = hook;
        slot.compare_exchange_strong(held, nullptr);
    }
}

bool Printer_para::from_print_file() const
{
    return printer_.gcode() != nullptr && printer_.gcode()->running_file_command();
}

bool Printer_para::settings_allowed() const
{
    return rooted_ || !from_print_file();
}

bool Printer_para::device_action_allowed() const
{
    return !from_print_file();
}

namespace {

// The numbers of a comma-separated list (a number alone stands for both).
std::vector<long> listed_counts(const std::string& text)
{
    std::vector<long> counts;
    const char* at = text.c_str();
    while (*at != '\0') {
        char* end = nullptr;
        long value = std::strtol(at, &end, 10);
        if (end == at)
            break;
        counts.push_back(value);
        at = end;
        while (*at == ' ' || *at == ',')
            ++at;
    }
    return counts;
}

// A bed-mesh probe count beyond 6 with lagrange interpolation stops the next
// start: it is refused like a value beyond an option's limits.
void refuse_uninterpolable_probe_count(const GCodeCommand& command, const ConfigFile& config)
{
    const std::string text = command.get("S", "");
    if (text.empty())
        return;
    long larger = 0;
    for (long count : listed_counts(text))
        larger = std::max(larger, count);
    std::vector<long> pps = listed_counts(config.read_string("bed_mesh", "mesh_pps", "2"));
    const bool direct = !pps.empty() && pps.front() == 0 && pps.back() == 0;
    if (larger > 6 && !direct && config.read_string("bed_mesh", "algorithm", "lagrange") == "lagrange") {
        std::printf("error on %s: S cannot exceed 6 when using lagrange interpolation\n",
                    command.command_line().c_str());
        std::fflush(stdout);
        throw std::invalid_argument(command.command_name() + ": probe_count beyond 6 with lagrange interpolation");
    }
}

} // namespace

ConfigFile& Printer_para::config_for(const SettingsCode& row)
{
    return row.target == SettingsTarget::Protected ? *printer_.unmodifiable() : *printer_.configfile();
}

void Printer_para::run_settings_code(const SettingsCode& row, GCodeCommand& command)
{
    if (!settings_allowed())
        return;
    // The heater protection is the user's alone: a print file, even after
    // ROOT, could otherwise let a dead heater run at full power unnoticed.
    if (row.section.rfind("verify_heater", 0) == 0 && from_print_file()) {
        LOG_WARN("printer_para", "%s refused: heater protection settings are not taken from a print file\n",
                 row.code.c_str());
        return;
    }
    if (row.section == "bed_mesh" && row.fields.front().option == "probe_count")
        refuse_uninterpolable_probe_count(command, config_for(row));
    apply_settings_code(row, command, config_for(row), printer_.gcode_io());
    // The sweep's settings take effect at once, not only at the next start.
    if (row.section == "resonance_tester") {
        if (ResonanceTester* tester = find_resonance_tester(printer_))
            tester->sweep().reload_settings();
    }
}

void Printer_para::cmd_ROOT(GCodeCommand&)
{
    rooted_ = true;
}

void Printer_para::cmd_UNROOT(GCodeCommand&)
{
    rooted_ = false;
}

void Printer_para::cmd_M8822(GCodeCommand&)
{
    if (!settings_allowed())
        return;
    for (auto& slot : hook_slots) {
        Hook hook = slot.load();
        if (hook != nullptr)
            hook(nullptr);
    }
}
