// The simulator's firmware message layer: decoding with the host's dictionary,
// the trace, and the replies to the queries the host waits on.
#include "sim/firmware_handler.h"
#include "tests/support/temp_root.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

using HandlerBytes = std::vector<uint8_t>;

// Runs the handler with a real trace file in a temporary device root, so a test can check both the
// replies and the lines written about them. The default time of 10.5 is 0.5 s after the start,
// 100000000 ticks.
class FirmwareHandlerTest : public testing::Test {
protected:
    FirmwareHandlerTest() { EXPECT_TRUE(trace.open(trace_path, &error)) << error; }

    // The handler's replies, as command texts, to one block of host texts.
    std::vector<std::string> exchange(const std::vector<std::string>& texts, double now = 10.5)
    {
        HandlerBytes payload;
        for (const std::string& text : texts) {
            HandlerBytes message = dictionary.encode_command(text);
            EXPECT_FALSE(message.empty()) << text;
            payload.insert(payload.end(), message.begin(), message.end());
        }
        return replies_to(payload, now);
    }
    // Takes raw bytes, so that a test can also send payloads the dictionary would not encode.
    std::vector<std::string> replies_to(const HandlerBytes& payload, double now = 10.5)
    {
        std::vector<SimMessage> replies;
        handler.on_payload(payload.data(), payload.size(), now, &replies);
        std::vector<std::string> texts;
        for (const SimMessage& reply : replies) {
            ParseResult decoded;
            size_t position = 0;
            EXPECT_EQ(dictionary.decode_next(reply.data(), reply.size(), position, decoded), DecodeStatus::Ok);
            // A reply has to be one whole message with no bytes left over.
            EXPECT_EQ(position, reply.size());
            texts.push_back(dictionary.format_command_text(decoded));
        }
        return texts;
    }
    std::vector<std::string> trace_lines()
    {
        // The trace is still open while its file is read, so its lines must have reached the file
        // by now.
        std::ifstream file(trace_path);
        std::vector<std::string> lines;
        for (std::string line; std::getline(file, line);)
            lines.push_back(line);
        return lines;
    }

    // The order of the members matters: the path needs the root, and the handler takes the address
    // of the trace. The constructor's body opens the trace after that, but before any message is
    // handled.
    TempDeviceRoot root;
    std::string trace_path = root.host_path() + "/trace.txt";
    std::string error;
    MessageTrace trace;
    MessageDictionary dictionary;
    FirmwareHandler handler{"tty", 200000000.0, 10.0, &trace};
};

TEST_F(FirmwareHandlerTest, AnswersTheQueriesTheHostWaitsOn)
{
    // The rows share one handler and so depend on their order: the last one shuts the firmware
    // down, after which the configuration in the fifth row would be refused.
    const struct {
        std::vector<std::string> sent;
        double now;
        std::vector<std::string> replies;
    } cases[] = {
        {{"40"}, 10.5, {"71 1=100000000"}},
        {{"12"}, 10.25, {"70 1=0 2=50000000"}},
        {{"40"}, 40.0, {"71 1=1705032704"}},  // 6e9 ticks: the low 32 bits travel
        {{"59"}, 11.0, {"72 1=0 2=0 3=0 4=0"}},
        {{"18 1=2", "63 id=0 2=1 3=0", "02 1=1464193749", "59"}, 11.0, {"72 1=1 2=1464193749 3=0 4=0"}},
        {{"40", "12"}, 10.5, {"71 1=100000000", "70 1=0 2=100000000"}},
        {{"63 id=5 2=1000 3=1", "36"}, 11.0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sent[0]);
        EXPECT_EQ(exchange(c.sent, c.now), c.replies);
    }
    EXPECT_TRUE(handler.configured());
    // Host messages alone are counted, answered or not: 1 + 1 + 1 + 1 + 4 + 2 + 2 = 12.
    EXPECT_EQ(handler.messages(), 12u);
}

TEST_F(FirmwareHandlerTest, TracesEveryMessageAsItsCommandText)
{
    // The trace is written from the decoded bytes, so it shows what travelled: -1 as 4294967295
    // and the pin name as 34.
    exchange({"63 id=5 2=-1 3=1", "62 id=4 2=PB2"});
    // The backslash and the line break are escaped, which keeps one message on one line.
    exchange({"41 id=1 2=a\\b\ncd 3=7"});
    exchange({"40"}, 10.5);
    EXPECT_EQ(trace_lines(), (std::vector<std::string>{
                                 "tty host: 63 id=5 2=4294967295 3=1",
                                 "tty host: 62 id=4 2=34",
                                 "tty host: 41 id=1 2=a\\x5cb\\x0acd 3=7",
                                 "tty host: 40",
                                 "tty mcu: 71 1=100000000",
                             }));
}

TEST_F(FirmwareHandlerTest, AMessageThatCannotBeDecodedEndsItsBlockAndIsCounted)
{
    // 0x28 is 40, the clock query. The first is answered, then 0x00 matches no format and the good
    // query behind it is dropped, since nothing tells where the next message would start. 0x3F is
    // 63, which ends here before its later parameters.
    const struct {
        const char* what;
        HandlerBytes payload;
        std::vector<std::string> replies;
    } cases[] = {
        {"id without a format", {0x28, 0x00, 0x28}, {"71 1=100000000"}},
        {"message cut short", {0x3F, 0x05}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(replies_to(c.payload), c.replies);
    }
    // One for each abandoned block, however many bytes were left in it.
    EXPECT_EQ(handler.undecodable(), 2u);
    EXPECT_EQ(handler.messages(), 1u);
}

}  // namespace
