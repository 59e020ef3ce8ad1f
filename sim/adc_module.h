// The firmware's analog inputs: "51" configures one on a pin, "24" starts its
// sampling (first sample clock, ticks between samples, samples per report,
// ticks between reports, the minimum and maximum sum, the range-check count).
// Each report interval the input sums its samples, read from the machine at
// their own clocks, and reports "78" with the clock of the next report start
// and the sum. A sum outside min..max on as many reports in a row as the
// range-check count (0: never) shuts the firmware down and reports it.
// While the machine mutes a sensor its input keeps its schedule but neither
// samples nor reports.
// In the shutdown state inputs stop sampling. A query of an input that was
// never configured is counted and ignored.
#pragma once

#include "sim/firmware_module.h"

#include <cstdint>
#include <map>

class AdcModule : public FirmwareModule {
public:
    void add_commands(FirmwareCommandTable& table) override;
    void on_new_configuration(FirmwareContext& firmware) override;
    void on_tick(FirmwareContext& firmware) override;
    std::string summary() const override;

    uint64_t reports() const { return reports_; }

private:
    struct Input {
        std::string pin;
        bool sampling = false;
        uint64_t next_clock = 0;   // first sample of the next report
        uint32_t sample_ticks = 0;
        uint8_t sample_count = 0;
        uint32_t rest_ticks = 0;
        uint16_t min_sum = 0;
        uint16_t max_sum = 0;
        uint8_t range_check_count = 0;
        uint8_t invalid = 0;       // reports out of range in a row
    };

    // Reports at most this many intervals a tick when the loop fell behind.
    static constexpr int CATCH_UP = 64;

    bool sample_and_report(int oid, Input& input, FirmwareContext& firmware);

    std::map<int, Input> inputs_;
    uint64_t reports_ = 0;
    uint64_t unknown_objects_ = 0;
};
