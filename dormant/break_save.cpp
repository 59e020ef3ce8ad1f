/*
 * Captures the state of a running print so that it can be resumed after an interruption. The host
 * thread fills content_ and raises snapshot_pending; a writer thread copies the content and writes
 * it to the next file of a ring of slots. At "open" the newest matching slot is loaded back into
 * content_ and, as numbers, into restore_. mutex_ guards the content and the flags, file_mutex_
 * guards the slot files, and where both are needed file_mutex_ is taken first.
 */
#include "dormant/break_save.h"

#include "dormant/modules.h"
#include "heaters/controller_fan.h"
#include "heaters/heater.h"
#include "heaters/modules.h"
#include "heaters/printer_fan.h"
#include "heaters/printer_fan_generic.h"
#include "heaters/printer_heater_fan.h"
#include "heaters/printer_heaters.h"
#include "host/config_file.h"
#include "host/gcode_command.h"
#include "host/gcode_dispatch.h"
#include "host/gcode_move.h"
#include "host/module_numbers.h"
#include "host/printer.h"
#include "jobs/modules.h"
#include "jobs/virtual_sd.h"
#include "motion/modules.h"
#include "motion/toolhead.h"
#include "platform/clock.h"
#include "platform/device_path.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>
#include <unistd.h>

namespace {

// Six decimals are kept, so a value read back from a slot can differ slightly from the one
// captured.
std::string format_float(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%f", value);
    return text;
}

std::string format_int(long long value)
{
    return std::to_string(value);
}

// The named sections in file order, with the member holding each.
struct NamedSection {
    // Serves as the section name for writing and for loading; after a change here, slots already
    // on disk would no longer match.
    const char* name;
    BreakSaveContent::Section BreakSaveContent::*member;
};

// Clearing, writing and loading all walk this table, so a new row is enough for a new section to
// take part in all three. Filling it remains the capture's work.
const NamedSection NAMED_SECTIONS[] = {
    {"generic", &BreakSaveContent::generic},
    {"idle_timeout_info", &BreakSaveContent::idle_timeout_info},
    {"virtual_sd_stats", &BreakSaveContent::virtual_sd_stats},
    {"PauseResume_status", &BreakSaveContent::pause_resume_status},
    {"printstats", &BreakSaveContent::printstats},
    {"tool_head_status", &BreakSaveContent::tool_head_status},
    {"gcode_status", &BreakSaveContent::gcode_status},
    {"printer_fan_status", &BreakSaveContent::printer_fan_status},
};

BreakSaveContent::Section read_section(const ConfigFile& file, const std::string& section)
{
    BreakSaveContent::Section map;
    for (const std::string& option : file.get_option_names(section))
        map[option] = file.read_string(section, option, " ");
    return map;
}

} // namespace

void BreakSaveContent::clear()
{
    for (const NamedSection& named : NAMED_SECTIONS)
        (this->*named.member).clear();
    controller_fan_sections.clear();
    generic_fan_sections.clear();
    heater_fan_sections.clear();
    heater_sections.clear();
}

// Only adds to the given file, so the caller passes an empty one. Values are text already and go
// in unchanged.
void BreakSaveContent::to_config(ConfigFile& file) const
{
    for (const NamedSection& named : NAMED_SECTIONS)
        for (const auto& entry : this->*named.member)
            file.set(named.name, entry.first, entry.second);
    // These maps carry their section name in their own "name" entry. That entry is written as an
    // option too, which lets a loaded section be written again under the same name.
    for (const auto* list : {&controller_fan_sections, &generic_fan_sections, &heater_fan_sections, &heater_sections})
        for (const Section& map : *list) {
            auto name = map.find("name");
            const std::string section = name != map.end() ? name->second : std::string();
            for (const auto& entry : map)
                file.set(section, entry.first, entry.second);
        }
}

// The prefix is joined without a separator: "/data/" and slot 3 give "/data/break_save3.gcode".
std::string break_save_file_name(const std::string& prefix, int slot)
{
    return prefix + "break_save" + std::to_string(slot) + ".gcode";
}

