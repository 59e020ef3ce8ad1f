// local-cloud-viewer: a person's viewer of the printer's camera over the
// local cloud of scripts/local-cloud.sh. It connects to the local broker as
// the cloud would (the recorder's client certificate), sends "startCapture"
// to the printer, and once the stream has started, offers to receive it
// with the stream tests' WebRTC viewer (GStreamer's webrtcbin), carrying the
// signalling over the broker. Every second it prints how many pictures it
// decoded; Ctrl-C (or --seconds) sends "stopCapture" and ends it.
//
//   local-cloud-viewer --port PORT --ca CA --cert CERT --key KEY --device ID [--seconds N]
#include "platform/crypto_exit.h"
#include "platform/json.h"
#include "tests/net/webrtc_viewer.h"

#include <mosquitto.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

// Both topics grow from this prefix: commands go out under /server/printer/, reports come back
// under /printer/public/, each followed by MODEL and the device id.
constexpr const char* PREFIX = "brindlex/brindlexCloud/v1";
constexpr const char* MODEL = "73604";

// Written by the signal handler and polled by main's loops. The handler does nothing more, since
// very little may be called from inside a signal.
std::atomic<bool> interrupted{false};

void on_signal(int)
{
    interrupted = true;
}

// Gives an empty string for a member that is absent or not a string, so callers compare the result
// without a check. It is a copy and outlives the parsed tree.
std::string text_member(json_item_t* object, const char* name)
{
    json_item_t* item = json_get_object_item(object, name);
    return json_is_string(item) ? json_get_string(item) : "";
}

// Shared by the main thread and the network thread that mosquitto_loop_start creates, where the
// broker callbacks run. The atomic flags carry progress from those callbacks to main's polling
// loops; the lock covers peer, which main creates and on_report feeds.
struct Viewer {
    mosquitto* mosq = nullptr;
    std::string device;
    std::string command_topic;
    // Set when the broker acknowledges the subscription. Main sends startCapture only after that,
    // or the printer's first reports could pass unheard.
    std::atomic<bool> subscribed{false};
    std::atomic<bool> started{false};
    // Set by a failed or stopped stream. It ends main's display loop and also the wait that
    // follows stopCapture.
    std::atomic<bool> ended{false};
    std::mutex lock;
    // Null until the printer has reported pushStarted, so each user other than the display loop
    // checks it first.
    std::unique_ptr<WebrtcViewer> peer;
    int sent = 0;

    // Takes data over: it becomes part of the message and goes with it, so no caller deletes it.
    // It does not take the lock, which lets the peer's callback use it while start_peer holds that
    // lock.
    void send(const std::string& action, json_item_t* data)
    {
        json_item_t* root = json_create_object();
        json_add_string_to_object(root, "type", "video");
        json_add_string_to_object(root, "action", action.c_str());
        // Counts up before use: the first message is viewer-1, the next viewer-2.
        json_add_string_to_object(root, "msgid", ("viewer-" + std::to_string(++sent)).c_str());
        json_add_item_to_object(root, "data", data);
        char* text = json_print_unformatted(root);
        json_delete(root);
        // Quality of service 1 has the broker acknowledge the message, and it is not retained, so
        // a printer that subscribes later gets no old command. Mosquitto copies the payload, so
        // the text can be freed straight after.
        if (text != nullptr)
            mosquitto_publish_v5(mosq, nullptr, command_topic.c_str(), static_cast<int>(std::string(text).size()),
                                 text, 1, false, nullptr);
        json_free(text);
    }

