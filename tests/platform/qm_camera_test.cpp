/*
 * Drives the camera module against a simulated camera and checks device choice, format
 * negotiation, nested capture, removal, dequeue errors and failed opens. A test lays out its
 * cameras, then brings up the hotplug services and the module and registers an observer. The
 * observer copies events and frame details into a record guarded by a mutex. Opening and frames
 * come in the background, so the tests wait on that record or on the module's log before they
 * check anything.
 */
#include "platform/qm_camera.h"

#include "sim/devices/sim_camera.h"
#include "tests/support/case_name.h"
#include "tests/support/hotplug_services.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_root.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

// What the camera's observers saw.
struct CameraSeen {
    // Guards the vectors below, which the observer fills while the test polls them.
    std::mutex mutex;
    std::vector<int> events;
    std::vector<uint32_t> frame_numbers; // a YUYV frame's first four bytes
    // Holds at most four bytes per frame. The three frame vectors grow together, so one index
    // names the same frame in each.
    std::vector<std::string> frame_heads;
    std::vector<uint32_t> frame_formats;

    int count(int id)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return static_cast<int>(std::count(events.begin(), events.end(), id));
    }
    int frames() { return count(QM_CAMERA_EVENT_FRAME); }
    std::vector<uint32_t> numbers()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return frame_numbers;
    }
    std::string head(size_t i)
    {
        std::lock_guard<std::mutex> lock(mutex);
        // A missing frame gives an empty string, so a check on it fails by comparison instead of
        // reading past the end.
        return i < frame_heads.size() ? frame_heads[i] : "";
    }
    uint32_t format(size_t i)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return i < frame_formats.size() ? frame_formats[i] : 0;
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(mutex);
        events.clear();
        frame_numbers.clear();
        frame_heads.clear();
        frame_formats.clear();
    }
};

void camera_observe(void* event, void* user)
{
    const qm_camera_event_t* camera_event = static_cast<const qm_camera_event_t*>(event);
    CameraSeen* seen = static_cast<CameraSeen*>(user);
    std::lock_guard<std::mutex> lock(seen->mutex);
    seen->events.push_back(camera_event->id);
    if (camera_event->id != QM_CAMERA_EVENT_FRAME)
        return;
    // The frame is valid only during the call: keep copies.
    uint32_t number = 0;
    // A frame shorter than four bytes is recorded as number 0, which keeps the vectors the same
    // length.
    if (camera_event->length >= 4)
        std::memcpy(&number, camera_event->data, sizeof number);
    seen->frame_numbers.push_back(number);
    seen->frame_heads.emplace_back(static_cast<const char*>(camera_event->data),
                                   static_cast<size_t>(std::min(camera_event->length, 4)));
    seen->frame_formats.push_back(camera_event->pixel_format);
}

bool logged(LogCapture& log, const std::string& message)
{
    // The match is exact, so the message must include its level prefix and its final newline.
    std::vector<std::string> messages = log.messages("qm_camera");
    return std::find(messages.begin(), messages.end(), message) != messages.end();
}

// The camera module on the simulated kernel of a fresh device root, with the
// cameras laid out before it starts.
class CameraTest : public ::testing::Test {
protected:
    void start(const std::vector<SimCameraSpec>& cameras)
    {
        for (const SimCameraSpec& spec : cameras) {
            ASSERT_TRUE(sim_camera().lay_out(spec));
            used_.push_back(spec.name);
        }
        services_ = std::make_unique<HotplugServices>(HotplugServices::without_disks);
        qm_camera_init();
        qm_camera_register_callback(camera_observe, &seen_);
    }

    // The formats are a comma-separated list of what the simulated driver offers. The camera keeps
    // the default name, which the tests use as video0.
    void start_one(const std::string& formats = "yuyv")
    {
        SimCameraSpec spec;
        spec.formats = formats;
        start({spec});
    }

    bool wait_opened() { return wait_until([&] { return seen_.count(QM_CAMERA_EVENT_INIT) >= 1; }); }
    bool wait_frames(int n, double seconds = 20.0) { return wait_until([&] { return seen_.frames() >= n; }, seconds); }

    void TearDown() override
    {
        // Services exist only if start() got that far, so a test that never started the module
        // does not deinit it. The module goes down before the services, the reverse of the order
        // in start().
        if (services_ != nullptr) {
            qm_camera_deinit();
            services_.reset();
        }
        // The simulated camera outlives a single test, so a fault left set would carry over to the
        // next one using that name.
        for (const std::string& name : used_)
            sim_camera().set_fault(name, SimCameraFault{});
        EXPECT_EQ(sim_camera().mapped_buffers(), 0) << "every mapped buffer is unmapped";
    }

