/*
 * Sends start and stop commands for the live stream through the loopback cloud and checks the
 * reports that come back, the streaming flag and the log. The fixture brings up the camera and the
 * cloud routine, and each test then sets one condition, such as no camera, incomplete credentials
 * or lost signalling. Reports are compared as whole lists, so a surplus answer fails a test just
 * as a missing one does.
 */
#include "net/video_commands.h"

#include "tests/net/stream_fixture.h"

#include <gtest/gtest.h>

namespace {

class VideoCommandsTest : public StreamFixture {};

TEST_F(VideoCommandsTest, StartWithoutCameraAnswersInitFailed)
{
    // An ASSERT inside a helper returns from the helper alone; this wrapper ends the test too when
    // the setup failed.
    ASSERT_NO_FATAL_FAILURE(start_services(""));
    cloud_->start_capture();
    cloud_->sync();
    EXPECT_EQ(cloud_->reports(), std::vector<std::string>{"startCapture initFailed 11401"});
    EXPECT_FALSE(cloud_->streaming());
}

TEST_F(VideoCommandsTest, StartMissingAKeySendsNothing)
{
    ASSERT_NO_FATAL_FAILURE(start_services("yuyv"));
    // The first four cases leave out one key each, the fifth gives a number where a string is
    // expected, and the last has no object at all.
    const char* cases[] = {
        R"({"tmpSecretKey":"SeCrEtKeY0123456789","tmpSecretId":"ASIAKEYID42XYZ","sessionToken":"ToKeNfOrThEsEsSiOn-9f8e7d"})",
        R"({"region":"eu-central-1","tmpSecretId":"ASIAKEYID42XYZ","sessionToken":"ToKeNfOrThEsEsSiOn-9f8e7d"})",
        R"({"region":"eu-central-1","tmpSecretKey":"SeCrEtKeY0123456789","sessionToken":"ToKeNfOrThEsEsSiOn-9f8e7d"})",
        R"({"region":"eu-central-1","tmpSecretKey":"SeCrEtKeY0123456789","tmpSecretId":"ASIAKEYID42XYZ"})",
        R"({"region":"eu-central-1","tmpSecretKey":7,"tmpSecretId":"ASIAKEYID42XYZ","sessionToken":"ToKeNfOrThEsEsSiOn-9f8e7d"})",
        "null",
    };
    for (const char* data : cases) {
        SCOPED_TRACE(data);
        // Every case has to log the parameter error itself, not inherit it from the case before.
        log_.clear();
        cloud_->command("startCapture", data);
        cloud_->sync();
        cloud_->sync();
        EXPECT_TRUE(cloud_->reports().empty());
        EXPECT_TRUE(logged("video startCapture param error"));
        EXPECT_FALSE(cloud_->streaming());
    }
}

TEST_F(VideoCommandsTest, StartWhileSignallingIsDownAnswersInitFailed11402)
{
    ASSERT_NO_FATAL_FAILURE(start_services("yuyv"));
    // The camera is ready in this test, so the refusal comes from signalling alone and carries
    // 11402, not the 11401 of a missing camera.
    cloud_->connected = false;
    cloud_->start_capture();
    ASSERT_TRUE(wait_until([&] { return !cloud_->reports().empty(); }));
    EXPECT_EQ(cloud_->reports(), std::vector<std::string>{"startCapture initFailed 11402"});
    EXPECT_FALSE(cloud_->streaming());
}

TEST_F(VideoCommandsTest, StopWithoutStreamOnlyLogs)
{
    ASSERT_NO_FATAL_FAILURE(start_services("yuyv"));
    cloud_->command("stopCapture", "{}");
    cloud_->sync();
    cloud_->sync();
    EXPECT_TRUE(logged("aws_webrtc_ctx is NULL"));
    EXPECT_TRUE(cloud_->reports().empty());
}

TEST_F(VideoCommandsTest, StopEndsTheStreamWithPushStopped)
{
    ASSERT_NO_FATAL_FAILURE(start_services("yuyv"));
    ASSERT_NO_FATAL_FAILURE(start_stream());
    // Drops the pushStarted report of the start, which would otherwise end the wait below before
    // the stop was answered.
    cloud_->clear_reports();
    cloud_->command("stopCapture", "{}");
    ASSERT_TRUE(wait_until([&] { return !cloud_->reports().empty(); }));
    EXPECT_EQ(cloud_->reports(), std::vector<std::string>{"stopCapture pushStopped 200"});
    EXPECT_FALSE(cloud_->streaming());
    // The clock step runs through the command runner, which records it.
    EXPECT_NE(root_.read_file("/var/log/recorded-commands.log").find("ntpd -p "), std::string::npos);
}

} // namespace
