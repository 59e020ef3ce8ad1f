// The serial link of one MCU: the object through which the host's modules use
// the link. It owns the link queue, a default command queue, the message
// dictionary and the table of response handlers, and runs the dispatch thread
// that decodes every received message and calls the handler registered for
// its message name and object id.
//
// Threads: the printer host thread opens, closes, sends, waits for replies and
// registers handlers; the clock-query thread sends; the dispatch thread runs
// the handlers (which may send). Handlers run holding the handler lock, so a
// handler must not register or remove handlers or wait for a reply on its own
// link.
#pragma once

#include "mcu/link/linkqueue.h"
#include "mcu/ring/transport.h"
#include "mcu/message_dictionary.h"
#include "mcu/parse_result.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>


// Why a command sent with send_and_wait got no reply.
class SerialLinkError : public std::runtime_error {
public:
    enum class Reason {
        NotOpen,      // the link is closed
        NotEncodable, // the dictionary cannot encode the command text
        Stopped,      // the link queue stopped (end of file or a read error)
        Timeout,      // no reply within the reply timeout
    };
    SerialLinkError(Reason reason, const std::string& text) : std::runtime_error(text), reason_(reason) {}
    Reason reason() const { return reason_; }

private:
    Reason reason_;
};

// How send_and_wait paces its resends and how long it waits in all.
struct SerialRetryTiming {
    double resend_interval = 0.005;  // seconds from one copy to the next
    double reply_timeout = 5.0;      // seconds after the first copy until it gives up
    // Tests replace the clock and the sleep; empty means monotonic_seconds and a real sleep.
    std::function<double()> now;
    std::function<void(double seconds)> sleep;
};

class SerialLink {
public:
    using ResponseHandler = std::function<void(const ParseResult&)>;

    // Told of a fatal error of the link (a failing response handler) with its
    // reason; the MCU puts the printer into its shutdown state there.
    using FatalHandler = std::function<void(const std::string& reason)>;

    explicit SerialLink(FatalHandler on_fatal, int port_stride = DEFAULT_PORT_STRIDE);
    ~SerialLink();
    SerialLink(const SerialLink&) = delete;
    SerialLink& operator=(const SerialLink&) = delete;

    // Opens the transport (type 1: the shared-memory DSP link, the name is
    // not used; any other: the USB serial port `name` at `baud`, 115200 when
    // 0, or without a name the first of /dev/ttyACM0 and /dev/ttyACM1 at
    // 115200) and starts the link queue and the dispatch thread. False, with
    // the reason logged, when the transport or the link queue cannot be set
    // up; the link then stays closed. Opening an open link does nothing.
    bool open(const std::string& name, int type, int baud = 0);
    // The same without a port name, returning 0 or -1. Neither transport takes
    // set-up values, so the integer and the eight doubles are accepted and not used.
    int open_with_params(int type, int value, const double params[8]);
    // Stops the link queue, ends the dispatch thread, closes the transport and
    // runs the close hook. A closed link may be opened again.
    void close();
    bool is_open() const { return queue_.load() != nullptr; }
    // Run by close after the link has stopped; the clock synchronisation sets
    // it to stop and join its clock-query thread.
    void set_close_hook(std::function<void()> hook) { close_hook_ = std::move(hook); }
    // Run on the dispatch thread when the link queue stopped on its own (end
    // of file, a read error, a broken ring), with the queue's reason; not run
    // for a close. Set it before the link is opened.
    void set_stop_hook(std::function<void(const std::string& reason)> hook) { stop_hook_ = std::move(hook); }

    // A new empty command queue for a sender on this link. The link owns it
    // (as it owns the default queue) and frees it when it goes.
    commandqueue* create_command_queue();
    commandqueue* default_queue() const { return default_queue_; }

    // Encodes the text and queues it, to go out when the MCU clock reaches the
    // earliest clock and before the required clock. A text the dictionary
    // cannot encode is not sent; the reason is logged once per message name.
    // Nothing is queued while the link is closed. A null queue is the default queue.
    void send(const std::string& text, uint64_t earliest_clock, uint64_t required_clock,
              commandqueue* queue = nullptr);
    // Queues already encoded bytes (1 .. 59).
    void send_raw(const uint8_t* bytes, int count, uint64_t earliest_clock, uint64_t required_clock,
                  commandqueue* queue = nullptr);
    // The same, asking to learn when the block holding it is acknowledged.
    void send_raw_notify(const uint8_t* bytes, int count, uint64_t earliest_clock, uint64_t required_clock,
                         commandqueue* queue = nullptr);
    // The same, calling `on_acknowledged` (on the dispatch thread, under the
    // handler lock, as handlers run) once the MCU has acknowledged the block
    // that carried the bytes; returns the token to forget the watch with.
    // Nothing is queued (and 0 returned) while the link is closed.
    uint64_t send_raw_watched(const uint8_t* bytes, int count, uint64_t earliest_clock, uint64_t required_clock,
                              commandqueue* queue, std::function<void()> on_acknowledged);
    // Drops the watch of a token (done already when it was called).
    void forget_watch(uint64_t token);
    // Sends the text every resend interval until the message `response_name`
    // for `object_id` arrives, and returns it; each copy takes a notification
    // token. Throws SerialLinkError when the link is closed or stops, when
    // the text cannot be encoded, and when no reply came within the reply
    // timeout.
    ParseResult send_and_wait(const std::string& text, const std::string& response_name,
                              commandqueue* queue = nullptr, int object_id = 0, uint64_t earliest_clock = 0,
                              uint64_t required_clock = 0);

