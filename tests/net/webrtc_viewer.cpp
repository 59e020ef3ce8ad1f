/*
 * Plays the receiving side of a WebRTC session on GStreamer. start() builds the pipeline and asks
 * for an offer; the callbacks then pass the offer and the local candidates out through send(),
 * while on_message() feeds the remote answer and candidates in. Received video reaches pad(),
 * which attaches a depayloading bin, and sample() decodes and counts what comes out of it.
 * Callbacks may run on GStreamer's threads, so texts are guarded by mutex_, picture sizes by
 * sizes_mutex_, and the flags and counters tests poll are atomics.
 */
#include "tests/net/webrtc_viewer.h"

#include "tests/net/h264_pictures.h"

#define GST_USE_UNSTABLE_API
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

// Static functions, since GObject signals take plain C function pointers; the viewer travels in
// the user pointer, and friendship opens its private members.
struct ViewerCallbacks {
    static void offer_created(GstPromise* promise, gpointer user)
    {
        WebrtcViewer* viewer = static_cast<WebrtcViewer*>(user);
        GstWebRTCSessionDescription* offer = nullptr;
        // The change function runs once the promise is settled, so this wait does not block. An
        // interrupted or expired promise, or a reply without an offer, leaves the pointer null and
        // nothing is sent.
        if (gst_promise_wait(promise) == GST_PROMISE_RESULT_REPLIED)
            gst_structure_get(gst_promise_get_reply(promise), "offer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &offer,
                              nullptr);
        gst_promise_unref(promise);
        if (offer == nullptr)
            return;
        gchar* text = gst_sdp_message_as_text(offer->sdp);
        {
            // This scope ends before send_held_offer(), which locks mutex_ itself; holding it
            // across that call would deadlock.
            std::lock_guard<std::mutex> lock(viewer->mutex_);
            viewer->held_offer_ = text;
        }
        g_free(text);
        // Setting the local description below starts candidate gathering. Sending first keeps the
        // offer ahead of every candidate; the other two orders only hold it here.
        if (viewer->order_ == WebrtcViewer::offer_first)
            viewer->send_held_offer();
        g_signal_emit_by_name(viewer->webrtc_, "set-local-description", offer, nullptr);
        gst_webrtc_session_description_free(offer);
    }

    static void candidate(GstElement*, guint mline, gchar* candidate, gpointer user)
    {
        WebrtcViewer* viewer = static_cast<WebrtcViewer*>(user);
        // An empty candidate marks the end of gathering, so it is neither sent nor counted.
        if (candidate == nullptr || candidate[0] == '\0')
            return;
        viewer->send(AWS_WEBRTC_MESSAGE_ICE_CANDIDATE, candidate, mline);
        viewer->candidates_sent_++;
    }

    static void gathering(GstElement* webrtc, GParamSpec*, gpointer user)
    {
        WebrtcViewer* viewer = static_cast<WebrtcViewer*>(user);
        GstWebRTCICEGatheringState state = GST_WEBRTC_ICE_GATHERING_STATE_NEW;
        // A notify signal carries no value, so the state is read back from the element.
        g_object_get(webrtc, "ice-gathering-state", &state, nullptr);
        if (state != GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE)
            return;
        viewer->gathered_ = true;
        // With candidates_only neither this callback nor offer_created() sends the offer; the test
        // must call send_held_offer().
        if (viewer->order_ == WebrtcViewer::candidates_first)
            viewer->send_held_offer();
    }

    static void channel_open(GObject* channel, gpointer) { g_signal_emit_by_name(channel, "send-string", "hello"); }

    static void channel_message(GObject*, gchar* text, gpointer user)
    {
        WebrtcViewer* viewer = static_cast<WebrtcViewer*>(user);
        std::lock_guard<std::mutex> lock(viewer->mutex_);
        viewer->channel_reply_ = text != nullptr ? text : "";
    }

    static void state(GstElement* webrtc, GParamSpec*, gpointer user)
    {
        GstWebRTCPeerConnectionState state = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
        g_object_get(webrtc, "connection-state", &state, nullptr);
        // Follows the state both ways: a later disconnect or failure turns the flag back to false.
        static_cast<WebrtcViewer*>(user)->connected_ = state == GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED;
    }

