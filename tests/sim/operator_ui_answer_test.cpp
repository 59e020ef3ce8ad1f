// A client of the operator channel hears what the channel says when the
// interface does not answer, rather than giving up before the channel does.
#include "sim/operator/operator_channel.h"
#include "sim/operator/operator_ui.h"
#include "tests/support/temp_root.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// No interface loop runs here, so the request waits out the channel's own
// bound (5 s) for it; a client that waited no longer got an empty answer.
TEST(OperatorUiAnswer, AnInterfaceThatDoesNotAnswerIsNamedToTheClient)
{
    TempDeviceRoot root;
    operator_verb_add("ui", operator_ui_request);
    ASSERT_TRUE(operator_channel_start());
    EXPECT_EQ(operator_request("ui texts"), "error the interface did not answer within 5 s (is its loop running?)");
    operator_channel_stop();
}

}  // namespace
