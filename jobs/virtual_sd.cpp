#include "jobs/virtual_sd.h"

#include "heaters/heater_check.h"
#include "heaters/modules.h"
#include "host/command_controller.h"
#include "host/command_queues.h"
#include "host/gcode_command.h"
#include "host/gcode_dispatch.h"
#include "host/gcode_io.h"
#include "host/printer.h"
#include "host/reactor.h"
#include "host/toolhead_interface.h"
#include "jobs/gcode_line_source.h"
#include "jobs/modules.h"
#include "jobs/pause_resume.h"
#include "jobs/power_loss_snapshots.h"
#include "jobs/print_file_access.h"
#include "jobs/print_stats.h"
#include "params/modules.h"
#include "params/printer_para.h"
#include "platform/clock.h"
#include "platform/log.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace {

const char* const LAYER_CHANGE = "AFTER_LAYER_CHANGE ";

} // namespace

VirtualSD::VirtualSD(Printer& printer, const std::string& section) : printer_(printer)
{
    // The option "path" is part of the section but files are named in full.
    (void)section;
    printer_.on_event(event_key("shutdown", MODULE_NUMBER), [this] {
        if (work_timer != nullptr)
            must_pause = true;
    });
    GCodeDispatch* gcode = printer_.gcode();
    gcode->register_command("SDCARD_PRINT_FILE", [this](GCodeCommand& c) { cmd_SDCARD_PRINT_FILE(c); });
    gcode->register_command("SDCARD_RESET_FILE", [this](GCodeCommand& c) { cmd_SDCARD_RESET_FILE(c); });
    gcode->register_command("SDCARD_PRINT_FILE_BREAK_SAVE",
                            [this](GCodeCommand& c) { cmd_SDCARD_PRINT_FILE_BREAK_SAVE(c); });
    // The modules that ignore commands read from the print file ask here.
    gcode->set_file_command_probe([this] { return running_file_command; });
    line_runner_ = [this](const std::vector<std::string>& lines) { printer_.gcode()->run_gcode(lines); };
    source_factory_ = make_file_line_source;
}

VirtualSD::~VirtualSD() = default;

VirtualSDStatus VirtualSD::get_status() const
{
    VirtualSDStatus status;
    status.file_position = m_file_position.load();
    status.file_size = m_file_size.load();
    if (current_file != nullptr)
        status.file_path = filename;
    status.progress =
        status.file_size != 0 ? static_cast<double>(status.file_position) / static_cast<double>(status.file_size) : 0.0;
    status.is_active = m_is_active;
    return status;
}

void VirtualSD::run_save_variable(const std::string& name, const std::string& value)
{
    if (printer_.gcode_io() != nullptr)
        printer_.gcode_io()->run_gcode("SAVE_VARIABLE VARIABLE=virtual_sd_stats-" + name + " VALUE=" + value);
}

void VirtualSD::pause_print()
{
    must_pause = true;
    m_is_active = false;
    run_save_variable("m_is_active", m_is_active ? "1" : "0");
}

void VirtualSD::cancel_print()
{
    pause_print();
    if (find_print_stats(printer_) != nullptr)
        find_print_stats(printer_)->mark_cancelled();
    m_is_active = false;
    m_file_size = 0;
    m_file_position = 0;
    pending_lines.clear();
    // The file stays open where the print stopped; nothing may carry on
    // from there until another file is selected.
    if (current_file != nullptr)
        cancelled_ = true;
    run_save_variable("m_is_active", m_is_active ? "1" : "0");
}

void VirtualSD::resume_print()
{
    if (current_file == nullptr)
        return;
    if (cancelled_) {
        LOG_INFO("sdcard", "Not resuming %s: its print was cancelled\n", log_safe_text(filename).c_str());
        return;
    }
    if (work_timer != nullptr) {
        if (must_pause) {
            // Resumed before the line the pause came during has ended (a
            // heating wait, homing): the loop has not stopped yet, so it
            // carries on after that line instead of staying stopped while
            // the print is reported as resumed.
            must_pause = false;
            m_is_active = true;
            run_save_variable("m_is_active", "1");
            if (find_print_stats(printer_) != nullptr)
                find_print_stats(printer_)->mark_printing();
            return;
        }
        LOG_ERROR("sdcard", "SD busy\n");
        return;
    }
    must_pause = false;
    m_is_active = true;
    work_timer = printer_.reactor()->add_timer([this](double eventtime) { return work_handler(eventtime); },
                                               "work_handler", Reactor::NOW);
}

void VirtualSD::close_file()
{
    current_file.reset();
    cancelled_ = false;
    at_end_of_file_ = false;
    // Lines read ahead belong to the file they came from: a file selected
    // later must not start with them.
    pending_lines.clear();
}

