/*
 * Runs the live camera stream as one instance made of a master task, which owns the viewers'
 * sessions, and a media thread, which turns camera frames into H.264 and writes them to those
 * sessions. Incoming signalling goes into an inbox that the master empties on its next pass; the
 * first applied offer makes it start the media thread. Frames pass from the camera callback
 * through a one-place fifo to that thread. Both threads share the SampleConfiguration: its
 * recursive lock guards waiting and stopping, while separate mutexes guard the inbox and the
 * session list. Destroying waits for the master, which joins the media thread before sessions are
 * freed.
 */
#include "net/aws_webrtc/aws_webrtc_video.h"

#include "net/aws_webrtc/aws_common.h"
#include "net/video_encode.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/qm_assert.h"
#include "platform/qm_camera.h"
#include "platform/qm_fifo.h"
#include "platform/qm_system.h"
#include "platform/qm_time.h"
#include "platform/qm_tpool.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <thread>

namespace {

const char* const TAG = "aws_webrtc_video";
// Creation runs the clock step on its caller's thread, so this bounds how long the caller is held
// while ntpd is still at work.
constexpr uint64_t NTP_WAIT_MS = 3000;
// The master's wait while it has neither viewers nor pending candidates; a notify on the condition
// variable ends it early.
constexpr auto MASTER_WAIT = std::chrono::seconds(5);
// While candidates wait for their offer or viewers are served, their
// lifetime and the viewers' silence are checked this often.
constexpr auto WATCH_PERIOD = std::chrono::seconds(1);
// The wait is repeated until a viewer is connected or the stream ends, so its length decides only
// how late a change without a notify is seen.
constexpr auto MEDIA_WAIT = std::chrono::seconds(5);
// Paces both loops. The media loop handles one frame per turn, so it stays below 100 frames a
// second.
constexpr auto SENDER_PAUSE = std::chrono::milliseconds(10);

// One camera frame on its way from the capture task to the video sender.
struct CameraFrame {
    // Allocated with malloc by the camera callback. Whoever takes the frame out of the fifo must
    // free it.
    uint8_t* data;
    size_t size;
    // True when the camera delivers H.264 itself: the data is then sent as it is, past the
    // encoder.
    bool h264;
};

// Not owned here. It is read and written through the atomic built-ins alone, since the stream's
// threads and the cloud side use it at the same time.
VideoCloudLink* cloud_link = nullptr;

} // namespace

struct aws_webrtc_handle {
    char channel_name[128];
    char aws_access_key[128];
    char aws_secret_key[128];
    char aws_session_token[1024];
    char region[128];
    thread_t* task;
    // 0 lets signalling messages in; the master sets 2 after its cleanup, and from then on
    // messages are dropped.
    std::atomic<int32_t> state;
    // Belongs to the handle, but the master and media threads work on it, so it is deleted only
    // after the master has finished.
    SampleConfiguration* configuration;
    // Set by the destroy under the configuration lock, so the master never
    // sleeps through it.
    std::atomic<bool> stop_requested;
};

// The release store pairs with the acquire load in bx_video_link, so a thread that sees the
// pointer also sees the object behind it fully built.
void bx_video_set_link(VideoCloudLink* link) { __atomic_store_n(&cloud_link, link, __ATOMIC_RELEASE); }

VideoCloudLink* bx_video_link() { return __atomic_load_n(&cloud_link, __ATOMIC_ACQUIRE); }

