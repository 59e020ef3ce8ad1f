/*
 * Finds a V4L2 capture device, opens it, maps its buffers and hands the captured frames to
 * observers. The scan task looks for a device node and opens it; the first qm_camera_capture_on
 * then starts a second task that dequeues a buffer, notifies the observers and queues the buffer
 * again. One record guarded by a mutex holds the descriptor, the buffers and the state bits;
 * events are sent without that mutex. qm_camera_init comes before the other calls, and a device
 * removal closes the camera and lets the scan start looking again.
 */
#include "platform/qm_camera.h"

#include "platform/clock.h"
#include "platform/device_io.h"
#include "platform/log.h"
#include "platform/qm_assert.h"
#include "platform/qm_time.h"
#include "platform/qm_uevent.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <thread>
#include <vector>

namespace {

const char* const TAG = "qm_camera";
const char* const VIDEO4LINUX_DIR = "/sys/class/video4linux";
// Only a request: the driver may grant another number, and the buffer table is sized by what it
// grants.
constexpr uint32_t REQUESTED_BUFFERS = 2;
constexpr int SELECT_TIMEOUT_MS = 2000;
constexpr int SKIPPED_FRAMES = 4;
// The task wakes every 500 ms but scans only when a second has passed, so a cancel is seen at the
// next wake-up without a directory read each time.
constexpr uint64_t SCAN_INTERVAL_MS = 1000;
constexpr int SCAN_SLEEP_MS = 500;
constexpr int FRAME_PAUSE_MS = 100;

// FOUND means devname holds a name, OPENED that fd and the mapped buffers are usable, CAPTURING
// that the stream was started. CAPTURING implies OPENED: capture_on refuses a closed device, and
// close clears both. FOUND is independent of them, since a device can be found and still fail to
// open.
qm_camera_t camera;

// Runs the observers before it returns, with the event on this stack frame, so an observer that
// needs the event later must copy it. Callers release the camera mutex first, because observers
// may call functions here that lock it, such as qm_camera_get_state.
void notify(int id, void* data = nullptr, int length = 0, uint32_t pixel_format = 0)
{
    qm_camera_event_t event = {id, data, length, pixel_format};
    qm_callback_notify(camera.observers, &event);
}

// Repeats a request that a signal interrupted, so callers see -1 only for other errors, with errno
// still set for their log lines.
int xioctl(int fd, unsigned long request, void* arg)
{
    int result;
    do {
        result = device_io().ioctl(fd, request, arg);
    } while (result == -1 && errno == EINTR);
    return result;
}

// The getters read these without the mutex, which a stream stop may hold for
// seconds; the fields of the record are written under it.
void publish_format(uint32_t pixel_format, uint16_t width, uint16_t height)
{
    __atomic_store_n(&camera.format.fmt.pix.pixelformat, pixel_format, __ATOMIC_RELAXED);
    __atomic_store_n(&camera.width, width, __ATOMIC_RELAXED);
    __atomic_store_n(&camera.height, height, __ATOMIC_RELAXED);
}

// Works on a partly filled table as well: buffer_count counts only the entries that were mapped,
// and with no table the loop is skipped and free gets null. Resetting both fields makes a second
// call harmless.
void unmap_buffers()
{
    for (int i = 0; i < camera.buffer_count; ++i)
        device_io().munmap(camera.buffers[i].start, camera.buffers[i].length);
    std::free(camera.buffers);
    camera.buffers = nullptr;
    camera.buffer_count = 0;
}

// Walks the driver's formats, and the frame sizes of each, by rising index until the driver
// refuses one, which is how V4L2 marks the end of a list. Besides the log, its result is
// lists_h264, from which configure picks the format to ask for.
void log_formats(int fd, bool* lists_h264)
{
    *lists_h264 = false;
    for (uint32_t index = 0;; ++index) {
        struct v4l2_fmtdesc description = {};
        description.index = index;
        description.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (xioctl(fd, VIDIOC_ENUM_FMT, &description) == -1)
            break;
        LOG_INFO(TAG, "index %d type %d flags %x description %s pixelformat %x\n", description.index,
                 description.type, description.flags, reinterpret_cast<const char*>(description.description),
                 description.pixelformat);
        for (uint32_t size_index = 0;; ++size_index) {
            struct v4l2_frmsizeenum size = {};
            size.index = size_index;
            size.pixel_format = description.pixelformat;
            if (xioctl(fd, VIDIOC_ENUM_FRAMESIZES, &size) == -1)
                break;
            if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
                LOG_INFO(TAG, "V4L2_FRMSIZE_TYPE_DISCRETE: cw %d ch %d\n", size.discrete.width, size.discrete.height);
            } else {
                // A stepwise or continuous range is one entry.
                LOG_INFO(TAG, "V4L2_FRMSIZE_TYPE_STEPWISE: cw %d ch %d\n", size.stepwise.min_width,
                         size.stepwise.max_width);
                break;
            }
        }
        if (description.pixelformat == V4L2_PIX_FMT_H264)
            *lists_h264 = true;
    }
}

