// Arbitrary bytes as the saved variables file, read by the module at its
// start. Invariants: the start ends; "start_time" is the start's; every other
// variable is what the configuration reader reads from the file's
// "Variables" section, and nothing else is taken.
#include "fuzz/fuzz_root.h"
#include "host/config_file.h"
#include "jobs/save_variables.h"
#include "platform/device_path.h"
#include "tests/support/host_core.h"

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz_device_root();
    device_make_dirs("/mnt/exUDISK");
    {
        std::ofstream out(device_path(SaveVariables::DEFAULT_FILENAME), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    HostCore core;
    SaveVariables variables(core.printer, "save_variables");
    ConfigFile file(SaveVariables::DEFAULT_FILENAME);
    file.read();
    size_t expected = 1;  // start_time
    if (file.has_section("Variables")) {
        for (const std::string& name : file.get_option_names("Variables")) {
            if (name == "start_time")
                continue;
            ++expected;
            auto found = variables.variables().find(name);
            FUZZ_CHECK(found != variables.variables().end(), "a saved variable was lost");
            FUZZ_CHECK(found->second == file.read_string("Variables", name, ""), "a saved variable changed");
        }
    }
    FUZZ_CHECK(variables.variables().count("start_time") == 1, "no start_time");
    FUZZ_CHECK(variables.variables().size() == expected, "variables not in the file were taken");
    return 0;
}
