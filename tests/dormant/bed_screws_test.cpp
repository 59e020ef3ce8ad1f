// The bed screws walk over a scripted machine: which screws the nozzle is
// lowered at for each sequence of answers, where the walk ends, the names
// announced, a refused move that ends the walk, and the screws that cannot
// be travelled to.
#include "dormant/bed_screws.h"

#include "host/config_error.h"
#include "probing/probing_machine.h"
#include "tests/dormant/dormant_module_fixture.h"
#include "tests/probing/scripted_probing_machine.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Only the first screw has a name, so the others are announced by their coordinates. The text ends
// with a newline so that a case can append its fine-adjust options. The heights 0.1 and 5 are the
// ones the checks below compare moves against.
const char* const SCREWS = "screw1: 30,40\nscrew1_name: front left\nscrew2: 200,40\nscrew3: 115,200\n"
                           "probe_height: 0.1\nhorizontal_move_z: 5\n";

// The module moves the scripted machine, which records each move; the tests feed answers as
// commands, then read the recorded moves, the module's state and the logged replies. The machine
// outlives the module built for a single case, so its move list and refusal flag carry over until
// a test resets them.
struct BedScrewsTest : DormantModuleFixture {
    ScriptedProbingMachine machine;
    BedScrews* module = nullptr;

    // The machine is registered first, so it is in place when the module is built and started.
    void make(const std::string& options)
    {
        printer.register_module<ProbingMachine>("probing_machine", &machine);
        module = build<BedScrews>("[bed_screws]\n" + options, "bed_screws");
        ASSERT_NE(module, nullptr);
        start();
    }
    // "x,y" of every place the nozzle was lowered to the probe height.
    std::vector<std::string> visits() const
    {
        std::vector<std::string> found;
        // The comparison is exact: a travel move at height 5 is skipped, and so would be a
        // lowering whose height came out even slightly off 0.1.
        for (const ScriptedProbingMachine::Move& m : machine.moves)
            if (m.xyz[2] == 0.1) {
                char text[64];
                // %g drops trailing zeros, so 30.0 and 40.0 give "30,40", the form the case tables
                // use.
                std::snprintf(text, sizeof text, "%g,%g", m.xyz[0], m.xyz[1]);
                found.push_back(text);
            }
        return found;
    }
};