// Steps 3 to 8 of the open on the open descriptor, with the mutex held;
// false after logging what failed (mapped buffers stay for the caller).
bool configure(int fd)
{
    // The order matters: the format is settled before buffers are requested, because the driver
    // sizes the buffers for the current format, and the buffers are mapped before capture_on can
    // queue them.
    struct v4l2_capability capability = {};
    if (xioctl(fd, VIDIOC_QUERYCAP, &capability) == -1) {
        LOG_INFO(TAG, "camera can't get capabilities\n");
        return false;
    }
    if ((capability.capabilities & V4L2_CAP_VIDEO_CAPTURE) == 0) {
        LOG_INFO(TAG, "camera not supported :V4L2_CAP_VIDEO_CAPTURE\n");
        return false;
    }
    if ((capability.capabilities & V4L2_CAP_STREAMING) == 0) {
        LOG_INFO(TAG, "camera not supported :V4L2_CAP_STREAMING\n");
        return false;
    }
    if (capability.capabilities & V4L2_CAP_EXT_PIX_FORMAT)
        LOG_INFO(TAG, "camera supported :V4L2_CAP_EXT_PIX_FORMAT\n");

    bool lists_h264 = false;
    log_formats(fd, &lists_h264);

    struct v4l2_cropcap cropcap = {};
    cropcap.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    // Cropping is optional in V4L2 drivers, so a failure of either crop request is ignored; where
    // it works, the capture area goes back to the driver's default rectangle.
    if (xioctl(fd, VIDIOC_CROPCAP, &cropcap) == 0) {
        struct v4l2_crop crop = {};
        crop.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        crop.c = cropcap.defrect;
        xioctl(fd, VIDIOC_S_CROP, &crop);
    }

    struct v4l2_format format = {};
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    // A camera that lists H.264 is asked for 1280x720 in that format, any other for 640x480 YUYV.
    // There is no fallback from one to the other: if the driver refuses the choice, the open
    // fails.
    format.fmt.pix.width = lists_h264 ? 1280 : 640;
    format.fmt.pix.height = lists_h264 ? 720 : 480;
    format.fmt.pix.pixelformat = lists_h264 ? V4L2_PIX_FMT_H264 : V4L2_PIX_FMT_YUYV;
    format.fmt.pix.field = V4L2_FIELD_NONE;
    if (xioctl(fd, VIDIOC_S_FMT, &format) == -1) {
        LOG_INFO(TAG, lists_h264 ? "camera can't support V4L2_PIX_FMT_H264 %s\n" : "camera can't support V4L2_PIX_FMT_YUYV %s\n",
                 std::strerror(errno));
        return false;
    }
    // The driver may settle on a size or format other than the one asked for, so the current one
    // is read back and that one is stored and later published.
    format = {};
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (xioctl(fd, VIDIOC_G_FMT, &format) == -1) {
        LOG_INFO(TAG, "camera can't get format\n");
        return false;
    }
    LOG_INFO(TAG, "width %d height %d pixelformat %x\n", format.fmt.pix.width, format.fmt.pix.height,
             format.fmt.pix.pixelformat);
    camera.format = format;

    struct v4l2_requestbuffers request = {};
    request.count = REQUESTED_BUFFERS;
    request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    request.memory = V4L2_MEMORY_MMAP;
    // A driver that grants no buffer cannot capture at all.
    if (xioctl(fd, VIDIOC_REQBUFS, &request) == -1 || request.count == 0) {
        LOG_INFO(TAG, "camera can't get memory\n");
        return false;
    }
    // request.count now holds the number granted, which may differ from REQUESTED_BUFFERS. The
    // zeroed table is filled from index 0 upward.
    camera.buffers = static_cast<qm_camera_buffer_t*>(std::calloc(request.count, sizeof(qm_camera_buffer_t)));
    if (camera.buffers == nullptr) {
        LOG_INFO(TAG, "camera can't allocate memory\n");
        return false;
    }
    for (uint32_t i = 0; i < request.count; ++i) {
        struct v4l2_buffer buffer = {};
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        buffer.index = i;
        if (xioctl(fd, VIDIOC_QUERYBUF, &buffer) == -1) {
            LOG_INFO(TAG, "camera VIDIOC_QUERYBUF failed\n");
            return false;
        }
        // The driver's own memory is mapped shared, so a captured frame is read in place without a
        // copy. The offset from QUERYBUF tells the driver which buffer is meant.
        void* start = device_io().mmap(buffer.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, buffer.m.offset);
        if (start == MAP_FAILED) {
            LOG_INFO(TAG, "camera mmap failed\n");
            return false;
        }
        camera.buffers[i].start = start;
        camera.buffers[i].length = buffer.length;
        // Raised after each successful mapping, so a failure leaves the exact number to unmap:
        // with two buffers and a failed second mmap it is 1, and unmap_buffers releases just the
        // first.
        camera.buffer_count = static_cast<int>(i) + 1;
    }
    LOG_INFO(TAG, "mmap_buf_count %d\n", camera.buffer_count);

    struct v4l2_streamparm parameters = {};
    parameters.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    // The interval is 1/10 of a second per frame, so 10 frames per second are asked for. The
    // driver may choose another rate; the value read back below is only logged.
    parameters.parm.capture.timeperframe.numerator = 1;
    parameters.parm.capture.timeperframe.denominator = 10;
    if (xioctl(fd, VIDIOC_S_PARM, &parameters) == -1) {
        LOG_ERROR(TAG, "Setting frame rate");
        return false;
    }
    parameters = {};
    parameters.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (xioctl(fd, VIDIOC_G_PARM, &parameters) == -1) {
        LOG_ERROR(TAG, "Getting frame rate");
        return false;
    }
    LOG_INFO(TAG, "Current frame rate: %u/%u\n", parameters.parm.capture.timeperframe.numerator,
             parameters.parm.capture.timeperframe.denominator);
    return true;
}

