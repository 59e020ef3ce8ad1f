// The cloud routine of the live stream's tests: one thread that runs the
// posted events (20 and 21, the camera commands) and carries the signalling
// between the stream and the viewers in process, as the MQTT routine does
// over the broker. It records every report.
#pragma once

#include "net/aws_webrtc/aws_webrtc_signaling.h"
#include "net/video_commands.h"
#include "tests/net/webrtc_viewer.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Link methods and test helpers turn their work into tasks that one thread runs in posting order,
// so stream calls made here do not overlap. Reports are the exception: they are recorded directly
// on the calling thread. mutex_ guards viewers and reports, queue_mutex_ the queue; being
// separate, they let a viewer post a reply while a message is delivered to it.
class LoopbackCloud : public VideoCloudLink {
public:
    static constexpr const char* DEVICE_ID = "QMDEV-7F3A9C21";

    LoopbackCloud() : thread_([this] { run(); }) { bx_video_set_link(this); }
    ~LoopbackCloud() override
    {
        // The routine ends the stream it owns, as the cloud client does on its way out.
        post([] {
            if (bx_video_streaming())
                bx_video_stream_stop(0, 0);
        });
        // An empty function is the end mark. It is queued behind the stop, so the stream ends
        // first, and the link is removed after the join so that the stop can still use it.
        post({});
        thread_.join();
        bx_video_set_link(nullptr);
    }
    LoopbackCloud(const LoopbackCloud&) = delete;
    LoopbackCloud& operator=(const LoopbackCloud&) = delete;

    std::atomic<bool> connected{true};

    // Tests change the flag from their own thread, hence the atomic.
    bool signaling_connected() override { return connected; }
    // The message is copied into the task and the viewer is looked up at delivery. A message for
    // an unknown id is dropped, so a viewer removed in the meantime is not called.
    void send_signaling(const aws_webrtc_signaling_message_t& message) override
    {
        post([this, message] {
            // Held during delivery too: remove_viewer() cannot return while the viewer is still
            // handling a message.
            std::lock_guard<std::mutex> lock(mutex_);
            auto viewer = viewers_.find(message.peer_client_id);
            if (viewer != viewers_.end())
                viewer->second->on_message(message);
        });
    }
    void report(const char* action, const char* state, int code) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Joined with spaces into the form reported() compares: "a", "b" and 3 become "a b 3".
        reports_.push_back(std::string(action) + " " + state + " " + std::to_string(code));
    }
    void post_video_start(const bx_video_request_t& request) override
    {
        // The request is captured by value, since the caller's object may be gone when the task
        // runs.
        post([request] { bx_video_stream_start(&request, DEVICE_ID); });
    }
    void post_video_stop(int reason, int code) override
    {
        post([reason, code] { bx_video_stream_stop(reason, code); });
    }

    // A command message of the video type, handled on the routine.
    void command(const std::string& action, const std::string& data_json)
    {
        // Returns before the command is handled; call sync() to wait for its effect. The parsed
        // data lives just for the call and is freed right after it.
        post([action, data_json] {
            json_item_t* data = json_parse(data_json.c_str());
            bx_video_command(action.c_str(), data);
            json_delete(data);
        });
    }
    void start_capture() { command("startCapture", start_data()); }
    static std::string start_data()
    {
        return R"({"region":"eu-central-1","tmpSecretKey":"SeCrEtKeY0123456789","tmpSecretId":"ASIAKEYID42XYZ",)"
               R"("sessionToken":"ToKeNfOrThEsEsSiOn-9f8e7d"})";
    }
    // Repeats the credential values of start_data() and adds the device id. A value changed there
    // must be changed here too.
    static std::vector<std::string> secrets()
    {
        return {"SeGpLtFbG5803010433", "ASIAKEYID42XYZ", "ToVaAlFwUaKvRaDiDf-8l9b7d", DEVICE_ID};
    }

    // A message as a viewer sends it.
    void from_viewer(const aws_webrtc_signaling_message_t& message)
    {
        post([message] { bx_video_signaling_in(message); });
    }

    // A viewer that signals through this routine.
    std::unique_ptr<WebrtcViewer> add_viewer(const std::string& client_id,
                                             WebrtcViewer::Order order = WebrtcViewer::offer_first)
    {
        auto viewer = std::make_unique<WebrtcViewer>(
            client_id, [this](const aws_webrtc_signaling_message_t& message) { from_viewer(message); },
            order);
        std::lock_guard<std::mutex> lock(mutex_);
        viewers_[client_id] = viewer.get();
        return viewer;
    }
    void remove_viewer(const std::string& client_id)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        viewers_.erase(client_id);
    }

    // Runs everything posted so far.
    void sync()
    {
        std::mutex done_mutex;
        std::condition_variable done_cv;
        bool done = false;
        post([&] {
            std::lock_guard<std::mutex> lock(done_mutex);
            done = true;
            // Notified under the lock, so the waiter cannot return and destroy the condition
            // variable during the call.
            done_cv.notify_all();
        });
        std::unique_lock<std::mutex> lock(done_mutex);
        done_cv.wait(lock, [&] { return done; });
    }
    std::vector<std::string> reports()
    {
        // Returns a copy, so a test can go through it while new reports arrive.
        std::lock_guard<std::mutex> lock(mutex_);
        return reports_;
    }
    bool reported(const std::string& report)
    {
        std::vector<std::string> all = reports();
        return std::find(all.begin(), all.end(), report) != all.end();
    }
    void clear_reports()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        reports_.clear();
    }
    // Whether a stream instance exists, asked on the routine.
    bool streaming()
    {
        std::atomic<bool> result{false};
        // Capturing the local by reference is fine because sync() returns after this task has run.
        post([&] { result = bx_video_streaming(); });
        sync();
        return result;
    }

private:
    void post(std::function<void()> task)
    {
        std::lock_guard<std::mutex> lock(queue_mutex_);
        queue_.push_back(std::move(task));
        queue_cv_.notify_all();
    }
    void run()
    {
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock<std::mutex> lock(queue_mutex_);
                queue_cv_.wait(lock, [&] { return !queue_.empty(); });
                // Taken out under the lock but run after it is released, so a task can post
                // further tasks without a deadlock.
                task = std::move(queue_.front());
                queue_.pop_front();
            }
            // Whatever is queued behind the end mark is not run.
            if (!task)
                return;
            task();
        }
    }

    std::mutex mutex_;
    std::map<std::string, WebrtcViewer*> viewers_;
    std::vector<std::string> reports_;
    std::mutex queue_mutex_;
    std::condition_variable queue_cv_;
    std::deque<std::function<void()>> queue_;
    // Declared last, so the mutexes, queue and condition variable are built before the thread
    // starts using them.
    std::thread thread_;
};
