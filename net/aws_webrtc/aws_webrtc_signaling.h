// The live stream's signalling seam: how offers, answers and ICE candidates
// of the viewers, and the stream's outcomes, travel between the stream and the
// cloud connection. The stream does not know MQTT: the cloud routine
// implements VideoCloudLink (carrying each message on the printer's topics as
// a message of the video type, keyed by the viewer's client id) and hands
// every video message it receives to bx_video_signaling_in
// (net/video_commands.h). Nothing here waits: every call only queues.
#pragma once

#include <cstdint>
#include <string>

enum {
    AWS_WEBRTC_MESSAGE_OFFER = 0,
    AWS_WEBRTC_MESSAGE_ANSWER = 1,
    AWS_WEBRTC_MESSAGE_ICE_CANDIDATE = 2,
};

// One signalling message, held on the heap (an SDP does not fit a report record).
typedef struct aws_webrtc_signaling_message {
    int type = AWS_WEBRTC_MESSAGE_OFFER;
    // The viewer's client id: offers and candidates come from it, answers and
    // candidates go to it.
    std::string peer_client_id;
    // The SDP of an offer or answer; the candidate line ("candidate:...") of a candidate.
    std::string payload;
    // The candidate's m-line index (candidates only).
    uint32_t mline_index = 0;
} aws_webrtc_signaling_message_t;

// The camera start request of "startCapture". The keys sign nothing today but
// stay required; they, the token and the device id are never logged.
typedef struct bx_video_request {
    char region[32];
    char tmp_secret_key[128];
    char tmp_secret_id[128];
    char session_token[1024];
} bx_video_request_t;

// What the stream needs of the cloud connection. Each call returns at once
// (the routine queues it and runs it on its own thread).
class VideoCloudLink {
public:
    virtual ~VideoCloudLink() = default;
    // True while messages reach the viewers (the broker connection is up).
    virtual bool signaling_connected() = 0;
    // An answer or a local ICE candidate for a viewer.
    virtual void send_signaling(const aws_webrtc_signaling_message_t& message) = 0;
    // A report of kind "video/report", type "video" ("startCapture" "pushFailed" 11403, ...).
    virtual void report(const char* action, const char* state, int code) = 0;
    // Event 20: the routine calls bx_video_stream_start with the request on its thread.
    virtual void post_video_start(const bx_video_request_t& request) = 0;
    // Event 21: the routine calls bx_video_stream_stop with reason and code on its thread.
    virtual void post_video_stop(int reason, int code) = 0;
};

// The link the stream and the camera commands use (null: nothing is sent).
void bx_video_set_link(VideoCloudLink* link);
VideoCloudLink* bx_video_link();