// Called with the mutex held; it stays with the caller.
void qm_camera_stream_off()
{
    // The task is stopped before the stream because it still uses the descriptor and the buffers.
    // It never takes the mutex itself, so it can finish while this function waits with the mutex
    // held. Frame observers run on that task, so they must not call anything here that locks the
    // mutex, or the two would wait for each other.
    if (camera.capture_task != nullptr) {
        qm_tpool_cancel_thread(camera.capture_task);
        qm_tpool_wait_finished(camera.capture_task, 0);
        qm_tpool_destroy_thread(&camera.capture_task);
    }
    // Stopping the stream also takes the buffers out of the driver's queues, which is why
    // capture_on queues the whole table again at the next start.
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (xioctl(camera.fd, VIDIOC_STREAMOFF, &type) == -1)
        LOG_INFO(TAG, "camera VIDIOC_STREAMOFF failed %s\n", std::strerror(errno));
    else
        LOG_INFO(TAG, "camera capture off\n");
}

// The descriptor and the buffer table do not change while this task runs
// (closing stops it first), so it reads them without the mutex and never takes it.
void camera_capture_routine(thread_t* thread, void* /*arg*/)
{
    const int fd = camera.fd;
    LOG_INFO(TAG, "camera thread start %d\n", fd);
    int skipped = 0;
    while (!qm_tpool_thread_cancelled(thread)) {
        // The timeout bounds how long a silent camera can delay the cancel check: about two
        // seconds, after which the loop comes round again.
        int ready = device_io().wait_readable(fd, SELECT_TIMEOUT_MS);
        if (ready == 0) {
            LOG_INFO(TAG, "select timeout\n");
            continue;
        }
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            LOG_INFO(TAG, "select error %s\n", std::strerror(errno));
            break;
        }
        struct v4l2_buffer buffer = {};
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        if (xioctl(fd, VIDIOC_DQBUF, &buffer) == -1) {
            // No buffer was handed over in these cases, so there is nothing to queue back and the
            // loop just waits again.
            if (errno == EIO || errno == EAGAIN)
                continue;
            LOG_INFO(TAG, "VIDIOC_DQBUF error %s\n", std::strerror(errno));
            break;
        }
        // The first frames after the stream starts are still settling.
        if (skipped < SKIPPED_FRAMES)
            ++skipped;
        else if (buffer.index < static_cast<uint32_t>(camera.buffer_count))
            notify(QM_CAMERA_EVENT_FRAME, camera.buffers[buffer.index].start, static_cast<int>(buffer.bytesused),
                   camera.format.fmt.pix.pixelformat);
        // The buffer goes back only after the observers have returned, so the frame pointer they
        // get is valid only during the call; after this the driver may overwrite it. Skipped
        // frames are queued back too, otherwise the driver would run out of buffers before the
        // fifth frame, the first one delivered.
        if (xioctl(fd, VIDIOC_QBUF, &buffer) == -1) {
            LOG_INFO(TAG, "QBUF failed\n");
            break;
        }
        // Together with the wait this limits delivery to about 10 frames per second, whatever rate
        // the driver really uses.
        std::this_thread::sleep_for(std::chrono::milliseconds(FRAME_PAUSE_MS));
    }
    LOG_INFO(TAG, "camera thread stop\n");
}