// Empty pieces are dropped and spaces are kept: "G28,,M84," gives "G28" and "M84", and an empty
// text gives no lines.
std::vector<std::string> break_save_split_commands(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        size_t end = comma == std::string::npos ? text.size() : comma;
        if (end > start)
            lines.push_back(text.substr(start, end - start));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return lines;
}

// Needs the configuration and the G-code dispatcher to exist already, as both are used without a
// check.
BreakSave::BreakSave(Printer& printer, const std::string& section) : printer_(printer)
{
    printer_.on_event(event_key("open", MODULE_BREAK_SAVE), [this] { load_variables(); });
    ConfigFile& config = *printer_.configfile();
    enable = config.read_bool(section, "enable", true);
    // At least two slots, so that a write never lands on the slot written just before it: if power
    // fails in the middle of a write, the previous capture is still whole.
    save_files_num = config.read_int(section, "save_files_num", 10, 2, 30);
    break_save_path = config.read_string(section, "break_save_path", "/mnt/exUDISK");
    gcode_cmds_before = break_save_split_commands(config.read_string(section, "gcode_cmds_before", ""));
    gcode_cmds_after = break_save_split_commands(config.read_string(section, "gcode_cmds_after", ""));
    printer_.gcode()->register_command("BREAK_SAVE_STATUS",
                                       [this](GCodeCommand& command) { cmd_BREAK_SAVE_STATUS(command); });
    std::printf("BreakSave m_break_save_path:  %s\n", break_save_path.c_str());
    std::fflush(stdout);
    // The print jobs note their state in the variables file beside the slots.
    if (!config.has_section("save_variables")) {
        // Set before the module is created, so the file name is already in the configuration when
        // the module starts.
        config.set("save_variables", "filename", break_save_path + "variables.cfg");
        printer_.create_module("save_variables");
    }
}

// The reason is more than a label: it selects the kind of capture and whether the capture is
// counted. It is stored even while the module is disabled.
void BreakSave::cmd_BREAK_SAVE_STATUS(GCodeCommand& command)
{
    save_reason = command.get("save_reason", "break_save");
    // Accepted for the senders' sake; a value that is no integer fails the line.
    (void)command.get_int("b_print_pause", 1);
    (void)command.get_int("is_moving_appending", 0);
    (void)command.get_int("force_save", 0);
    if (enable)
        take_snapshot();
}

// The caller holds mutex_. The monotonic time written here is what choose_snapshot later compares
// to find the newest slot.
void BreakSave::fill_generic()
{
    content_.generic["get_monotonic"] = format_float(monotonic_seconds());
    content_.generic["save_reason"] = save_reason;
    content_.generic["break_save_num"] = std::to_string(break_save_num);
}

