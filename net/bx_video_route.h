// The live stream on the cloud connection: the routine's side of the
// stream's signalling seam (net/aws_webrtc/aws_webrtc_signaling.h).
//
// Messages of the video type travel on the printer's topics. Inbound, the
// camera commands ("startCapture", "stopCapture") go to bx_video_command and
// a viewer's "offer", "answer" and "iceCandidate" to bx_video_signaling_in;
// outbound, the stream's answers and candidates are published on
// "video/report" with the same actions. The signalling data names the viewer
// by its client id: {"clientId", "sdp"} for an offer or answer,
// {"clientId", "candidate", "sdpMLineIndex"} for a candidate.
#pragma once

#include "net/bx_app.h"
#include "platform/json.h"

// The client's start: the stream's link is the routine.
void bx_video_route_start();
// The client's stop, after its routine ended: the link is withdrawn, the
// camera observer removed and a running stream ended without a report.
void bx_video_route_stop();
// Once the camera module runs: a closed camera ends the stream.
void bx_app_watch_camera();
// Routine thread: events 20 (stream start) and 21 (stream stop).
void bx_video_route_event(const bx_thread_event_t& event);
// Routine thread: an inbound message; false when its type is not "video".
bool bx_video_route_message(const json_item_t* root);
