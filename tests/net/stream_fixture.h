// The live stream on a simulated camera, with the loopback cloud routine and
// real viewers: the fixture of the stream's tests.
#pragma once

#include "net/video_commands.h"
#include "platform/qm_camera.h"
#include "platform/qm_tpool.h"
#include "platform/qm_uevent.h"
#include "sim/devices/sim_camera.h"
#include "tests/net/loopback_cloud.h"
#include "tests/net/webrtc_viewer.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_root.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

// A test calls start_services first, then start_stream, then adds viewers; the later calls rely on
// the cloud object that start_services creates last. TearDown takes the pieces down in the
// opposite direction and finally searches the log for credentials.
class StreamFixture : public ::testing::Test {
protected:
    // Lays out a camera with these formats ("" for none) and starts the camera
    // module and the cloud routine.
    void start_services(const std::string& formats)
    {
        // Without formats no camera is laid out and camera_name_ stays empty, which also tells
        // TearDown that there is no camera fault to reset.
        if (!formats.empty()) {
            SimCameraSpec spec;
            spec.formats = formats;
            ASSERT_TRUE(sim_camera().lay_out(spec));
            camera_name_ = spec.name;
        }
        // The scan, the hot-plug listener, the capture task and the master.
        qm_tpool_init(8);
        qm_uevent_init();
        qm_camera_init();
        // Set before the wait below, which can leave this function early, so that TearDown still
        // shuts down what was started.
        services_ = true;
        qm_camera_register_callback(bx_video_camera_callback, nullptr);
        if (!formats.empty()) {
            ASSERT_TRUE(wait_until([] { return (qm_camera_get_state() & QM_CAMERA_STATE_OPENED) != 0; }, 20));
        }
        cloud_ = std::make_unique<LoopbackCloud>();
    }

    // "startCapture" until the stream reports it has started.
    void start_stream()
    {
        cloud_->start_capture();
        ASSERT_TRUE(wait_until([&] { return cloud_->reported("startCapture pushStarted 200"); }, 20));
    }

    // The reference stays valid when more viewers are added, because the vector holds pointers and
    // the viewers themselves do not move.
    WebrtcViewer& viewer(const std::string& client_id, WebrtcViewer::Order order = WebrtcViewer::offer_first)
    {
        viewers_.push_back(cloud_->add_viewer(client_id, order));
        EXPECT_TRUE(viewers_.back()->start());
        return *viewers_.back();
    }
    // TearDown calls this for every viewer still in the list, including those a test has already
    // sent away, so both steps must bear repetition.
    void leave(WebrtcViewer& viewer)
    {
        cloud_->remove_viewer(viewer.client_id());
        viewer.stop();
    }
    static bool receives(WebrtcViewer& viewer, int width, int height, int pictures)
    {
        return wait_until([&] { return viewer.pictures_of(width, height) >= pictures; }, 60);
    }
    bool logged(const std::string& message)
    {
        std::vector<std::string> lines = log_.lines();
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& line) { return line.find(message) != std::string::npos; });
    }

    void TearDown() override
    {
        // Viewers leave while the cloud object still exists, since leave() goes through it.
        for (auto& viewer : viewers_)
            leave(*viewer);
        cloud_.reset();
        viewers_.clear();
        if (services_) {
            qm_camera_unregister_callback(bx_video_camera_callback, nullptr);
            qm_camera_deinit();
            qm_uevent_deinit();
            qm_tpool_deinit();
        }
        if (!camera_name_.empty())
            sim_camera().set_fault(camera_name_, SimCameraFault{});
        // Checked last, so that lines logged during the shutdown are searched as well.
        for (const std::string& line : log_.lines())
            for (const std::string& secret : LoopbackCloud::secrets())
                EXPECT_EQ(line.find(secret), std::string::npos) << "logged: " << line;
    }

    TempDeviceRoot root_;
    LogCapture log_;
    std::string camera_name_;
    bool services_ = false;
    std::unique_ptr<LoopbackCloud> cloud_;
    std::vector<std::unique_ptr<WebrtcViewer>> viewers_;
};
