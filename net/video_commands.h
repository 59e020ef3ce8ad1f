// The cloud's camera commands and the live stream's handlers on the cloud
// routine: the command handler calls bx_video_command for a message of the
// video type; the routine runs bx_video_stream_start and bx_video_stream_stop
// for the events the link posts (20 and 21), hands each viewer message to
// bx_video_signaling_in, and registers bx_video_camera_callback with the
// camera. All of them run on the routine's thread and never wait for a viewer.
#pragma once

#include "net/aws_webrtc/aws_webrtc_signaling.h"
#include "platform/json.h"

// "startCapture": "initFailed" 11401 without an open camera; otherwise the
// strings "region", "tmpSecretKey", "tmpSecretId" and "sessionToken" of data
// posted as a start request (event 20), nothing at all when one is missing.
// "stopCapture": a stop (event 21) with reason 0 and code 200.
void bx_video_command(const char* action, const json_item_t* data);

// Event 20: replaces a running stream with a new one for this device (the
// channel's name) and reports its start or failure (11402, 11405).
void bx_video_stream_start(const bx_video_request_t* request, const char* device_id);
// Event 21: ends the stream; reason 0 reports "stopCapture" "pushStopped",
// reason 1 "startCapture" "pushFailed", with the code.
void bx_video_stream_stop(int reason, int code);
// A viewer's message for the running stream (dropped when none runs).
void bx_video_signaling_in(const aws_webrtc_signaling_message_t& message);
// True while a stream instance exists.
bool bx_video_streaming();

// Camera observer: a closed camera ends the stream with "pushFailed" 11401.
void bx_video_camera_callback(void* event, void* user);
