// The live stream on the cloud connection: the routine is the stream's link
// (VideoCloudLink), runs the stream's start and stop on its own thread, and
// routes the inbound messages of the video type to the stream.
#include "net/bx_video_route.h"

#include "net/aws_webrtc/aws_webrtc_signaling.h"
#include "net/bx_app_internal.h"
#include "net/bx_numbers.h"
#include "net/bx_report.h"
#include "net/video_commands.h"
#include "platform/log.h"
#include "platform/qm_camera.h"

#include <openssl/crypto.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <pthread.h>

namespace {

const char* const TAG = "bx_app";

const char* signaling_action(int type)
{
    switch (type) {
    case AWS_WEBRTC_MESSAGE_OFFER:
        return "offer";
    case AWS_WEBRTC_MESSAGE_ANSWER:
        return "answer";
    default:
        return "iceCandidate";
    }
}

class CloudVideoLink : public VideoCloudLink {
public:
    // The stream's messages reach the viewers only once the session is up
    // and subscribed (the connected sequence has run).
    bool signaling_connected() override { return bx_app_get_connect_state() == BX_APP_STATE_CONNECTED; }

    // Called on the media framework's threads: never waits; a message that
    // finds the queue full is lost as it would be on a congested network.
    void send_signaling(const aws_webrtc_signaling_message_t& message) override
    {
        json_item_t* data = json_create_object();
        json_add_string_to_object(data, "clientId", message.peer_client_id.c_str());
        if (message.type == AWS_WEBRTC_MESSAGE_ICE_CANDIDATE) {
            json_add_string_to_object(data, "candidate", message.payload.c_str());
            json_add_number_to_object(data, "sdpMLineIndex", message.mline_index);
        } else {
            json_add_string_to_object(data, "sdp", message.payload.c_str());
        }
        char* text = json_print_unformatted(data);
        json_delete(data);
        if (text == nullptr)
            return;
        const char* action = signaling_action(message.type);
        if (bx_app_try_post_video_message(action, "done", 200, text, nullptr) != 0)
            LOG_ERROR(TAG, "video %s not sent: queue full\n", action);
        json_free(text);
    }

    void report(const char* action, const char* state, int code) override
    {
        if (bx_app_on_routine())
            bx_app_report_video(action, state, code);
        else
            bx_app_post_report("video/report", "video", action, state, code, "", "", "");
    }

    // The routine posts to its own queue, which it takes first: it must never
    // wait on its shared queue, which only it empties.
    void post_video_start(const bx_video_request_t& request) override
    {
        post(BX_EVENT_VIDEO_START, &request, sizeof request);
    }
    void post_video_stop(int reason, int code) override
    {
        int32_t values[2] = {reason, code};
        post(BX_EVENT_VIDEO_STOP, values, sizeof values);
    }

private:
    static void post(int32_t id, const void* data, int32_t size)
    {
        if (bx_app_on_routine())
            bx_app_post_own_event(id, data, size);
        else
            bx_app_post_event(id, data, size);
    }
};

CloudVideoLink cloud_video_link;

const char* member_text(const json_item_t* object, const char* name)
{
    const json_item_t* item = object != nullptr ? json_get_object_item(object, name) : nullptr;
    return item != nullptr && json_is_string(item) ? json_get_string(item) : nullptr;
}

// A viewer's offer, answer or candidate; false when a member it needs is missing.
bool signaling_message(int type, const json_item_t* data, aws_webrtc_signaling_message_t* message)
{
    const char* client_id = member_text(data, "clientId");
    const char* payload = member_text(data, type == AWS_WEBRTC_MESSAGE_ICE_CANDIDATE ? "candidate" : "sdp");
    if (client_id == nullptr || client_id[0] == '\0' || payload == nullptr)
        return false;
    message->type = type;
    message->peer_client_id = client_id;
    message->payload = payload;
    if (type == AWS_WEBRTC_MESSAGE_ICE_CANDIDATE) {
        const json_item_t* index = json_get_object_item(data, "sdpMLineIndex");
        if (!bx_number_in<uint32_t>(index, 0, UINT32_MAX, &message->mline_index))
            return false;
    }
    return true;
}

} // namespace

void bx_video_route_start()
{
    bx_video_set_link(&cloud_video_link);
}

void bx_video_route_stop()
{
    bx_video_set_link(nullptr);
    qm_camera_unregister_callback(bx_video_camera_callback, nullptr);
    if (bx_video_streaming())
        bx_video_stream_stop(0, 0);
}

void bx_app_watch_camera()
{
    qm_camera_register_callback(bx_video_camera_callback, nullptr);
}

void bx_video_route_event(const bx_thread_event_t& event)
{
    if (event.id == BX_EVENT_VIDEO_START) {
        if (event.data == nullptr || event.size < static_cast<int32_t>(sizeof(bx_video_request_t)))
            return;
        bx_video_request_t request;
        std::memcpy(&request, event.data, sizeof request);
        // The secrets do not outlive the start in the freed event.
        OPENSSL_cleanse(event.data, sizeof request);
        request.region[sizeof request.region - 1] = '\0';
        request.tmp_secret_key[sizeof request.tmp_secret_key - 1] = '\0';
        request.tmp_secret_id[sizeof request.tmp_secret_id - 1] = '\0';
        request.session_token[sizeof request.session_token - 1] = '\0';
        char device_id[sizeof bx_module().client_id];
        pthread_rwlock_rdlock(&bx_module().lock);
        std::snprintf(device_id, sizeof device_id, "%s", bx_module().client_id);
        pthread_rwlock_unlock(&bx_module().lock);
        bx_video_stream_start(&request, device_id);
        OPENSSL_cleanse(&request, sizeof request);
        return;
    }
    if (event.id == BX_EVENT_VIDEO_STOP) {
        if (event.data == nullptr || event.size < static_cast<int32_t>(2 * sizeof(int32_t)))
            return;
        int32_t values[2];
        std::memcpy(values, event.data, sizeof values);
        bx_video_stream_stop(values[0], values[1]);
    }
}

bool bx_video_route_message(const json_item_t* root)
{
    const char* type = member_text(root, "type");
    if (type == nullptr || std::strstr(type, "video") == nullptr)
        return false;
    // The payload is not logged: a start carries the temporary keys.
    const char* action = member_text(root, "action");
    if (action == nullptr)
        return true;
    const json_item_t* data = json_get_object_item(root, "data");
    if (std::strstr(action, "startCapture") != nullptr) {
        bx_video_command("startCapture", data);
        return true;
    }
    if (std::strstr(action, "stopCapture") != nullptr) {
        bx_video_command("stopCapture", data);
        return true;
    }
    int type_id;
    if (std::strstr(action, "offer") != nullptr)
        type_id = AWS_WEBRTC_MESSAGE_OFFER;
    else if (std::strstr(action, "answer") != nullptr)
        type_id = AWS_WEBRTC_MESSAGE_ANSWER;
    else if (std::strstr(action, "iceCandidate") != nullptr)
        type_id = AWS_WEBRTC_MESSAGE_ICE_CANDIDATE;
    else {
        LOG_ERROR(TAG, "unknow video action: %s\n", action);
        return true;
    }
    aws_webrtc_signaling_message_t message;
    if (!signaling_message(type_id, data, &message)) {
        LOG_ERROR(TAG, "video %s param error\n", signaling_action(type_id));
        return true;
    }
    bx_video_signaling_in(message);
    return true;
}
