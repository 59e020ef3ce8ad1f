/*
 * Commands mark which object the coming moves belong to and which names are left out, and the
 * first exclusion puts two hooks into the G-code move chain. From then on filter_move sends a move
 * either to skip_move, which swallows it and grows skip_offset_, or to pass_move, which hands it
 * on with that offset subtracted. report_position adds the offset back, so the G-code side keeps
 * seeing the file's own coordinates while the machine stands elsewhere. A reset by
 * EXCLUDE_OBJECT_DEFINE or a new file clears the list and gives the chain its former hooks back.
 */
#include "dormant/exclude_object.h"

#include "host/gcode_command.h"
#include "host/gcode_dispatch.h"
#include "host/module_numbers.h"
#include "host/printer.h"
#include "jobs/modules.h"
#include "jobs/tuning_tower.h"

#include <algorithm>
#include <cmath>
#include <iostream>

namespace {

// A shorter vector leaves the remaining axes at zero, and values beyond the fourth are dropped.
ExcludeObject::Position to_position(const std::vector<double>& values)
{
    ExcludeObject::Position position{};
    for (size_t i = 0; i < position.size() && i < values.size(); ++i)
        position[i] = values[i];
    return position;
}

}  // namespace

ExcludeObject::ExcludeObject(Printer& printer, const std::string& /*section*/) : printer_(printer)
{
    GCodeDispatch& gcode = *printer_.gcode();
    gcode.register_command("EXCLUDE_OBJECT_DEFINE", [this](GCodeCommand& c) { cmd_EXCLUDE_OBJECT_DEFINE(c); });
    gcode.register_command("EXCLUDE_OBJECT_START", [this](GCodeCommand& c) { cmd_EXCLUDE_OBJECT_START(c); });
    gcode.register_command("EXCLUDE_OBJECT_END", [this](GCodeCommand& c) { cmd_EXCLUDE_OBJECT_END(c); });
    gcode.register_command("EXCLUDE_OBJECT", [this](GCodeCommand& c) { cmd_EXCLUDE_OBJECT(c); });
    printer_.on_event(event_key("virtual_sdcard:reset_file", MODULE_EXCLUDE_OBJECT), [this] { handle_reset_file(); });
}

void ExcludeObject::cmd_EXCLUDE_OBJECT_DEFINE(GCodeCommand& command)
{
    const std::string reset = command.get("RESET", "");
    command.get("NAME", "");
    // Any non-empty value counts as a reset, RESET=0 included.
    if (!reset.empty()) {
        clear_lists();
        remove_hooks();
    }
}

void ExcludeObject::cmd_EXCLUDE_OBJECT_START(GCodeCommand& command)
{
    active_ = command.get("NAME", "");
}

void ExcludeObject::cmd_EXCLUDE_OBJECT_END(GCodeCommand& command)
{
    command.get("NAME", "");
    // The end line closes whichever object is active; its NAME is not compared.
    active_.clear();
}

void ExcludeObject::cmd_EXCLUDE_OBJECT(GCodeCommand& command)
{
    const std::string reset = command.get("RESET", "");
    const std::string current = command.get("CURRENT", "");
    const std::string name = command.get("NAME", "");
    // RESET wins over the other words: with a NAME it takes back that one object, alone it takes
    // back all of them. The hooks stay in, so an offset still standing is worked off by the next
    // passed moves.
    if (!reset.empty()) {
        if (!name.empty())
            remove_excluded(name);
        else
            excluded_.clear();
    } else if (!name.empty()) {
        add_excluded(name);
    } else if (!current.empty() && !active_.empty()) {
        // CURRENT needs an active object, so between objects it does nothing.
        add_excluded(active_);
    }
}

void ExcludeObject::handle_reset_file()
{
    clear_lists();
    remove_hooks();
}

void ExcludeObject::add_excluded(const std::string& name)
{
    // The name is listed even when the hooks are refused because of a tuning tower; the next
    // exclusion then tries to install them again. A repeated name is kept once.
    install_hooks();
    if (std::find(excluded_.begin(), excluded_.end(), name) == excluded_.end())
        excluded_.push_back(name);
}

void ExcludeObject::remove_excluded(const std::string& name)
{
    excluded_.erase(std::remove(excluded_.begin(), excluded_.end(), name), excluded_.end());
}

void ExcludeObject::clear_lists()
{
    excluded_.clear();
    skipping_ = false;
}

bool ExcludeObject::tuning_tower_active() const
{
    const TuningTower* tower = find_tuning_tower(printer_);
    return tower != nullptr && tower->is_active();
}

