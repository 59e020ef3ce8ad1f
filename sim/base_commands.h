// The firmware's base commands: the clock queries ("12" -> "70", every "40"
// -> "71", each duplicate too), the configuration ("59" -> "72", "18" starts
// a configuration, "02" ends it) and the emergency stop ("36" -> shutdown).
#pragma once

#include "sim/firmware_module.h"
#include "sim/firmware_options.h"

class BaseCommands : public FirmwareModule {
public:
    explicit BaseCommands(const FirmwareOptions& options) : options_(options) {}

    void add_commands(FirmwareCommandTable& table) override;

    uint64_t clock_queries_ignored() const { return ignored_; }

private:
    FirmwareOptions options_;
    bool configuration_received_ = false;  // an "18" ended the claimed configuration
    uint64_t ignored_ = 0;
};
