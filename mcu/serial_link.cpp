/*
 * Carries commands to one MCU and brings its messages back. Sends end in queue_bytes, which hands
 * encoded bytes to the current link queue; the dispatch thread pulls records from that queue, and
 * dispatch turns them into handler calls or acknowledgement callbacks. queue_ decides whether the
 * link counts as open: start sets it once the transport is ready, and close takes it away before
 * stopping anything. send_and_wait joins both directions, with a temporary handler that stores the
 * reply while copies of the command go out.
 */
#include "mcu/serial_link.h"

#include "platform/log.h"
#include "mcu/link/linkqueue_internal.h"
#include "mcu/link/link_thread_priority.h"
#include "mcu/serial/mcu_tty.h"
#include "platform/clock.h"

#include <chrono>
#include <cstdio>
#include <unistd.h>

namespace {

// Messages still waiting on a stopped queue can never go out: drop them, so
// their command queues are free to join the queue of the next open.
void drop_unsent(linkqueue* queue)
{
    pthread_mutex_lock(&queue->lock);
    linkqueue_free_unsent(queue);
    pthread_mutex_unlock(&queue->lock);
}

std::string describe_handler(const std::string& name, uint32_t object_id)
{
    return "message " + name + " (object " + std::to_string(object_id) + ")";
}

}  // namespace

SerialLink::SerialLink(FatalHandler on_fatal, int port_stride)
    : on_fatal_(std::move(on_fatal)), dictionary_(port_stride)
{
    default_queue_ = commandqueue_alloc();
}

SerialLink::~SerialLink()
{
    // Also runs the close hook, so whatever the hook refers to must still exist when the link is
    // destroyed.
    close();
    for (linkqueue* queue : stopped_queues_)
        linkqueue_free(queue);
    // The link queues are gone with every message they held, so the command queues are empty.
    commandqueue_free(default_queue_);
    for (commandqueue* queue : created_queues_)
        commandqueue_free(queue);
}

bool SerialLink::open(const std::string& name, int type, int baud)
{
    // The arguments are not compared with the running link: changing the port, type or baud rate
    // needs a close first.
    if (is_open())
        return true;
    // The ring pages exist once on the device; a USB serial MCU is one of
    // several, so each link keeps its own descriptor (its file descriptor
    // among them), made from the USB constants.
    TransportDescriptor* transport = &usb_transport_;
    if (type == 1)
        transport = select_dsp_transport();
    else
        usb_transport_ = *get_usb_serial_transport();
    return start(transport, name, baud) == 0;
}

int SerialLink::open_with_params(int type, int /*value*/, const double* /*params*/)
{
    return open("", type) ? 0 : -1;
}

// Sets up the transport, then the port, the queue and the thread. Each failure returns before
// queue_ is stored, so is_open stays false and a later open can try again.
int SerialLink::start(TransportDescriptor* transport, const std::string& port, int baud)
{
    if (transport->init != nullptr && transport->init(transport) != 0) {
        LOG_ERROR("mcu", "the MCU link's transport cannot be set up; the link stays closed\n");
        return -1;
    }
    if (transport->kind == 'u') {
        transport->fd = open_mcu_tty(port, baud);
        if (transport->fd < 0) {
            if (port.empty())
                LOG_ERROR("mcu", "no USB serial MCU port (/dev/ttyACM0 or /dev/ttyACM1); the link stays closed\n");
            else
                LOG_ERROR("mcu", "the MCU's serial port %s cannot be opened; the link stays closed\n",
                          log_safe_text(port).c_str());
            return -1;
        }
    }
    linkqueue* queue = linkqueue_alloc(transport->fd, transport->kind, 0);
    if (queue == nullptr) {
        LOG_ERROR("mcu", "the MCU link queue cannot be created; the link stays closed\n");
        // Only a port opened above is closed here; a descriptor of another kind is left as it is.
        if (transport->kind == 'u') {
            ::close(transport->fd);
            transport->fd = -1;
        }
        return -1;
    }
    queue->owner = this;
    linkqueue_set_byte_time(queue, transport->byte_time);
    linkqueue_set_receive_window(queue, transport->rx_window);
    transport_ = transport;
    fd_ = transport->fd;
    // From here other threads see the link as open and may send, so the queue's byte time and
    // receive window, transport_ and fd_ have to be set before this.
    queue_.store(queue);
    // Set here and not in the new thread, so that a send_and_wait right after open cannot find it
    // false and report a stopped link.
    dispatch_running_.store(true);
    dispatch_thread_ = std::thread(&SerialLink::run_dispatch_thread, this, queue);
    return 0;
}

