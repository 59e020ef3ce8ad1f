// The live stream: the printer is the master of a WebRTC signalling channel
// and sends its camera picture as H.264 to up to ten viewers, one webrtcbin
// peer (GStreamer, with libnice) per viewer. The cloud routine creates and
// destroys the one instance; a master task on the platform pool serves the
// viewers' signalling, and a media thread sends the frames.
#pragma once

#include "net/aws_webrtc/aws_webrtc_signaling.h"

typedef struct aws_webrtc_handle aws_webrtc_handle_t;

// Statuses of aws_webrtc_create_instance.
enum {
    AWS_WEBRTC_STATUS_SUCCESS = 0,
    AWS_WEBRTC_STATUS_NOT_ENOUGH_MEMORY = 4,
    // The signalling path does not carry messages (the broker is not connected).
    AWS_WEBRTC_STATUS_OPERATION_TIMED_OUT = 15,
    // The media framework or one of its elements is missing.
    AWS_WEBRTC_STATUS_MEDIA_UNAVAILABLE = 0x5d000040,
};

// 0 and the instance, or a status. Null ctx, key id or secret key abort.
int aws_webrtc_create_instance(aws_webrtc_handle_t** ctx, const char* aws_access_key, const char* aws_secret_key,
                               const char* aws_session_token, const char* channel_name, const char* region);
// Stops the master task (waiting for it), frees the instance, clears the handle.
void aws_webrtc_destroy_instance(aws_webrtc_handle_t** ctx);
// A viewer's offer, answer or candidate; queued for the master task.
void aws_webrtc_on_signaling_message(aws_webrtc_handle_t* ctx, const aws_webrtc_signaling_message_t& message);
// 0 running, 2 the master task ended.
int aws_webrtc_get_state(aws_webrtc_handle_t* ctx);