void VirtualSD::cmd_SDCARD_RESET_FILE(GCodeCommand&)
{
    if (current_file != nullptr && work_timer != nullptr)
        reset_while_printing_ = true;
    if (current_file != nullptr) {
        pause_print();
        close_file();
    }
    m_file_size = 0;
    m_file_position = 0;
    if (find_print_stats(printer_) != nullptr)
        find_print_stats(printer_)->reset();
}

void VirtualSD::cmd_SDCARD_PRINT_FILE(GCodeCommand& command)
{
    if (work_timer != nullptr) {
        LOG_ERROR("sdcard", "SD busy\n");
        return;
    }
    std::string path = command.get("FILENAME", "");
    if (current_file != nullptr) {
        pause_print();
        close_file();
    }
    m_file_size = 0;
    m_file_position = 0;
    if (find_print_stats(printer_) != nullptr)
        find_print_stats(printer_)->reset();
    // A file selected while another print was paused must not inherit that
    // pause: PAUSE would be refused and RESUME would restore the old print's
    // position in the middle of the new one.
    if (find_pause_resume(printer_) != nullptr)
        find_pause_resume(printer_)->forget_pause();
    LOG_INFO("sdcard", "print filename = %s\n", log_safe_text(path).c_str());
    load_file(command, path);
    // The snapshot is read again now, as the slot files are at this moment:
    // a print of the interrupted file goes on where it was cut.
    PowerLossSnapshots* snapshots = find_power_loss_snapshots(printer_);
    std::string interrupted;
    if (snapshots != nullptr && current_file != nullptr) {
        snapshots->load_variables();
        if (snapshots->loaded_file_path(interrupted) && interrupted == filename) {
            std::printf("cmd_SDCARD_PRINT_FILE_from_break :%s\n", filename.c_str());
            prepare_break_save_resume();
        }
    }
    resume_print();
}

void VirtualSD::load_file(GCodeCommand& command, const std::string& path)
{
    src = command.get_int("src", 0);
    taskid = command.get("taskid", "0");
    PrintStats* stats = find_print_stats(printer_);
    PrintFileOpen opened = open_print_file(path);
    if (opened.refused) {
        LOG_ERROR("sdcard", "Refused to print %s: not a regular file on the internal store or the USB disk\n",
                  log_safe_text(path).c_str());
        if (stats != nullptr)
            stats->mark_error("Refused file " + path);
        return;
    }
    std::unique_ptr<GCodeLineSource> source = opened.fd >= 0 ? source_factory_(opened.fd) : nullptr;
    if (source == nullptr) {
        LOG_ERROR("sdcard", "Failed to open file %s\n", log_safe_text(path).c_str());
        if (stats != nullptr)
            stats->mark_error("Failed to open file " + path);
        return;
    }
    int64_t size = source->size();
    current_file = std::move(source);
    cancelled_ = false;
    at_end_of_file_ = false;
    lines_read_ = 0;
    first_refusal_.clear();
    pending_lines.clear();
    command.respond_raw("File opened:" + path + " Size:" + std::to_string(size));
    command.respond_raw("File selected");
    filename = path;
    m_file_size = size;
    m_file_position = 0;
    if (stats != nullptr)
        stats->set_file(path, src, taskid);
    run_save_variable("filename", path);
    run_save_variable("m_file_size", std::to_string(size));
}

void VirtualSD::cmd_SDCARD_PRINT_FILE_BREAK_SAVE(GCodeCommand&)
{
    prepare_break_save_resume();
}

void VirtualSD::prepare_break_save_resume()
{
    PowerLossSnapshots* snapshots = find_power_loss_snapshots(printer_);
    if (snapshots == nullptr || current_file == nullptr || !snapshots->loaded_file_position())
        return;
    const BreakSaveRestore& restore = snapshots->restore();
    if (restore.file_position == 0)
        return;
    if (!current_file->seek(restore.file_position)) {
        LOG_ERROR("sdcard", "cannot continue %s at %d\n", log_safe_text(filename).c_str(), restore.file_position);
        return;
    }
    pending_lines.clear();
    at_end_of_file_ = false;
    m_file_position = restore.file_position;
    std::printf("cmd_SDCARD_PRINT_FILE_from_break m_file_position:%d\n", restore.file_position);
    std::fflush(stdout);
    GCodeIO* io = printer_.gcode_io();
    if (io == nullptr)
        return;
    run_waiting_urgent_lines();
    // Both heaters are set before either is waited for.
    io->run_gcode_fmt("M140 S%d", restore.bed_target_temp);
    io->run_gcode_fmt("M104 S%d", restore.extruder_target_temp);
    io->run_gcode_fmt("M190 S%d", restore.bed_target_temp);
    io->run_gcode_fmt("M109 S%d", restore.extruder_target_temp);
    io->run_gcode_fmt("STOP_RESUME X=%f Y=%f Z=%f E=%f F=%f save_z_stop=%f", restore.base_position_x,
                      restore.base_position_y, restore.base_position_z, restore.base_position_e, restore.speed,
                      restore.base_position_z_stop);
    std::printf("last_position_z:%f\n", restore.base_position_z);
    std::fflush(stdout);
    io->run_gcode_fmt("M106 S%f", restore.fan_speed_value);
    io->run_gcode(restore.absolute_coord ? "G90" : "G91");
    io->run_gcode(restore.absolute_extrude ? "M82" : "M83");
}

