#include "app/print_status_fields.h"

#include "heaters/heater.h"
#include "heaters/modules.h"
#include "heaters/printer_fan_generic.h"
#include "heaters/printer_heaters.h"
#include "host/part_fan.h"
#include "host/printer.h"
#include "jobs/modules.h"
#include "jobs/print_stats.h"
#include "platform/clock.h"

#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace {

std::string without_blanks(std::string text)
{
    for (char& c : text) {
        if (c == ' ' || c == '\n' || c == '\t')
            c = '_';
    }
    return text;
}

std::string decimals(double value, int places)
{
    char text[64];
    std::snprintf(text, sizeof(text), "%.*f", places, value);
    return text;
}

std::string two_decimals(double value)
{
    return decimals(value, 2);
}

} // namespace

std::vector<DeviceStatusField> print_status_fields(Printer& printer)
{
    Printer* host = &printer;
    // One status line shows one moment of the print: its first field takes
    // a snapshot that the others read until the last one, or a print ending
    // between two fields would show a printing state beside the progress of
    // its reset. A field read on its own takes a snapshot of its own.
    enum Place { FIRST, MIDDLE, LAST };
    struct Moment {
        std::mutex mutex;
        bool taken = false;  // by the first field of a line not yet read to its end
        bool known = false;
        PrintStatsInfo info{};
    };
    auto moment = std::make_shared<Moment>();
    auto field = [host, moment](std::function<std::string(const PrintStatsInfo&)> show, Place place) {
        return [host, moment, show, place] {
            std::lock_guard<std::mutex> lock(moment->mutex);
            if (place == FIRST || !moment->taken) {
                PrintStats* stats = find_print_stats(*host);
                moment->known = stats != nullptr;
                if (stats != nullptr)
                    moment->info = stats->get_status(monotonic_seconds());
            }
            if (place != MIDDLE)
                moment->taken = place == FIRST;
            if (!moment->known)
                return std::string("none");
            return show(moment->info);
        };
    };
    return {
        {"print.state", field([](const PrintStatsInfo& s) { return std::to_string(s.state); }, FIRST)},
        {"print.progress", field([](const PrintStatsInfo& s) { return std::to_string(s.progress); }, MIDDLE)},
        {"print.layer", field([](const PrintStatsInfo& s) {
             return std::to_string(s.curr_layer) + "/" + std::to_string(s.total_layers);
         }, MIDDLE)},
        {"print.filament_used", field([](const PrintStatsInfo& s) { return two_decimals(s.filament_used); }, MIDDLE)},
        {"print.print_duration", field([](const PrintStatsInfo& s) { return two_decimals(s.print_duration); }, MIDDLE)},
        {"print.total_duration", field([](const PrintStatsInfo& s) { return two_decimals(s.total_duration); }, MIDDLE)},
        {"print.file", field([](const PrintStatsInfo& s) { return without_blanks(s.filename); }, MIDDLE)},
        {"print.message", field([](const PrintStatsInfo& s) { return without_blanks(s.message); }, LAST)},
    };
}

std::vector<DeviceStatusField> machine_status_fields(Printer& printer)
{
    Printer* host = &printer;
    return {
        // The requested speed is kept atomic by the fan.
        {"fan.speed",
         [host] {
             PartFan* fan = host->part_fan();
             return fan != nullptr ? two_decimals(fan->speed()) : std::string("none");
         }},
        // The heaters' list is fixed once the configuration is read; each
        // heater's values are read under its own lock.
        {"",
         [host] {
             std::string pairs;
             auto add = [&pairs](const std::string& key, const std::string& value) {
                 pairs += (pairs.empty() ? "" : " ") + key + "=" + value;
             };
             PrinterHeaters* heaters = find_heaters(*host);
             if (heaters != nullptr) {
                 for (const std::string& name : heaters->all_heaters().first) {
                     Heater* heater = heaters->heater_by_name(name);
                     if (heater == nullptr)
                         continue;
                     Heater::Status status = heater->get_status();
                     add(name + ".temperature", decimals(status.temperature, 1));
                     add(name + ".target", decimals(status.target, 1));
                     add(name + ".power", decimals(status.pwm, 3));
                 }
             }
             for (const auto& entry : find_generic_fans(*host))
                 add(entry.second->name() + ".speed", two_decimals(entry.second->fan().requested_speed()));
             return pairs;
         }},
    };
}
