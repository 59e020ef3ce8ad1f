/*
 * Corrects moves for axes that are not square by shearing each target with three factors, and
 * undoes the shear when the position is asked for. At the "open" event it hooks itself into the
 * G-code move chain and keeps the hooks it was handed back, to which it passes the corrected move
 * or from which it takes the position. Commands set the factors from measured lengths, clear them,
 * or load and save them as named profiles, held in three tables that share the same keys.
 */
#include "dormant/skew_correction.h"

#include "host/config_file.h"
#include "host/gcode_command.h"
#include "host/gcode_dispatch.h"
#include "host/module_numbers.h"
#include "host/printer.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

double skew_factor_from_lengths(double ac, double bd, double ad)
{
    // The parallelogram law gives the unmeasured side: side² = (AC² + BD²) / 2 - AD².
    const double side = 0.5 * std::sqrt(2.0 * ac * ac + 2.0 * bd * bd - 4.0 * ad * ad);
    // The law of cosines gives the angle between the sides, and its distance from a right angle is
    // the skew. AC=142, BD=140, AD=100 give a side of 99.41, a cosine of 0.01418 and a factor of
    // about 0.0142; equal diagonals give 0, and a longer BD a negative factor.
    return std::tan(1.5707963267948966 - std::acos((ac * ac - side * side - ad * ad) / (2.0 * side * ad)));
}

SkewCorrection::SkewCorrection(Printer& printer, const std::string& section) : printer_(printer), name_(section)
{
    load_profiles();
    printer_.on_event(event_key("open", MODULE_SKEW_CORRECTION), [this] { install_transform(); });
    GCodeDispatch& gcode = *printer_.gcode();
    gcode.register_command("GET_CURRENT_SKEW", [this](GCodeCommand& c) { cmd_GET_CURRENT_SKEW(c); });
    gcode.register_command("CALC_MEASURED_SKEW", [this](GCodeCommand& c) { cmd_CALC_MEASURED_SKEW(c); });
    gcode.register_command("SET_SKEW", [this](GCodeCommand& c) { cmd_SET_SKEW(c); });
    gcode.register_command("SKEW_PROFILE", [this](GCodeCommand& c) { cmd_SKEW_PROFILE(c); });
}

void SkewCorrection::load_profiles()
{
    const ConfigFile& config = *printer_.configfile();
    const std::string prefix = name_ + " ";
    for (const std::string& section : config.sections_with_prefix(name_)) {
        // The prefix search may also return the module's own section or a longer word; only the
        // name followed by a blank and a profile name passes, as "skew_correction pla" for "pla".
        if (section == name_ || section.compare(0, prefix.size(), prefix) != 0)
            continue;
        const std::string profile = section.substr(prefix.size());
        // An absent option is stored as NO_VALUE, so the profile is still listed but LOAD will not
        // take it.
        xy_table_[profile] = config.read_float(section, "xy_skew", NO_VALUE);
        xz_table_[profile] = config.read_float(section, "xz_skew", NO_VALUE);
        yz_table_[profile] = config.read_float(section, "yz_skew", NO_VALUE);
    }
}

void SkewCorrection::install_transform()
{
    GCodeMove& move = *printer_.gcode_move();
    // Must run once: a second run would store this object's own hook as the next one, and move()
    // would call itself without end.
    next_move_hook_ = move.set_move_hook(
        [this](const std::vector<double>& target, double speed) { return this->move(target, speed); });
    next_position_hook_ = move.set_position_hook([this] { return get_position(); });
}

bool SkewCorrection::move(const std::vector<double>& target, double speed)
{
    const double x = target[0], y = target[1], z = target[2];
    // The xy * yz term makes up for y being shifted by z as well. With factors 0.01, 0.02, 0.03
    // the target (10, 100, 50) becomes x = 10 - 1 - 0.985 = 8.015 and y = 98.5.
    skewed_[0] = x - y * xy_ - (xz_ - xy_ * yz_) * z;
    skewed_[1] = y - z * yz_;
    skewed_[2] = z;
    skewed_[3] = target[3];
    // The vector is reused by the next move, so its contents hold only until then.
    return next_move_hook_(skewed_, speed);
}

std::vector<double> SkewCorrection::get_position()
{
    return unskew_position(next_position_hook_());
}

std::vector<double> SkewCorrection::skew_position(const std::vector<double>& p) const
{
    return {p[0] - p[1] * xy_ - (xz_ - xy_ * yz_) * p[2], p[1] - p[2] * yz_, p[2], p[3]};
}

std::vector<double> SkewCorrection::unskew_position(const std::vector<double>& p) const
{
    // The exact inverse of skew_position(): y here is already shifted, so no product term is
    // needed. From (8.015, 98.5, 50) with factors 0.01, 0.02, 0.03, x = 8.015 + 0.985 + 1 = 10 and
    // y = 100. A change to one formula needs the matching change in the other and in move().
    return {p[0] + p[1] * xy_ + p[2] * xz_, p[1] + p[2] * yz_, p[2], p[3]};
}

void SkewCorrection::set_factors(double xy, double xz, double yz)
{
    xy_ = xy;
    xz_ = xz;
    yz_ = yz;
    // The same machine position now converts to other G-code coordinates, so the move code has to
    // take its position again.
    printer_.gcode_move()->resync_position();
}