// Must not run on the dispatch thread, from a handler or the stop hook for instance, because it
// joins that thread.
void SerialLink::close()
{
    // The exchange lets one caller alone do the shutdown, and sends that start after it find null
    // and queue nothing.
    linkqueue* queue = queue_.exchange(nullptr);
    if (queue != nullptr) {
        linkqueue_exit(queue);
        if (dispatch_thread_.joinable())
            dispatch_thread_.join();
        drop_unsent(queue);
        stopped_queues_.push_back(queue);
        if (transport_->close != nullptr)
            transport_->close(transport_);
        if (fd_ >= 0)
            ::close(fd_);
        // Clears the transport's copy only while it still holds the number just closed; a
        // different value is left alone.
        if (transport_->fd == fd_)
            transport_->fd = -1;
        fd_ = -1;
    }
    // Outside the block above, so the hook runs even when the link was already closed and has to
    // bear repeated calls.
    if (close_hook_)
        close_hook_();
}

commandqueue* SerialLink::create_command_queue()
{
    commandqueue* queue = commandqueue_alloc();
    std::lock_guard<std::mutex> lock(created_queues_lock_);
    created_queues_.push_back(queue);
    return queue;
}

// The pointer is read once, so the check and the send use the same queue even if a close comes
// between them. A notify_token of 0 asks for no notification.
void SerialLink::queue_bytes(const uint8_t* bytes, int count, uint64_t earliest_clock, uint64_t required_clock,
                             commandqueue* queue, uint64_t notify_token)
{
    linkqueue* link = queue_.load();
    if (link == nullptr || count <= 0)
        return;
    linkqueue_send(link, queue != nullptr ? queue : default_queue_, bytes, count, earliest_clock, required_clock,
                   notify_token);
}

void SerialLink::send(const std::string& text, uint64_t earliest_clock, uint64_t required_clock, commandqueue* queue)
{
    // Encoding comes before the open check in queue_bytes, so a text that cannot be encoded is
    // logged even while the link is closed.
    EncodedCommand encoded = dictionary_.encode_command_checked(text);
    if (!encoded.ok()) {
        log_unencodable_once(encoded);
        return;
    }
    queue_bytes(encoded.bytes.data(), static_cast<int>(encoded.bytes.size()), earliest_clock, required_clock, queue,
                0);
}

void SerialLink::log_unencodable_once(const EncodedCommand& encoded)
{
    std::lock_guard<std::mutex> lock(unencodable_lock_);
    // insert reports false for a name already in the set, so a second failure of the same message
    // is silent even if its error differs.
    if (!unencodable_logged_.insert(encoded.message_name).second)
        return;
    LOG_ERROR("mcu", "%s\n", log_safe_text(encoded.error_text()).c_str());
}

void SerialLink::send_raw(const uint8_t* bytes, int count, uint64_t earliest_clock, uint64_t required_clock,
                          commandqueue* queue)
{
    queue_bytes(bytes, count, earliest_clock, required_clock, queue, 0);
}

void SerialLink::send_raw_notify(const uint8_t* bytes, int count, uint64_t earliest_clock, uint64_t required_clock,
                                 commandqueue* queue)
{
    // The counter starts at 0 and is raised before use, so the first token is 1 and 0 stays free
    // to mean no notification.
    queue_bytes(bytes, count, earliest_clock, required_clock, queue, ++notify_counter_);
}

// Takes the handler lock, unlike the other sends that do not wait, so neither a handler nor an
// on_acknowledged callback may call it.
uint64_t SerialLink::send_raw_watched(const uint8_t* bytes, int count, uint64_t earliest_clock,
                                      uint64_t required_clock, commandqueue* queue,
                                      std::function<void()> on_acknowledged)
{
    // Checked before the watch is stored, since bytes that are not queued would never bring the
    // acknowledgement that removes it.
    if (queue_.load() == nullptr || count <= 0)
        return 0;
    const uint64_t token = ++notify_counter_;
    {
        // The watch goes in before the bytes are queued: the acknowledgement may reach the
        // dispatch thread before this method returns.
        std::lock_guard<std::mutex> lock(handler_lock_);
        watched_notifications_[token] = std::move(on_acknowledged);
    }
    queue_bytes(bytes, count, earliest_clock, required_clock, queue, token);
    return token;
}

