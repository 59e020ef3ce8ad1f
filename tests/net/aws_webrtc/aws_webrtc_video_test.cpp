/*
 * Runs the camera stream end to end against a simulated cloud and a simulated camera. Except for
 * the last test, which checks argument aborts, a test brings up the services with a camera format,
 * then the stream, then its viewers, in that order. Viewers send offers and candidates through the
 * cloud, and the results are read from three places: the pictures a viewer decoded, the log text
 * and the reports the cloud received. Work happens on other threads, so results are polled for
 * with a timeout in seconds.
 */
#include "net/aws_webrtc/aws_webrtc_video.h"

#include "tests/net/stream_fixture.h"
#include "tests/support/settable_clock.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// The format string goes to start_services() and also becomes the suffix of the test name, so it
// must be unique among the cases and hold just letters, digits and underscores, as gtest requires.
struct CameraCase {
    const char* formats;
    int width, height;
};

class StreamFromCamera : public StreamFixture, public ::testing::WithParamInterface<CameraCase> {};

// The real second peer decodes the test pattern at the camera's size for
// several seconds, whatever the camera delivers.
TEST_P(StreamFromCamera, ViewerDecodesThePatternForSeconds)
{
    // A fatal assertion inside a helper returns from the helper alone. The wrapper ends the test
    // too, so nothing below runs on services that are not up.
    ASSERT_NO_FATAL_FAILURE(start_services(GetParam().formats));
    ASSERT_NO_FATAL_FAILURE(start_stream());
    WebrtcViewer& one = viewer("viewer-1");
    ASSERT_TRUE(wait_until([&] { return one.connected(); }, 30));
    EXPECT_TRUE(receives(one, GetParam().width, GetParam().height, 30));
    // Comparing with the total makes a single picture of another size fail the test, even when
    // enough good ones arrived.
    EXPECT_EQ(one.pictures_of(GetParam().width, GetParam().height), one.pictures()) << "every picture at that size";
    EXPECT_EQ(one.clean_pictures(), one.pictures()) << "every picture decoded whole";
    EXPECT_TRUE(logged("ntpd")) << "the clock is stepped before the stream";
}

INSTANTIATE_TEST_SUITE_P(Cameras, StreamFromCamera,
                         ::testing::Values(CameraCase{"h264", 1280, 720}, CameraCase{"yuyv", 640, 480},
                                           CameraCase{"mjpeg", 640, 480}),
                         [](const ::testing::TestParamInfo<CameraCase>& info) { return std::string(info.param.formats); });

class StreamTest : public StreamFixture {};

TEST_F(StreamTest, TwoViewersAtOnce)
{
    ASSERT_NO_FATAL_FAILURE(start_services("yuyv"));
    ASSERT_NO_FATAL_FAILURE(start_stream());
    WebrtcViewer& one = viewer("viewer-1");
    // Both viewers are added before either is checked, so the first has to get its video with the
    // second one joining.
    WebrtcViewer& two = viewer("viewer-2");
    EXPECT_TRUE(receives(one, 640, 480, 10));
    EXPECT_TRUE(receives(two, 640, 480, 10));
}

