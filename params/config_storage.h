// The file work of the parameter module: reading a configuration without
// changing it, the version it carries, replacing a file without ever leaving
// it missing, and forcing what was written to storage.
#pragma once

#include <string>

class ConfigFile;

// The whole file at a device path, opened for reading only; false when it
// cannot be read.
bool read_device_text(const std::string& path, std::string* text);

// [system] "device_cfg_version", "0.0.0" when missing.
std::string config_version(const ConfigFile& config);

// Copies src over dst through a temporary file renamed into place: dst is
// either untouched or complete. False (and dst untouched) on failure.
bool replace_file(const std::string& src, const std::string& dst);

// Forces every written file to storage ("sync").
void sync_storage();
