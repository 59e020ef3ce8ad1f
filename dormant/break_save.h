// The power-loss snapshot module of the "break_save" section. While a file
// prints, the host thread captures what a resume needs (file position, G-code
// position and modes, speeds, heater targets, part fan) into small maps after
// every file line, on pause and on cancel; a writer thread of its own stores
// each capture as an ini-style file in a ring of slot files. After a restart
// the newest snapshot of the interrupted file is loaded back, and the print
// jobs turn it into the lines that resume the print.
#pragma once

#include "jobs/power_loss_snapshots.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class ConfigFile;
class GCodeCommand;
class Printer;

// The content of one snapshot: the eight named sections in file order, then
// the sections written from lists (each map names its section by "name").
struct BreakSaveContent {
    using Section = std::map<std::string, std::string>;
    Section generic, idle_timeout_info, virtual_sd_stats, pause_resume_status, printstats, tool_head_status,
        gcode_status, printer_fan_status;
    std::vector<Section> controller_fan_sections, generic_fan_sections, heater_fan_sections, heater_sections;

    void clear();
    // Copies every section that holds an option into `file`, in file order.
    void to_config(ConfigFile& file) const;
};

// The name of a slot's file: the prefix, "break_save", the slot and ".gcode",
// nothing between them (a prefix is a name start, not a folder).
std::string break_save_file_name(const std::string& prefix, int slot);
// A command list option split at every comma; empty pieces are dropped and
// the pieces are kept as written (a blank after a comma stays).
std::vector<std::string> break_save_split_commands(const std::string& text);

class BreakSave : public PowerLossSnapshots {
public:
    BreakSave(Printer& printer, const std::string& section);
    BreakSave(const BreakSave&) = delete;
    BreakSave& operator=(const BreakSave&) = delete;

    // Host thread.
    void cmd_BREAK_SAVE_STATUS(GCodeCommand& command);
    void take_snapshot();
    void take_stop_snapshot();
    std::string find_interrupted_file();
    int choose_snapshot();
    void load_variables() override;
    void delete_save_files() override;
    bool loaded_file_path(std::string& path) const override;
    bool loaded_file_position() const override;
    const BreakSaveRestore& restore() const override { return restore_; }
    const std::vector<std::string>& commands_before() const override { return gcode_cmds_before; }
    const std::vector<std::string>& commands_after() const override { return gcode_cmds_after; }

    // Writer thread: takes the pending capture (waiting at most `wait_seconds`
    // for one) and writes it to the next slot; true when a file was written.
    bool write_snapshot(double wait_seconds = 1.0);
    // Any thread: the writer's waits end at once and it writes no more.
    void stop_writer();
    bool writer_stopped() const;

    bool enabled() const { return enable; }
    int files_num() const { return save_files_num; }
    const std::string& path_prefix() const { return break_save_path; }
    // A copy of the held content and the per-line count (for tests and the log).
    BreakSaveContent content() const;
    uint32_t line_captures() const;

private:
    void fill_generic();

    Printer& printer_;
    bool enable = true;
    int save_files_num = 10;
    std::string break_save_path;
    std::vector<std::string> gcode_cmds_before;
    std::vector<std::string> gcode_cmds_after;
    std::string save_reason;  // host thread only
    int slot_index = 0;       // writer thread only
    BreakSaveRestore restore_;

    // Guards the content, the count, the pending flag, the generation and
    // the stop flag; the condition wakes the writer.
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    BreakSaveContent content_;
    uint32_t break_save_num = 0;
    bool snapshot_pending = false;
    // Raised by each deletion of the slot files: content taken before it is
    // never written after it.
    uint64_t generation_ = 0;
    bool stopping_ = false;
    // Held by the writer while it stores a file and by the deletion, so a
    // file being written when the slots are deleted is deleted with them.
    std::mutex file_mutex_;
};

// One step of the snapshot writer: writes a snapshot when a power-loss module
// exists and is enabled, otherwise sleeps 1 s.
void break_save_writer_step(Printer& printer);

// The writer thread: loops over break_save_writer_step until stopped. The
// process entry starts one when the module exists and stops it at exit.
class BreakSaveWriter {
public:
    explicit BreakSaveWriter(Printer& printer);
    ~BreakSaveWriter();
    BreakSaveWriter(const BreakSaveWriter&) = delete;
    BreakSaveWriter& operator=(const BreakSaveWriter&) = delete;
    // Ends the module's waits and joins the thread; a second call does nothing.
    void stop();

private:
    Printer& printer_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};