TEST_F(StreamTest, EleventhViewerIsRefusedAndItsCandidatesDiscarded)
{
    ASSERT_NO_FATAL_FAILURE(start_services("yuyv"));
    ASSERT_NO_FATAL_FAILURE(start_stream());
    std::vector<WebrtcViewer*> ten;
    for (int i = 0; i < 10; ++i)
        ten.push_back(&viewer("viewer-" + std::to_string(i)));
    // The ten must hold their places before the next viewer comes, or that one could be served in
    // place of a slow one.
    ASSERT_TRUE(wait_until([&] {
        return std::all_of(ten.begin(), ten.end(), [](WebrtcViewer* v) { return v->answered(); });
    }, 60));
    // The eleventh sends its offer once it has gathered every candidate. On
    // a loaded two-core machine, beside ten streams, the viewer's gathering
    // can take past the 20 s that candidates wait for their offer, or never
    // report its end: the clock that ages them stands still here (the 20 s
    // has its own test below), and the offer goes after its candidates once
    // the gathering had ten seconds.
    SettableClock clock;
    WebrtcViewer& eleventh = viewer("viewer-10", WebrtcViewer::candidates_first);
    // At least one candidate has to be out before the offer, or there would be nothing queued to
    // discard.
    ASSERT_TRUE(wait_until([&] { return eleventh.candidates_sent() > 0; }, 60));
    if (!wait_until([&] { return eleventh.gathered(); }, 10))
        eleventh.send_held_offer();
    ASSERT_TRUE(wait_until([&] { return logged("Max simultaneous streaming session count reached."); }, 60));
    EXPECT_GT(eleventh.candidates_sent(), 0);
    // The logged count must match what the viewer sent: after 4 candidates the line has to read
    // "Discarded 4 pending ICE candidates".
    EXPECT_TRUE(logged("Discarded " + std::to_string(eleventh.candidates_sent()) + " pending ICE candidates"));
    cloud_->sync();
    EXPECT_FALSE(eleventh.answered());
}

TEST_F(StreamTest, CandidatesBeforeTheOfferAreAppliedWithIt)
{
    ASSERT_NO_FATAL_FAILURE(start_services("yuyv"));
    ASSERT_NO_FATAL_FAILURE(start_stream());
    WebrtcViewer& early = viewer("viewer-early", WebrtcViewer::candidates_first);
    // The answer is awaited first, so the count of queued candidates is compared with the log
    // after the offer was handled.
    ASSERT_TRUE(wait_until([&] { return early.answered(); }, 30));
    EXPECT_GT(early.candidates_sent(), 0);
    EXPECT_TRUE(logged("Applying " + std::to_string(early.candidates_sent()) + " pending ICE candidates"));
    EXPECT_TRUE(receives(early, 640, 480, 5));
}

TEST_F(StreamTest, CandidatesWithoutAnOfferAreDroppedAfter20Seconds)
{
    ASSERT_NO_FATAL_FAILURE(start_services("yuyv"));
    ASSERT_NO_FATAL_FAILURE(start_stream());
    SettableClock clock;
    WebrtcViewer& silent = viewer("viewer-silent", WebrtcViewer::candidates_only);
    // Gathering must be over before the clock moves, as candidates_sent() is compared with the
    // logged count further down.
    ASSERT_TRUE(wait_until([&] { return silent.gathered(); }, 30));
    cloud_->sync();
    // The candidates are now 19 s old, one second short of the limit. The real wait of 1.5 s below
    // leaves time for at least one look at the queue.
    clock.advance_ms(19000);
    // The master looks at the queue at least every second.
    EXPECT_FALSE(wait_until([&] { return logged("Dropped"); }, 1.5));
    // 19000 + 1500 ms makes 20.5 s, past the limit, so the next look drops them.
    clock.advance_ms(1500);
    ASSERT_TRUE(wait_until([&] { return logged("Dropped " + std::to_string(silent.candidates_sent()) +
                                              " pending ICE candidates after 20 s without an offer"); }, 10));
    // A late offer is still answered, and with the queue emptied there is nothing left to apply.
    silent.send_held_offer();
    ASSERT_TRUE(wait_until([&] { return silent.answered(); }, 30));
    EXPECT_FALSE(logged("Applying"));
}

