/*
 * Builds one GStreamer pipeline ending in a webrtcbin for each viewer, drives it from signalling
 * messages and pushes H.264 frames into it. An offer creates the session; promise callbacks then
 * go from the remote description to the answer and on to the local description, after which
 * candidates are gathered. These callbacks run on the framework's threads, so they hold a shared
 * reference to the session, take its mutex and stop once it is closed. A failure or a departed
 * viewer only marks the session with terminate_flag, and aws_common_free_session does the actual
 * teardown. GStreamer has to be initialised by aws_common_media_ready before the first offer is
 * handled.
 */
#include "net/aws_webrtc/aws_common.h"

#include "net/aws_webrtc/aws_webrtc_video.h"
#include "platform/clock.h"
#include "platform/log.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <zlib.h>

#define GST_USE_UNSTABLE_API
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

namespace {

const char* const TAG = "aws_webrtc_video";
const char* const VIDEO_PROFILE = "42e01f";

// What a callback of the media framework holds: the session stays alive while
// any callback may still run.
typedef std::shared_ptr<SampleStreamingSession> SessionRef;

// GLib passes a callback a single raw pointer, so a shared_ptr is copied to the heap for it. Each
// call needs its own matching delete, which the framework makes through the destroy function
// registered next to it.
SessionRef* new_ref(const SessionRef& session) { return new SessionRef(session); }

// Signal closures and promises expect destroy functions of different signatures, hence this one
// and delete_ref_notify with the same body.
void delete_ref(gpointer data, GClosure*) { delete static_cast<SessionRef*>(data); }

void delete_ref_notify(gpointer data) { delete static_cast<SessionRef*>(data); }

// The session's configuration while the session is live (the session's mutex
// held by the caller), else null.
SampleConfiguration* live_configuration(SampleStreamingSession* session)
{
    return session->closed ? nullptr : session->configuration;
}

int64_t steady_ms()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void send_signaling(SampleConfiguration* configuration, const aws_webrtc_signaling_message_t& message)
{
    // Callers hold the session's mutex here, so the order is session mutex first, then this lock.
    // Taking a session mutex while holding signaling_send_lock could deadlock.
    std::lock_guard<std::mutex> lock(configuration->signaling_send_lock);
    VideoCloudLink* link = bx_video_link();
    if (link != nullptr)
        link->send_signaling(message);
}

void send_answer(SampleStreamingSession* session, const char* sdp)
{
    // The caller must already hold the session's mutex. It is not recursive, so locking it again
    // here would hang.
    SampleConfiguration* configuration = live_configuration(session);
    if (configuration == nullptr)
        return;
    aws_webrtc_signaling_message_t answer;
    answer.type = AWS_WEBRTC_MESSAGE_ANSWER;
    answer.peer_client_id = session->peer_id;
    answer.payload = sdp;
    send_signaling(configuration, answer);
}

// Connection states in the numbering of the stream's statuses: new 1,
// connecting 2, connected 3, disconnected 4, failed 5, closed 6.
unsigned connection_state_number(GstWebRTCPeerConnectionState state) { return static_cast<unsigned>(state) + 1; }

void on_connection_state(GstElement* webrtc, GParamSpec*, gpointer data)
{
    SampleStreamingSession* session = static_cast<SessionRef*>(data)->get();
    GstWebRTCPeerConnectionState state = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
    // The notify signal carries no value, so the state is read back from the element. GStreamer
    // counts from 0: its connected is 2 and becomes 3 here.
    g_object_get(webrtc, "connection-state", &state, nullptr);
    unsigned number = connection_state_number(state);
    std::lock_guard<std::mutex> lock(session->mutex);
    SampleConfiguration* configuration = live_configuration(session);
    if (configuration == nullptr)
        return;
    LOG_INFO(TAG, "New connection state %u\n", number);
    if (number == 3) {
        // The report time is set before connected. In the other order
        // aws_common_end_silent_sessions could see a connected session whose last report is still
        // 0 and end it at once.
        session->last_report_ms = steady_ms();
        session->connected = true;
        configuration->connected = true;
        configuration->cvar.notify_all();
        return;
    }
    // Any state but connected stops aws_common_write_frame for this viewer. States 1 and 2 leave
    // the session running, while 4 to 6 also ask for its end and wake the waiters.
    session->connected = false;
    if (number >= 4 && number <= 6) {
        session->terminate_flag = true;
        configuration->cvar.notify_all();
    }
}

void on_ice_candidate(GstElement*, guint mline_index, gchar* candidate, gpointer data)
{
    SampleStreamingSession* session = static_cast<SessionRef*>(data)->get();
    std::lock_guard<std::mutex> lock(session->mutex);
    SampleConfiguration* configuration = live_configuration(session);
    if (configuration == nullptr || candidate == nullptr || candidate[0] == '\0')
        return;
    // A viewer that does not trickle gets no single candidates; on_gathering_state sends it the
    // whole set inside the answer.
    if (!session->remote_can_trickle_ice || session->terminate_flag)
        return;
    aws_webrtc_signaling_message_t message;
    message.type = AWS_WEBRTC_MESSAGE_ICE_CANDIDATE;
    message.peer_client_id = session->peer_id;
    message.payload = candidate;
    message.mline_index = mline_index;
    send_signaling(configuration, message);
}

void on_gathering_state(GstElement* webrtc, GParamSpec*, gpointer data)
{
    SampleStreamingSession* session = static_cast<SessionRef*>(data)->get();
    GstWebRTCICEGatheringState state = GST_WEBRTC_ICE_GATHERING_STATE_NEW;
    g_object_get(webrtc, "ice-gathering-state", &state, nullptr);
    if (state != GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE)
        return;
    std::lock_guard<std::mutex> lock(session->mutex);
    // The done flag lets a repeated "complete" notification pass without sending a second answer.
    if (live_configuration(session) == nullptr || session->candidate_gathering_done)
        return;
    session->candidate_gathering_done = true;
    // A viewer that does not trickle gets the answer with every candidate in it.
    if (!session->remote_can_trickle_ice) {
        // The property is read only now because the local description gains its candidates during
        // gathering. g_object_get returns a copy, which is freed below together with its text.
        GstWebRTCSessionDescription* local = nullptr;
        g_object_get(webrtc, "local-description", &local, nullptr);
        if (local != nullptr) {
            gchar* text = gst_sdp_message_as_text(local->sdp);
            send_answer(session, text);
            g_free(text);
            gst_webrtc_session_description_free(local);
        }
    }
}

void on_answer_created(GstPromise* promise, gpointer data)
{
    SampleStreamingSession* session = static_cast<SessionRef*>(data)->get();
    GstWebRTCSessionDescription* answer = nullptr;
    // The change function runs once the promise is settled, so this wait returns at once. It tells
    // a reply from an interrupted or expired promise, which leaves answer null.
    if (gst_promise_wait(promise) == GST_PROMISE_RESULT_REPLIED) {
        // The reply belongs to the promise. gst_structure_get copies the answer out of it, so the
        // description outlives the unref below and has to be freed here.
        const GstStructure* reply = gst_promise_get_reply(promise);
        if (reply != nullptr)
            gst_structure_get(reply, "answer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &answer, nullptr);
    }
    gst_promise_unref(promise);
    std::lock_guard<std::mutex> lock(session->mutex);
    if (answer == nullptr) {
        if (live_configuration(session) != nullptr) {
            LOG_ERROR(TAG, "operation returned status code: 0x%08x\n", AWS_WEBRTC_STATUS_MEDIA_UNAVAILABLE);
            session->terminate_flag = true;
        }
        return;
    }
    if (live_configuration(session) != nullptr) {
        // The answer goes out before gathering starts, so the viewer never
        // sees one of our candidates before it.
        if (session->remote_can_trickle_ice) {
            gchar* text = gst_sdp_message_as_text(answer->sdp);
            send_answer(session, text);
            g_free(text);
        }
        // The null promise means that no result is awaited. For a viewer that does not trickle,
        // nothing has been sent yet; its answer follows from on_gathering_state.
        g_signal_emit_by_name(session->webrtc, "set-local-description", answer, nullptr);
    }
    // The signal does not take over the description, so it is freed whether or not the session was
    // still live.
    gst_webrtc_session_description_free(answer);
}

void on_remote_description_set(GstPromise* promise, gpointer data)
{
    SampleStreamingSession* session = static_cast<SessionRef*>(data)->get();
    bool applied = gst_promise_wait(promise) == GST_PROMISE_RESULT_REPLIED;
    gst_promise_unref(promise);
    std::lock_guard<std::mutex> lock(session->mutex);
    if (live_configuration(session) == nullptr)
        return;
    // Without an applied offer there is nothing to answer, so the session is marked for its end
    // instead of asking for an answer.
    if (!applied) {
        LOG_ERROR(TAG, "operation returned status code: 0x%08x\n", AWS_WEBRTC_STATUS_MEDIA_UNAVAILABLE);
        session->terminate_flag = true;
        return;
    }
    // The next promise gets a reference of its own, because the one in data is deleted along with
    // the promise that carried it. The chain continues in on_answer_created.
    GstPromise* created = gst_promise_new_with_change_func(on_answer_created, new_ref(*static_cast<SessionRef*>(data)),
                                                           delete_ref_notify);
    g_signal_emit_by_name(session->webrtc, "create-answer", nullptr, created);
}

void on_data_channel_string(GObject* channel, gchar* text, gpointer)
{
    LOG_INFO(TAG, "DataChannel String Message: %.*s\n", static_cast<int>(std::strlen(text)), text);
    // The reply is a fixed text whatever came in; the message itself is only logged.
    g_signal_emit_by_name(channel, "send-string", "This message is from the KVS Master");
}

void on_data_channel_data(GObject* channel, GBytes*, gpointer)
{
    LOG_INFO(TAG, "DataChannel Binary Message\n");
    g_signal_emit_by_name(channel, "send-string", "This message is from the KVS Master");
}

void on_data_channel(GstElement*, GObject* channel, gpointer)
{
    gchar* label = nullptr;
    g_object_get(channel, "label", &label, nullptr);
    LOG_INFO(TAG, "New DataChannel has been opened %s\n", label != nullptr ? label : "");
    g_free(label);
    // The handlers get null instead of a session reference, since they use nothing but the
    // channel. An open channel therefore does not keep a session alive.
    g_signal_connect(channel, "on-message-string", G_CALLBACK(on_data_channel_string), nullptr);
    g_signal_connect(channel, "on-message-data", G_CALLBACK(on_data_channel_data), nullptr);
}

// A viewer that leaves says goodbye in RTCP (BYE); one that vanishes stops
// answering the ICE keepalives (which then ask for a reply) and goes silent
// in RTCP (see aws_common_end_silent_sessions). Each ends the session as the
// peer connection's own "disconnected" does.
void viewer_gone(SampleStreamingSession* session)
{
    // Takes the session's mutex itself, so callers must not hold it. A BYE, a timeout and a long
    // silence may all report the same departure; the terminate_flag check lets the first one log
    // and notify and turns the rest away.
    std::lock_guard<std::mutex> lock(session->mutex);
    SampleConfiguration* configuration = live_configuration(session);
    if (configuration == nullptr || session->terminate_flag)
        return;
    LOG_INFO(TAG, "New connection state %u\n", 4u);
    session->connected = false;
    session->terminate_flag = true;
    configuration->cvar.notify_all();
}

void on_viewer_gone(GstElement*, guint, guint, gpointer data) { viewer_gone(static_cast<SessionRef*>(data)->get()); }

// Every report of the viewer (RTCP arrives about once a second from a
// browser, every few seconds at most from any viewer) shows it is still there.
void on_ssrc_active(GstElement*, guint, guint, gpointer data)
{
    // Written without the mutex: the field is atomic and nothing else has to change with it, so
    // frequent reports never wait for a callback that is sending.
    static_cast<SessionRef*>(data)->get()->last_report_ms = steady_ms();
}

void watch_departure(const SessionRef& session)
{
    // gst_bin_get_by_name returns a new reference, dropped below once the handlers are connected.
    // The handlers belong to the rtpbin and last as long as it does.
    GstElement* rtpbin = gst_bin_get_by_name(GST_BIN(session->webrtc), "rtpbin");
    if (rtpbin != nullptr) {
        g_signal_connect_data(rtpbin, "on-ssrc-active", G_CALLBACK(on_ssrc_active), new_ref(session), delete_ref,
                              GConnectFlags(0));
        g_signal_connect_data(rtpbin, "on-bye-ssrc", G_CALLBACK(on_viewer_gone), new_ref(session), delete_ref,
                              GConnectFlags(0));
        g_signal_connect_data(rtpbin, "on-timeout", G_CALLBACK(on_viewer_gone), new_ref(session), delete_ref,
                              GConnectFlags(0));
        gst_object_unref(rtpbin);
    }
    GObject* ice = nullptr;
    g_object_get(session->webrtc, "ice-agent", &ice, nullptr);
    if (ice != nullptr) {
        GObject* agent = nullptr;
        // The ICE object need not have an "agent" property, and reading an unknown one makes GLib
        // log a warning. Where it is absent the keepalive setting is left out and departures show
        // through RTCP alone.
        if (g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "agent") != nullptr)
            g_object_get(ice, "agent", &agent, nullptr);
        if (agent != nullptr) {
            g_object_set(agent, "keepalive-conncheck", TRUE, nullptr);
            g_object_unref(agent);
        }
        g_object_unref(ice);
    }
}

// The payload type the viewer gave H.264 in packetization mode 1 (profile
// 42e01f preferred), or -1 when its offer has none.
int offered_h264_payload(const GstSDPMessage* sdp)
{
    int chosen = -1;
    for (guint m = 0; m < gst_sdp_message_medias_len(sdp); ++m) {
        const GstSDPMedia* media = gst_sdp_message_get_media(sdp, m);
        if (g_strcmp0(gst_sdp_media_get_media(media), "video") != 0)
            continue;
        for (guint f = 0; f < gst_sdp_media_formats_len(media); ++f) {
            int pt = std::atoi(gst_sdp_media_get_format(media, f));
            GstCaps* caps = gst_sdp_media_get_caps_from_media(media, pt);
            if (caps == nullptr)
                continue;
            const GstStructure* s = gst_caps_get_structure(caps, 0);
            bool h264 = g_strcmp0(gst_structure_get_string(s, "encoding-name"), "H264") == 0;
            // These strings belong to the caps, so they are compared before the unref below. An
            // offer without packetization-mode gives null here and is passed over, as mode 0 is.
            const char* mode = gst_structure_get_string(s, "packetization-mode");
            const char* profile = gst_structure_get_string(s, "profile-level-id");
            if (h264 && g_strcmp0(mode, "1") == 0) {
                // The first mode 1 format is kept as a fallback and an exact profile match
                // replaces it. With 102 as 42001f, 106 as 42e01f and 108 as 640c1f, chosen goes
                // 102, 106 and stays 106.
                if (chosen < 0 || g_ascii_strcasecmp(profile != nullptr ? profile : "", VIDEO_PROFILE) == 0)
                    chosen = pt;
            }
            gst_caps_unref(caps);
        }
    }
    return chosen;
}

bool offer_trickles(const GstSDPMessage* sdp)
{
    // The attribute may list several options, as in "trickle renomination", so the word is
    // searched for instead of compared. It may stand at session level or in a media section, and
    // one hit is enough.
    auto trickles = [](const char* options) { return options != nullptr && std::strstr(options, "trickle") != nullptr; };
    if (trickles(gst_sdp_message_get_attribute_val(sdp, "ice-options")))
        return true;
    for (guint m = 0; m < gst_sdp_message_medias_len(sdp); ++m)
        if (trickles(gst_sdp_media_get_attribute_val(gst_sdp_message_get_media(sdp, m), "ice-options")))
            return true;
    return false;
}

// The peer of a new session: the frames' parser and payloader into its
// webrtcbin. The payloader names the profile of the stream's own parameter
// sets; the viewers are offered 42e01f whatever the camera or encoder makes,
// and decode the stream as it is.
bool create_peer(const SessionRef& session, int payload_type)
{
    char description[1024];
    // The viewer's payload number goes to both the payloader and the caps filter, which must
    // agree. The capssetter comes before the filter because a payloader naming another profile
    // would not pass it. config-interval=-1 repeats the parameter sets with each IDR frame, so a
    // viewer can start decoding at any of them. With do-timestamp the appsrc stamps the buffers,
    // and alignment=au requires each one to hold a whole access unit.
    std::snprintf(description, sizeof description,
                  "appsrc name=source is-live=true do-timestamp=true format=time "
                  "caps=video/x-h264,stream-format=byte-stream,alignment=au "
                  "! h264parse config-interval=-1 ! rtph264pay aggregate-mode=zero-latency pt=%d "
                  "! capssetter caps=application/x-rtp,profile-level-id=(string)%s "
                  "! application/x-rtp,media=video,encoding-name=H264,clock-rate=90000,payload=%d,"
                  "packetization-mode=(string)1,profile-level-id=(string)%s,level-asymmetry-allowed=(string)1 "
                  "! webrtcbin name=webrtc bundle-policy=max-bundle",
                  payload_type, VIDEO_PROFILE, payload_type, VIDEO_PROFILE);
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(description, &error);
    // gst_parse_launch can return a pipeline and an error together, for example when it could only
    // build part of the description. Both are released and the peer counts as failed.
    if (pipeline == nullptr || error != nullptr) {
        LOG_ERROR(TAG, "operation returned status code: 0x%08x\n", AWS_WEBRTC_STATUS_MEDIA_UNAVAILABLE);
        if (error != nullptr)
            g_error_free(error);
        if (pipeline != nullptr)
            gst_object_unref(pipeline);
        return false;
    }
    // The elements are stored in the session before they are checked, so that after any later
    // failure handle_offer can release them through aws_common_free_session.
    session->pipeline = pipeline;
    session->webrtc = gst_bin_get_by_name(GST_BIN(pipeline), "webrtc");
    session->source = gst_bin_get_by_name(GST_BIN(pipeline), "source");
    if (session->webrtc == nullptr || session->source == nullptr) {
        LOG_ERROR(TAG, "operation returned status code: 0x%08x\n", AWS_WEBRTC_STATUS_MEDIA_UNAVAILABLE);
        return false;
    }
    // The ICE servers are build settings; empty, only host candidates are used.
    if (PRINTER_STREAM_STUN_SERVER[0] != '\0')
        g_object_set(session->webrtc, "stun-server", PRINTER_STREAM_STUN_SERVER, nullptr);
    if (PRINTER_STREAM_TURN_SERVER[0] != '\0')
        g_object_set(session->webrtc, "turn-server", PRINTER_STREAM_TURN_SERVER, nullptr);
    // When the short queue is full the oldest frame is dropped, so a slow peer loses frames
    // instead of falling ever further behind. The cast matters: g_object_set takes variable
    // arguments and reads 64 bits for this property.
    g_object_set(session->source, "max-buffers", static_cast<guint64>(2), "leaky-type", 2 /* downstream */, nullptr);

    // Video is only sent: the transceiver the payloader's pad made.
    GstWebRTCRTPTransceiver* transceiver = nullptr;
    g_signal_emit_by_name(session->webrtc, "get-transceiver", 0, &transceiver);
    if (transceiver != nullptr) {
        g_object_set(transceiver, "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY, nullptr);
        gst_object_unref(transceiver);
    }

    // The handlers are connected before the pipeline starts, so no early state change is missed.
    // Each gets its own session reference, which delete_ref frees when the handler goes away.
    g_signal_connect_data(session->webrtc, "notify::connection-state", G_CALLBACK(on_connection_state),
                          new_ref(session), delete_ref, GConnectFlags(0));
    g_signal_connect_data(session->webrtc, "on-ice-candidate", G_CALLBACK(on_ice_candidate), new_ref(session),
                          delete_ref, GConnectFlags(0));
    g_signal_connect_data(session->webrtc, "notify::ice-gathering-state", G_CALLBACK(on_gathering_state),
                          new_ref(session), delete_ref, GConnectFlags(0));
    g_signal_connect(session->webrtc, "on-data-channel", G_CALLBACK(on_data_channel), nullptr);
    watch_departure(session);
    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        LOG_ERROR(TAG, "operation returned status code: 0x%08x\n", AWS_WEBRTC_STATUS_MEDIA_UNAVAILABLE);
        return false;
    }
    return true;
}

void add_candidate(SampleStreamingSession* session, const aws_webrtc_signaling_message_t& message)
{
    g_signal_emit_by_name(session->webrtc, "add-ice-candidate", message.mline_index, message.payload.c_str());
}

// A new viewer's offer: a session with its peer, the offer applied.
void handle_offer(SampleConfiguration* configuration, const aws_webrtc_signaling_message_t& message, uint32_t key)
{
    // The caller holds the configuration lock throughout. While a viewer's session is in the peer
    // table, another offer under the same key is refused and the running session is left
    // untouched.
    if (configuration->peer_table.count(key) != 0) {
        LOG_ERROR(TAG, "Peer connection %s is in progress\n", message.peer_client_id.c_str());
        return;
    }
    if (configuration->session_count >= AWS_MAX_CONCURRENT_STREAMING_SESSION) {
        LOG_WARN(TAG, "Max simultaneous streaming session count reached.\n");
        // The refused viewer's early candidates are of no use without a session, so they go now
        // instead of waiting for their lifetime to run out.
        auto pending = configuration->pending_messages.find(key);
        if (pending != configuration->pending_messages.end()) {
            LOG_INFO(TAG, "Discarded %u pending ICE candidates\n", static_cast<unsigned>(pending->second.messages.size()));
            configuration->pending_messages.erase(pending);
        }
        return;
    }
    GstSDPMessage* sdp = nullptr;
    if (gst_sdp_message_new_from_text(message.payload.c_str(), &sdp) != GST_SDP_OK) {
        LOG_ERROR(TAG, "operation returned status code: 0x%08x\n", AWS_WEBRTC_STATUS_MEDIA_UNAVAILABLE);
        return;
    }
    // Checked before anything is built, since the pipeline needs the viewer's payload number.
    // Until a session description takes it over, sdp has to be freed on each early return.
    int payload_type = offered_h264_payload(sdp);
    if (payload_type < 0) {
        LOG_ERROR(TAG, "operation returned status code: 0x%08x\n", AWS_WEBRTC_STATUS_MEDIA_UNAVAILABLE);
        gst_sdp_message_free(sdp);
        return;
    }
    SessionRef session = std::make_shared<SampleStreamingSession>();
    session->configuration = configuration;
    session->peer_id = message.peer_client_id.empty() ? "ConsumerViewer" : message.peer_client_id;
    session->peer_key = key;
    session->offer_received_ms = qm_time_monotonic_ms();
    // Set before the offer is applied, because the answer, candidate and gathering callbacks all
    // choose their path by it.
    session->remote_can_trickle_ice = offer_trickles(sdp);
    if (!create_peer(session, payload_type)) {
        gst_sdp_message_free(sdp);
        // The session is in neither the list nor the peer table yet, so it must be released here.
        aws_common_free_session(session);
        return;
    }
    {
        // The list lock is taken inside the configuration lock and held just for the insertion,
        // since the video sender walks the same array. With nine sessions the new one takes index
        // 8 + 1 = 9 and the count becomes 10, after which offers are refused.
        std::lock_guard<std::mutex> list_lock(configuration->streaming_session_list_lock);
        configuration->sessions[configuration->session_count++] = session;
    }
    // The description takes ownership of sdp, so from here on freeing the offer frees both.
    GstWebRTCSessionDescription* offer = gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_OFFER, sdp);
    GstPromise* applied = gst_promise_new_with_change_func(on_remote_description_set, new_ref(session), delete_ref_notify);
    g_signal_emit_by_name(session->webrtc, "set-remote-description", offer, applied);
    gst_webrtc_session_description_free(offer);
    configuration->peer_table[key] = session;

