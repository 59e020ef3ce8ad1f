// The exclude-object move filter of the "exclude_object" section: a print
// names the object whose moves follow (EXCLUDE_OBJECT_START/END lines), and
// EXCLUDE_OBJECT leaves named objects out. Once an object is excluded the
// module stands in front of the G-code move chain: the moves of an excluded
// object are not passed on, and the moves after such a region carry the
// offset that keeps the nozzle from crossing the skipped path and the
// extruder from pushing out the skipped filament. Host thread only.
#pragma once

#include "host/gcode_move.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

class GCodeCommand;
class Printer;

class ExcludeObject {
public:
    using Position = std::array<double, 4>;

    ExcludeObject(Printer& printer, const std::string& section);
    ExcludeObject(const ExcludeObject&) = delete;
    ExcludeObject& operator=(const ExcludeObject&) = delete;

    void cmd_EXCLUDE_OBJECT_DEFINE(GCodeCommand& command);
    void cmd_EXCLUDE_OBJECT_START(GCodeCommand& command);
    void cmd_EXCLUDE_OBJECT_END(GCodeCommand& command);
    void cmd_EXCLUDE_OBJECT(GCodeCommand& command);
    // "virtual_sdcard:reset_file": a new file starts with nothing excluded.
    void handle_reset_file();

    // The hooks it puts in front of the chain.
    bool filter_move(const std::vector<double>& newpos, double speed);
    std::vector<double> report_position();

    const std::vector<std::string>& excluded_names() const { return excluded_; }
    const std::string& active_object() const { return active_; }
    bool hooks_installed() const { return static_cast<bool>(next_move_hook_); }
    bool skipping() const { return skipping_; }
    const Position& skip_offset() const { return skip_offset_; }
    int32_t pending_e_correction() const { return pending_e_correction_; }

private:
    void add_excluded(const std::string& name);
    void remove_excluded(const std::string& name);
    void clear_lists();
    void install_hooks();
    void remove_hooks();
    bool tuning_tower_active() const;
    void skip_move(const Position& newpos);
    bool leave_skipped_region(const Position& newpos, double speed);
    bool pass_move(const Position& newpos, double speed);

    Printer& printer_;
    MoveHook next_move_hook_;
    PositionHook next_position_hook_;
    std::vector<std::string> excluded_;
    std::string active_;
    bool skipping_ = false;
    Position skip_offset_{};
    Position last_position_{};
    Position last_printed_position_{};
    Position last_skipped_position_{};
    double max_printed_e_ = 0.0;
    double max_skipped_e_ = 0.0;
    int32_t pending_e_correction_ = 0;
    // The target handed on, kept so that a move allocates nothing.
    std::vector<double> shifted_ = std::vector<double>(4);
};