TEST_F(StreamTest, DataChannelMessagesAreAnswered)
{
    ASSERT_NO_FATAL_FAILURE(start_services("yuyv"));
    ASSERT_NO_FATAL_FAILURE(start_stream());
    // Added by hand instead of through viewer(), because this viewer is started with true to get
    // its data channel.
    viewers_.push_back(cloud_->add_viewer("viewer-chat"));
    WebrtcViewer& chat = *viewers_.back();
    ASSERT_TRUE(chat.start(true));
    ASSERT_TRUE(wait_until([&] { return !chat.channel_reply().empty(); }, 30));
    EXPECT_EQ(chat.channel_reply(), "This message is from the KVS Master");
    EXPECT_TRUE(logged("New DataChannel has been opened kvsDataChannel"));
    EXPECT_TRUE(logged("DataChannel String Message: hello"));
    EXPECT_TRUE(receives(chat, 640, 480, 3)) << "with the video";
}

// Offers the stream cannot serve are dropped without an answer: one without
// H.264 in packetization mode 1, and a second one from a viewer already served.
TEST_F(StreamTest, OffersThatCannotBeServedAreDropped)
{
    ASSERT_NO_FATAL_FAILURE(start_services("yuyv"));
    ASSERT_NO_FATAL_FAILURE(start_stream());
    WebrtcViewer& one = viewer("viewer-1");
    ASSERT_TRUE(wait_until([&] { return one.answered(); }, 30));
    // An offer that was already answered serves as the base, so the altered copy differs just in
    // its codec lines.
    std::string h264_offer = one.offer();
    std::string vp8_offer = h264_offer;
    for (const char* from : {"H264/90000", "packetization-mode=1"}) {
        size_t at;
        // Replaces each occurrence. The search ends because neither replacement contains the text
        // it replaces.
        while ((at = vp8_offer.find(from)) != std::string::npos)
            vp8_offer.replace(at, std::strlen(from), std::strcmp(from, "H264/90000") == 0 ? "VP8/90000" : "x=1");
    }
    struct Case {
        const char* client;
        std::string offer;
        const char* logged;
    };
    // The first case fails on its codec, the second on its client id, which belongs to the viewer
    // connected above. The log text tells the two refusals apart.
    for (const Case& c : {Case{"viewer-vp8", vp8_offer, "operation returned status code: 0x5d000040"},
                          Case{"viewer-1", h264_offer, "Peer connection viewer-1 is in progress"}}) {
        SCOPED_TRACE(c.client);
        aws_webrtc_signaling_message_t offer;
        offer.type = AWS_WEBRTC_MESSAGE_OFFER;
        offer.peer_client_id = c.client;
        offer.payload = c.offer;
        cloud_->from_viewer(offer);
        EXPECT_TRUE(wait_until([&] { return logged(c.logged); }, 10));
    }
    EXPECT_TRUE(receives(one, 640, 480, 3)) << "the viewer served is served on";
}

TEST_F(StreamTest, LastViewerLeavingStopsTheStream)
{
    ASSERT_NO_FATAL_FAILURE(start_services("yuyv"));
    ASSERT_NO_FATAL_FAILURE(start_stream());
    WebrtcViewer& one = viewer("viewer-1");
    WebrtcViewer& two = viewer("viewer-2");
    ASSERT_TRUE(receives(one, 640, 480, 3));
    ASSERT_TRUE(receives(two, 640, 480, 3));
    leave(one);
    // The number in this line goes down as viewers leave: 2 for the first, 1 for the last.
    ASSERT_TRUE(wait_until([&] { return logged("stream session shutdown callback 2"); }, 60));
    // The viewer that stays keeps reporting, so it is served on.
    int seen = two.pictures();
    // Ten pictures beyond the count read just now prove that video still flows, which the total
    // alone would not.
    EXPECT_TRUE(wait_until([&] { return two.pictures() >= seen + 10; }, 30));
    EXPECT_FALSE(cloud_->reported("stopCapture pushStopped 11404"));
    leave(two);
    ASSERT_TRUE(wait_until([&] { return cloud_->reported("stopCapture pushStopped 11404"); }, 60));
    EXPECT_TRUE(logged("stream session shutdown callback 1"));
    EXPECT_FALSE(cloud_->streaming());

    // Old reports are cleared so that the empty list below speaks for the second stop alone:
    // stopping a stream that has already ended is logged but not reported.
    cloud_->clear_reports();
    cloud_->command("stopCapture", "{}");
    cloud_->sync();
    cloud_->sync();
    EXPECT_TRUE(logged("aws_webrtc_ctx is NULL"));
    EXPECT_TRUE(cloud_->reports().empty());
}