    TempDeviceRoot root_;
    LogCapture log_;
    CameraSeen seen_;
    std::vector<std::string> used_;
    std::unique_ptr<HotplugServices> services_;
};

TEST_F(CameraTest, ScanOpensTheSmallestNumberedDevice)
{
    SimCameraSpec second, first;
    second.name = "video2";
    first.name = "video1";
    // opens() counts every open so far, also those of earlier tests, so it is compared with a
    // value taken before the start. open_count() tells how many are open now.
    int opens_before = sim_camera().opens("video2");
    // The higher number is laid out first, so a scan that took the first device laid out would
    // pick video2 and fail here.
    start({second, first});
    ASSERT_TRUE(wait_opened());
    EXPECT_TRUE(logged(log_, "Info:final found devname video1\n"));
    EXPECT_EQ(sim_camera().open_count("video1"), 1);
    EXPECT_EQ(sim_camera().opens("video2"), opens_before);
    EXPECT_EQ(qm_camera_get_state(), QM_CAMERA_STATE_FOUND | QM_CAMERA_STATE_OPENED);
}

// The requested values are what the module must ask of the driver. The second set is what it must
// report afterwards, which differs when the driver adjusts the request.
struct FormatCase {
    const char* name;
    const char* listed;
    uint32_t requested_format, requested_width, requested_height;
    uint32_t format, width, height;
    std::string frame_head; // the first bytes of a frame
};

class CameraFormatTest : public CameraTest, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(CameraFormatTest, RequestsH264WhenListedElseYuyvAndKeepsWhatTheDriverReports)
{
    const FormatCase& c = GetParam();
    start_one(c.listed);
    ASSERT_TRUE(wait_opened());
    uint32_t pixel_format = 0, width = 0, height = 0;
    sim_camera().last_request("video0", &pixel_format, &width, &height);
    EXPECT_EQ(pixel_format, c.requested_format);
    EXPECT_EQ(width, c.requested_width);
    EXPECT_EQ(height, c.requested_height);
    EXPECT_EQ(qm_camera_get_format(), c.format);
    uint16_t got_width = 0, got_height = 0;
    ASSERT_EQ(qm_camera_get_resolution(&got_width, &got_height), 0);
    EXPECT_EQ(got_width, c.width);
    EXPECT_EQ(got_height, c.height);

    ASSERT_EQ(qm_camera_capture_on(), 0);
    ASSERT_TRUE(wait_frames(1));
    EXPECT_EQ(seen_.format(0), c.format);
    // An empty head means no check: a YUYV frame starts with its number and has no fixed
    // signature.
    if (!c.frame_head.empty()) {
        EXPECT_EQ(seen_.head(0).substr(0, c.frame_head.size()), c.frame_head);
    }
    EXPECT_EQ(qm_camera_capture_off(), 0);
}

// The H.264 head is built with an explicit length because its first byte is zero, which would
// otherwise end the string at once and leave nothing to compare.
INSTANTIATE_TEST_SUITE_P(
    Cases, CameraFormatTest,
    ::testing::Values(
        FormatCase{"h264_listed", "yuyv,h264", V4L2_PIX_FMT_H264, 1280, 720, V4L2_PIX_FMT_H264, 1280, 720,
                   std::string("\0\0\0\1", 4)},
        FormatCase{"no_h264", "mjpeg,yuyv", V4L2_PIX_FMT_YUYV, 640, 480, V4L2_PIX_FMT_YUYV, 640, 480, ""},
        // The driver adjusts a format it lacks to one it has; the frames carry that one.
        FormatCase{"only_mjpeg", "mjpeg", V4L2_PIX_FMT_YUYV, 640, 480, V4L2_PIX_FMT_MJPEG, 640, 480, "\xff\xd8"}),
    case_name<FormatCase>);