// The smallest N of the "videoN" entries; -1 when there is none.
int scan_video4linux()
{
    // Names are compared by number, not as text: of "video10" and "video2" the result is 2. A name
    // without digits after "video" is passed over, and so is a number above 99999, which also
    // covers the value strtol returns on overflow.
    bool ok = false;
    std::vector<std::string> names = device_io().list_dir(VIDEO4LINUX_DIR, &ok);
    if (!ok) {
        LOG_INFO(TAG, "open video4linux failed\n");
        return -1;
    }
    int smallest = -1;
    for (const std::string& name : names) {
        size_t at = name.find("video");
        if (at == std::string::npos)
            continue;
        const char* digits = name.c_str() + at + 5;
        char* end = nullptr;
        long number = std::strtol(digits, &end, 10);
        if (end == digits || number < 0 || number > 99999)
            continue;
        LOG_INFO(TAG, "found camera %d\n", static_cast<int>(number));
        if (smallest < 0 || number < smallest)
            smallest = static_cast<int>(number);
    }
    return smallest;
}

// Scans only while FOUND is clear, so the directory is left alone once a device is known. The
// clock starts at the task's start, so the first scan comes about a second later.
void camera_interface_scan_routine(thread_t* thread, void* /*arg*/)
{
    uint64_t last_scan = qm_time_monotonic_ms();
    while (!qm_tpool_thread_cancelled(thread)) {
        int state = qm_camera_get_state();
        uint64_t now = qm_time_monotonic_ms();
        if ((state & QM_CAMERA_STATE_FOUND) == 0 && qm_time_is_elapsed(last_scan, now, SCAN_INTERVAL_MS)) {
            last_scan = now;
            int number = scan_video4linux();
            if (number >= 0) {
                char devname[sizeof camera.devname];
                pthread_mutex_lock(&camera.mutex);
                std::snprintf(camera.devname, sizeof camera.devname, "video%d", number);
                // A private copy for the log line below, which runs after the mutex is released,
                // when a removal may already have cleared the record's name.
                std::memcpy(devname, camera.devname, sizeof devname);
                camera.state |= QM_CAMERA_STATE_FOUND;
                pthread_mutex_unlock(&camera.mutex);
                LOG_INFO(TAG, "final found devname %s\n", devname);
                // Called without the mutex, since it locks it itself. FOUND stays set when the
                // open fails, so the scan does not try again until a removal clears it; a direct
                // call of qm_camera_open still can.
                qm_camera_open();
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(SCAN_SLEEP_MS));
    }
}

} // namespace