void BreakSave::take_snapshot()
{
    // At the end of a cancel or a pause the earlier capture still describes the print, so only the
    // stop height is added to it.
    if (save_reason == "cmd_CANCEL_PRINT_end" || save_reason == "cmd_PAUSE_end") {
        take_stop_snapshot();
        return;
    }
    // Read before the lock: the capture holds it only to fill the maps.
    double now = monotonic_seconds();
    VirtualSD* sd = find_virtual_sdcard(printer_);
    VirtualSDStatus sd_status = sd != nullptr ? sd->get_status() : VirtualSDStatus{};
    ToolHead* toolhead = find_toolhead(printer_);
    std::map<std::string, std::string> toolhead_status;
    if (toolhead != nullptr)
        toolhead_status = toolhead->get_status(now);
    GCodeMove* move = printer_.gcode_move();
    PrinterFan* fan = find_fan(printer_);
    PrinterHeaters* heaters = find_heaters(printer_);

    std::lock_guard<std::mutex> lock(mutex_);
    // Only captures with this reason are counted, and the count goes into the slot so that it
    // carries on after a restart.
    if (save_reason == "work_handler")
        ++break_save_num;
    // Starts from nothing, so a part that is absent now leaves no old values behind. The stop
    // height of an earlier pause goes as well.
    content_.clear();
    fill_generic();
    content_.virtual_sd_stats = {
        {"file_path", sd_status.file_path},
        {"progress", format_float(sd_status.progress)},
        {"is_active", format_int(sd_status.is_active ? 1 : 0)},
        {"file_position", format_int(sd_status.file_position)},
        {"file_size", format_int(sd_status.file_size)},
    };
    content_.tool_head_status = std::move(toolhead_status);
    if (move != nullptr) {
        GCodeMoveStatus status = move->get_status();
        content_.gcode_status = {
            {"absolute_coord", format_int(status.absolute_coord ? 1 : 0)},
            {"absolute_extrude", format_int(status.absolute_extrude ? 1 : 0)},
            {"speed", format_float(status.speed)},
            {"speed_factor", format_float(status.speed_factor)},
            {"extrude_factor", format_float(status.extrude_factor)},
            {"base_position_x", format_float(status.base_position[0])},
            {"base_position_y", format_float(status.base_position[1])},
            {"base_position_z", format_float(status.base_position[2])},
            {"base_position_e", format_float(status.base_position[3])},
        };
    }
    if (fan != nullptr) {
        Fan::Status status = fan->get_status();
        content_.printer_fan_status = {{"speed", format_float(status.speed)}, {"rpm", format_float(status.rpm)}};
    }
    if (heaters != nullptr)
        for (const std::string& name : heaters->all_heaters().first) {
            Heater* heater = heaters->heater_by_name(name.substr(0, name.find(' ')));
            if (heater == nullptr)
                continue;
            content_.heater_sections.push_back({{"name", name}, {"target_temp", format_float(heater->get_status().target)}});
        }
    // One flag, not a queue: if several captures come before the writer wakes, only the latest
    // content is written.
    snapshot_pending = true;
    wake_.notify_all();
}

// Changes the generic entries and the stop height and leaves the rest of content_ as the last full
// capture or the load left it. The fresh time makes the resulting slot the newest one.
void BreakSave::take_stop_snapshot()
{
    GCodeMove* move = printer_.gcode_move();
    double z = move != nullptr ? move->get_status().base_position[2] : 0.0;
    std::lock_guard<std::mutex> lock(mutex_);
    fill_generic();
    content_.gcode_status["base_position_z_stop"] = format_float(z);
    snapshot_pending = true;
    wake_.notify_all();
}

// One round of the writer. It returns true only when a slot was written; a timeout, a stop, slots
// deleted meanwhile and a failed write all give false. A stop wins over a capture that is still
// pending.
bool BreakSave::write_snapshot(double wait_seconds)
{
    ConfigFile file("");
    uint64_t generation = 0;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // A timed wait: the process exit and the tests stop the writer.
        if (!wake_.wait_for(lock, std::chrono::duration<double>(wait_seconds),
                            [this] { return snapshot_pending || stopping_; }) ||
            stopping_)
            return false;
        // Cleared under the same lock that copies the content, so a capture arriving during the
        // write sets it again and gets a slot of its own.
        snapshot_pending = false;
        generation = generation_;
        content_.to_config(file);
    }
    // The next slot is taken once there is content for it: the waits that
    // end without a capture leave the ring where it was.
    slot_index = slot_index + 1 >= save_files_num ? 0 : slot_index + 1;
    // With ten slots, slot 9 is followed by slot 0. The step stands even if the write is then
    // dropped or fails.
    const std::string path = break_save_file_name(break_save_path, slot_index);
    file.set("generic", "Write_File_monotonic", format_float(monotonic_seconds()));
    // Held until the write is over, so a deletion cannot run in the middle of it. mutex_ is held
    // only for the check below, which keeps captures on the host thread from waiting for the disk.
    std::lock_guard<std::mutex> writing(file_mutex_);
    {
        // The slots were deleted since the content was taken: it belongs to
        // a print that has ended.
        std::lock_guard<std::mutex> lock(mutex_);
        if (generation != generation_)
            return false;
    }
    if (!file.write(path)) {
        if (printer_.gcode() != nullptr)
            printer_.gcode()->reply_info("Unable to save variable");
        return false;
    }
    return true;
}