TEST_F(CameraTest, NestedCaptureRunsUntilTheLastOffAndSkipsTheFirstFourFramesOfEachStream)
{
    start_one();
    ASSERT_TRUE(wait_opened());
    // The nesting count goes 1, 2, 1 over these three calls. Only the step from 0 to 1 sends
    // CAPTURE_ON, and only the step back to 0 sends CAPTURE_OFF.
    ASSERT_EQ(qm_camera_capture_on(), 0);
    ASSERT_EQ(qm_camera_capture_on(), 0);
    ASSERT_EQ(qm_camera_capture_off(), 0);
    EXPECT_TRUE(logged(log_, "Info:camera capture_count 1\n"));
    EXPECT_EQ(seen_.count(QM_CAMERA_EVENT_CAPTURE_ON), 1);
    EXPECT_EQ(seen_.count(QM_CAMERA_EVENT_CAPTURE_OFF), 0);
    EXPECT_TRUE(qm_camera_get_state() & QM_CAMERA_STATE_CAPTURING);
    ASSERT_TRUE(wait_frames(3)) << "capture still runs after one of two offs";
    std::vector<uint32_t> numbers = seen_.numbers();
    // The device numbers its frames from 0, so skipping 0 to 3 makes 4 the first number delivered.
    EXPECT_EQ(std::vector<uint32_t>(numbers.begin(), numbers.begin() + 3), (std::vector<uint32_t>{4, 5, 6}));

    ASSERT_EQ(qm_camera_capture_off(), 0);
    EXPECT_EQ(seen_.count(QM_CAMERA_EVENT_CAPTURE_OFF), 1);
    EXPECT_EQ(qm_camera_get_state() & QM_CAMERA_STATE_CAPTURING, 0);
    EXPECT_TRUE(logged(log_, "Info:camera capture off\n"));
    EXPECT_EQ(qm_camera_capture_off(), 0) << "an off without capture changes nothing";
    EXPECT_EQ(seen_.count(QM_CAMERA_EVENT_CAPTURE_OFF), 1);

    // A new stream skips its own first frames again.
    seen_.clear();
    ASSERT_EQ(qm_camera_capture_on(), 0);
    ASSERT_TRUE(wait_frames(1));
    // Numbering restarts with the stream. Without a new skip the first number would be 0.
    EXPECT_EQ(seen_.numbers().front(), 4u);
}

TEST_F(CameraTest, OpenOnAnOpenCameraReturnsZeroWithoutTouchingTheDevice)
{
    // This runs before start(), so the module has found no device to open.
    EXPECT_EQ(qm_camera_open(), -1) << "no camera found yet";
    int opens_before = sim_camera().opens("video0");
    start_one();
    ASSERT_TRUE(wait_opened());
    EXPECT_EQ(sim_camera().opens("video0"), opens_before + 1);
    EXPECT_EQ(qm_camera_open(), 0);
    // The count has not moved since the scan's own open, which shows that the second open returned
    // early. The single INIT event below confirms it.
    EXPECT_EQ(sim_camera().opens("video0"), opens_before + 1);
    EXPECT_EQ(seen_.count(QM_CAMERA_EVENT_INIT), 1);
}

TEST_F(CameraTest, RemovalWhileCapturingClosesWithoutCaptureOffAndTheNextCameraIsFound)
{
    start_one();
    ASSERT_TRUE(wait_opened());
    ASSERT_EQ(qm_camera_capture_on(), 0);
    ASSERT_TRUE(wait_frames(1));

    ASSERT_TRUE(sim_camera().pull("video0"));
    ASSERT_TRUE(wait_until([&] { return seen_.count(QM_CAMERA_EVENT_DEINIT) == 1; }));
    EXPECT_EQ(seen_.count(QM_CAMERA_EVENT_CAPTURE_OFF), 0);
    // Removal clears the found, opened and capturing bits together, although capture was never
    // switched off.
    EXPECT_EQ(qm_camera_get_state(), 0);
    EXPECT_TRUE(logged(log_, "Info:remove camera video0\n"));
    EXPECT_EQ(sim_camera().open_count("video0"), 0);
    EXPECT_EQ(sim_camera().mapped_buffers(), 0);

    SimCameraSpec next;
    next.name = "video1";
    // This camera is plugged in without start(), so it is listed by hand for TearDown to clear its
    // fault.
    used_.push_back(next.name);
    ASSERT_TRUE(sim_camera().plug(next));
    ASSERT_TRUE(wait_until([&] { return seen_.count(QM_CAMERA_EVENT_INIT) == 2; }));
    EXPECT_TRUE(logged(log_, "Info:final found devname video1\n"));
    EXPECT_EQ(qm_camera_get_state(), QM_CAMERA_STATE_FOUND | QM_CAMERA_STATE_OPENED);
    EXPECT_EQ(qm_camera_capture_on(), 0) << "capture starts afresh on the new camera";
    // The removed camera still had one capture on without its off. If that count had survived,
    // this call would raise it from 1 to 2 and send no second event.
    EXPECT_EQ(seen_.count(QM_CAMERA_EVENT_CAPTURE_ON), 2);
}

// ends_capture tells whether the error stops the capture task or is retried.
struct DequeueFaultCase {
    const char* name;
    int error;
    bool ends_capture;
};

class CameraDequeueFaultTest : public CameraTest, public ::testing::WithParamInterface<DequeueFaultCase> {};