    // Candidates that came early are handed over after the offer, in the order they arrived. Later
    // ones find the session in the peer table and skip the queue.
    auto pending = configuration->pending_messages.find(key);
    if (pending != configuration->pending_messages.end()) {
        LOG_INFO(TAG, "Applying %u pending ICE candidates\n", static_cast<unsigned>(pending->second.messages.size()));
        for (const aws_webrtc_signaling_message_t& candidate : pending->second.messages)
            add_candidate(session.get(), candidate);
        configuration->pending_messages.erase(pending);
    }
    // The time runs up to the point where the offer and the early candidates have been handed to
    // the peer.
    LOG_DEBUG(TAG, "[Signaling offer to answer] %llu ms\n",
              static_cast<unsigned long long>(qm_time_monotonic_ms() - session->offer_received_ms));
    // The media thread starts with the first applied offer.
    if (!configuration->media_thread_started.exchange(true))
        configuration->cvar.notify_all();
}

} // namespace

uint32_t aws_common_peer_key(const std::string& peer_client_id)
{
    // The key is made from the id as received, before handle_offer puts in its fallback name.
    // Viewers that send no id therefore share one key and can have only one session at a time
    // among them.
    return static_cast<uint32_t>(crc32(0L, reinterpret_cast<const Bytef*>(peer_client_id.data()),
                                       static_cast<uInt>(peer_client_id.size())));
}