// The observer list and the mutex must exist before the uevent registration and the scan task,
// because both lead to code that uses them. The descriptor starts at -1 because 0 is a valid one.
void qm_camera_init(void)
{
    std::memset(static_cast<void*>(&camera), 0, sizeof camera);
    camera.fd = -1;
    QM_ASSERT(qm_callback_create(&camera.observers) == 0);
    QM_ASSERT(pthread_mutex_init(&camera.mutex, nullptr) == 0);
    qm_uevent_register(qm_camera_uevent_callback, nullptr);
    if (qm_tpool_create_thread(&camera.scan_task, camera_interface_scan_routine, NULL, 0, 0, 0, 0) != 0)
        qm_assert_fail(__FILE__, __LINE__,
                       "qm_tpool_create_thread(&camera_interface_scan_thread, camera_interface_scan_routine, NULL, 0, "
                       "0, 0, 0) == 0");
}

// The observer list serves as the sign that init ran, so a call without it does nothing. The
// uevent callback and the scan task go first, so that neither touches the camera during the
// teardown; the close comes before the list and the mutex are destroyed because it locks the one
// and notifies through the other.
void qm_camera_deinit(void)
{
    if (camera.observers == nullptr)
        return;
    qm_uevent_unregister(qm_camera_uevent_callback, nullptr);
    if (camera.scan_task != nullptr) {
        qm_tpool_cancel_thread(camera.scan_task);
        qm_tpool_wait_finished(camera.scan_task, 0);
        qm_tpool_destroy_thread(&camera.scan_task);
    }
    qm_camera_close();
    qm_callback_destroy(&camera.observers);
    pthread_mutex_destroy(&camera.mutex);
    // Nothing found before survives into the next start.
    std::memset(static_cast<void*>(&camera), 0, sizeof camera);
    camera.fd = -1;
}

int qm_camera_register_callback(qm_callback_fn function, void* user)
{
    QM_ASSERT(camera.observers != nullptr);
    return qm_callback_register(camera.observers, function, user);
}

// Unlike registering, this is allowed before init and after deinit, so modules can be shut down in
// any order.
void qm_camera_unregister_callback(qm_callback_fn function, void* user)
{
    if (camera.observers != nullptr)
        qm_callback_unregister(camera.observers, function, user);
}

// Returns a set of QM_CAMERA_STATE bits to be tested one by one. It can block while a stream stop
// holds the mutex.
int qm_camera_get_state(void)
{
    pthread_mutex_lock(&camera.mutex);
    int state = camera.state;
    pthread_mutex_unlock(&camera.mutex);
    return state;
}

