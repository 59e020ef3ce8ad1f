// The live stream over the cloud connection: the cloud's camera commands and
// a real viewer's signalling travel through the local broker.
#include "net/bx_video_route.h"

#include "platform/json.h"
#include "platform/qm_camera.h"
#include "platform/qm_uevent.h"
#include "sim/devices/sim_camera.h"
#include "tests/net/cloud_fixture.h"
#include "tests/net/webrtc_viewer.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

const char* const SECRET_KEY = "SeCrEtKeY0123456789";
const char* const KEY_ID = "ASIAKEYID42XYZ";
const char* const TOKEN = "ToKeNfOrThEsEsSiOn-9f8e7d";

std::string text_of(json_item_t* item)
{
    char* text = json_print_unformatted(item);
    std::string result = text != nullptr ? text : "";
    json_free(text);
    json_delete(item);
    return result;
}

std::string member(const json_item_t* object, const char* name)
{
    const json_item_t* item = object != nullptr ? json_get_object_item(object, name) : nullptr;
    return item != nullptr && json_is_string(item) ? json_get_string(item) : "";
}

// The cloud client connected to the local broker, a camera on the simulated
// device, and the viewers' signalling carried by the test's MQTT client.
struct CloudStreamTest : BrokerFixture {
    // The routine, the camera's scan, the hot-plug listener, the capture
    // task, the stream's master and the media thread each hold a worker.
    CloudStreamTest() : BrokerFixture(12) {}

    void SetUp() override
    {
        SimCameraSpec spec;
        spec.formats = "yuyv";
        ASSERT_TRUE(sim_camera().lay_out(spec));
        camera_name = spec.name;
        qm_uevent_init();
        qm_camera_init();
        camera_started = true;
        bx_app_watch_camera();
        ASSERT_TRUE(wait_until([] { return (qm_camera_get_state() & QM_CAMERA_STATE_OPENED) != 0; }, 20));
        ASSERT_NO_FATAL_FAILURE(start_broker());
        ASSERT_EQ(save_registration(), 0);
        ASSERT_TRUE(wait_state(BX_APP_STATE_CONNECTED)) << broker->log();
        cloud->set_listener([this](const RecordedMessage& message) { to_viewer(message); });
    }
    void TearDown() override
    {
        if (cloud)
            cloud->set_listener({});
        for (auto& viewer : viewers)
            viewer->stop();
        bx_app_deinit();
        if (camera_started) {
            qm_camera_deinit();
            qm_uevent_deinit();
        }
        sim_camera().set_fault(camera_name, SimCameraFault{});
        for (const std::string& line : log.lines())
            for (const char* secret : {SECRET_KEY, KEY_ID, TOKEN, DEVICE_ID})
                EXPECT_EQ(line.find(secret), std::string::npos) << "logged: " << line;
    }

    static std::string command_topic()
    {
        return std::string("brindlex/brindlexCloud/v1/app/printer/73604/") + DEVICE_ID + "/video";
    }
    void send(const std::string& action, json_item_t* data)
    {
        json_item_t* root = json_create_object();
        json_add_string_to_object(root, "type", "video");
        json_add_string_to_object(root, "action", action.c_str());
        json_add_string_to_object(root, "msgid", ("msg-" + std::to_string(++sent)).c_str());
        json_add_item_to_object(root, "data", data);
        cloud->publish(command_topic(), text_of(root));
    }
    void start_capture(const char* leave_out = "")
    {
        json_item_t* data = json_create_object();
        const std::pair<const char*, const char*> members[] = {
            {"region", "eu-central-1"}, {"tmpSecretKey", SECRET_KEY}, {"tmpSecretId", KEY_ID}, {"sessionToken", TOKEN}};
        for (const auto& m : members)
            if (std::string(m.first) != leave_out)
                json_add_string_to_object(data, m.first, m.second);
        send("startCapture", data);
    }
    void stop_capture() { send("stopCapture", json_create_object()); }

