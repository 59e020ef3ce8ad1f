// What the print jobs ask of the power-loss snapshot module when one exists:
// that module stands above them (it reads the print, the motion and the
// heaters), so it registers itself as this interface under "break_save".
#pragma once

class PowerLossSnapshots {
public:
    virtual ~PowerLossSnapshots() = default;
    // Removes the snapshot files of every slot.
    virtual void delete_save_files() = 0;
};