// 0 after init until a format has been set. Closing does not reset it, so the last camera's format
// stays readable.
uint32_t qm_camera_get_format(void)
{
    return __atomic_load_n(&camera.format.fmt.pix.pixelformat, __ATOMIC_RELAXED);
}

// Returns -1 only for a null pointer. Before the first successful open it returns 0 with both
// sizes 0, so callers must check the values too.
int qm_camera_get_resolution(uint16_t* width, uint16_t* height)
{
    if (width == nullptr || height == nullptr)
        return -1;
    *width = __atomic_load_n(&camera.width, __ATOMIC_RELAXED);
    *height = __atomic_load_n(&camera.height, __ATOMIC_RELAXED);
    return 0;
}

// Opening an open camera returns 0 and sends no second INIT event. If configure fails, the
// mappings and the descriptor are given back, so a later call starts from the beginning.
int qm_camera_open(void)
{
    pthread_mutex_lock(&camera.mutex);
    if (camera.state & QM_CAMERA_STATE_OPENED) {
        pthread_mutex_unlock(&camera.mutex);
        return 0;
    }
    if (camera.devname[0] == '\0') {
        pthread_mutex_unlock(&camera.mutex);
        return -1;
    }
    std::string path = std::string("/dev/") + camera.devname;
    // Non-blocking, so a dequeue never holds the capture task past its cancel check.
    int fd = device_io().open(path.c_str(), O_RDWR | O_NONBLOCK);
    if (fd < 0) {
        LOG_INFO(TAG, "open camera failed %s %s\n", std::strerror(errno), path.c_str());
        pthread_mutex_unlock(&camera.mutex);
        return -1;
    }
    camera.fd = fd;
    if (!configure(fd)) {
        unmap_buffers();
        device_io().close(fd);
        camera.fd = -1;
        pthread_mutex_unlock(&camera.mutex);
        return -1;
    }
    // Published only once the whole setup has succeeded, so the resolution getter does not report
    // the size of a camera that failed to open.
    publish_format(camera.format.fmt.pix.pixelformat, static_cast<uint16_t>(camera.format.fmt.pix.width),
                   static_cast<uint16_t>(camera.format.fmt.pix.height));
    camera.state |= QM_CAMERA_STATE_OPENED;
    char devname[sizeof camera.devname];
    std::memcpy(devname, camera.devname, sizeof devname);
    pthread_mutex_unlock(&camera.mutex);
    notify(QM_CAMERA_EVENT_INIT);
    LOG_INFO(TAG, "############################################camera init "
                  "%s############################################\n",
             devname);
    return 0;
}

// Captures are counted, and only the first call starts the stream: after two calls the count is 2,
// one capture_off leaves 1 and the stream runs on, and the second stops it. A failed start leaves
// the count and the state unchanged.
int qm_camera_capture_on(void)
{
    pthread_mutex_lock(&camera.mutex);
    if (camera.state & QM_CAMERA_STATE_CAPTURING) {
        ++camera.capture_count;
        pthread_mutex_unlock(&camera.mutex);
        return 0;
    }
    // Without an open device there is nothing to queue buffers on.
    if ((camera.state & QM_CAMERA_STATE_OPENED) == 0) {
        LOG_INFO(TAG, "camera VIDIOC_QBUF failed\n");
        pthread_mutex_unlock(&camera.mutex);
        return -1;
    }
    // The driver fills only queued buffers, so the whole table is queued before the stream is
    // turned on.
    for (int i = 0; i < camera.buffer_count; ++i) {
        struct v4l2_buffer buffer = {};
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        buffer.index = static_cast<uint32_t>(i);
        if (xioctl(camera.fd, VIDIOC_QBUF, &buffer) == -1) {
            LOG_INFO(TAG, "camera VIDIOC_QBUF failed\n");
            pthread_mutex_unlock(&camera.mutex);
            return -1;
        }
    }
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (xioctl(camera.fd, VIDIOC_STREAMON, &type) == -1) {
        LOG_INFO(TAG, "camera VIDIOC_STREAMON failed\n");
        pthread_mutex_unlock(&camera.mutex);
        return -1;
    }
    LOG_INFO(TAG, "camera capture on\n");
    if (qm_tpool_create_thread(&camera.capture_task, camera_capture_routine, NULL, 0, 0, 0, 0) != 0) {
        LOG_ERROR(TAG, "camera capture task not created\n");
        // Without the task nobody would dequeue frames, so the stream is turned off again before
        // the failure is returned.
        xioctl(camera.fd, VIDIOC_STREAMOFF, &type);
        pthread_mutex_unlock(&camera.mutex);
        return -1;
    }
    qm_tpool_wait_started(camera.capture_task, 0);
    ++camera.capture_count;
    camera.state |= QM_CAMERA_STATE_CAPTURING;
    pthread_mutex_unlock(&camera.mutex);
    notify(QM_CAMERA_EVENT_CAPTURE_ON);
    return 0;
}