// dispatch holds the same lock while it runs the callback, so once this returns the callback is
// neither running nor going to run. Calling it from a handler or callback would deadlock.
void SerialLink::forget_watch(uint64_t token)
{
    std::lock_guard<std::mutex> lock(handler_lock_);
    watched_notifications_.erase(token);
}

ParseResult SerialLink::send_and_wait(const std::string& text, const std::string& response_name, commandqueue* queue,
                                      int object_id, uint64_t earliest_clock, uint64_t required_clock)
{
    if (!is_open())
        throw SerialLinkError(SerialLinkError::Reason::NotOpen,
                              "MCU command \"" + text + "\" not sent: the link is not open");
    EncodedCommand encoded = dictionary_.encode_command_checked(text);
    if (!encoded.ok())
        throw SerialLinkError(SerialLinkError::Reason::NotEncodable, encoded.error_text());
    SerialRetryCommand command(*this, response_name, object_id);
    return command.wait_reply(encoded.bytes, text, queue, earliest_clock, required_clock);
}

// There is one handler per key, so two overlapping send_and_wait calls for the same response name
// and object id would displace each other's handler.
void SerialLink::set_response_handler(ResponseHandler handler, const std::string& name, int object_id)
{
    std::lock_guard<std::mutex> lock(handler_lock_);
    // dispatch casts the id in the same way, so an object id of -1 becomes 4294967295 on both
    // sides and still matches.
    handlers_[HandlerKey(name, static_cast<uint32_t>(object_id))] = std::move(handler);
}

// Waits for a running handler through the lock, so after the return the objects it captured may be
// destroyed.
void SerialLink::remove_response_handler(const std::string& name, int object_id)
{
    std::lock_guard<std::mutex> lock(handler_lock_);
    handlers_.erase(HandlerKey(name, static_cast<uint32_t>(object_id)));
}

// Gets the queue as an argument because close sets queue_ to null while this thread is still
// pulling.
void SerialLink::run_dispatch_thread(linkqueue* queue)
{
    link_thread_take_realtime();
    pull_queue_message record;
    for (;;) {
        linkqueue_pull(queue, &record);
        if (record.len < 0)
            break;
        dispatch(record);
    }
    // Cleared before the stop hook runs, so a waiting send_and_wait can give up. queue_ stays set,
    // so is_open remains true until close is called.
    dispatch_running_.store(false);
    // A close leaves no reason; a queue that stopped on its own names why.
    std::string reason = linkqueue_stop_reason(queue);
    if (!reason.empty() && stop_hook_)
        stop_hook_(reason);
}

void SerialLink::dispatch(const pull_queue_message& record)
{
    // A record without data and with token 0 also ends here; it finds no watch, since tokens start
    // at 1.
    if (record.notify_token != 0 || record.len <= 0) {
        // A completed notification: a sender of send_raw_watched may wait for it.
        std::lock_guard<std::mutex> lock(handler_lock_);
        auto watched = watched_notifications_.find(record.notify_token);
        if (watched != watched_notifications_.end()) {
            // Moved out and erased before the call, so a watch fires at most once.
            std::function<void()> call = std::move(watched->second);
            watched_notifications_.erase(watched);
            call();
        }
        return;
    }
    ParseResult message;
    if (dictionary_.decode_message(record.data, static_cast<size_t>(record.len), message) != DecodeStatus::Ok)
        return;  // dropped; the dictionary counts it and logs the first
    message.sent_time = record.sent_time;
    message.receive_time = record.receive_time;
    // emplace adds id 0 only when the message has none. A message without an id thus goes to the
    // handler of object 0, and one with id 3 to that of object 3.
    auto id = message.int_params.emplace("id", 0).first;
    HandlerKey key(message.name, static_cast<uint32_t>(id->second));

    // Held while the handler runs, which is what lets remove_response_handler wait for it.
    std::lock_guard<std::mutex> lock(handler_lock_);
    auto handler = handlers_.find(key);
    if (handler == handlers_.end())
        return;
    std::string failure;
    try {
        handler->second(message);
    } catch (const std::exception& error) {
        failure = error.what();
    } catch (...) {
        failure = "unknown exception";
    }
    if (failure.empty())
        return;
    // One bad message must not end the link: the printer stops safely instead.
    std::string what = "response handler of " + describe_handler(key.first, key.second) + " failed: " + failure;
    LOG_ERROR("mcu", "%s\n", log_safe_text(what).c_str());
    // Runs on the dispatch thread with the handler lock still held, so it must not register or
    // remove handlers or close the link.
    if (on_fatal_)
        on_fatal_(what);
}

