// The saved variables: read once at start-up, "start_time" always the start,
// and SAVE_VARIABLE accepted without touching memory or the file on disk.
#include "jobs/save_variables.h"
#include "tests/jobs/print_job_fixture.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

// Checks the saved-variables module against config files written to a test root. A test puts the
// config option and file in place first and then calls make(), which creates the module and starts
// the host, because the variables are compared as they stand after start-up. The second test then
// copies the map and runs the save command, so map and file can be compared with their earlier
// contents.
struct SaveVariablesTest : PrintJobFixture {
    SaveVariables* make()
    {
        auto* module = printer.create_module_as<SaveVariables>("save_variables");
        start();
        return module;
    }
};

TEST_F(SaveVariablesTest, WithoutAFileOnlyTheStartTimeIsKnown)
{
    root.write_file("/mnt/exUDISK/variables.cfg", "[other]\nx: 1\n");
    double before = monotonic_seconds();
    SaveVariables* module = make();
    ASSERT_EQ(module->variables().size(), 1u);
    // The value is kept as text, so its rounding may put it a hair under the clock reading taken
    // before start-up.
    EXPECT_GE(std::stod(module->variables().at("start_time")), before - 1e-6);
}

TEST_F(SaveVariablesTest, StoredStartTimeIsReplacedAndSaveChangesNothing)
{
    config.set("save_variables", "filename", "/user/vars.cfg");
    const std::string text = "[Variables]\nstart_time: 12.5\nnozzle: 0.4\n";
    root.write_file("/user/vars.cfg", text);
    SaveVariables* module = make();
    EXPECT_EQ(module->filename(), "/user/vars.cfg");
    EXPECT_NE(module->variables().at("start_time"), "12.5");
    EXPECT_EQ(module->variables().at("nozzle"), "0.4");

    std::map<std::string, std::string> before = module->variables();
    run("SAVE_VARIABLE VARIABLE=virtual_sd_stats-filename VALUE=/mnt/UDISK/a.gcode");
    EXPECT_EQ(module->variables(), before);
    EXPECT_EQ(root.read_file("/user/vars.cfg"), text);
    for (const std::string& line : log.messages("gcode"))
        EXPECT_EQ(line.find("unknown command"), std::string::npos) << line;
}

} // namespace
