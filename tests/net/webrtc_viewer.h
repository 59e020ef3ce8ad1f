// A real second peer for the live stream's tests: a GStreamer webrtcbin that
// offers to receive H.264, trickles its host candidates through the given
// sender, and decodes every access unit it receives.
#pragma once

#include "net/aws_webrtc/aws_webrtc_signaling.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

typedef struct _GstElement GstElement;
class H264Pictures;

class WebrtcViewer {
public:
    enum Order {
        offer_first,      // as a browser does: the offer, then the candidates
        candidates_first, // every candidate before the offer
        candidates_only,  // the candidates, and the offer only on send_held_offer()
    };
    using Send = std::function<void(const aws_webrtc_signaling_message_t&)>;

    WebrtcViewer(std::string client_id, Send send, Order order = offer_first);
    ~WebrtcViewer();
    WebrtcViewer(const WebrtcViewer&) = delete;
    WebrtcViewer& operator=(const WebrtcViewer&) = delete;

    // Builds the peer and makes the offer; false when it cannot. With a data
    // channel, the viewer sends "hello" on it once it opens.
    bool start(bool data_channel = false);
    // The stream's answer or candidate.
    void on_message(const aws_webrtc_signaling_message_t& message);
    // Leaves: the peer closes.
    void stop();
    void send_held_offer();

    const std::string& client_id() const { return client_id_; }
    // The offer it made (empty until made).
    std::string offer()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return held_offer_;
    }
    bool connected() const { return connected_; }
    bool answered() const { return answered_; }
    int candidates_sent() const { return candidates_sent_; }
    // What came back on the data channel.
    std::string channel_reply()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return channel_reply_;
    }
    bool gathered() const { return gathered_; }
    // Pictures decoded, and how many of them had the given size.
    int pictures() const { return pictures_; }
    int pictures_of(int width, int height);
    // Pictures that decoded whole.
    int clean_pictures() const { return clean_; }

private:
    friend struct ViewerCallbacks;
    void send(int type, const std::string& payload, unsigned mline = 0);

    std::string client_id_;
    Send send_;
    Order order_;
    GstElement* pipeline_ = nullptr;
    GstElement* webrtc_ = nullptr;
    std::mutex mutex_;
    std::string held_offer_;
    std::string channel_reply_;
    bool offer_sent_ = false;
    std::atomic<bool> connected_{false};
    std::atomic<bool> answered_{false};
    std::atomic<bool> gathered_{false};
    std::atomic<int> candidates_sent_{0};
    std::atomic<int> pictures_{0};
    std::atomic<int> clean_{0};
    H264Pictures* decoder_ = nullptr;
    std::mutex sizes_mutex_;
    std::vector<std::pair<int, int>> sizes_;
};