double SerialLink::retry_now() const
{
    return timing_.now ? timing_.now() : monotonic_seconds();
}

void SerialLink::retry_sleep(double seconds) const
{
    if (timing_.sleep)
        timing_.sleep(seconds);
    else
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

SerialRetryCommand::SerialRetryCommand(SerialLink& link, const std::string& response_name, int object_id)
    : link_(link), object_id_(object_id), response_name_(response_name)
{
    // All members, reply_ included, are constructed by now, so a reply may arrive as soon as the
    // handler is stored. The handler captures this, so it must be removed before the object goes.
    link_.set_response_handler([this](const ParseResult& reply) { on_reply(reply); }, response_name_, object_id_);
    registered_ = true;
}

SerialRetryCommand::~SerialRetryCommand()
{
    unregister();
}

// The flag makes a second call harmless: wait_reply calls this on success, then the destructor
// calls it again; after a throw only the destructor does.
void SerialRetryCommand::unregister()
{
    if (registered_) {
        link_.remove_response_handler(response_name_, object_id_);
        registered_ = false;
    }
}

// Several copies can bring several replies; each overwrites the one before until the handler is
// removed. A name that is not empty marks the arrival.
void SerialRetryCommand::on_reply(const ParseResult& reply)
{
    // Runs under the link's handler lock.
    reply_ = reply;
}

ParseResult SerialRetryCommand::wait_reply(const std::vector<uint8_t>& bytes, const std::string& text,
                                           commandqueue* queue, uint64_t earliest_clock, uint64_t required_clock)
{
    const double start = link_.retry_now();
    unsigned copies = 0;
    for (;;) {
        // A copy every resend interval, whatever became of the copies before:
        // an acknowledgement of their blocks proves nothing. After a printer
        // restart a USB MCU still expects the sequence of the session before;
        // the host takes over the sequence an acknowledgement names, and a
        // stale one leaves it sending blocks the MCU refuses, with refusals
        // the host cannot count. Only copies sent on reach the sequence the
        // MCU expects.
        link_.queue_bytes(bytes.data(), static_cast<int>(bytes.size()), earliest_clock, required_clock, queue,
                          ++link_.notify_counter_);
        ++copies;
        // Sleeps without the handler lock, so the dispatch thread can store the reply meanwhile.
        // Even a quick reply is noticed only after a full interval, 5 ms by default.
        link_.retry_sleep(link_.timing_.resend_interval);
        {
            // Looked at before the link state and the timeout, so a reply that came just before a
            // stop or the deadline still counts.
            std::lock_guard<std::mutex> lock(link_.handler_lock_);
            if (!reply_.name.empty())
                break;
        }
        // Null means another thread closed the link; a set pointer with no dispatch thread running
        // means the queue stopped on its own.
        linkqueue* running = link_.link_queue();
        if (running == nullptr || !link_.dispatch_running_.load()) {
            std::string why = running == nullptr ? "the link was closed" : "the link stopped";
            if (running != nullptr && *linkqueue_stop_reason(running) != '\0')
                why += std::string(" (") + linkqueue_stop_reason(running) + ")";
            throw SerialLinkError(running == nullptr ? SerialLinkError::Reason::NotOpen
                                                     : SerialLinkError::Reason::Stopped,
                                  "MCU command \"" + text + "\" got no reply \"" + response_name_ + "\": " + why);
        }
        const double waited = link_.retry_now() - start;
        // With the default timing, 5.0 s at 0.005 s per copy, at most about 1000 copies go out
        // before this gives up.
        if (waited >= link_.timing_.reply_timeout) {
            char seconds[32];
            std::snprintf(seconds, sizeof seconds, "%.1f", waited);
            throw SerialLinkError(SerialLinkError::Reason::Timeout,
                                  "MCU command \"" + text + "\" got no reply \"" + response_name_ + "\" within " +
                                      seconds + " s (" + std::to_string(copies) + " copies sent)");
        }
    }
    // Must come before the guard below, because it takes the same lock itself. Afterwards no late
    // reply can change reply_.
    unregister();
    std::lock_guard<std::mutex> lock(link_.handler_lock_);
    return reply_;
}