// Ends a wait in progress and makes each later write_snapshot return at once.
void BreakSave::stop_writer()
{
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    wake_.notify_all();
}

bool BreakSave::writer_stopped() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return stopping_;
}

// Returns a copy, so the caller can read it without the lock while captures go on.
BreakSaveContent BreakSave::content() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return content_;
}

uint32_t BreakSave::line_captures() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return break_save_num;
}

// Takes the first slot in number order that names a print file, whatever its age. Slots that
// cannot be read or name no file are skipped.
std::string BreakSave::find_interrupted_file()
{
    for (int slot = 0; slot < save_files_num; ++slot) {
        ConfigFile file(break_save_file_name(break_save_path, slot));
        if (!file.read() || !file.has_section("virtual_sd_stats"))
            continue;
        std::string path = file.read_string("virtual_sd_stats", "file_path", "");
        if (!path.empty())
            return path;
    }
    return "";
}

// Among the slots of the interrupted file the largest capture time wins: times of 100, 130 and 90
// in slots 0 to 2 give slot 1. Equal times keep the lower slot, and a slot without a time above
// zero is never chosen. The result is -1 when nothing fits.
int BreakSave::choose_snapshot()
{
    std::string target = find_interrupted_file();
    if (target.empty())
        return -1;
    double best = 0.0;
    int result = -1;
    for (int slot = 0; slot < save_files_num; ++slot) {
        ConfigFile file(break_save_file_name(break_save_path, slot));
        if (!file.read() || !file.has_section("virtual_sd_stats") || !file.has_section("generic") ||
            file.read_string("virtual_sd_stats", "file_path", "") != target)
            continue;
        double time = file.read_float("generic", "get_monotonic", 0.0, 0.0);
        if (time > best) {
            best = time;
            result = slot;
        }
    }
    return result;
}

void BreakSave::load_variables()
{
    // Without a suitable slot the name becomes "break_save-1.gcode", which the writer never
    // produces, so the read below normally fails and the content stays empty. The slots are
    // searched before the lock is taken.
    std::string path = break_save_file_name(break_save_path, choose_snapshot());
    std::printf("load_variables from  %s\n", path.c_str());
    std::lock_guard<std::mutex> lock(mutex_);
    break_save_num = 0;
    content_.clear();
    ConfigFile file(path);
    if (!file.read()) {
        std::fflush(stdout);
        return;
    }
    for (const NamedSection& named : NAMED_SECTIONS)
        if (file.has_section(named.name))
            content_.*named.member = read_section(file, named.name);
    if (file.has_section("generic"))
        break_save_num = static_cast<uint32_t>(file.read_int("generic", "break_save_num", 0, 0));
    if (file.has_section("virtual_sd_stats")) {
        for (const auto& entry : content_.virtual_sd_stats)
            std::printf("option :%svalue :%s\n", entry.first.c_str(), entry.second.c_str());
        // The resume values are parsed here beside the text maps. If a section is missing, its
        // restore_ values keep what they had.
        restore_.file_position = file.read_int("virtual_sd_stats", "file_position", 0, 0);
    }
    if (file.has_section("gcode_status")) {
        const char* s = "gcode_status";
        restore_.base_position_x = file.read_float(s, "base_position_x", 0.0, 0.0);
        restore_.base_position_y = file.read_float(s, "base_position_y", 0.0, 0.0);
        restore_.base_position_z = file.read_float(s, "base_position_z", 0.0, 0.0);
        restore_.base_position_e = file.read_float(s, "base_position_e", 0.0, 0.0);
        restore_.speed = file.read_float(s, "speed", 0.0, 0.0);
        restore_.absolute_coord = file.read_bool(s, "absolute_coord", true);
        restore_.absolute_extrude = file.read_bool(s, "absolute_extrude", true);
        // Falls back to the height read a few lines above, so the order matters. Only a capture at
        // the end of a pause or cancel writes a stop height.
        restore_.base_position_z_stop = file.read_float(s, "base_position_z_stop", restore_.base_position_z, 0.0);
    }
    // Converts the stored fraction to a 0 to 255 scale: 0.5 becomes 127.5, and a section without a
    // speed counts as full speed.
    if (file.has_section("printer_fan_status"))
        restore_.fan_speed_value = file.read_float("printer_fan_status", "speed", 1.0, 0.0, 1.0) * 255.0;
    // Asks for sections by the names of the fans and heaters configured now, so a saved section
    // whose module is gone is left out.
    auto carry = [&file](const std::string& section, std::vector<BreakSaveContent::Section>& list) {
        if (file.has_section(section))
            list.push_back(read_section(file, section));
    };
    for (const auto& fan : printer_.lookup_modules<ControllerFan>("controller_fan"))
        carry(fan.first, content_.controller_fan_sections);
    for (const auto& fan : find_generic_fans(printer_))
        carry(fan.first, content_.generic_fan_sections);
    for (const auto& fan : printer_.lookup_modules<PrinterHeaterFan>("heater_fan"))
        carry(fan.first, content_.heater_fan_sections);
    if (PrinterHeaters* heaters = find_heaters(printer_))
        for (const std::string& name : heaters->all_heaters().first)
            carry(name, content_.heater_sections);
    // The cast drops the fraction: 210.7 is restored as 210. Without the section the target is 0.
    restore_.bed_target_temp = static_cast<int16_t>(file.read_float("heater_bed", "target_temp", 0.0, 0.0));
    restore_.extruder_target_temp = static_cast<int16_t>(file.read_float("extruder", "target_temp", 0.0, 0.0));
    std::fflush(stdout);
}