TEST_P(CameraDequeueFaultTest, RetriesEioAndEagainAndEndsTheTaskOnAnotherError)
{
    const DequeueFaultCase& c = GetParam();
    start_one();
    ASSERT_TRUE(wait_opened());
    ASSERT_EQ(qm_camera_capture_on(), 0);
    ASSERT_TRUE(wait_frames(1));
    // The fault is set after a first frame has arrived, so it strikes a stream that is already
    // running.
    sim_camera().set_fault("video0", SimCameraFault{c.error, 3, false});
    if (c.ends_capture) {
        std::string message = std::string("Info:VIDIOC_DQBUF error ") + std::strerror(c.error) + "\n";
        ASSERT_TRUE(wait_until([&] { return logged(log_, "Info:camera thread stop\n"); }));
        EXPECT_TRUE(logged(log_, message));
        // The task has stopped but the capture state has not. The off below must therefore still
        // succeed and send its event, just as in the retried cases.
        EXPECT_TRUE(qm_camera_get_state() & QM_CAMERA_STATE_CAPTURING) << "capture stays on until switched off";
    } else {
        int before = seen_.frames();
        // Three frames beyond those already counted are required, so frames delivered before the
        // fault cannot satisfy the wait.
        ASSERT_TRUE(wait_frames(before + 3)) << "frames go on after the failed dequeues";
        EXPECT_FALSE(logged(log_, "Info:camera thread stop\n"));
    }
    ASSERT_EQ(qm_camera_capture_off(), 0);
    EXPECT_EQ(seen_.count(QM_CAMERA_EVENT_CAPTURE_OFF), 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, CameraDequeueFaultTest,
                         ::testing::Values(DequeueFaultCase{"eio", EIO, false}, DequeueFaultCase{"eagain", EAGAIN, false},
                                           DequeueFaultCase{"einval", EINVAL, true}),
                         case_name<DequeueFaultCase>);

TEST_F(CameraTest, SilentDeviceTimesOutAndCaptureResumesWhenFramesCome)
{
    start_one();
    ASSERT_TRUE(wait_opened());
    // The device is silenced before capture starts, so no early frame can slip in and spoil the
    // check for zero frames.
    sim_camera().set_fault("video0", SimCameraFault{0, 0, true});
    ASSERT_EQ(qm_camera_capture_on(), 0);
    ASSERT_TRUE(wait_until([&] { return logged(log_, "Info:select timeout\n"); }));
    EXPECT_EQ(seen_.frames(), 0);
    sim_camera().set_fault("video0", SimCameraFault{});
    // Capture is not switched on again: a timeout leaves the stream running, and frames arrive
    // once the fault is cleared.
    EXPECT_TRUE(wait_frames(1));
}

TEST_F(CameraTest, FailedOpenLeavesTheDeviceClosedAndTheCameraFound)
{
    SimCameraSpec spec;
    // Without the streaming capability the open is given up after the device was found, so only
    // the FOUND bit may remain and the device must be closed again.
    spec.streaming = false;
    start({spec});
    ASSERT_TRUE(wait_until([&] { return logged(log_, "Info:camera not supported :V4L2_CAP_STREAMING\n"); }));
    EXPECT_EQ(qm_camera_get_state(), QM_CAMERA_STATE_FOUND);
    EXPECT_EQ(sim_camera().open_count("video0"), 0);
    EXPECT_EQ(qm_camera_open(), -1);
    EXPECT_EQ(seen_.count(QM_CAMERA_EVENT_INIT), 0);
    // Capture needs an opened camera, so it fails while the camera is merely found.
    EXPECT_EQ(qm_camera_capture_on(), -1);
}

// Runs in real time for a minute: frames at about ten a second, every
// buffer unmapped at the end (the sanitizer build checks the table's memory).
TEST_F(CameraTest, SoakFramesForAMinute)
{
    start_one("h264,yuyv");
    ASSERT_TRUE(wait_opened());
    ASSERT_EQ(qm_camera_capture_on(), 0);
    // At ten frames a second 540 frames take about 54 seconds. The limit of 240 seconds still
    // passes a slow machine that manages 2.25 a second.
    EXPECT_TRUE(wait_frames(540, 240.0)) << seen_.frames() << " frames";
    ASSERT_EQ(qm_camera_capture_off(), 0);
    // The camera is closed here so that the buffer and open counts can be checked before TearDown
    // deinits the module.
    ASSERT_EQ(qm_camera_close(), 0);
    EXPECT_EQ(sim_camera().mapped_buffers(), 0);
    EXPECT_EQ(sim_camera().open_count("video0"), 0);
}

} // namespace