VirtualSD::ReadAhead VirtualSD::read_ahead()
{
    int64_t start = m_file_position.load();
    std::string line;
    while (!at_end_of_file_) {
        GCodeLineSource::Read read = current_file->read_line(line);
        ++lines_read_;
        if (read == GCodeLineSource::Read::failed)
            return ReadAhead::failed;
        if (read == GCodeLineSource::Read::too_long)
            return ReadAhead::too_long;
        pending_lines.push_back(line);
        if (read == GCodeLineSource::Read::last_line) {
            at_end_of_file_ = true;
            break;
        }
        if (current_file->position() - start >= READ_AHEAD_BYTES)
            break;
    }
    std::reverse(pending_lines.begin(), pending_lines.end());
    return ReadAhead::lines;
}

bool VirtualSD::wake_waiting_commands()
{
    CommandController* controller = printer_.command_controller();
    if (controller == nullptr)
        return false;
    Reactor* reactor = printer_.reactor();
    if (ui_command_queue.flagged() || serial_command_queue.flagged() || highest_priority_command_queue.flagged()) {
        reactor->set_timer(controller->ui_timer, Reactor::NOW);
        reactor->set_timer(controller->serial_timer, Reactor::NOW);
        reactor->set_timer(controller->priority_timer, Reactor::NOW);
        return true;
    }
    if (fan_speed_queue.flagged()) {
        reactor->set_timer(controller->fan_timer, Reactor::NOW);
        return true;
    }
    return false;
}

// The screen hands a print's acceleration over as an urgent line just
// before the print command, and one host pass may take both, the print
// command first. A heating wait ends at once while an urgent line is
// waiting (so that the line is not held up behind it): the resume's waits
// would end before the heaters are hot and the print would go on cold.
// Such a line runs now, before the waits.
void VirtualSD::run_waiting_urgent_lines()
{
    CommandController* controller = printer_.command_controller();
    Reactor* reactor = printer_.reactor();
    if (controller == nullptr || reactor == nullptr || !highest_priority_command_queue.flagged())
        return;
    reactor->set_timer(controller->priority_timer, Reactor::NOW);
    reactor->yield_until(monotonic_seconds());
}

void VirtualSD::run_due_heater_checks()
{
    const auto checks = find_heater_checks(printer_);
    if (checks.empty())
        return;
    double now = monotonic_seconds();
    for (const auto& entry : checks) {
        HeaterCheck* check = entry.second;
        ReactorTimer* timer = check != nullptr ? check->check_timer() : nullptr;
        if (timer == nullptr || timer->waketime >= now)
            continue;
        printer_.reactor()->set_timer(timer, check->check_event(now));
    }
}

void VirtualSD::run_layer_comment(const std::string& comment)
{
    size_t found = comment.find(LAYER_CHANGE);
    if (found == std::string::npos)
        return;
    size_t start = found + std::char_traits<char>::length(LAYER_CHANGE);
    size_t end = comment.find(' ', start);
    std::string text = comment.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (text.empty())
        return;
    // Not every such comment carries a number: a slicer lists its settings
    // at the end of the file, its layer-change template among them
    // ("; layer_gcode = ;AFTER_LAYER_CHANGE [layer_num]"). The print goes on
    // as it should, so the log says what was not read, as information.
    int layer = 0;
    try {
        layer = std::stoi(text);
    } catch (const std::invalid_argument&) {
        LOG_INFO("sdcard", "Invalid argument: stoi: layer number \"%s\" not read\n", log_safe_text(text).c_str());
        return;
    } catch (const std::out_of_range&) {
        LOG_INFO("sdcard", "Out of range: stoi: layer number \"%s\" not read\n", log_safe_text(text).c_str());
        return;
    }
    if (layer > 0 && printer_.gcode_io() != nullptr)
        printer_.gcode_io()->run_gcode_fmt("SET_PRINT_STATS_INFO CURRENT_LAYER=%d", layer);
}

