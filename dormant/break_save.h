// The power-loss snapshot module. The module loader never creates it.
#pragma once

#include "jobs/power_loss_snapshots.h"

#include <string>

// Registered as the print jobs' PowerLossSnapshots under "break_save".
class BreakSave : public PowerLossSnapshots {
public:
    void delete_save_files() override;
    // The file path of the interrupted print.
    std::string find_interrupted_file();
};

// One step of the snapshot writer: writes a snapshot when a power-loss module
// exists and is enabled, otherwise sleeps 1 s.
void break_save_writer_step();