    // The printer's video reports: its state, and its answers and candidates
    // for the viewer.
    void on_report(const std::string& payload)
    {
        json_item_t* root = json_parse(payload.c_str());
        if (root == nullptr)
            return;
        std::string action = text_member(root, "action");
        json_item_t* data = json_get_object_item(root, "data");
        json_item_t* code = json_get_object_item(root, "code");
        int code_value = json_is_number(code) ? static_cast<int>(json_get_number(code)) : 0;
        // These two actions are signalling for the peer; any other action is taken as a state
        // report and printed.
        if (action == "answer" || action == "iceCandidate") {
            aws_webrtc_signaling_message_t signal;
            signal.peer_client_id = text_member(data, "clientId");
            if (action == "answer") {
                signal.type = AWS_WEBRTC_MESSAGE_ANSWER;
                signal.payload = text_member(data, "sdp");
            } else {
                signal.type = AWS_WEBRTC_MESSAGE_ICE_CANDIDATE;
                signal.payload = text_member(data, "candidate");
                json_item_t* index = json_get_object_item(data, "sdpMLineIndex");
                signal.mline_index = json_is_number(index) ? static_cast<uint32_t>(json_get_number(index)) : 0;
            }
            // The topic belongs to the printer, not to one viewer, so answers for another client
            // id are dropped, as is signalling that comes before the peer exists.
            std::lock_guard<std::mutex> guard(lock);
            if (peer != nullptr && signal.peer_client_id == peer->client_id())
                peer->on_message(signal);
        } else {
            std::printf("printer: %s %s %d\n", action.c_str(), text_member(root, "state").c_str(), code_value);
            std::fflush(stdout);
            // Only startCapture with pushStarted starts the viewer, but a failure or a stop ends
            // it whatever action it reports on.
            std::string state = text_member(root, "state");
            if (action == "startCapture" && state == "pushStarted")
                started = true;
            else if (state == "pushFailed" || state == "initFailed" || state == "pushStopped")
                ended = true;
        }
        json_delete(root);
    }

    // Called once, from main. The callback turns the peer's outgoing signalling into broker
    // messages: candidates go as iceCandidate, anything else as offer.
    void start_peer()
    {
        auto made = std::make_unique<WebrtcViewer>(
            "local-viewer-" + std::to_string(::getpid()), [this](const aws_webrtc_signaling_message_t& message) {
                json_item_t* data = json_create_object();
                json_add_string_to_object(data, "clientId", message.peer_client_id.c_str());
                if (message.type == AWS_WEBRTC_MESSAGE_ICE_CANDIDATE) {
                    json_add_string_to_object(data, "candidate", message.payload.c_str());
                    json_add_number_to_object(data, "sdpMLineIndex", message.mline_index);
                    send("iceCandidate", data);
                } else {
                    json_add_string_to_object(data, "sdp", message.payload.c_str());
                    send("offer", data);
                }
            });
        // Stored and started under one lock, so that on_report cannot hand a message to a peer
        // that has not been started.
        std::lock_guard<std::mutex> guard(lock);
        peer = std::move(made);
        if (!peer->start())
            std::fprintf(stderr, "local-cloud-viewer: cannot build the WebRTC peer (GStreamer's webrtcbin)\n");
    }
};