void VirtualSD::run_line(const std::string& text)
{
    std::string line = text;
    size_t semicolon = line.find(';');
    if (semicolon != std::string::npos) {
        run_layer_comment(line.substr(semicolon + 1));
        line.resize(semicolon);
    }
    if (line.empty())
        return;
    if (find_power_loss_snapshots(printer_) != nullptr)
        line_runner_({line, "BREAK_SAVE_STATUS save_reason=work_handler"});
    else
        line_runner_({line});
}

void VirtualSD::run_file_line(const std::string& line)
{
    ToolHeadInterface* toolhead = printer_.toolhead();
    const uint64_t refused_before = toolhead != nullptr ? toolhead->refused_moves() : 0;
    run_line(line);
    if (toolhead == nullptr || toolhead->refused_moves() == refused_before || !first_refusal_.empty())
        return;
    first_refusal_ = toolhead->last_refusal();
    LOG_ERROR("sdcard", "%s: a line the machine could not do: %s\n", log_safe_text(filename).c_str(),
              first_refusal_.c_str());
}

double VirtualSD::work_handler(double)
{
    {
        // Runs once: the timer goes from the reactor now (freed when this
        // call returns); work_timer stays the marker until then.
        ReactorTimer* self = work_timer;
        printer_.reactor()->remove_timer(&self);
    }
    PrintStats* stats = find_print_stats(printer_);
    if (stats != nullptr)
        stats->mark_printing();
    Reactor* reactor = printer_.reactor();
    std::string error;
    for (;;) {
        // A shutdown asked for by the MCU link (or entered by a line) ends
        // the print before the next line: the machine refuses everything now.
        if (printer_.shutdown_pending_or_entered()) {
            std::string reason = printer_.shutdown_reason();
            error = reason.empty() ? std::string("shutdown") : reason;
            break;
        }
        if (must_pause)
            break;
        if (pending_lines.empty()) {
            if (current_file == nullptr)
                break;
            if (at_end_of_file_) {
                close_file();
                printer_.gcode()->reply_raw("Done printing file");
                break;
            }
            ReadAhead read = read_ahead();
            if (read == ReadAhead::failed) {
                LOG_ERROR("sdcard", "read error in %s at %lld\n", log_safe_text(filename).c_str(),
                          static_cast<long long>(current_file->position()));
                close_file();
                error = "read error";
                break;
            }
            if (read == ReadAhead::too_long) {
                // The lines read ahead of it do not run either: the file is
                // not what a slicer writes, so none of its end is trusted.
                error = "line " + std::to_string(lines_read_) + " is longer than " +
                        std::to_string(GCODE_LINE_MAX) + " bytes";
                LOG_ERROR("sdcard", "%s in %s\n", error.c_str(), log_safe_text(filename).c_str());
                close_file();
                break;
            }
            reactor->yield_until(monotonic_seconds());
            continue;
        }
        if (wake_waiting_commands()) {
            reactor->yield_until(monotonic_seconds());
            continue;
        }
        run_due_heater_checks();
        std::string line = std::move(pending_lines.back());
        pending_lines.pop_back();
        running_file_command = true;
        int64_t next = m_file_position.load() + static_cast<int64_t>(line.size()) + 1;
        // The capture that runs with the line records the offset after it:
        // a resume goes on with the next line, never the same one twice.
        m_file_position = std::min(next, m_file_size.load());
        run_file_line(line);
        running_file_command = false;
        // The last line has no line feed (or is the empty one after it), and
        // a cancel during the line has set the size to 0.
        m_file_position = std::min(next, m_file_size.load());
        if (stats != nullptr)
            stats->publish_host_values();
    }
    work_timer = nullptr;
    const bool reset_while_printing = reset_while_printing_;
    reset_while_printing_ = false;
    if (find_printer_para(printer_) != nullptr)
        find_printer_para(printer_)->unroot();
    if (!error.empty()) {
        m_is_active = false;
        if (stats != nullptr)
            stats->mark_error(error);
    } else if (current_file != nullptr) {
        if (stats != nullptr)
            stats->mark_paused();
    } else if (reset_while_printing) {
        // The file was unloaded, not printed to its end.
        if (stats != nullptr)
            stats->mark_cancelled();
    } else {
        if (find_power_loss_snapshots(printer_) != nullptr)
            find_power_loss_snapshots(printer_)->delete_save_files();
        // Run to its end, but with lines the machine could not do: the part
        // is spoilt, whatever the file's last line was.
        if (stats != nullptr && !first_refusal_.empty())
            stats->mark_error(first_refusal_);
        else if (stats != nullptr)
            stats->mark_complete();
    }
    return Reactor::NEVER;
}