    static GstFlowReturn sample(GstAppSink* sink, gpointer user)
    {
        WebrtcViewer* viewer = static_cast<WebrtcViewer*>(user);
        GstSample* sample = gst_app_sink_pull_sample(sink);
        // Returning OK without a sample keeps the stream running; an error would stop it.
        if (sample == nullptr)
            return GST_FLOW_OK;
        GstMapInfo map;
        GstBuffer* buffer = gst_sample_get_buffer(sample);
        // The mapped bytes are valid only until the unmap, so decoding is finished before it.
        if (buffer != nullptr && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            std::vector<DecodedPicture> pictures = viewer->decoder_->decode(map.data, map.size);
            gst_buffer_unmap(buffer, &map);
            // Taken after decoding, so pictures_of() never waits for the decoder.
            std::lock_guard<std::mutex> lock(viewer->sizes_mutex_);
            for (const DecodedPicture& picture : pictures) {
                viewer->sizes_.emplace_back(picture.width, picture.height);
                viewer->clean_ += picture.clean ? 1 : 0;
            }
            // Raised after the sizes are stored, so a test that sees the new total also finds
            // those pictures in pictures_of(). Two pictures with one clean add 2 here, 1 to clean_
            // and two sizes.
            viewer->pictures_ += static_cast<int>(pictures.size());
        }
        gst_sample_unref(sample);
        return GST_FLOW_OK;
    }

    // The stream's video: depayloaded into whole access units for the decoder.
    static void pad(GstElement*, GstPad* pad, gpointer user)
    {
        WebrtcViewer* viewer = static_cast<WebrtcViewer*>(user);
        // Only source pads carry received media out of webrtcbin.
        if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC)
            return;
        // TRUE exposes the unlinked input as a pad named "sink", which is looked up below. With
        // sync=false each unit is delivered on arrival instead of at its clock time.
        GstElement* bin = gst_parse_bin_from_description(
            "rtph264depay ! h264parse ! video/x-h264,stream-format=byte-stream,alignment=au "
            "! appsink name=sink sync=false",
            TRUE, nullptr);
        if (bin == nullptr)
            return;
        GstElement* sink = gst_bin_get_by_name(GST_BIN(bin), "sink");
        GstAppSinkCallbacks callbacks = {};
        callbacks.new_sample = sample;
        gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, viewer, nullptr);
        gst_object_unref(sink);
        gst_bin_add(GST_BIN(viewer->pipeline_), bin);
        // The pipeline is already running when a pad appears, while a new bin starts in the NULL
        // state and would accept no data.
        gst_element_sync_state_with_parent(bin);
        GstPad* sink_pad = gst_element_get_static_pad(bin, "sink");
        gst_pad_link(pad, sink_pad);
        gst_object_unref(sink_pad);
    }
};

WebrtcViewer::WebrtcViewer(std::string client_id, Send send, Order order)
    : client_id_(std::move(client_id)), send_(std::move(send)), order_(order), decoder_(new H264Pictures)
{
}

WebrtcViewer::~WebrtcViewer()
{
    // Shuts the streaming down before the decoder that sample() uses is freed.
    stop();
    delete decoder_;
}

