/*
 * Checks the cloud's start and stop commands and posts them through the VideoCloudLink instead of
 * acting on them at once; the stream handlers later create or destroy the WebRTC instance and
 * report the outcome over the same link. The pointer aws_webrtc_ctx is the state they share: it
 * decides whether a stop reports anything and whether a viewer's message is passed on. The link is
 * fetched anew for each use, and while it is null the report or post is skipped.
 */
#include "net/video_commands.h"

#include "net/aws_webrtc/aws_webrtc_video.h"
#include "platform/log.h"
#include "platform/qm_camera.h"

#include <cstdio>
#include <cstring>

namespace {

const char* const TAG = "bx_app";

// The running stream: created, used and destroyed on the cloud routine's thread only.
aws_webrtc_handle_t* aws_webrtc_ctx = nullptr;

void report(const char* action, const char* state, int code)
{
    if (VideoCloudLink* link = bx_video_link())
        link->report(action, state, code);
}

// Gives null for three cases alike: no data object, no such member, and a member that is not a
// string, such as "region": 5. An empty string still passes.
const char* string_member(const json_item_t* data, const char* name)
{
    const json_item_t* item = data != nullptr ? json_get_object_item(data, name) : nullptr;
    return item != nullptr && json_is_string(item) ? json_get_string(item) : nullptr;
}

} // namespace

// The action must not be null, as it goes straight to strcmp. An action that matches neither name
// is logged and otherwise ignored.
void bx_video_command(const char* action, const json_item_t* data)
{
    LOG_INFO(TAG, "video action: %s\n", action);
    if (std::strcmp(action, "startCapture") == 0) {
        // The state is a bit mask, so one bit is tested. This comes before the parameters are
        // looked at: with a closed camera the cloud gets 11401 even if the data is incomplete.
        if ((qm_camera_get_state() & QM_CAMERA_STATE_OPENED) == 0) {
            report("startCapture", "initFailed", 11401);
            return;
        }
        const char* region = string_member(data, "region");
        const char* secret_key = string_member(data, "tmpSecretKey");
        const char* secret_id = string_member(data, "tmpSecretId");
        const char* token = string_member(data, "sessionToken");
        if (region == nullptr || secret_key == nullptr || secret_id == nullptr || token == nullptr) {
            LOG_ERROR(TAG, "video startCapture param error\n");
            return;
        }
        LOG_INFO(TAG, "video startCapture param success\n");
        // A local of this call: whatever the link needs later must not point into it.
        bx_video_request_t request = {};
        std::snprintf(request.region, sizeof request.region, "%s", region);
        std::snprintf(request.tmp_secret_key, sizeof request.tmp_secret_key, "%s", secret_key);
        std::snprintf(request.tmp_secret_id, sizeof request.tmp_secret_id, "%s", secret_id);
        std::snprintf(request.session_token, sizeof request.session_token, "%s", token);
        if (VideoCloudLink* link = bx_video_link())
            link->post_video_start(request);
        std::memset(&request, 0, sizeof request);
    } else if (std::strcmp(action, "stopCapture") == 0) {
        if (VideoCloudLink* link = bx_video_link())
            link->post_video_stop(0, 200);
    }
}

void bx_video_stream_start(const bx_video_request_t* request, const char* device_id)
{
    // One instance at a time: the old stream goes before the new one is created, and its end is
    // not reported.
    if (aws_webrtc_ctx != nullptr)
        aws_webrtc_destroy_instance(&aws_webrtc_ctx);
    int status = aws_webrtc_create_instance(&aws_webrtc_ctx, request->tmp_secret_id, request->tmp_secret_key,
                                            request->session_token, device_id, request->region);
    LOG_INFO(TAG, "aws_webrtc_create_instance retStatus %d\n", status);
    if (status == 0) {
        // Both reports follow creation directly; "pushStarted" does not mean that a viewer is
        // connected.
        report("startCapture", "initSuccess", 200);
        report("startCapture", "pushStarted", 200);
        return;
    }
    LOG_INFO(TAG, "aws_webrtc_create_instance failed\n");
    // A timeout is told apart as 11402; the other failures share 11405.
    report("startCapture", "initFailed", status == AWS_WEBRTC_STATUS_OPERATION_TIMED_OUT ? 11402 : 11405);
}

void bx_video_stream_stop(int reason, int code)
{
    // No stream, no report: a stop that comes late stays silent towards the cloud.
    if (aws_webrtc_ctx == nullptr) {
        LOG_INFO(TAG, "aws_webrtc_ctx is NULL\n");
        return;
    }
    aws_webrtc_destroy_instance(&aws_webrtc_ctx);
    if (reason == 0) {
        LOG_INFO(TAG, "pushStopped\n");
        report("stopCapture", "pushStopped", code);
    } else {
        LOG_INFO(TAG, "pushFailed\n");
        report("startCapture", "pushFailed", code);
    }
}

void bx_video_signaling_in(const aws_webrtc_signaling_message_t& message)
{
    if (aws_webrtc_ctx != nullptr)
        aws_webrtc_on_signaling_message(aws_webrtc_ctx, message);
}

bool bx_video_streaming() { return aws_webrtc_ctx != nullptr; }

void bx_video_camera_callback(void* event, void*)
{
    const qm_camera_event_t* camera_event = static_cast<const qm_camera_event_t*>(event);
    if (camera_event->id != QM_CAMERA_EVENT_DEINIT)
        return;
    LOG_INFO(TAG, "camera deinitialized\n");
    // The stop is posted, not carried out here, so the instance is destroyed in
    // bx_video_stream_stop like after a "stopCapture". Reason 1 makes it a failed push.
    if (VideoCloudLink* link = bx_video_link())
        link->post_video_stop(1, 11401);
}