// A call without a running capture returns 0 and sends no event. CAPTURE_OFF goes out only when
// the last user leaves.
int qm_camera_capture_off(void)
{
    pthread_mutex_lock(&camera.mutex);
    if ((camera.state & QM_CAMERA_STATE_CAPTURING) == 0) {
        pthread_mutex_unlock(&camera.mutex);
        return 0;
    }
    if (--camera.capture_count > 0) {
        LOG_INFO(TAG, "camera capture_count %d\n", camera.capture_count);
        pthread_mutex_unlock(&camera.mutex);
        return 0;
    }
    camera.capture_count = 0;
    qm_camera_stream_off();
    camera.state &= ~QM_CAMERA_STATE_CAPTURING;
    pthread_mutex_unlock(&camera.mutex);
    notify(QM_CAMERA_EVENT_CAPTURE_OFF);
    return 0;
}

// Ends a running capture whatever its count, and reports it with DEINIT alone, without
// CAPTURE_OFF. A user that calls capture_off afterwards finds CAPTURING clear and gets 0. The
// stream stops before the buffers are unmapped, because the capture task reads from them.
int qm_camera_close(void)
{
    pthread_mutex_lock(&camera.mutex);
    if ((camera.state & QM_CAMERA_STATE_OPENED) == 0) {
        pthread_mutex_unlock(&camera.mutex);
        return 0;
    }
    if (camera.state & QM_CAMERA_STATE_CAPTURING) {
        qm_camera_stream_off();
        camera.capture_count = 0;
        camera.state &= ~QM_CAMERA_STATE_CAPTURING;
    }
    unmap_buffers();
    if (device_io().close(camera.fd) == -1)
        LOG_INFO(TAG, "close error %s\n", std::strerror(errno));
    // Forgotten even when close reported an error, so the descriptor is not closed a second time.
    camera.fd = -1;
    camera.state &= ~QM_CAMERA_STATE_OPENED;
    pthread_mutex_unlock(&camera.mutex);
    notify(QM_CAMERA_EVENT_DEINIT);
    LOG_INFO(TAG, "############################################camera "
                  "deinit############################################\n");
    return 0;
}

void qm_camera_uevent_callback(void* event, void* /*user*/)
{
    const qm_uevent_t* uevent = static_cast<const qm_uevent_t*>(event);
    if (std::strstr(uevent->devname, "video") == nullptr || std::strcmp(uevent->action, "remove") != 0)
        return;
    LOG_INFO(TAG, "remove camera %s\n", uevent->devname);
    // Clearing the name first makes an open that comes in between fail with -1, and clearing FOUND
    // lets the scan task look for a new device. The mutex is released before the close, which
    // locks it itself.
    pthread_mutex_lock(&camera.mutex);
    camera.state &= ~QM_CAMERA_STATE_FOUND;
    camera.devname[0] = '\0';
    pthread_mutex_unlock(&camera.mutex);
    qm_camera_close();
}
