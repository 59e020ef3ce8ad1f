// Two modules that hold the places of periodic statistics: the "statistics"
// timer ticks once a second and does nothing else, and "system_stats" keeps
// the system memory file open for the life of the host. Neither writes any
// line, log entry or status.
#pragma once

#include "host/module_numbers.h"

#include <fstream>
#include <string>

class Printer;
struct ReactorTimer;

class PrinterStats {
public:
    static constexpr int MODULE_NUMBER = MODULE_STATISTICS;

    PrinterStats(Printer& printer, const std::string& section);
    PrinterStats(const PrinterStats&) = delete;
    PrinterStats& operator=(const PrinterStats&) = delete;

    void handle_ready();
    double generate_stats(double eventtime);
    ReactorTimer* timer() const { return stats_timer; }

private:
    Printer& printer_;
    ReactorTimer* stats_timer = nullptr;
};

class PrinterSysStats {
public:
    static constexpr int MODULE_NUMBER = MODULE_SYSTEM_STATS;

    PrinterSysStats(Printer& printer, const std::string& section);
    PrinterSysStats(const PrinterSysStats&) = delete;
    PrinterSysStats& operator=(const PrinterSysStats&) = delete;

    void handle_close();
    bool is_open() const { return meminfo_file.is_open(); }

private:
    std::ifstream meminfo_file;
};