TEST_F(BedScrewsTest, AnswersWalkTheScrewsAndTheFinePositions)
{
    struct Case {
        const char* name;
        const char* fine;  // options of fine-adjust positions
        std::vector<std::string> answers;
        std::vector<std::string> visits;
        int state;  // at the end
    };
    // The state tells the pass, not the screw: -1 means no walk is running, 0 the coarse pass. In
    // the second case the adjustment at 200,40 sends the walk back to 30,40 after the third screw,
    // and the last ACCEPT leads to 200,40 again, still with state 0.
    const std::vector<Case> cases = {
        {"three accepted", "", {"ACCEPT", "ACCEPT", "ACCEPT"}, {"30,40", "200,40", "115,200"}, -1},
        {"an adjusted screw repeats the pass", "", {"ACCEPT", "ADJUSTED", "ACCEPT", "ACCEPT"},
         {"30,40", "200,40", "115,200", "30,40", "200,40"}, 0},
        {"a clean pass visits the fine position once", "screw2_fine_adjust: 190,45\n",
         {"ACCEPT", "ACCEPT", "ACCEPT", "ACCEPT"}, {"30,40", "200,40", "115,200", "190,45"}, -1},
        {"an adjustment in the fine pass goes back to the coarse", "screw2_fine_adjust: 190,45\n",
         {"ACCEPT", "ACCEPT", "ACCEPT", "ADJUSTED"}, {"30,40", "200,40", "115,200", "190,45", "30,40"}, 0},
        {"ABORT stays at the screw", "", {"ACCEPT", "ABORT"}, {"30,40", "200,40"}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh configuration keeps one case's fine position out of the next, and the old module
        // has to go before its name is used again.
        config = ConfigFile(ConfigFile::USER_CONFIG);
        printer.remove_module("bed_screws");
        make(std::string(SCREWS) + c.fine);
        machine.moves.clear();
        run("BED_SCREWS_ADJUST");
        for (const std::string& answer : c.answers)
            run(answer);
        EXPECT_EQ(visits(), c.visits);
        EXPECT_EQ(module->state(), c.state);
        const std::vector<double> last = machine.moves.back().xyz;
        if (c.state == -1 && c.answers.back() != "ABORT") {
            EXPECT_EQ(last[2], 5.0);  // lifted at the end
        }
        if (c.answers.back() == "ABORT") {
            EXPECT_EQ(last[2], 0.1);  // left at the screw
        }
        // Cases that end in the middle of a walk are aborted here, so the check below finds no
        // walk running in any case.
        if (c.state != -1)
            run("ABORT");
        // The answers exist only while the nozzle waits at a screw.
        log.clear();
        run("ACCEPT");
        bool unknown = false;
        // The prompts contain the word ACCEPT too; with the log just cleared, a match can only
        // come from the answer to this one command.
        for (const std::string& reply : replies())
            unknown = unknown || reply.find("ACCEPT") != std::string::npos;
        EXPECT_TRUE(unknown);
    }
}

TEST_F(BedScrewsTest, ScrewsAreAnnouncedByNameAndASecondStartIsRefused)
{
    make("screw1: 30,40\nscrew2: 200,40\nscrew2_name: back\nscrew3: 115,200\nscrew5: 1,1\n");
    // The screws are read in sequence up to the first missing number: without screw4, screw5 is
    // not looked at.
    EXPECT_EQ(module->screws().size(), 3u);  // screw5 follows a gap
    EXPECT_EQ(module->names()[0], "screw at 30.000000,40.000000");
    log.clear();
    run("BED_SCREWS_ADJUST");
    ASSERT_FALSE(replies().empty());
    EXPECT_EQ(replies().back(), "Adjust screw at 30.000000,40.000000. Then run ACCEPT, ADJUSTED, or ABORT\n"
                                "         Use ADJUSTED if a significant screw adjustment is made");
    run("ACCEPT");
    // rfind with position 0 is a prefix test; the rest of the prompt is checked above.
    EXPECT_EQ(replies().back().rfind("Adjust back.", 0), 0u);
    ::testing::internal::CaptureStdout();
    run("BED_SCREWS_ADJUST");
    EXPECT_NE(::testing::internal::GetCapturedStdout().find("Already in bed_screws helper"), std::string::npos);
    // Indexes start at 0, so the refused start has left the walk at the second screw.
    EXPECT_EQ(module->current_screw(), 1);
}

TEST_F(BedScrewsTest, ARefusedMoveEndsTheAdjustmentWithItsReason)
{
    struct Case {
        const char* name;
        const char* fine;
        std::vector<std::string> answers;  // before the refused move
        const char* refused;               // the answer whose move is refused
        const char* screw;                 // named in the error
    };
    // In the third case the adjustment at the first screw makes the last ACCEPT go back there. In
    // the fourth it leads to the fine position 35,45, yet the error gives the screw's name.
    const std::vector<Case> cases = {
        {"accepted", "", {}, "ACCEPT", "screw at 200.000000,40.000000"},
        {"adjusted", "", {"ACCEPT"}, "ADJUSTED", "screw at 115.000000,200.000000"},
        {"back to the first screw after an adjustment", "", {"ADJUSTED", "ACCEPT"}, "ACCEPT", "front left"},
        {"on to the fine pass", "screw1_fine_adjust: 35,45\n", {"ACCEPT", "ACCEPT"}, "ACCEPT", "front left"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        config = ConfigFile(ConfigFile::USER_CONFIG);
        printer.remove_module("bed_screws");
        machine.refuse_moves = false;
        make(std::string(SCREWS) + c.fine);
        run("BED_SCREWS_ADJUST");
        for (const std::string& answer : c.answers)
            run(answer);
        // The motors went off while the user turned the screw.
        machine.refuse_moves = true;
        log.clear();
        run(c.refused);
        EXPECT_EQ(module->state(), -1);
        bool named = false;
        // The screw with its reason and the notice of the end must stand in the same message.
        for (const std::string& line : log.messages("gcode"))
            named = named || (line.find(std::string("the move to ") + c.screw + " failed (Must home axis first)") !=
                                  std::string::npos &&
                              line.find("the adjustment has ended") != std::string::npos);
        EXPECT_TRUE(named);
        // A new adjustment starts at the first screw; ABORT answers it.
        machine.refuse_moves = false;
        machine.moves.clear();
        ::testing::internal::CaptureStdout();
        run("BED_SCREWS_ADJUST");
        EXPECT_EQ(::testing::internal::GetCapturedStdout().find("Already in bed_screws helper"), std::string::npos);
        // One visit, at the first screw, shows that nothing of the ended walk's position is kept.
        EXPECT_EQ(visits(), std::vector<std::string>{"30,40"});
        EXPECT_EQ(module->state(), 0);
        run("ABORT");
        EXPECT_EQ(module->state(), -1);
    }
}

TEST_F(BedScrewsTest, AScrewWithoutTwoNumbersStopsTheStart)
{
    struct Case {
        const char* options;
        const char* option;
    };
    const std::vector<Case> cases = {
        {"screw1: 30,40\nscrew2: 200\nscrew3: 1,1\n", "screw2"},
        {"screw1: 30,40\nscrew1_fine_adjust: 7\nscrew2: 1,1\nscrew3: 2,2\n", "screw1_fine_adjust"},
    };
    for (const Case& c : cases) {
        config = ConfigFile(ConfigFile::USER_CONFIG);
        // The text itself parses; the missing second number is found only when the module reads
        // its options.
        ASSERT_TRUE(config.parse_text(std::string("[bed_screws]\n") + c.options));
        try {
            // Built directly, with the machine passed in, so that the constructor's error reaches
            // the catch below, where the option it names can be checked.
            BedScrews screws(printer, "bed_screws", &machine);
            ADD_FAILURE() << c.options;
        } catch (const ConfigError& error) {
            EXPECT_EQ(error.option(), c.option);
        }
    }
}

} // namespace
