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
    auto field = [host](std::function<std::string(const PrintStatsInfo&)> show) {
        return [host, show] {
            PrintStats* stats = find_print_stats(*host);
            if (stats == nullptr)
                return std::string("none");
            return show(stats->get_status(monotonic_seconds()));
        };
    };
    return {
        {"print.state", field([](const PrintStatsInfo& s) { return std::to_string(s.state); })},
        {"print.progress", field([](const PrintStatsInfo& s) { return std::to_string(s.progress); })},
        {"print.layer", field([](const PrintStatsInfo& s) {
             return std::to_string(s.curr_layer) + "/" + std::to_string(s.total_layers);
         })},
        {"print.filament_used", field([](const PrintStatsInfo& s) { return two_decimals(s.filament_used); })},
        {"print.print_duration", field([](const PrintStatsInfo& s) { return two_decimals(s.print_duration); })},
        {"print.total_duration", field([](const PrintStatsInfo& s) { return two_decimals(s.total_duration); })},
        {"print.file", field([](const PrintStatsInfo& s) { return without_blanks(s.filename); })},
        {"print.message", field([](const PrintStatsInfo& s) { return without_blanks(s.message); })},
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