void ExcludeObject::install_hooks()
{
    if (hooks_installed())
        return;
    // The tuning tower changes a parameter by height through the same chain;
    // a filter between it and the G-code would hide the heights it reads.
    if (tuning_tower_active()) {
        std::cout << "The ExcludeObject move transform is not being loaded due to Tuning tower being Active"
                  << std::endl;
        return;
    }
    GCodeMove& move = *printer_.gcode_move();
    // The setter returns the hook that was in place, which becomes the next link. This stored hook
    // is also what hooks_installed() tests.
    next_move_hook_ = move.set_move_hook(
        [this](const std::vector<double>& newpos, double speed) { return filter_move(newpos, speed); });
    next_position_hook_ = move.set_position_hook([this] { return report_position(); });
    skip_offset_ = {};
    // A correction left from an earlier filter belongs to moves long gone.
    pending_e_correction_ = 0;
    max_printed_e_ = 0.0;
    max_skipped_e_ = 0.0;
    last_position_ = {};
    // This needs the next position hook and a zero offset, both set above; it fills last_position_
    // with the real position, from which the printed and skipped positions start.
    report_position();
    last_printed_position_ = last_position_;
    last_skipped_position_ = last_position_;
}

void ExcludeObject::remove_hooks()
{
    if (!hooks_installed() || tuning_tower_active())
        return;
    GCodeMove& move = *printer_.gcode_move();
    move.set_move_hook(std::move(next_move_hook_));
    move.set_position_hook(std::move(next_position_hook_));
    // A moved-from std::function may still hold a target, so it is emptied explicitly; otherwise
    // hooks_installed() could stay true.
    next_move_hook_ = nullptr;
    next_position_hook_ = nullptr;
    move.resync_position();
}

std::vector<double> ExcludeObject::report_position()
{
    // With the machine at X 10 and an X offset of 40, the position told to the G-code side is X
    // 50.
    Position p = to_position(next_position_hook_());
    for (size_t i = 0; i < p.size(); ++i)
        last_position_[i] = p[i] + skip_offset_[i];
    return {last_position_.begin(), last_position_.end()};
}

bool ExcludeObject::filter_move(const std::vector<double>& target, double speed)
{
    const Position newpos = to_position(target);
    // Empty names are never added to the list, so moves outside any object don't match and are
    // passed.
    const bool excluded =
        !excluded_.empty() && std::find(excluded_.begin(), excluded_.end(), active_) != excluded_.end();
    if (excluded) {
        skipping_ = true;
        skip_move(newpos);
        // Returning true makes a swallowed move count as done.
        return true;
    }
    // The flag marks the first move after a skipped region, so the E correction is worked out once
    // per region.
    if (skipping_)
        return leave_skipped_region(newpos, speed);
    return pass_move(newpos, speed);
}

// X, Y and Z offsets are measured afresh from the last printed point, while E adds up step by step
// because its offset outlives the region. From a printed X 10, E 100 with no offset, skipped moves
// to X 30, E 102 and X 50, E 105 leave offsets of 40 in X and 5 in E.
void ExcludeObject::skip_move(const Position& newpos)
{
    for (size_t i = 0; i < 3; ++i)
        skip_offset_[i] = newpos[i] - last_printed_position_[i];
    skip_offset_[3] += newpos[3] - last_position_[3];
    last_position_ = newpos;
    last_skipped_position_ = newpos;
    max_skipped_e_ = std::max(max_skipped_e_, newpos[3]);
}

// The correction is the difference between two retraction depths, at the end of the skipped path
// and at the last printed point. If the skipped E peaked at 105 and ended at 103 while printing
// stopped unretracted at 100, it is 2. The E offset of 3 then becomes 5, and the unretract to 105
// comes out as 100, so no filament is pushed for a retraction that never took place.
bool ExcludeObject::leave_skipped_region(const Position& newpos, double speed)
{
    skipping_ = false;
    // Whole millimetres only: the fraction stays in the E offset.
    pending_e_correction_ = static_cast<int32_t>(std::trunc((max_skipped_e_ - last_skipped_position_[3]) -
                                                            (max_printed_e_ - last_printed_position_[3])));
    return pass_move(newpos, speed);
}

bool ExcludeObject::pass_move(const Position& newpos, double speed)
{
    last_position_ = newpos;
    last_printed_position_ = newpos;
    max_printed_e_ = std::max(max_printed_e_, newpos[3]);
    // Until X or Y leaves the last skipped point the nozzle has to stay where it is: with an
    // offset of 40, a target of X 50 still gives X 10. The first target elsewhere drops the
    // offset, and the head travels straight there.
    if ((skip_offset_[0] != 0.0 || skip_offset_[1] != 0.0) &&
        (newpos[0] != last_skipped_position_[0] || newpos[1] != last_skipped_position_[1])) {
        skip_offset_[0] = skip_offset_[1] = skip_offset_[2] = 0.0;
        skip_offset_[3] += pending_e_correction_;
        pending_e_correction_ = 0;
    } else {
        // With X and Y unchanged, Z and E are released separately, each by the first move that
        // changes it.
        if (skip_offset_[2] != 0.0 && newpos[2] != last_skipped_position_[2])
            skip_offset_[2] = 0.0;
        if (pending_e_correction_ != 0 && newpos[3] != last_skipped_position_[3]) {
            skip_offset_[3] += pending_e_correction_;
            pending_e_correction_ = 0;
        }
    }
    for (size_t i = 0; i < 4; ++i)
        shifted_[i] = newpos[i] - skip_offset_[i];
    // A refused move is told to the G-code side, which keeps its old position.
    return next_move_hook_(shifted_, speed);
}
