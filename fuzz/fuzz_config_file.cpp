// Reads arbitrary text as a configuration file, writes it back and reads the
// written file again. Invariant: the second reading holds the same sections
// with the same options and values in the same order, and renders to the
// same text.
#include "fuzz/fuzz_root.h"
#include "host/config_file.h"

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using Contents = std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>>;

Contents contents_of(const ConfigFile& config)
{
    Contents contents;
    for (const std::string& section : config.sections_with_prefix("")) {
        std::vector<std::pair<std::string, std::string>> options;
        for (const std::string& option : config.get_option_names(section))
            options.emplace_back(option, config.read_string(section, option, "<missing>"));
        contents.emplace_back(section, std::move(options));
    }
    return contents;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string& root = fuzz_device_root();
    {
        std::ofstream out(root + "/first.cfg", std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    ConfigFile first("/first.cfg");
    first.read();
    FUZZ_CHECK(first.write("/second.cfg"), "writing the configuration failed");
    ConfigFile second("/second.cfg");
    FUZZ_CHECK(second.read(), "the written configuration does not read back cleanly");
    FUZZ_CHECK(contents_of(first) == contents_of(second), "sections or options changed on write and read");
    FUZZ_CHECK(first.render() == second.render(), "the written configuration renders differently");
    return 0;
}