int aws_common_media_ready()
{
    GError* error = nullptr;
    if (!gst_init_check(nullptr, nullptr, &error)) {
        if (error != nullptr)
            g_error_free(error);
        return AWS_WEBRTC_STATUS_MEDIA_UNAVAILABLE;
    }
    // The last three are not named in the pipeline text; webrtcbin creates them itself. Looking
    // them up here reports a missing plugin at the start instead of as a connection that fails
    // later.
    for (const char* name : {"appsrc", "h264parse", "rtph264pay", "capssetter", "webrtcbin", "nicesrc", "nicesink", "dtlssrtpenc"}) {
        GstElementFactory* factory = gst_element_factory_find(name);
        if (factory == nullptr) {
            LOG_ERROR(TAG, "media element %s missing\n", name);
            return AWS_WEBRTC_STATUS_MEDIA_UNAVAILABLE;
        }
        gst_object_unref(factory);
    }
    return 0;
}

void aws_common_on_signaling_message(SampleConfiguration* configuration, const aws_webrtc_signaling_message_t& message)
{
    // The lock is recursive, so a master task that already holds it can call this. It also keeps
    // the raw session pointer below valid, as the peer table owns the session and cannot change
    // meanwhile.
    std::lock_guard<std::recursive_mutex> lock(configuration->lock);
    uint32_t key = aws_common_peer_key(message.peer_client_id);
    auto found = configuration->peer_table.find(key);
    SampleStreamingSession* session = found != configuration->peer_table.end() ? found->second.get() : nullptr;
    switch (message.type) {
    case AWS_WEBRTC_MESSAGE_OFFER:
        handle_offer(configuration, message, key);
        break;
    case AWS_WEBRTC_MESSAGE_ANSWER:
        // An answer has meaning only for an existing session; without one, or when its text does
        // not parse, it is dropped.
        if (session != nullptr) {
            GstSDPMessage* sdp = nullptr;
            if (gst_sdp_message_new_from_text(message.payload.c_str(), &sdp) == GST_SDP_OK) {
                GstWebRTCSessionDescription* answer = gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_ANSWER, sdp);
                g_signal_emit_by_name(session->webrtc, "set-remote-description", answer, nullptr);
                gst_webrtc_session_description_free(answer);
            }
        }
        break;
    case AWS_WEBRTC_MESSAGE_ICE_CANDIDATE:
        if (session != nullptr) {
            add_candidate(session, message);
        } else {
            PendingMessageQueue& pending = configuration->pending_messages[key];
            // The age counts from the first candidate, so later ones do not prolong the queue's
            // life.
            if (pending.messages.empty())
                pending.created_ms = qm_time_monotonic_ms();
            pending.messages.push_back(message);
        }
        break;
    default:
        break;
    }
}