bool WebrtcViewer::start(bool data_channel)
{
    gst_init(nullptr, nullptr);
    pipeline_ = gst_pipeline_new(client_id_.c_str());
    webrtc_ = gst_element_factory_make("webrtcbin", "webrtc");
    if (pipeline_ == nullptr || webrtc_ == nullptr)
        return false;
    g_object_set(webrtc_, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, nullptr);
    // The extra reference belongs to webrtc_ and the bin owns the other, so the pointer holds
    // until stop() releases it.
    gst_bin_add(GST_BIN(pipeline_), GST_ELEMENT(gst_object_ref(webrtc_)));
    GstCaps* caps = gst_caps_from_string("application/x-rtp,media=video,encoding-name=H264,payload=102,"
                                         "clock-rate=90000,packetization-mode=(string)1,"
                                         "profile-level-id=(string)42e01f,level-asymmetry-allowed=(string)1");
    GstWebRTCRTPTransceiver* transceiver = nullptr;
    // A receive-only transceiver gives the offer a video section although the viewer sends no
    // media. It has to exist before the offer is created.
    g_signal_emit_by_name(webrtc_, "add-transceiver", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY, caps, &transceiver);
    gst_caps_unref(caps);
    if (transceiver != nullptr)
        gst_object_unref(transceiver);
    // Connected before the pipeline plays, so no early signal is missed.
    g_signal_connect(webrtc_, "on-ice-candidate", G_CALLBACK(ViewerCallbacks::candidate), this);
    g_signal_connect(webrtc_, "notify::ice-gathering-state", G_CALLBACK(ViewerCallbacks::gathering), this);
    g_signal_connect(webrtc_, "notify::connection-state", G_CALLBACK(ViewerCallbacks::state), this);
    g_signal_connect(webrtc_, "pad-added", G_CALLBACK(ViewerCallbacks::pad), this);
    if (gst_element_set_state(pipeline_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
        return false;
    // webrtcbin refuses a channel while it is in the NULL state, and the offer describes only
    // channels that exist, so this sits between playing and create-offer.
    if (data_channel) {
        GObject* channel = nullptr;
        g_signal_emit_by_name(webrtc_, "create-data-channel", "kvsDataChannel", nullptr, &channel);
        if (channel == nullptr)
            return false;
        g_signal_connect(channel, "on-open", G_CALLBACK(ViewerCallbacks::channel_open), this);
        g_signal_connect(channel, "on-message-string", G_CALLBACK(ViewerCallbacks::channel_message), this);
        g_object_unref(channel);
    }
    GstPromise* promise = gst_promise_new_with_change_func(ViewerCallbacks::offer_created, this, nullptr);
    g_signal_emit_by_name(webrtc_, "create-offer", nullptr, promise);
    // True means the offer was requested; it arrives later in offer_created().
    return true;
}

void WebrtcViewer::on_message(const aws_webrtc_signaling_message_t& message)
{
    // Messages before start() or after stop() are dropped.
    if (webrtc_ == nullptr)
        return;
    if (message.type == AWS_WEBRTC_MESSAGE_ANSWER) {
        GstSDPMessage* sdp = nullptr;
        if (gst_sdp_message_new_from_text(message.payload.c_str(), &sdp) != GST_SDP_OK)
            return;
        GstWebRTCSessionDescription* answer = gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_ANSWER, sdp);
        g_signal_emit_by_name(webrtc_, "set-remote-description", answer, nullptr);
        gst_webrtc_session_description_free(answer);
        // Set once the answer has been handed over, without waiting for it to be applied; text
        // that does not parse leaves it false.
        answered_ = true;
    } else if (message.type == AWS_WEBRTC_MESSAGE_ICE_CANDIDATE) {
        g_signal_emit_by_name(webrtc_, "add-ice-candidate", message.mline_index, message.payload.c_str());
    }
}

void WebrtcViewer::stop()
{
    // Makes a second call do nothing, as when the destructor follows an explicit stop(). The
    // counters, sizes and texts stay readable afterwards.
    if (pipeline_ == nullptr)
        return;
    gst_element_set_state(pipeline_, GST_STATE_NULL);
    gst_object_unref(webrtc_);
    gst_object_unref(pipeline_);
    webrtc_ = nullptr;
    pipeline_ = nullptr;
    connected_ = false;
}

void WebrtcViewer::send_held_offer()
{
    std::string offer;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The flag changes under the lock, so the offer goes out at most once even if two threads
        // arrive together. A call before the offer exists leaves the flag alone, and a later one
        // can still send.
        if (offer_sent_ || held_offer_.empty())
            return;
        offer_sent_ = true;
        offer = held_offer_;
    }
    // Sent from a copy with the lock released, so the sender may call offer() or channel_reply()
    // without deadlock.
    send(AWS_WEBRTC_MESSAGE_OFFER, offer);
}

int WebrtcViewer::pictures_of(int width, int height)
{
    std::lock_guard<std::mutex> lock(sizes_mutex_);
    int count = 0;
    for (const auto& size : sizes_)
        count += size.first == width && size.second == height ? 1 : 0;
    return count;
}

void WebrtcViewer::send(int type, const std::string& payload, unsigned mline)
{
    aws_webrtc_signaling_message_t message;
    message.type = type;
    // Outgoing messages carry the viewer's own id, the peer as the receiving side sees it.
    message.peer_client_id = client_id_;
    message.payload = payload;
    message.mline_index = mline;
    send_(message);
}
