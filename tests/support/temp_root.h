// A temporary device root for a test: PRINTER_ROOT points at a fresh folder
// for the life of the object, which is removed with everything in it after.
// When the test has failed by then, the last lines of the printer's and the
// simulator's logs under it are printed first (see log_tails.h).
#pragma once

#include <string>

class TempDeviceRoot {
public:
    TempDeviceRoot();
    ~TempDeviceRoot();
    TempDeviceRoot(const TempDeviceRoot&) = delete;
    TempDeviceRoot& operator=(const TempDeviceRoot&) = delete;

    const std::string& host_path() const { return root_; }
    // Host path of a device path under this root.
    std::string path(const std::string& device_path) const { return root_ + device_path; }
    // Writes a file at a device path, creating its folders.
    void write_file(const std::string& device_path, const std::string& content) const;
    std::string read_file(const std::string& device_path) const;

private:
    std::string root_;
    std::string previous_;
    bool had_previous_;
};

// Removes a host folder and everything below it.
void remove_tree(const std::string& host_path);