int usage()
{
    std::fprintf(stderr, "usage: local-cloud-viewer --port PORT --ca CA --cert CERT --key KEY --device ID "
                         "[--seconds N]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    keep_crypto_state_past_exit();
    std::map<std::string, std::string> options;
    // Takes arguments in pairs of name and value. Unknown names are stored and ignored.
    for (int i = 1; i + 1 < argc; i += 2)
        options[argv[i]] = argv[i + 1];
    for (const char* needed : {"--port", "--ca", "--cert", "--key", "--device"})
        if (options.count(needed) == 0)
            return usage();
    // The program's name plus whole pairs is odd: five options give 11. A trailing --seconds
    // without its number makes 12 and ends here.
    if (argc % 2 == 0)
        return usage();
    // Zero means no limit; atoi also gives zero for text that is not a number.
    const int seconds = options.count("--seconds") != 0 ? std::atoi(options["--seconds"].c_str()) : 0;

    Viewer viewer;
    viewer.device = options["--device"];
    // For a device id of abc this is brindlex/brindlexCloud/v1/server/printer/73604/abc/video.
    viewer.command_topic = std::string(PREFIX) + "/server/printer/" + MODEL + "/" + viewer.device + "/video";
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);

    mosquitto_lib_init();
    // The process id keeps two viewers apart: a broker drops the older connection when a second
    // one uses its client id. The last argument is what each callback receives as self.
    viewer.mosq = mosquitto_new(("local-cloud-viewer-" + std::to_string(::getpid())).c_str(), true, &viewer);
    mosquitto_int_option(viewer.mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    mosquitto_tls_set(viewer.mosq, options["--ca"].c_str(), nullptr, options["--cert"].c_str(),
                      options["--key"].c_str(), nullptr);
    // Subscribing here rather than after the connect call repeats it on each reconnection, which a
    // clean session needs because the broker forgets its subscriptions.
    mosquitto_connect_v5_callback_set(viewer.mosq, [](mosquitto* mosq, void* self, int rc, int,
                                                      const mosquitto_property*) {
        if (rc != 0) {
            std::fprintf(stderr, "local-cloud-viewer: the broker refused the connection (%d)\n", rc);
            return;
        }
        const std::string reports = std::string(PREFIX) + "/printer/public/" + MODEL + "/" +
                                    static_cast<Viewer*>(self)->device + "/video/report";
        mosquitto_subscribe_v5(mosq, nullptr, reports.c_str(), 1, 0, nullptr);
    });
    mosquitto_subscribe_v5_callback_set(viewer.mosq, [](mosquitto*, void* self, int, int, const int*,
                                                         const mosquitto_property*) {
        static_cast<Viewer*>(self)->subscribed = true;
    });
    // The payload is raw bytes, so its length comes from payloadlen and not from a terminator.
    mosquitto_message_v5_callback_set(viewer.mosq, [](mosquitto*, void* self, const mosquitto_message* message,
                                                      const mosquitto_property*) {
        static_cast<Viewer*>(self)->on_report(
            std::string(static_cast<const char*>(message->payload), static_cast<size_t>(message->payloadlen)));
    });
    if (mosquitto_connect(viewer.mosq, "localhost", std::atoi(options["--port"].c_str()), 60) != MOSQ_ERR_SUCCESS) {
        std::fprintf(stderr, "local-cloud-viewer: cannot reach the broker on port %s\n", options["--port"].c_str());
        return 1;
    }
    mosquitto_loop_start(viewer.mosq);

    // The start time is captured when the lambda is made, so --seconds also counts the wait for
    // the subscription.
    auto since = [start = std::chrono::steady_clock::now()] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    while (!viewer.subscribed && !interrupted && since() < 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!viewer.subscribed) {
        std::fprintf(stderr, "local-cloud-viewer: no subscription on the broker\n");
        return 1;
    }
    // The temporary keys the cloud would hand out; the stream keeps them but
    // signs nothing with them yet.
    json_item_t* keys = json_create_object();
    json_add_string_to_object(keys, "region", "local");
    json_add_string_to_object(keys, "tmpSecretKey", "local-viewer-secret-key");
    json_add_string_to_object(keys, "tmpSecretId", "local-viewer-key-id");
    json_add_string_to_object(keys, "sessionToken", "local-viewer-session-token");
    viewer.send("startCapture", keys);
    std::printf("sent startCapture to %s\n", viewer.device.c_str());
    std::fflush(stdout);

    // viewer.started stays true once set; this flag keeps start_peer to a single call.
    bool peer_started = false;
    int shown = -1;
    double next_line = 1;
    while (!interrupted && !viewer.ended && (seconds == 0 || since() < seconds)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (viewer.started && !peer_started) {
            viewer.start_peer();
            peer_started = true;
        }
        // next_line moves on by one and not to the present time. A peer started at 4.2 seconds
        // passes this check on four successive polls, until next_line is 5, and then once a
        // second. A line is printed only when the count has changed; shown begins at -1 so that a
        // count of zero is printed too.
        if (peer_started && since() >= next_line) {
            next_line += 1;
            std::lock_guard<std::mutex> guard(viewer.lock);
            int pictures = viewer.peer->pictures();
            if (pictures != shown)
                std::printf("viewer: %s, %d pictures decoded (%d at 1280 x 720, %d whole)\n",
                            viewer.peer->connected() ? "connected" : "connecting", pictures,
                            viewer.peer->pictures_of(1280, 720), viewer.peer->clean_pictures());
            std::fflush(stdout);
            shown = pictures;
        }
    }
    int status = 0;
    // A stream that has already ended needs no stopCapture. Otherwise the connection stays up for
    // at most five seconds to hear the printer's report; a further Ctrl-C does not shorten this
    // wait.
    if (!viewer.ended) {
        viewer.send("stopCapture", json_create_object());
        for (double until = since() + 5; !viewer.ended && since() < until;)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    {
        // The exit status depends on pictures alone: one decoded picture gives 0, even if the
        // printer later reported a failure.
        std::lock_guard<std::mutex> guard(viewer.lock);
        if (viewer.peer == nullptr || viewer.peer->pictures() == 0) {
            std::fprintf(stderr, "local-cloud-viewer: no picture was decoded\n");
            status = 1;
        }
        if (viewer.peer != nullptr)
            viewer.peer->stop();
    }
    // The disconnect comes first because loop_stop without force waits for the network thread,
    // which ends only after it. Once that thread has gone, no callback can use the client or
    // viewer, and the client can be destroyed.
    mosquitto_disconnect_v5(viewer.mosq, 0, nullptr);
    mosquitto_loop_stop(viewer.mosq, false);
    mosquitto_destroy(viewer.mosq);
    mosquitto_lib_cleanup();
    return status;
}