    // Stores the handler of (message name, object id), replacing an earlier one.
    void set_response_handler(ResponseHandler handler, const std::string& name, int object_id);
    // Erases the handler of (message name, object id), if any.
    void remove_response_handler(const std::string& name, int object_id);

    const MessageDictionary& dictionary() const { return dictionary_; }
    // The transport in use (null until the first open: the shared ring pages'
    // descriptor, or this link's own USB serial one); its constants (clock
    // frequency, byte time...) are what the MCU object and the clock sync take.
    TransportDescriptor* transport() const { return transport_; }
    // The link queue while open, null while closed. The clock sync hands it
    // its estimate; the step compression and trigger dispatch queue on it.
    linkqueue* link_queue() const { return queue_.load(); }
    // Sends that asked for a notification token so far (every copy sent by send_and_wait counts).
    uint64_t notification_count() const { return notify_counter_.load(); }

    void set_retry_timing(SerialRetryTiming timing) { timing_ = std::move(timing); }

    // What the dispatch thread does with one pulled record: a received block
    // is decoded and handed to its handler (a block that cannot be decoded is
    // dropped and counted by the dictionary); a completed notification is
    // ignored. A handler that throws is logged and reported as a fatal error
    // of the link; dispatching goes on.
    void dispatch(const pull_queue_message& record);

private:
    friend class SerialRetryCommand;
    using HandlerKey = std::pair<std::string, uint32_t>;  // message name, object id

    int start(TransportDescriptor* transport, const std::string& port, int baud);
    void run_dispatch_thread(linkqueue* queue);
    void queue_bytes(const uint8_t* bytes, int count, uint64_t earliest_clock, uint64_t required_clock,
                     commandqueue* queue, uint64_t notify_token);
    void log_unencodable_once(const EncodedCommand& encoded);
    double retry_now() const;
    void retry_sleep(double seconds) const;

    FatalHandler on_fatal_;
    std::thread dispatch_thread_;
    std::atomic<bool> dispatch_running_{false};
    std::mutex handler_lock_;
    std::map<HandlerKey, ResponseHandler> handlers_;
    // Calls owed to senders of send_raw_watched; guarded by handler_lock_.
    std::map<uint64_t, std::function<void()>> watched_notifications_;
    MessageDictionary dictionary_;
    commandqueue* default_queue_ = nullptr;
    std::vector<commandqueue*> created_queues_;
    std::mutex created_queues_lock_;
    std::atomic<linkqueue*> queue_{nullptr};
    // Queues of earlier opens: a sender that read the pointer just before
    // close may still queue on one, so they are freed only with the link.
    std::vector<linkqueue*> stopped_queues_;
    std::atomic<uint64_t> notify_counter_{0};
    int fd_ = -1;
    TransportDescriptor* transport_ = nullptr;
    // This link's own descriptor when it runs over USB serial.
    TransportDescriptor usb_transport_{};
    std::function<void()> close_hook_;
    std::function<void(const std::string&)> stop_hook_;
    SerialRetryTiming timing_;
    std::mutex unencodable_lock_;
    std::set<std::string> unencodable_logged_;
};

// A command sent with send_and_wait: registers its reply handler before the
// first copy goes out, resends until the reply is there, and removes the
// handler again however the wait ends.
class SerialRetryCommand {
public:
    SerialRetryCommand(SerialLink& link, const std::string& response_name, int object_id);
    ~SerialRetryCommand();
    SerialRetryCommand(const SerialRetryCommand&) = delete;
    SerialRetryCommand& operator=(const SerialRetryCommand&) = delete;

    void on_reply(const ParseResult& reply);
    // Sends the encoded command until the reply arrives; see SerialLink::send_and_wait.
    ParseResult wait_reply(const std::vector<uint8_t>& bytes, const std::string& text, commandqueue* queue,
                           uint64_t earliest_clock, uint64_t required_clock);

private:
    void unregister();

    SerialLink& link_;
    int object_id_;
    std::string response_name_;
    ParseResult reply_;  // empty name until the reply has arrived; guarded by the link's handler lock
    bool registered_ = false;
};
