// The operator channel's request lines: split at their line ends whatever the
// pieces they arrive in, and bounded as they arrive, so a client that never
// ends its line cannot fill the printer's memory.
#include "sim/operator/operator_channel.h"
#include "tests/support/temp_root.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Taken {
    std::string pending;
    bool dropping = false;
    std::vector<std::string> answers;

    void take(const std::string& bytes)
    {
        operator_channel_take(pending, dropping, bytes.data(), bytes.size(),
                              [this](const std::string& answer) { answers.push_back(answer); });
    }
};

TEST(OperatorLines, EachLineIsAnsweredOnceAndALineBeyondTheBoundIsDropped)
{
    TempDeviceRoot root;
    const std::string unknown = "error unknown request";
    const struct {
        const char* name;
        std::vector<std::string> pieces;
        std::vector<std::string> answers;
        size_t pending_after;
    } cases[] = {
        {"two lines at once", {"nothing\nmore\n"}, {unknown, unknown}, 0},
        {"a line in pieces", {"noth", "ing", "\nmo"}, {unknown}, 2},
        {"at the bound", {std::string(OPERATOR_LINE_MAX, 'x') + "\n"}, {unknown}, 0},
        {"one byte over, then a good line",
         {std::string(OPERATOR_LINE_MAX, 'x'), "x", std::string(1000, 'y'), "\nnothing\n"},
         {"error request line too long", unknown},
         0},
        {"8 MB without a line end", {std::string(8u << 20, 'x')}, {"error request line too long"}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Taken taken;
        for (const std::string& piece : c.pieces)
            taken.take(piece);
        // An unknown request's answer names it: the kind of answer is what counts here.
        std::vector<std::string> kinds;
        for (const std::string& answer : taken.answers)
            kinds.push_back(answer.substr(0, answer.find(": ")));
        EXPECT_EQ(kinds, c.answers);
        EXPECT_EQ(taken.pending.size(), c.pending_after);
        EXPECT_LE(taken.pending.capacity(), 2 * OPERATOR_LINE_MAX) << "memory stays bounded";
    }
}

}  // namespace
