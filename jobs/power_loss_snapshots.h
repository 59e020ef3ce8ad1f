// What the print jobs ask of the power-loss snapshot module when one exists:
// that module stands above them (it reads the print, the motion and the
// heaters), so it registers itself as this interface under "break_save".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The values a loaded snapshot gives the resume of its print.
struct BreakSaveRestore {
    int file_position = 0;
    double base_position_x = 0.0;
    double base_position_y = 0.0;
    double base_position_z = 0.0;
    double base_position_e = 0.0;
    double base_position_z_stop = 0.0;
    double speed = 0.0;  // mm/min
    bool absolute_coord = false;
    bool absolute_extrude = false;
    double fan_speed_value = 0.0;  // 0 to 255
    int16_t bed_target_temp = 0;
    int16_t extruder_target_temp = 0;
};

class PowerLossSnapshots {
public:
    virtual ~PowerLossSnapshots() = default;
    // Loads the newest snapshot of the interrupted print (host thread).
    virtual void load_variables() = 0;
    // Removes the snapshot files of every slot; a capture not yet written
    // is dropped with them.
    virtual void delete_save_files() = 0;
    // The file path of the loaded snapshot; false when it holds none.
    virtual bool loaded_file_path(std::string& path) const = 0;
    // True when the loaded snapshot records a file position.
    virtual bool loaded_file_position() const = 0;
    virtual const BreakSaveRestore& restore() const = 0;
    // The lines a resume runs before and after its move back.
    virtual const std::vector<std::string>& commands_before() const = 0;
    virtual const std::vector<std::string>& commands_after() const = 0;
};