    // The printer's "video/report" messages as "action state code".
    std::vector<std::string> video_reports()
    {
        std::vector<std::string> found;
        for (const RecordedMessage& message : cloud->on("video/report")) {
            json_item_t* root = json_parse(message.payload.c_str());
            const json_item_t* code = json_get_object_item(root, "code");
            found.push_back(member(root, "action") + " " + member(root, "state") + " " +
                            std::to_string(code != nullptr ? static_cast<int>(json_get_number(code)) : -1));
            json_delete(root);
        }
        return found;
    }
    bool reported(const std::string& report, double seconds = 30)
    {
        return wait_until([&] {
            std::vector<std::string> all = video_reports();
            return std::find(all.begin(), all.end(), report) != all.end();
        }, seconds);
    }
    bool logged(const std::string& text)
    {
        std::vector<std::string> lines = log.lines();
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& line) { return line.find(text) != std::string::npos; });
    }

    // A viewer whose offer and candidates go to the printer over the broker.
    WebrtcViewer& viewer(const std::string& client_id)
    {
        auto made = std::make_unique<WebrtcViewer>(client_id, [this](const aws_webrtc_signaling_message_t& message) {
            json_item_t* data = json_create_object();
            json_add_string_to_object(data, "clientId", message.peer_client_id.c_str());
            if (message.type == AWS_WEBRTC_MESSAGE_ICE_CANDIDATE) {
                json_add_string_to_object(data, "candidate", message.payload.c_str());
                json_add_number_to_object(data, "sdpMLineIndex", message.mline_index);
                send("iceCandidate", data);
            } else {
                json_add_string_to_object(data, "sdp", message.payload.c_str());
                send("offer", data);
            }
        });
        std::lock_guard<std::mutex> guard(viewers_lock);
        viewers.push_back(std::move(made));
        by_client[client_id] = viewers.back().get();
        return *viewers.back();
    }
    // The printer's answers and candidates, to the viewer they name.
    void to_viewer(const RecordedMessage& message)
    {
        if (message.topic.find("/video/report") == std::string::npos)
            return;
        json_item_t* root = json_parse(message.payload.c_str());
        const json_item_t* data = json_get_object_item(root, "data");
        std::string action = member(root, "action");
        aws_webrtc_signaling_message_t signal;
        signal.peer_client_id = member(data, "clientId");
        if (action == "answer") {
            signal.type = AWS_WEBRTC_MESSAGE_ANSWER;
            signal.payload = member(data, "sdp");
        } else if (action == "iceCandidate") {
            signal.type = AWS_WEBRTC_MESSAGE_ICE_CANDIDATE;
            signal.payload = member(data, "candidate");
            const json_item_t* index = json_get_object_item(data, "sdpMLineIndex");
            signal.mline_index = index != nullptr ? static_cast<uint32_t>(json_get_number(index)) : 0;
        }
        json_delete(root);
        if (action != "answer" && action != "iceCandidate")
            return;
        std::lock_guard<std::mutex> guard(viewers_lock);
        auto found = by_client.find(signal.peer_client_id);
        if (found != by_client.end())
            found->second->on_message(signal);
    }

    LogCapture log;
    std::string camera_name;
    bool camera_started = false;
    int sent = 0;
    std::mutex viewers_lock;
    std::vector<std::unique_ptr<WebrtcViewer>> viewers;
    std::map<std::string, WebrtcViewer*> by_client;
};

