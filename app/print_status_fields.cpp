#include "app/print_status_fields.h"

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

std::string two_decimals(double value)
{
    char text[64];
    std::snprintf(text, sizeof(text), "%.2f", value);
    return text;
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