namespace {

// A null source becomes an empty text and a long one is cut: 200 characters into a 128-byte field
// leave the first 127 and the terminator.
void copy_text(char* destination, size_t size, const char* source)
{
    std::snprintf(destination, size, "%s", source != nullptr ? source : "");
}

// The service's signatures need the right time: one NTP step before the
// stream, through the command runner (recorded under a simulated root).
void synchronise_clock()
{
    const char* server = PRINTER_STREAM_NTP_SERVER;
    uint64_t start = qm_time_monotonic_ms();
    // The lookup goes by the server's name, so a run already at work for this server is waited for
    // instead of being started twice.
    if (qm_process_exists(server) != 1) {
        LOG_INFO(TAG, "run ntpd %s\n", server);
        qm_system("ntpd -p %s -qN", server);
    }
    bool running = true;
    // Bounded in passes too, so a test clock that stands still cannot hold it.
    for (int pass = 0; pass < 300; ++pass) {
        // A process that has gone counts as success. One still there after 3000 ms, or after 300
        // passes of 10 ms, is logged as failed, and the creation goes on all the same.
        running = qm_process_exists(server) == 1;
        if (!running || qm_time_monotonic_ms() - start >= NTP_WAIT_MS)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    LOG_INFO(TAG, "ntpd %s -> ntpd_tick %llu\n", running ? "failed" : "success",
             static_cast<unsigned long long>(qm_time_monotonic_ms() - start));
    struct tm now = qm_time_localtime(qm_time_now());
    LOG_INFO(TAG, "%d-%d %d:%d:%d\n", now.tm_mon + 1, now.tm_mday, now.tm_hour, now.tm_min, now.tm_sec);
}

// Copies the frame to the heap, because the sender reads it after this callback has returned. The
// copy belongs to the fifo once the put succeeds.
void aws_webrtc_on_camera_frame(void* event, void* user)
{
    const qm_camera_event_t* camera_event = static_cast<const qm_camera_event_t*>(event);
    if (camera_event->id != QM_CAMERA_EVENT_FRAME || camera_event->length <= 0)
        return;
    qm_fifo_t* slot = static_cast<qm_fifo_t*>(user);
    // One frame waits at most: a newer one is dropped while the sender is busy.
    if (qm_fifo_is_full(slot))
        return;
    // The full check comes before this allocation, so a frame that would be dropped anyway costs
    // no copy.
    CameraFrame frame = {static_cast<uint8_t*>(std::malloc(static_cast<size_t>(camera_event->length))),
                         static_cast<size_t>(camera_event->length), camera_event->pixel_format == V4L2_PIX_FMT_H264};
    if (frame.data == nullptr)
        return;
    std::memcpy(frame.data, camera_event->data, frame.size);
    // The check and the put are separate steps. When the put takes nothing, the copy still belongs
    // to this function and has to be freed here.
    if (qm_fifo_put(slot, &frame, 1) != 1)
        std::free(frame.data);
}

// Writes one access unit to every connected session.
void write_to_sessions(SampleConfiguration* configuration, const uint8_t* data, size_t size)
{
    // Held across the writes so that the master cannot move or remove a session meanwhile; the raw
    // pointer below is valid only under this lock.
    std::lock_guard<std::mutex> lock(configuration->streaming_session_list_lock);
    for (uint32_t i = 0; i < configuration->session_count; ++i) {
        SampleStreamingSession* session = configuration->sessions[i].get();
        if (!aws_common_write_frame(session, data, size))
            continue;
        // The exchange returns true once per session, so the time is logged once, and from then on
        // this viewer no longer asks for a key frame.
        if (session->first_frame.exchange(false))
            LOG_DEBUG(TAG, "[%s] Time taken: %llu ms\n", "Time to first frame",
                      static_cast<unsigned long long>(qm_time_monotonic_ms() - session->offer_received_ms));
    }
}

// A connected viewer without a frame yet: the next encoded frame is a key frame.
bool viewer_waits_for_first_frame(SampleConfiguration* configuration)
{
    // A decoder that joins in mid-stream can start only at a key frame; without this check a new
    // viewer would wait for the encoder's next regular one.
    std::lock_guard<std::mutex> lock(configuration->streaming_session_list_lock);
    for (uint32_t i = 0; i < configuration->session_count; ++i)
        if (configuration->sessions[i]->connected && configuration->sessions[i]->first_frame)
            return true;
    return false;
}

// Owns the camera capture from the first connected viewer until the stream ends. The camera's
// format picks the path: H.264 is passed on, YUYV is encoded, MJPEG is decoded to YUYV and then
// encoded.
void aws_webrtc_video_routine(SampleConfiguration* configuration)
{
    uint16_t width = 0, height = 0;
    qm_camera_get_resolution(&width, &height);
    uint32_t format = qm_camera_get_format();
    video_encoder_t encoder{};
    video_decoder_t decoder{};
    bool encoding = false, decoding = false;
    // If the encoder, or the decoder MJPEG needs, cannot be made, its flag stays false. Raw frames
    // are then still taken and freed, but nothing is sent.
    if (format == V4L2_PIX_FMT_YUYV || format == V4L2_PIX_FMT_MJPEG)
        encoding = video_encode_create(&encoder, width, height, format) == 0;
    if (format == V4L2_PIX_FMT_MJPEG)
        decoding = video_encode_decoder_init(&decoder, width, height) == 0;

    qm_fifo_t* slot = nullptr;
    // The fifo has to exist before the callback is registered, since the callback receives it as
    // its user pointer.
    QM_ASSERT(qm_fifo_create(&slot, sizeof(CameraFrame), 1) == 0);
    qm_camera_register_callback(aws_webrtc_on_camera_frame, slot);
    // A failed start is reported to the cloud and then falls through to the same cleanup. The
    // master goes on running until it is stopped.
    if (qm_camera_capture_on() != 0) {
        LOG_ERROR(TAG, "camera capture on failed\n");
        if (VideoCloudLink* link = bx_video_link())
            link->report("startCapture", "pushFailed", 11403);
    } else {
        // Each viewer's source stamps a frame as it arrives ("do-timestamp"),
        // so the sender keeps no presentation time of its own.
        while (!configuration->app_terminate_flag) {
            CameraFrame frame;
            if (qm_fifo_get(slot, &frame, 1) == 1) {
                const uint8_t* out = nullptr;
                size_t out_size = 0;
                if (frame.h264) {
                    out = frame.data;
                    out_size = frame.size;
                } else if (encoding && (format == V4L2_PIX_FMT_YUYV || decoding)) {
                    // Asked again for each raw frame, so the encoder keeps being told to make key
                    // frames until a write to the waiting viewer has succeeded.
                    if (viewer_waits_for_first_frame(configuration))
                        encoder.force_key_frame = 1;
                    if (format == V4L2_PIX_FMT_MJPEG) {
                        video_encode_decode_frame(&decoder, frame.data, frame.size);
                        video_encode_encode_frame(&encoder, decoder.yuyv_buffer,
                                                  static_cast<size_t>(decoder.yuyv_buffer_size));
                    } else {
                        video_encode_encode_frame(&encoder, frame.data, frame.size);
                    }
                    out = encoder.stream_buffer;
                    out_size = static_cast<size_t>(encoder.stream_length);
                }
                // For H.264 the output points into frame.data, so the frame is freed only after
                // the write. A size of 0 means that no encoder ran or that it gave no output.
                if (out_size > 0)
                    write_to_sessions(configuration, out, out_size);
                std::free(frame.data);
            }
            std::this_thread::sleep_for(SENDER_PAUSE);
        }
        qm_camera_capture_off();
    }
    if (encoding)
        video_encode_destroy(&encoder);
    if (decoding)
        video_encode_decoder_free(&decoder);
    // Unregister first, then drain, then destroy: a callback still registered could put a frame in
    // after the drain, and that copy would be lost.
    qm_camera_unregister_callback(aws_webrtc_on_camera_frame, slot);
    CameraFrame left;
    while (qm_fifo_get(slot, &left, 1) == 1)
        std::free(left.data);
    qm_fifo_destroy(&slot);
    LOG_INFO(TAG, "[KVS Master] Closing video thread\n");
    LOG_INFO(TAG, "End of send video packets\n");
}

// The media thread: waits for a connected viewer, then sends the frames.
void media_thread_routine(SampleConfiguration* configuration)
{
    {
        // The wait gives up the lock while it sleeps, which lets the master apply offers and lets
        // the shutdown set its flag.
        std::unique_lock<std::recursive_mutex> lock(configuration->lock);
        while (!configuration->connected && !configuration->app_terminate_flag)
            configuration->cvar.wait_for(lock, MEDIA_WAIT);
    }
    // If the stream ends before a viewer has connected, the camera capture is not started at all.
    if (!configuration->app_terminate_flag)
        aws_webrtc_video_routine(configuration);
}

// The user value is the number of sessions counted with the leaving one. With three viewers the
// first to go passes 3 and the stream goes on; the last passes 1 and a stop is requested. The stop
// is posted rather than carried out here, because destroying the instance waits for the master,
// the very thread that removes sessions.
void aws_webrtc_on_session_shutdown(uint64_t user, SampleStreamingSession*)
{
    LOG_INFO(TAG, "stream session shutdown callback %llu\n", static_cast<unsigned long long>(user));
    if (user <= 1) {
        if (VideoCloudLink* link = bx_video_link())
            link->post_video_stop(0, 11404);
    }
}

// Ends the sessions whose peer went away.
void remove_terminated_sessions(SampleConfiguration* configuration)
{
    for (uint32_t i = 0; i < configuration->session_count;) {
        // This copy keeps the session alive after its place in the array has been overwritten,
        // until it has been freed below.
        std::shared_ptr<SampleStreamingSession> session = configuration->sessions[i];
        if (!session->terminate_flag) {
            ++i;
            continue;
        }
        session->shutdown_callback = aws_webrtc_on_session_shutdown;
        // Taken before the count is lowered, so the last viewer gives 1 and not 0.
        session->shutdown_callback_user = configuration->session_count;
        {
            std::lock_guard<std::mutex> list_lock(configuration->streaming_session_list_lock);
            // The last session fills the gap and the index stays put. With A, B, C and A ended, C
            // moves to place 0, the count becomes 2, and place 0 is looked at again.
            configuration->sessions[i] = configuration->sessions[configuration->session_count - 1];
            configuration->sessions[configuration->session_count - 1].reset();
            configuration->session_count--;
        }
        configuration->peer_table.erase(session->peer_key);
        aws_common_free_session(session);
    }
}

// The flag is set and the waiters are woken under the lock, but the join comes after its release:
// the media thread must take the lock again to leave its wait. Sessions are freed after the join,
// when nothing writes to them any more.
void free_configuration(SampleConfiguration* configuration)
{
    {
        std::lock_guard<std::recursive_mutex> lock(configuration->lock);
        configuration->app_terminate_flag = true;
        configuration->cvar.notify_all();
    }
    // Not joinable when no offer was ever applied. A thread whose routine has returned stays
    // joinable until here, so the master starts at most one per instance.
    if (configuration->media_thread.joinable())
        configuration->media_thread.join();
    for (uint32_t i = 0; i < configuration->session_count; ++i) {
        aws_common_free_session(configuration->sessions[i]);
        configuration->sessions[i].reset();
    }
    configuration->session_count = 0;
    configuration->peer_table.clear();
}

void aws_webrtc_master_routine(thread_t* thread, void* arg)
{
    aws_webrtc_handle_t* ctx = static_cast<aws_webrtc_handle_t*>(arg);
    SampleConfiguration* configuration = ctx->configuration;
    for (;;) {
        // A closed camera ends the master without a destroy call; the instance then reports state
        // 2 until it is destroyed.
        bool camera_open = (qm_camera_get_state() & QM_CAMERA_STATE_OPENED) != 0;
        if (ctx->stop_requested || qm_tpool_thread_cancelled(thread) || configuration->interrupted || !camera_open)
            break;
        std::unique_lock<std::recursive_mutex> lock(configuration->lock);
        std::deque<aws_webrtc_signaling_message_t> messages;
        {
            std::lock_guard<std::mutex> inbox_lock(configuration->inbox_lock);
            // The swap empties the inbox in one step, so senders are held up only briefly and the
            // messages are applied without the inbox lock.
            messages.swap(configuration->inbox);
        }
        for (const aws_webrtc_signaling_message_t& message : messages)
            aws_common_on_signaling_message(configuration, message);
        aws_common_end_silent_sessions(configuration);
        remove_terminated_sessions(configuration);
        // The first applied offer starts the media thread.
        if (configuration->media_thread_started && !configuration->media_thread.joinable())
            configuration->media_thread = std::thread(media_thread_routine, configuration);
        // Signalling travels over the cloud connection: there is no client to recreate.
        configuration->recreate_signaling_client = false;
        aws_common_drop_stale_pending(configuration, qm_time_monotonic_ms());
        bool idle;
        {
            std::lock_guard<std::mutex> inbox_lock(configuration->inbox_lock);
            // A message that came in during this pass must be handled at once, so the wait is
            // skipped when the inbox is no longer empty.
            idle = configuration->inbox.empty();
        }
        if (idle && !ctx->stop_requested) {
            bool watching = !configuration->pending_messages.empty() || configuration->session_count > 0;
            auto wait = watching ? WATCH_PERIOD : MASTER_WAIT;
            configuration->cvar.wait_for(lock, wait);
        }
        lock.unlock();
        // The lock is given up before this pause, which gives a destroy a chance to take it
        // between two passes.
        std::this_thread::sleep_for(SENDER_PAUSE);
    }
    LOG_INFO(TAG, "[KVS Master] Streaming session terminated %d  %d\n", configuration->interrupted ? 1 : 0,
             (qm_camera_get_state() & QM_CAMERA_STATE_OPENED) != 0 ? 1 : 0);
    free_configuration(configuration);
    LOG_INFO(TAG, "[KVS Master] Cleanup done\n");
    // Set last, so state 2 also means that the media thread has been joined and the sessions are
    // freed.
    ctx->state = 2;
    LOG_INFO(TAG, "End of aws webrtc routine\n");
}

} // namespace

// Sets the clock, checks the media framework and the broker connection, and only then starts the
// master. On a failure status the caller's handle is left as it was.
int aws_webrtc_create_instance(aws_webrtc_handle_t** ctx, const char* aws_access_key, const char* aws_secret_key,
                               const char* aws_session_token, const char* channel_name, const char* region)
{
    QM_ASSERT(ctx != NULL);
    QM_ASSERT(aws_access_key != NULL);
    QM_ASSERT(aws_secret_key != NULL);
    aws_webrtc_handle_t* handle = new (std::nothrow) aws_webrtc_handle_t();
    if (handle == nullptr) {
        LOG_ERROR(TAG, "calloc aws_webrtc_handle_t failed\n");
        return AWS_WEBRTC_STATUS_NOT_ENOUGH_MEMORY;
    }
    copy_text(handle->aws_access_key, sizeof handle->aws_access_key, aws_access_key);
    copy_text(handle->aws_secret_key, sizeof handle->aws_secret_key, aws_secret_key);
    copy_text(handle->aws_session_token, sizeof handle->aws_session_token, aws_session_token);
    copy_text(handle->channel_name, sizeof handle->channel_name, channel_name);
    copy_text(handle->region, sizeof handle->region, region);

    synchronise_clock();

    int status = aws_common_media_ready();
    VideoCloudLink* link = bx_video_link();
    // Checked after the media framework, so a missing element is reported in preference to a
    // missing connection.
    if (status == 0 && (link == nullptr || !link->signaling_connected()))
        status = AWS_WEBRTC_STATUS_OPERATION_TIMED_OUT;
    if (status != 0) {
        LOG_ERROR(TAG, "operation returned status code: 0x%08x\n", static_cast<unsigned>(status));
        LOG_INFO(TAG, "[KVS Master] Terminated with status code 0x%08x\n", static_cast<unsigned>(status));
        LOG_INFO(TAG, "[KVS Master] Cleaning up....\n");
        delete handle;
        LOG_INFO(TAG, "[KVS Master] Cleanup done\n");
        return status;
    }
    SampleConfiguration* configuration = new (std::nothrow) SampleConfiguration();
    if (configuration == nullptr) {
        delete handle;
        return AWS_WEBRTC_STATUS_NOT_ENOUGH_MEMORY;
    }
    configuration->channel_name = handle->channel_name;
    configuration->region = handle->region[0] != '\0' ? handle->region : "us-west-2";
    handle->configuration = configuration;
    LOG_INFO(TAG, "[KVS Master] Finished setting handlers\n");
    LOG_INFO(TAG, "[KVS Master] KVS WebRTC initialization completed successfully\n");
    // The channel's name is the device id, which no log line carries.
    LOG_INFO(TAG, "[KVS Master] Channel set up done \n");
    // Must come before the task starts: a master that ends at once sets 2, and a later store of 0
    // would hide that.
    handle->state = 0;
    QM_ASSERT(qm_tpool_create_thread(&handle->task, aws_webrtc_master_routine, handle, 0, 0, 0, 0) == 0);
    qm_tpool_wait_started(handle->task, 0);
    *ctx = handle;
    LOG_INFO(TAG, "aws webrtc create instance\n");
    return 0;
}

// Waits for the master to finish, so it must not be called from the master's own thread. A null
// instance is left alone.
void aws_webrtc_destroy_instance(aws_webrtc_handle_t** ctx)
{
    QM_ASSERT(ctx != NULL);
    aws_webrtc_handle_t* handle = *ctx;
    if (handle == nullptr)
        return;
    LOG_INFO(TAG, "aws webrtc destory instance\n");
    // Wake the master from its wait so that it sees the stop at once.
    SampleConfiguration* configuration = handle->configuration;
    {
        std::lock_guard<std::recursive_mutex> lock(configuration->lock);
        handle->stop_requested = true;
        configuration->cvar.notify_all();
    }
    // The master looks at the cancel and at stop_requested on each pass; the instance is taken
    // apart only after the wait below.
    qm_tpool_cancel_thread(handle->task);
    qm_tpool_wait_finished(handle->task, 0);
    qm_tpool_destroy_thread(&handle->task);
    delete configuration;
    std::memset(handle->aws_secret_key, 0, sizeof handle->aws_secret_key);
    std::memset(handle->aws_session_token, 0, sizeof handle->aws_session_token);
    delete handle;
    *ctx = nullptr;
}

void aws_webrtc_on_signaling_message(aws_webrtc_handle_t* ctx, const aws_webrtc_signaling_message_t& message)
{
    // Messages for no instance, or for one whose master has ended, are dropped.
    if (ctx == nullptr || ctx->state != 0)
        return;
    SampleConfiguration* configuration = ctx->configuration;
    if (configuration == nullptr)
        return;
    {
        std::lock_guard<std::mutex> lock(configuration->inbox_lock);
        // The inbox holds its own copy, so the caller may reuse its message as soon as this
        // returns.
        configuration->inbox.push_back(message);
    }
    configuration->cvar.notify_all();
}

// No instance reads as 2, the same as one whose master has ended.
int aws_webrtc_get_state(aws_webrtc_handle_t* ctx) { return ctx != nullptr ? ctx->state.load() : 2; }