void aws_common_drop_stale_pending(SampleConfiguration* configuration, uint64_t now_ms)
{
    std::lock_guard<std::recursive_mutex> lock(configuration->lock);
    for (auto it = configuration->pending_messages.begin(); it != configuration->pending_messages.end();) {
        // The difference is unsigned, so now_ms must come from the same clock as created_ms and
        // not lie before it. A queue created at 5000 stays at 24999 and is dropped at 25000.
        if (now_ms - it->second.created_ms >= AWS_PENDING_MESSAGE_LIFETIME_MS) {
            LOG_INFO(TAG, "Dropped %u pending ICE candidates after 20 s without an offer\n",
                     static_cast<unsigned>(it->second.messages.size()));
            // erase returns the next entry, so the iterator advances here or in the else branch,
            // never in both.
            it = configuration->pending_messages.erase(it);
        } else {
            ++it;
        }
    }
}

// The signal handlers hold references to the session and the session holds the elements, so
// dropping the shared pointers alone would free neither. This call breaks that circle. It leaves
// the session list and the peer table as they are; removing the entries is up to the caller.
void aws_common_free_session(const std::shared_ptr<SampleStreamingSession>& session)
{
    {
        // The mutex is released again before the pipeline stops. Stopping waits for the
        // framework's threads, and one of them may be in a callback waiting for this very mutex;
        // holding it would deadlock.
        std::lock_guard<std::mutex> lock(session->mutex);
        session->closed = true;
    }
    if (session->pipeline != nullptr) {
        gst_element_set_state(session->pipeline, GST_STATE_NULL);
        if (session->source != nullptr)
            gst_object_unref(session->source);
        if (session->webrtc != nullptr)
            gst_object_unref(session->webrtc);
        gst_object_unref(session->pipeline);
        // With the pointers cleared, a second call skips the release and aws_common_write_frame
        // returns false.
        session->source = nullptr;
        session->webrtc = nullptr;
        session->pipeline = nullptr;
    }
    // Runs last, so the callback sees a session that is closed and has no pipeline left.
    if (session->shutdown_callback != nullptr)
        session->shutdown_callback(session->shutdown_callback_user, session.get());
}

bool aws_common_write_frame(SampleStreamingSession* session, const uint8_t* data, size_t size)
{
    if (!session->connected || session->source == nullptr)
        return false;
    // The bytes are copied, so the caller may reuse its memory at once. The push takes over the
    // buffer even when it fails, hence no unref; a queue that is stopping also makes the result
    // false.
    GstBuffer* buffer = gst_buffer_new_memdup(data, size);
    return gst_app_src_push_buffer(GST_APP_SRC(session->source), buffer) == GST_FLOW_OK;
}

void aws_common_end_silent_sessions(SampleConfiguration* configuration)
{
    int64_t now = steady_ms();
    for (uint32_t i = 0; i < configuration->session_count; ++i) {
        SampleStreamingSession* session = configuration->sessions[i].get();
        // Sessions not yet connected are passed over, since they have no report time to judge by.
        // A report at 10000 still counts at 18000 and the viewer is gone at 18001. viewer_gone
        // only marks the session, so the array does not change during the walk.
        if (session->connected && now - session->last_report_ms > AWS_VIEWER_SILENCE_MS)
            viewer_gone(session);
    }
}