TEST_F(StreamTest, SecondStartReplacesTheRunningStream)
{
    ASSERT_NO_FATAL_FAILURE(start_services("yuyv"));
    ASSERT_NO_FATAL_FAILURE(start_stream());
    WebrtcViewer& first = viewer("viewer-1");
    ASSERT_TRUE(receives(first, 640, 480, 3));
    // Cleared so the exact comparison below holds just the reports of the second start, in their
    // order.
    cloud_->clear_reports();
    ASSERT_NO_FATAL_FAILURE(start_stream());
    EXPECT_TRUE(logged("aws webrtc destory instance"));
    EXPECT_EQ(cloud_->reports(), (std::vector<std::string>{"startCapture initSuccess 200", "startCapture pushStarted 200"}));
    // The old peer leaves before its client id is used again for the new stream.
    leave(first);
    WebrtcViewer& again = viewer("viewer-1");
    EXPECT_TRUE(receives(again, 640, 480, 3)) << "the new stream serves the viewer";
}

TEST_F(StreamTest, CaptureThatWillNotStartReportsPushFailed)
{
    ASSERT_NO_FATAL_FAILURE(start_services("yuyv"));
    SimCameraFault fault;
    fault.refuse_streaming = true;
    // The fault is set before the stream starts. The start itself still succeeds, and the failure
    // is reported separately as pushFailed.
    sim_camera().set_fault(camera_name_, fault);
    ASSERT_NO_FATAL_FAILURE(start_stream());
    WebrtcViewer& one = viewer("viewer-1");
    ASSERT_TRUE(wait_until([&] { return cloud_->reported("startCapture pushFailed 11403"); }, 30));
    EXPECT_TRUE(logged("camera capture on failed"));
    EXPECT_TRUE(one.connected()) << "the viewer stays, without video";
    // A capture that will not start leaves the stream up, unlike the unplugged camera in the next
    // test, which ends it.
    EXPECT_TRUE(cloud_->streaming());
}

TEST_F(StreamTest, UnpluggedCameraEndsTheStream)
{
    ASSERT_NO_FATAL_FAILURE(start_services("yuyv"));
    ASSERT_NO_FATAL_FAILURE(start_stream());
    WebrtcViewer& one = viewer("viewer-1");
    ASSERT_TRUE(receives(one, 640, 480, 3));
    // The camera is pulled after pictures have arrived, so this is a loss in mid-stream and
    // carries another code than a refused start.
    ASSERT_TRUE(sim_camera().pull(camera_name_));
    ASSERT_TRUE(wait_until([&] { return cloud_->reported("startCapture pushFailed 11401"); }, 30));
    EXPECT_FALSE(cloud_->streaming());
}

TEST(AwsWebrtcInstanceDeathTest, MissingHandleOrKeysAbort)
{
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    // The threadsafe style runs the test binary anew for each death check, so threads left by
    // earlier tests do not disturb it.
    aws_webrtc_handle_t* ctx = nullptr;
    EXPECT_DEATH(aws_webrtc_create_instance(nullptr, "id", "secret", "token", "channel", "region"), "ctx != NULL");
    EXPECT_DEATH(aws_webrtc_create_instance(&ctx, nullptr, "secret", "token", "channel", "region"),
                 "aws_access_key != NULL");
    EXPECT_DEATH(aws_webrtc_create_instance(&ctx, "id", nullptr, "token", "channel", "region"),
                 "aws_secret_key != NULL");
    // The aborting calls ran in child processes, so the pointer in this process keeps its null.
    EXPECT_EQ(ctx, nullptr);
}

} // namespace
