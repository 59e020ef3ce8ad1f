/*
 * Checks that CAN bus node ids are handed out from 4 upwards in order of first request, that a
 * repeated uuid gets its earlier id back without using up a new one, and that a plain lookup
 * assigns nothing.
 */
#include "mcu/canbus_ids.h"

#include "host/printer.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

TEST(CanbusIds, EachUuidKeepsTheIdItWasGivenFirst)
{
    using Requests = std::vector<std::pair<const char*, int>>;  // uuid, expected node id
    const Requests cases[] = {
        {{"aa01", 4}, {"bb02", 5}},
        {{"aa01", 4}, {"bb02", 5}, {"aa01", 4}, {"cc03", 6}},
        {{"aa01", 4}, {"aa01", 4}, {"bb02", 5}},
        {{"aa01", 4}, {"bb02", 5}, {"bb02", 5}, {"aa01", 4}},
    };
    Printer printer;
    for (const Requests& requests : cases) {
        // A new table for each case restarts the numbering at 4, although the printer is shared.
        CanbusIds ids(printer, "canbus_ids");
        for (const auto& [uuid, expected] : requests)
            EXPECT_EQ(ids.node_id_for(uuid, "can0"), expected) << uuid;
    }
}

TEST(CanbusIds, NodeIdOfAnUnknownUuidIsZeroAndTakesNoId)
{
    Printer printer;
    CanbusIds ids(printer, "canbus_ids");
    EXPECT_EQ(ids.node_id("aa01"), 0);
    EXPECT_EQ(ids.node_id_for("bb02", "can1"), 4);
    EXPECT_EQ(ids.node_id("bb02"), 4);
    EXPECT_EQ(ids.node_id("aa01"), 0);
    EXPECT_EQ(ids.node_id_for("aa01", "can0"), 5);
}

} // namespace