// Reads the live content, so it tells of the loaded print only until the next full capture
// replaces it. Without an entry the argument is left untouched; an empty path still counts as
// found.
bool BreakSave::loaded_file_path(std::string& path) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = content_.virtual_sd_stats.find("file_path");
    if (found == content_.virtual_sd_stats.end())
        return false;
    path = found->second;
    return true;
}

// Tells only whether a position was stored; the number itself is in restore_.
bool BreakSave::loaded_file_position() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return content_.virtual_sd_stats.count("file_position") != 0;
}

void BreakSave::delete_save_files()
{
    // Waits for a file being written, then drops what is pending: nothing
    // captured before this point reaches a slot afterwards.
    std::lock_guard<std::mutex> writing(file_mutex_);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        snapshot_pending = false;
        // Catches the capture that the flag cannot: one already copied by the writer but not yet
        // written. The writer noted the old number, finds a different one before writing and drops
        // the content.
        ++generation_;
    }
    // The result of each unlink is ignored, as slots that were never written have no file.
    for (int slot = 0; slot < save_files_num; ++slot)
        ::unlink(device_path(break_save_file_name(break_save_path, slot)).c_str());
}

void break_save_writer_step(Printer& printer)
{
    BreakSave* module = find_break_save(printer);
    if (module != nullptr && module->enabled()) {
        module->write_snapshot();
        return;
    }
    // Without the module, or with it disabled, there is nothing to wait on; the sleep keeps the
    // writer's loop from spinning.
    std::this_thread::sleep_for(std::chrono::seconds(1));
}

// The thread starts at once and uses the printer until stop has joined it, so the printer must
// outlive this object.
BreakSaveWriter::BreakSaveWriter(Printer& printer) : printer_(printer)
{
    thread_ = std::thread([this] {
        while (!stopping_.load())
            break_save_writer_step(printer_);
    });
}

BreakSaveWriter::~BreakSaveWriter()
{
    stop();
}

// The flag ends the loop, stop_writer wakes a writer waiting for a capture, and the join comes
// last because it needs both. If the writer is in its idle sleep, the join can take up to a
// second. A second call, as from the destructor, finds nothing left to join.
void BreakSaveWriter::stop()
{
    stopping_ = true;
    if (BreakSave* module = find_break_save(printer_))
        module->stop_writer();
    if (thread_.joinable())
        thread_.join();
}
