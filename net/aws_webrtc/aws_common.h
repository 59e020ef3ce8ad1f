// The streaming configuration and its sessions (one webrtcbin peer per
// viewer): what the master task, the signalling handling and the video sender
// share inside the live stream.
#pragma once

#include "net/aws_webrtc/aws_webrtc_signaling.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

typedef struct _GstElement GstElement;

constexpr uint32_t AWS_MAX_CONCURRENT_STREAMING_SESSION = 10;
// Candidates of a viewer whose offer has not come are kept this long.
constexpr uint64_t AWS_PENDING_MESSAGE_LIFETIME_MS = 20000;
// A connected viewer that has not reported for this long has gone.
constexpr int64_t AWS_VIEWER_SILENCE_MS = 8000;

struct SampleConfiguration;
struct SampleStreamingSession;

typedef void (*StreamSessionShutdownCallback)(uint64_t user, SampleStreamingSession* session);

// One viewer.
struct SampleStreamingSession {
    SampleConfiguration* configuration = nullptr;
    std::string peer_id;
    uint32_t peer_key = 0;
    GstElement* pipeline = nullptr;
    GstElement* webrtc = nullptr;
    GstElement* source = nullptr; // the appsrc the video sender writes into
    std::atomic<bool> terminate_flag{false};
    std::atomic<bool> candidate_gathering_done{false};
    std::atomic<bool> remote_can_trickle_ice{false};
    std::atomic<bool> connected{false};
    std::atomic<bool> first_frame{true};
    uint64_t offer_received_ms = 0;
    // When the viewer last reported (RTCP), in milliseconds of the steady clock.
    std::atomic<int64_t> last_report_ms{0};
    // Guards the callbacks of the media framework against the session's end:
    // once closed, a late callback does nothing.
    std::mutex mutex;
    bool closed = false;
    StreamSessionShutdownCallback shutdown_callback = nullptr;
    uint64_t shutdown_callback_user = 0;
};

// Candidates of a viewer that came before its offer.
struct PendingMessageQueue {
    uint64_t created_ms = 0;
    std::vector<aws_webrtc_signaling_message_t> messages;
};

struct SampleConfiguration {
    std::string channel_name;
    std::string region;
    std::string client_id = "VelMaster";

    std::atomic<bool> app_terminate_flag{false};
    std::atomic<bool> interrupted{false};
    std::atomic<bool> media_thread_started{false};
    std::atomic<bool> recreate_signaling_client{false};
    std::atomic<bool> connected{false};

    // The configuration lock guards the sessions, the peer table and the
    // pending queues; its condition variable wakes the master and the media thread.
    std::recursive_mutex lock;
    std::condition_variable_any cvar;
    // Held while the sessions are walked (the video sender writes a frame to each).
    std::mutex streaming_session_list_lock;
    // Serialises outgoing signalling messages.
    std::mutex signaling_send_lock;

    // Messages from the viewers, waiting for the master task (the caller never
    // waits for the configuration lock).
    std::mutex inbox_lock;
    std::deque<aws_webrtc_signaling_message_t> inbox;

    std::map<uint32_t, PendingMessageQueue> pending_messages;
    std::map<uint32_t, std::shared_ptr<SampleStreamingSession>> peer_table;
    std::shared_ptr<SampleStreamingSession> sessions[AWS_MAX_CONCURRENT_STREAMING_SESSION];
    uint32_t session_count = 0;

    std::thread media_thread;
    // Set by the video sender, read by the master: a connected viewer has
    // no frame yet and needs a key frame.
    std::atomic<bool> key_frame_wanted{false};
};

// The CRC-32 of a viewer's client id: the key of its session and pending queue.
uint32_t aws_common_peer_key(const std::string& peer_client_id);

// 0, or a status when the media framework or one of its elements is missing.
int aws_common_media_ready();

// Handles one viewer message; called by the master task under the configuration lock.
void aws_common_on_signaling_message(SampleConfiguration* configuration, const aws_webrtc_signaling_message_t& message);
// Drops pending queues older than their lifetime.
void aws_common_drop_stale_pending(SampleConfiguration* configuration, uint64_t now_ms);
// Ends a session's peer (waits for its pipeline to stop) and releases it.
void aws_common_free_session(const std::shared_ptr<SampleStreamingSession>& session);
// Ends connected sessions whose viewer has been silent too long; called by
// the master task under the configuration lock.
void aws_common_end_silent_sessions(SampleConfiguration* configuration);
// Writes one H.264 access unit to a session; false when it is not connected.
bool aws_common_write_frame(SampleStreamingSession* session, const uint8_t* data, size_t size);
