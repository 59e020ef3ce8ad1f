// The action codes: saving both configurations, copying them to and from the
// USB disk and the factory directory, the factory reset, reboot, log export
// and the Wi-Fi request. Copies replace their target whole (temporary file and
// rename) and "sync" is done in-process; reboot and fw_setenv go through the
// command runner.
#include "params/printer_para.h"

#include "host/config_file.h"
#include "host/gcode_command.h"
#include "host/printer.h"
#include "params/config_storage.h"
#include "platform/command_runner.h"
#include "platform/device_path.h"
#include "platform/durable_file_writer.h"
#include "platform/log.h"
#include "platform/qm_disk.h"
#include "ui/ui_wifi_page.h"

#include <sstream>
#include <stdexcept>

namespace {

constexpr const char* USB_PRINTER_CONFIG = "printer_pelk.cfg";
constexpr const char* USB_PROTECTED_CONFIG = "unmodifiable_pelk.cfg";
constexpr const char* HISTORY_FILE = "/user/history.txt";
constexpr const char* SAVED_NETWORKS = "/user/wlan_entry";
constexpr size_t PATH_BUFFER = 1024;

// The sections without which the printer cannot start from a configuration.
const char* const MACHINE_SECTIONS[] = {"mcu", "printer", "extruder"};

// The path of a file on the mounted USB disk, or "" when no disk is mounted.
std::string usb_disk_path(const char* name)
{
    char buffer[PATH_BUFFER];
    if (qm_disk_get_current_path(DISK_KIND_USB, name, buffer, sizeof(buffer)) != 0)
        return "";
    return buffer;
}

std::string usb_disk_file_or_refuse(const char* name)
{
    std::string path = usb_disk_path(name);
    if (path.empty())
        throw std::runtime_error("no USB disk mounted");
    return path;
}

// A configuration taken from outside is checked before it replaces one of
// ours: a file that does not read cleanly (or, for the printer configuration,
// lacks the machine) would stop the next start.
void check_incoming(const std::string& path, bool needs_machine)
{
    std::string text;
    if (!read_device_text(path, &text))
        throw std::runtime_error(path + " cannot be read; nothing copied");
    ConfigFile incoming(path);
    if (!incoming.parse_text(text))
        throw std::runtime_error(path + " has lines that are not options; nothing copied");
    if (!needs_machine)
        return;
    for (const char* section : MACHINE_SECTIONS)
        if (!incoming.has_section(section))
            throw std::runtime_error(path + " has no [" + section + "] section; nothing copied");
}

void copy_or_log(const std::string& src, const std::string& dst)
{
    if (!replace_file(src, dst))
        LOG_ERROR("printer_para", "copy of %s to %s failed\n", src.c_str(), dst.c_str());
}

void run_device_command(const char* command)
{
    if (command_runner_exec(command) != 0)
        LOG_ERROR("printer_para", "'%s' failed\n", command);
}

} // namespace

void Printer_para::save_configurations()
{
    if (!printer_.configfile()->write(ConfigFile::USER_CONFIG))
        LOG_ERROR("printer_para", "%s not written\n", ConfigFile::USER_CONFIG);
    if (!printer_.unmodifiable()->write(ConfigFile::PROTECTED_CONFIG))
        LOG_ERROR("printer_para", "%s not written\n", ConfigFile::PROTECTED_CONFIG);
    sync_storage();
}

void Printer_para::cmd_M8800(GCodeCommand&)
{
    if (!settings_allowed())
        return;
    save_configurations();
}

void Printer_para::cmd_M8801(GCodeCommand&)
{
    if (!settings_allowed())
        return;
    write_default_steppers();
    save_configurations();
}

void Printer_para::cmd_M8802(GCodeCommand&)
{
    if (!device_action_allowed())
        return;
    run_device_command("reboot");
}

void Printer_para::cmd_M8803(GCodeCommand&)
{
    if (!settings_allowed())
        return;
    copy_or_log(ConfigFile::USER_CONFIG, usb_disk_file_or_refuse(USB_PRINTER_CONFIG));
    copy_or_log(ConfigFile::PROTECTED_CONFIG, usb_disk_file_or_refuse(USB_PROTECTED_CONFIG));
    sync_storage();
}

void Printer_para::cmd_M8807(GCodeCommand&)
{
    if (!device_action_allowed())
        return;
    const std::string source = usb_disk_file_or_refuse(USB_PRINTER_CONFIG);
    check_incoming(source, true);
    copy_or_log(source, ConfigFile::USER_CONFIG);
    sync_storage();
}

void Printer_para::export_logs()
{
    const std::string directory = usb_disk_path(nullptr);
    if (directory.empty())
        return;
    logger_export(directory.c_str());
    sync_storage();
}

void Printer_para::cmd_M8810(GCodeCommand&)
{
    if (!settings_allowed())
        return;
    export_logs();
}

void Printer_para::cmd_M8817(GCodeCommand&)
{
    if (!device_action_allowed())
        return;
    const std::string source = usb_disk_file_or_refuse(USB_PRINTER_CONFIG);
    check_incoming(source, true);
    copy_or_log(source, ConfigFile::FACTORY_USER_CONFIG);
    sync_storage();
}

void Printer_para::cmd_M8818(GCodeCommand&)
{
    if (!device_action_allowed())
        return;
    const std::string source = usb_disk_file_or_refuse(USB_PROTECTED_CONFIG);
    check_incoming(source, false);
    copy_or_log(source, ConfigFile::FACTORY_PROTECTED_CONFIG);
    copy_or_log(source, ConfigFile::PROTECTED_CONFIG);
    sync_storage();
}

void Printer_para::cmd_M8819(GCodeCommand&)
{
    if (!settings_allowed())
        return;
}

void Printer_para::cmd_M8820(GCodeCommand&)
{
    if (!device_action_allowed())
        return;
    copy_or_log(ConfigFile::FACTORY_USER_CONFIG, ConfigFile::USER_CONFIG);
    run_device_command("fw_setenv parts_clean UDISK");
    // A history write still on its way would bring the file back.
    durable_writes_settle();
    device_remove(HISTORY_FILE);
    device_remove(SAVED_NETWORKS);
    sync_storage();
    run_device_command("reboot");
}

void Printer_para::cmd_M8821(GCodeCommand& command)
{
    if (!device_action_allowed())
        return;
    // The words as received: network names and pass phrases keep their case.
    std::istringstream words(command.received_line());
    std::string name;
    std::string ssid;
    std::string passphrase;
    words >> name >> ssid >> passphrase;
    ui_wifi_provision_connect(ssid.c_str(), passphrase.c_str(), WIFI_KEY_WPA2_PSK);
}
