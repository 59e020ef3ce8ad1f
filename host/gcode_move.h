// The G-code move state: coordinate modes, the base of the G-code coordinates,
// the G-code offsets, the position last commanded, speed and factors. G0/G1
// and the mode commands turn G-code coordinates into tool-head targets and hand
// each one to the move hook, normally the tool head's move; move transforms
// (bed mesh, tuning tower) put their own hooks in front of it.
#pragma once

#include "host/module_numbers.h"

#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

class GCodeCommand;
class Homing;
class Printer;
class PrinterRail;

// X, Y, Z, E in mm.
using GCodeCoord = std::array<double, 4>;
inline constexpr const char* GCODE_AXIS_NAMES[4] = {"X", "Y", "Z", "E"};

// Throws std::out_of_range naming `what` and the axis when a value is not finite.
void require_finite_coord(const GCodeCoord& coord, const char* what);

// Takes a target (X, Y, Z, E) and a speed in mm/s; true when the move was taken.
using MoveHook = std::function<bool(const std::vector<double>&, double)>;
// The tool head's position (X, Y, Z, E) as seen through any transform.
using PositionHook = std::function<std::vector<double>()>;

// A status from GCodeMove::get_status, or a saved G-code state. In a status
// `speed` is the commanded speed in mm/min, `speed_factor` the ratio (1.0 is
// 100 %) and `base_position` the G-code position; in a saved state all three
// hold the raw members.
struct GCodeMoveStatus {
    bool absolute_coord = true;
    bool absolute_extrude = true;
    double speed = 0.0;
    double speed_factor = 0.0;
    double extrude_factor = 1.0;
    GCodeCoord commanded_position{};
    GCodeCoord gcode_offset{};
    GCodeCoord base_position{};
};

// Sent on the plain event map when the Z offset moved by more than the report
// threshold from the value last announced (the cloud side reports its settings).
constexpr const char* Z_OFFSET_CHANGED_EVENT = "gcode_move:z_offset_changed";

class GCodeMove {
public:
    static constexpr int MODULE_NUMBER = MODULE_GCODE_MOVE;

    GCodeMove(Printer& printer, const std::string& section);
    GCodeMove(const GCodeMove&) = delete;
    GCodeMove& operator=(const GCodeMove&) = delete;

    // Install a hook and return the one in place before (the tool head's own
    // operation when none was installed yet).
    MoveHook set_move_hook(MoveHook hook);
    PositionHook set_position_hook(PositionHook hook);
    // Re-reads the commanded position through the position hook while started.
    void resync_position();

    GCodeMoveStatus get_status() const;
    // Any thread: commanded speed in mm/min, and the speed factor as a ratio.
    double get_speed() const;
    double get_speed_factor() const;
    // Any thread: the speed factor as a percentage (M220 and the screen).
    void set_speed_percent(double percent);
    // Any thread: base_position Z as last published by the host thread.
    double get_base_z() const { return published_base_z_.load(); }
    // Any thread: gives the saved state `name` the speed factor of `percent`,
    // keeping its commanded speed; false when no state has that name.
    bool set_saved_speed_percent(const std::string& name, double percent);

    // Host thread.
    const GCodeCoord& commanded_position() const { return commanded_position_; }
    const GCodeCoord& base_position() const { return base_position_; }
    const GCodeCoord& gcode_offset() const { return gcode_offset_; }
    double reported_z_offset() const { return reported_z_offset_; }
    bool started() const { return started_; }
    // A soft limit pulled the end of the move under way back to `value` on
    // `axis` (0 to 2): later moves, relative ones too, go on from there. The
    // value is in tool-head coordinates, which X and Y share with this state.
    void take_clamped_end(int axis, double value)
    {
        if (axis >= 0 && axis < 3)
            commanded_position_[static_cast<size_t>(axis)] = value;
    }
    // Z of the base position and of the G-code offset to 0 (the levelling
    // sequence starts its Z calibration from there).
    void clear_z_base_and_offset()
    {
        base_position_[2] = 0.0;
        gcode_offset_[2] = 0.0;
        publish_base_z();
    }

    // Event handlers.
    void on_start();
    void on_shutdown();
    void on_extruder_activated();
    void on_rails_homed(Homing* homing, const std::vector<PrinterRail*>& rails);

    // Command handlers.
    void cmd_G1(GCodeCommand& cmd);
    void cmd_G20(GCodeCommand& cmd);
    void cmd_G21(GCodeCommand& cmd);
    void cmd_M82(GCodeCommand& cmd);
    void cmd_M83(GCodeCommand& cmd);
    void cmd_G90(GCodeCommand& cmd);
    void cmd_G91(GCodeCommand& cmd);
    void cmd_G92(GCodeCommand& cmd);
    void cmd_M220(GCodeCommand& cmd);
    void cmd_M221(GCodeCommand& cmd);
    void cmd_M114(GCodeCommand& cmd);
    void cmd_GET_POSITION(GCodeCommand& cmd);
    void cmd_SET_GCODE_OFFSET(GCodeCommand& cmd);
    void cmd_SAVE_GCODE_STATE(GCodeCommand& cmd);
    void cmd_RESTORE_GCODE_STATE(GCodeCommand& cmd);

private:
    void register_events();
    void register_commands();
    MoveHook default_move_hook() const;
    PositionHook default_position_hook() const;
    // Hands commanded_position to the move hook; when the hook refuses the move
    // (or fails), commanded_position goes back to `before`.
    bool move_or_restore(const GCodeCoord& before, double speed);
    void publish_base_z() { published_base_z_.store(base_position_[2]); }
    void announce_z_offset();

    Printer& printer_;
    std::map<std::string, GCodeMoveStatus> named_states_;
    // Guards named_states_: the screen changes the paused state's speed.
    mutable std::mutex states_mutex_;
    bool started_ = false;
    bool absolute_coord_ = true;
    bool absolute_extrude_ = true;
    GCodeCoord base_position_{};
    GCodeCoord commanded_position_{};
    GCodeCoord gcode_offset_{};
    double reported_z_offset_ = 0.0;
    std::atomic<double> speed_{25.0};
    std::atomic<double> speed_factor_{1.0 / 60.0};
    double extrude_factor_ = 1.0;
    MoveHook move_hook_;
    PositionHook position_hook_;
    std::atomic<double> published_base_z_{0.0};
};