std::string SkewCorrection::current_skew_text() const
{
    std::string text = "Current Printer Skew:";
    const char* planes[3] = {"XY", "XZ", "YZ"};
    const double factors[3] = {xy_, xz_, yz_};
    char line[160];
    for (int i = 0; i < 3; ++i) {
        std::snprintf(line, sizeof line, "\n%s Skew: %f radians%fdegrees", planes[i], factors[i],
                      factors[i] * 180.0 / 3.141592653589793);
        text += line;
    }
    return text;
}

void SkewCorrection::cmd_GET_CURRENT_SKEW(GCodeCommand& command)
{
    command.respond_info(current_skew_text(), true);
}

void SkewCorrection::cmd_CALC_MEASURED_SKEW(GCodeCommand& command)
{
    // The lengths serve the report alone; the factors in use stay as they are.
    const double ac = command.get_float("AC", NO_VALUE, NO_VALUE, 1.7976931348623157e308, 0.0);
    const double bd = command.get_float("BD", NO_VALUE, NO_VALUE, 1.7976931348623157e308, 0.0);
    const double ad = command.get_float("AD", NO_VALUE, NO_VALUE, 1.7976931348623157e308, 0.0);
    char text[96];
    std::snprintf(text, sizeof text, "Calculated Skew: %f radians, %f degrees", skew_factor_from_lengths(ac, bd, ad),
                  skew_factor_from_lengths(ac, bd, ad) * 180.0 / 3.141592653589793);
    command.respond_info(text, true);
}

void SkewCorrection::cmd_SET_SKEW(GCodeCommand& command)
{
    // A nonzero CLEAR ends the command, and plane values beside it are ignored.
    if (command.get_int("CLEAR", 0) != 0) {
        set_factors(0.0, 0.0, 0.0);
        return;
    }
    const char* planes[3] = {"XY", "XZ", "YZ"};
    double* factors[3] = {&xy_, &xz_, &yz_};
    double found[3];
    bool given[3] = {false, false, false};
    // Every plane is checked before any changes: a bad one leaves all three.
    for (int i = 0; i < 3; ++i) {
        const std::string value = command.get(planes[i], "");
        if (value.empty())
            continue;
        std::vector<double> lengths;
        size_t start = 0;
        // Reading stops after the third length, so text after a third comma is ignored; "141,141"
        // yields two and is refused below.
        while (lengths.size() < 3) {
            const size_t comma = value.find(',', start);
            lengths.push_back(std::strtod(value.substr(start, comma - start).c_str(), nullptr));
            if (comma == std::string::npos)
                break;
            start = comma + 1;
        }
        if (lengths.size() < 3)
            throw std::invalid_argument(std::string("SET_SKEW: ") + planes[i] +
                                        " needs three lengths AC,BD,AD, not \"" + value + "\"");
        found[i] = skew_factor_from_lengths(lengths[0], lengths[1], lengths[2]);
        if (!std::isfinite(found[i]))
            throw std::invalid_argument(std::string("SET_SKEW: the lengths ") + value + " of " + planes[i] +
                                        " form no parallelogram");
        given[i] = true;
    }
    // A plane the command did not name keeps its factor.
    for (int i = 0; i < 3; ++i)
        if (given[i])
            *factors[i] = found[i];
}

void SkewCorrection::cmd_SKEW_PROFILE(GCodeCommand& command)
{
    // One action runs per command: LOAD goes before SAVE, and SAVE before REMOVE. An unknown name
    // to load changes nothing.
    const std::string load = command.get("LOAD", "");
    if (!load.empty()) {
        auto xy = xy_table_.find(load);
        if (xy == xy_table_.end())
            return;
        // The subscripts add no entries, since a name in the XY table is in the other two as well.
        const double values[3] = {xy->second, xz_table_[load], yz_table_[load]};
        // One missing factor rejects the whole profile, so old and new factors never mix.
        for (double value : values)
            if (value == NO_VALUE)
                return;
        set_factors(values[0], values[1], values[2]);
        return;
    }
    const std::string save = command.get("SAVE", "");
    if (!save.empty()) {
        ConfigFile& config = *printer_.configfile();
        const std::string section = name_ + " " + save;
        config.set_float(section, "xy_skew", xy_);
        config.set_float(section, "xz_skew", xz_);
        config.set_float(section, "yz_skew", yz_);
        // The profile holds the values as the file text has them.
        xy_table_[save] = config.read_float(section, "xy_skew", NO_VALUE);
        xz_table_[save] = config.read_float(section, "xz_skew", NO_VALUE);
        yz_table_[save] = config.read_float(section, "yz_skew", NO_VALUE);
        return;
    }
    const std::string remove = command.get("REMOVE", "");
    // The section and all three table entries go together; one left behind would break the shared
    // keys that LOAD and profiles() rely on.
    if (!remove.empty() && xy_table_.count(remove) != 0) {
        printer_.configfile()->remove_section(name_ + " " + remove);
        xy_table_.erase(remove);
        xz_table_.erase(remove);
        yz_table_.erase(remove);
    }
}

std::map<std::string, std::vector<double>> SkewCorrection::profiles() const
{
    std::map<std::string, std::vector<double>> all;
    // at() would throw if a name were missing from either of the other tables.
    for (const auto& entry : xy_table_)
        all[entry.first] = {entry.second, xz_table_.at(entry.first), yz_table_.at(entry.first)};
    return all;
}