// "startCapture" from the cloud starts the stream; a real viewer signalling
// through the broker decodes the camera's pictures until "stopCapture". The
// temporary keys, the token and the device id go into no message the printer
// publishes beyond what the protocol needs (the topics, the version report).
TEST_F(CloudStreamTest, ViewerSignalsThroughTheBrokerUntilStopCapture)
{
    start_capture();
    ASSERT_TRUE(reported("startCapture pushStarted 200")) << broker->log();
    EXPECT_TRUE(reported("startCapture initSuccess 200", 0));
    WebrtcViewer& one = viewer("viewer-1");
    ASSERT_TRUE(one.start());
    ASSERT_TRUE(wait_until([&] { return one.connected(); }, 30));
    EXPECT_TRUE(wait_until([&] { return one.pictures_of(640, 480) >= 10; }, 60));
    EXPECT_EQ(one.clean_pictures(), one.pictures()) << "every picture decoded whole";

    stop_capture();
    ASSERT_TRUE(reported("stopCapture pushStopped 200"));
    std::vector<std::string> reports = video_reports();
    reports.erase(std::remove_if(reports.begin(), reports.end(),
                                 [](const std::string& r) { return r.rfind("answer", 0) == 0 || r.rfind("iceCandidate", 0) == 0; }),
                  reports.end());
    EXPECT_EQ(reports, (std::vector<std::string>{"startCapture initSuccess 200", "startCapture pushStarted 200",
                                                 "stopCapture pushStopped 200"}));

    int answers = 0;
    for (const RecordedMessage& message : cloud->messages()) {
        if (message.topic.rfind("brindlex/brindlexCloud/v1/printer/public/", 0) != 0)
            continue;  // the test's own commands
        for (const char* secret : {SECRET_KEY, KEY_ID, TOKEN})
            EXPECT_EQ(message.payload.find(secret), std::string::npos) << message.topic << ": " << message.payload;
        json_item_t* root = json_parse(message.payload.c_str());
        bool version_report = member(root, "action") == "reportVersion";
        if (member(root, "action") == "answer") {
            answers++;
            EXPECT_EQ(member(root, "type"), "video");
            EXPECT_EQ(member(json_get_object_item(root, "data"), "clientId"), "viewer-1");
        }
        json_delete(root);
        if (!version_report) {
            EXPECT_EQ(message.payload.find(DEVICE_ID), std::string::npos) << message.topic << ": " << message.payload;
        }
    }
    EXPECT_EQ(answers, 1);
}

// The stream's failures reach the cloud from the threads that see them: a
// capture that will not start (the media thread) reports "pushFailed" 11403,
// a camera pulled while streaming (the camera's observer) ends the stream with
// "pushFailed" 11401, and a start with no camera then answers "initFailed" 11401.
TEST_F(CloudStreamTest, StreamFailuresAreReported)
{
    SimCameraFault fault;
    fault.refuse_streaming = true;
    sim_camera().set_fault(camera_name, fault);
    start_capture();
    ASSERT_TRUE(reported("startCapture pushStarted 200"));
    ASSERT_TRUE(viewer("viewer-1").start());
    ASSERT_TRUE(reported("startCapture pushFailed 11403"));
    ASSERT_TRUE(sim_camera().pull(camera_name));
    ASSERT_TRUE(reported("startCapture pushFailed 11401"));
    start_capture();
    EXPECT_TRUE(reported("startCapture initFailed 11401"));
}

// Messages the routine cannot use are dropped with their log line: a start
// missing one of its keys, signalling without the viewer's id or its SDP or
// candidate, an unknown action; signalling while no stream runs goes nowhere.
TEST_F(CloudStreamTest, IncompleteMessagesSendNothing)
{
    start_capture("sessionToken");
    struct Case {
        const char* action;
        const char* data;
        const char* logged;
    };
    const Case cases[] = {
        {"offer", R"({"sdp":"v=0"})", "video offer param error"},
        {"answer", R"({"clientId":"viewer-1"})", "video answer param error"},
        {"iceCandidate", R"({"clientId":"viewer-1","candidate":"candidate:1 1 UDP 1 127.0.0.1 9 typ host"})",
         "video iceCandidate param error"},
        {"zoomIn", "{}", "unknow video action: zoomIn"},
    };
    for (const Case& c : cases)
        send(c.action, json_parse(c.data));
    send("offer", json_parse(R"({"clientId":"viewer-1","sdp":"v=0"})"));
    stop_capture();
    ASSERT_TRUE(wait_until([&] { return logged("aws_webrtc_ctx is NULL"); }, 10)) << "the stop came last";
    EXPECT_TRUE(logged("video startCapture param error"));
    for (const Case& c : cases)
        EXPECT_TRUE(logged(c.logged)) << c.action;
    EXPECT_TRUE(video_reports().empty());
}

} // namespace
