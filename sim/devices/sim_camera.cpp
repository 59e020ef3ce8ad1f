/*
 * Plays V4L2 capture cameras without hardware. Plugging one writes a conf file, sysfs entries and
 * a /dev file and then sends a hot-plug event; open reads that conf file and ties a session to the
 * new descriptor. From there a capture follows the kernel's order: set a format, request buffers,
 * map them, queue them, start streaming, then wait and dequeue frames of a moving test pattern,
 * raw or encoded by libavcodec. Sessions, mappings, faults and counters sit in one driver object
 * under one mutex, whose condition variable wakes waiting readers when a buffer is queued, a fault
 * changes, or a camera is closed or pulled. A text request line can plug, pull and disturb cameras
 * too.
 */
#include "sim/devices/sim_camera.h"

#include "platform/device_path.h"
#include "sim/devices/sim_hotplug.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <linux/videodev2.h>
#include <map>
#include <mutex>
#include <sstream>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
// Sets the real pace of ten frames a second. The interval a caller sets with VIDIOC_S_PARM is
// stored and reported back but does not change it.
constexpr auto FRAME_PERIOD = std::chrono::milliseconds(100);
// The pattern repeats after this many frames (one encoded group of pictures).
constexpr int PATTERN_FRAMES = 20;
// A floor for a non-zero request: asking for 2 buffers grants 3, asking for 5 grants 5.
constexpr uint32_t GRANTED_BUFFERS = 3;
// Buffer offsets are spaced in multiples of this, since mmap takes page-aligned offsets.
constexpr size_t PAGE = 4096;

// The list of sizes must not be empty: open takes its first entry and settle_format picks the
// nearest one from it.
struct Format {
    std::string name;
    uint32_t fourcc;
    const char* description;
    bool compressed;
    std::vector<std::pair<uint32_t, uint32_t>> sizes;
};

const std::vector<Format>& known_formats()
{
    static const std::vector<Format> formats = {
        {"h264", V4L2_PIX_FMT_H264, "H.264", true, {{1280, 720}, {640, 480}}},
        {"yuyv", V4L2_PIX_FMT_YUYV, "YUYV 4:2:2", false, {{640, 480}, {320, 240}}},
        {"mjpeg", V4L2_PIX_FMT_MJPEG, "Motion-JPEG", true, {{1280, 720}, {640, 480}}},
    };
    return formats;
}

// State of one open descriptor, not of one camera: two opens of the same camera have separate
// formats, buffers and queues.
struct Session {
    std::string name;
    std::vector<Format> formats;
    uint32_t pixel_format = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    size_t buffer_length = 0;
    // One slot per granted buffer, null while that buffer is not mapped. The slot number is the
    // V4L2 buffer index.
    std::vector<void*> maps;
    // Indices of the buffers handed over for filling, oldest first; an index appears at most once.
    std::deque<uint32_t> queued;
    bool streaming = false;
    // Set when the camera is pulled. The session stays until its descriptor is closed, so the
    // holder sees errors from the device rather than a bad descriptor.
    bool removed = false;
    uint32_t sequence = 0;
    // The earliest time at which the next frame may be dequeued.
    Clock::time_point next_frame;
    v4l2_fract time_per_frame = {1, 30};
};

// What the latest VIDIOC_S_FMT asked for, before the driver settled on something it supports.
struct Request {
    uint32_t pixel_format = 0, width = 0, height = 0;
};

// The mutex guards every other member here. Faults, open counts and format requests are keyed by
// camera name, so they outlast sessions and a pull followed by a new plug.
struct Driver {
    std::mutex mutex;
    std::condition_variable changed;
    std::map<int, Session> sessions;
    // Length of each live mapping by address. It is kept apart from the sessions because a mapping
    // outlives the close of its descriptor, as with real mmap.
    std::map<void*, size_t> mappings;
    std::map<std::string, SimCameraFault> faults;
    std::map<std::string, int> opens;
    std::map<std::string, Request> requests;
};

Driver& driver()
{
    static Driver instance;
    return instance;
}

std::string sysfs_dir(const std::string& name) { return "/sys/class/video4linux/" + name; }
// This file marks a camera as simulated: is_device tests for it and open takes the formats from
// it.
std::string conf_path(const std::string& name) { return "/sim/cameras/" + name + ".conf"; }
std::string devpath(const std::string& name) { return "/devices/platform/soc/usbc0/usb1/1-1/1-1:1.0/video4linux/" + name; }

// Accepts "video0" or "video12", not "video" or "video1a". As digits alone may follow the prefix,
// no slash or dot can get into the paths built from the name.
bool valid_name(const std::string& name)
{
    return name.size() > 5 && name.compare(0, 5, "video") == 0 &&
           std::all_of(name.begin() + 5, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string minor_of(const std::string& name) { return name.substr(5); }

bool write_text(const std::string& device_file, const std::string& text)
{
    std::string path = device_path(device_file);
    std::error_code error;
    // The error code is not examined: if the directory is missing, opening the stream fails and
    // the function returns false.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
    std::ofstream out(path, std::ios::trunc);
    out << text;
    return static_cast<bool>(out);
}

// Returns the text behind "key=" on the first line that starts so: with "formats=h264,yuyv" the
// key "formats" gives "h264,yuyv". A missing file or key gives "".
std::string conf_value(const std::string& name, const std::string& key)
{
    std::ifstream in(device_path(conf_path(name)));
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, key.size() + 1, key + "=") == 0)
            return line.substr(key.size() + 1);
    return "";
}

// Keeps the order of the list, which decides the default format, and skips unknown words. An empty
// result means no usable camera to lay_out and open.
std::vector<Format> formats_of(const std::string& list)
{
    std::vector<Format> formats;
    std::istringstream words(list);
    std::string word;
    while (std::getline(words, word, ','))
        for (const Format& format : known_formats())
            if (format.name == word)
                formats.push_back(format);
    return formats;
}

// The luma of pixel (x, y) of frame n: a bright bar that crosses the picture
// over the pattern's frames on a grey ramp.
uint8_t luma(uint32_t x, uint32_t y, uint32_t width, uint32_t n)
{
    // The bar is a tenth of the width and moves a twentieth per frame: at width 640, frame 5 has
    // it from x = 160 up to 223.
    uint32_t bar = (n % PATTERN_FRAMES) * width / PATTERN_FRAMES;
    if (x >= bar && x < bar + width / 10)
        return 235;
    // The ramp runs from 16 to 215, so it stays darker than the bar's 235.
    return static_cast<uint8_t>(16 + (x + y) % 200);
}

void fill_yuyv(uint8_t* out, size_t capacity, uint32_t width, uint32_t height, uint32_t n)
{
    size_t needed = static_cast<size_t>(width) * height * 2;
    // Four bytes carry two pixels as Y, U, Y, V, with 128 as neutral chroma. At width 640, i =
    // 1284 is pixel 642, which is x = 2, y = 1. The bound admits whole groups of four, so a short
    // buffer is not overrun.
    for (size_t i = 0; i + 3 < std::min(needed, capacity); i += 4) {
        uint32_t pixel = static_cast<uint32_t>(i / 2);
        uint32_t x = pixel % width, y = pixel / width;
        out[i] = luma(x, y, width, n);
        out[i + 1] = 128;
        out[i + 2] = luma(x + 1, y, width, n);
        out[i + 3] = 128;
    }
    // The frame's number in its first bytes, so a reader can tell frames apart.
    if (capacity >= sizeof n)
        std::memcpy(out, &n, sizeof n);
}

// The pattern's frames encoded once per format and size.
std::vector<std::string> encode_pattern(uint32_t fourcc, uint32_t width, uint32_t height)
{
    std::vector<std::string> packets;
    bool h264 = fourcc == V4L2_PIX_FMT_H264;
    // libx264 is preferred by name because the options set below are its own; otherwise the
    // default encoder for the codec is taken.
    const AVCodec* codec = h264 ? avcodec_find_encoder_by_name("libx264") : nullptr;
    if (codec == nullptr)
        codec = avcodec_find_encoder(h264 ? AV_CODEC_ID_H264 : AV_CODEC_ID_MJPEG);
    // Without an encoder the pattern is empty, and dequeue_frame then delivers frames with zero
    // bytes used.
    if (codec == nullptr)
        return packets;
    AVCodecContext* context = avcodec_alloc_context3(codec);
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    context->width = static_cast<int>(width);
    context->height = static_cast<int>(height);
    context->time_base = {1, 10};
    context->framerate = {10, 1};
    context->pix_fmt = h264 ? AV_PIX_FMT_YUV420P : AV_PIX_FMT_YUVJ420P;
    // The group is as long as the pattern and the first packet is a key frame, so a decoder can
    // follow the jump from the last packet back to the first. Having no B-frames keeps the packets
    // in display order.
    context->gop_size = PATTERN_FRAMES;
    context->max_b_frames = 0;
    if (h264) {
        av_opt_set(context->priv_data, "preset", "ultrafast", 0);
        av_opt_set(context->priv_data, "tune", "zerolatency", 0);
    }
    frame->format = context->pix_fmt;
    frame->width = context->width;
    frame->height = context->height;
    // Takes packets until the encoder wants more input or has reached its end; both come back as a
    // non-zero result.
    auto drain = [&]() {
        while (avcodec_receive_packet(context, packet) == 0) {
            packets.emplace_back(reinterpret_cast<const char*>(packet->data), static_cast<size_t>(packet->size));
            av_packet_unref(packet);
        }
    };
    if (avcodec_open2(context, codec, nullptr) == 0 && av_frame_get_buffer(frame, 0) == 0) {
        for (int n = 0; n < PATTERN_FRAMES; ++n) {
            // The encoder may still hold a reference to the previous picture's memory, so the
            // frame must be made writable before it is redrawn.
            if (av_frame_make_writable(frame) != 0)
                break;
            // Rows are addressed through linesize, which may be larger than the width because of
            // padding.
            for (uint32_t y = 0; y < height; ++y)
                for (uint32_t x = 0; x < width; ++x)
                    frame->data[0][y * frame->linesize[0] + x] = luma(x, y, width, static_cast<uint32_t>(n));
            for (uint32_t y = 0; y < height / 2; ++y) {
                std::memset(frame->data[1] + y * frame->linesize[1], 128, width / 2);
                std::memset(frame->data[2] + y * frame->linesize[2], 128, width / 2);
            }
            frame->pts = n;
            if (avcodec_send_frame(context, frame) != 0)
                break;
            drain();
        }
        // A null frame tells the encoder that input has ended, so packets it still holds come out
        // in the last drain.
        avcodec_send_frame(context, nullptr);
        drain();
    }
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&context);
    return packets;
}

// The returned reference stays valid after the lock is released, because map entries do not move
// and none is erased. Encoding happens under the lock, so a second caller waits instead of
// encoding the same pattern again. An empty result is cached as well.
const std::vector<std::string>& pattern(uint32_t fourcc, uint32_t width, uint32_t height)
{
    static std::mutex mutex;
    static std::map<std::tuple<uint32_t, uint32_t, uint32_t>, std::vector<std::string>> cache;
    std::lock_guard<std::mutex> lock(mutex);
    auto key = std::make_tuple(fourcc, width, height);
    auto found = cache.find(key);
    if (found == cache.end())
        found = cache.emplace(key, encode_pattern(fourcc, width, height)).first;
    return found->second;
}

// The format the driver settles on for a request: the asked pixel format
// when listed (else the first listed) at the listed size nearest the asked one.
void settle_format(Session& session, uint32_t fourcc, uint32_t width, uint32_t height)
{
    // Needs at least one format in the session, which open ensures by refusing a camera without
    // any.
    const Format* chosen = &session.formats.front();
    for (const Format& format : session.formats)
        if (format.fourcc == fourcc)
            chosen = &format;
    // Squared distance between sizes. Asking for 800x600 in h264 gives 244800 for 1280x720 and
    // 40000 for 640x480, so 640x480 is chosen. On a tie the size listed first wins.
    auto distance = [&](const std::pair<uint32_t, uint32_t>& size) {
        long dw = static_cast<long>(size.first) - width, dh = static_cast<long>(size.second) - height;
        return dw * dw + dh * dh;
    };
    auto size = *std::min_element(chosen->sizes.begin(), chosen->sizes.end(),
                                  [&](const auto& a, const auto& b) { return distance(a) < distance(b); });
    session.pixel_format = chosen->fourcc;
    session.width = size.first;
    session.height = size.second;
}

void describe_format(const Session& session, v4l2_format* format)
{
    // Clears the format union but not the type field beside it, which the caller filled in.
    std::memset(&format->fmt, 0, sizeof format->fmt);
    format->fmt.pix.width = session.width;
    format->fmt.pix.height = session.height;
    format->fmt.pix.pixelformat = session.pixel_format;
    format->fmt.pix.field = V4L2_FIELD_NONE;
    format->fmt.pix.bytesperline = session.pixel_format == V4L2_PIX_FMT_YUYV ? session.width * 2 : 0;
    // The same two bytes per pixel that VIDIOC_REQBUFS uses as buffer length, for compressed
    // formats too.
    format->fmt.pix.sizeimage = session.width * session.height * 2;
    format->fmt.pix.colorspace = V4L2_COLORSPACE_SRGB;
}

// Rounds up to whole pages: 153600 bytes (320x240) become 155648, while 614400 (640x480) is
// already a multiple and stays.
size_t aligned(size_t length) { return (length + PAGE - 1) / PAGE * PAGE; }

int fail(int error)
{
    errno = error;
    return -1;
}

// One frame into the buffer at the head of the queue; the caller checked that one waits.
void dequeue_frame(Session& session, v4l2_buffer* buffer)
{
    uint32_t index = session.queued.front();
    session.queued.pop_front();
    uint32_t n = session.sequence++;
    size_t used = 0;
    // Null when the buffer was queued without being mapped. The frame is then still counted and
    // described, but no bytes are written.
    uint8_t* out = static_cast<uint8_t*>(session.maps[index]);
    if (session.pixel_format == V4L2_PIX_FMT_YUYV) {
        used = std::min(session.buffer_length, static_cast<size_t>(session.width) * session.height * 2);
        if (out != nullptr)
            fill_yuyv(out, session.buffer_length, session.width, session.height, n);
    } else {
        const std::vector<std::string>& packets = pattern(session.pixel_format, session.width, session.height);
        if (!packets.empty()) {
            const std::string& packet = packets[n % packets.size()];
            used = std::min(packet.size(), session.buffer_length);
            if (out != nullptr)
                std::memcpy(out, packet.data(), used);
        }
    }
    Clock::time_point now = Clock::now();
    // Adding to the due time rather than to the current time keeps small delays from building up,
    // and the lower bound limits the backlog after a long pause. A frame due at 0 ms but taken at
    // 1000 ms moves the due time to 900, then 1000, then 1100, so two more frames come at once
    // before the pace returns.
    session.next_frame = std::max(session.next_frame + FRAME_PERIOD, now - FRAME_PERIOD);
    std::memset(buffer, 0, sizeof *buffer);
    buffer->type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buffer->memory = V4L2_MEMORY_MMAP;
    buffer->index = index;
    buffer->bytesused = static_cast<uint32_t>(used);
    buffer->length = static_cast<uint32_t>(session.buffer_length);
    buffer->m.offset = static_cast<uint32_t>(index * aligned(session.buffer_length));
    buffer->sequence = n;
    buffer->field = V4L2_FIELD_NONE;
    buffer->flags = V4L2_BUF_FLAG_MAPPED | V4L2_BUF_FLAG_DONE;
}

// Runs with the driver's mutex held by the caller, so a request sees and changes the session as
// one step.
int session_ioctl(Driver& d, Session& session, unsigned long request, void* arg)
{
    // Comes before the switch so that a pulled camera answers every request with ENODEV, whatever
    // its state was.
    if (session.removed)
        return fail(ENODEV);
    switch (request) {
    case VIDIOC_QUERYCAP: {
        auto* capability = static_cast<v4l2_capability*>(arg);
        std::memset(capability, 0, sizeof *capability);
        std::snprintf(reinterpret_cast<char*>(capability->driver), sizeof capability->driver, "sim-uvc");
        std::snprintf(reinterpret_cast<char*>(capability->card), sizeof capability->card, "Simulated camera");
        std::snprintf(reinterpret_cast<char*>(capability->bus_info), sizeof capability->bus_info, "usb-sim-1");
        uint32_t caps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_EXT_PIX_FORMAT;
        if (conf_value(session.name, "caps") != "nostreaming")
            caps |= V4L2_CAP_STREAMING;
        capability->device_caps = caps;
        capability->capabilities = caps | V4L2_CAP_DEVICE_CAPS;
        return 0;
    }
    case VIDIOC_ENUM_FMT: {
        auto* description = static_cast<v4l2_fmtdesc*>(arg);
        // EINVAL past the last index is how a caller counting upwards learns that the list has
        // ended; the frame sizes below end in the same way.
        if (description->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || description->index >= session.formats.size())
            return fail(EINVAL);
        const Format& format = session.formats[description->index];
        description->flags = format.compressed ? V4L2_FMT_FLAG_COMPRESSED : 0;
        std::snprintf(reinterpret_cast<char*>(description->description), sizeof description->description, "%s",
                      format.description);
        description->pixelformat = format.fourcc;
        return 0;
    }
    case VIDIOC_ENUM_FRAMESIZES: {
        auto* size = static_cast<v4l2_frmsizeenum*>(arg);
        for (const Format& format : session.formats) {
            if (format.fourcc != size->pixel_format)
                continue;
            if (size->index >= format.sizes.size())
                return fail(EINVAL);
            size->type = V4L2_FRMSIZE_TYPE_DISCRETE;
            size->discrete.width = format.sizes[size->index].first;
            size->discrete.height = format.sizes[size->index].second;
            return 0;
        }
        return fail(EINVAL);
    }
    case VIDIOC_CROPCAP: {
        auto* cropcap = static_cast<v4l2_cropcap*>(arg);
        cropcap->bounds = {0, 0, session.width, session.height};
        cropcap->defrect = cropcap->bounds;
        cropcap->pixelaspect = {1, 1};
        return 0;
    }
    case VIDIOC_S_CROP:
        return 0;
    case VIDIOC_S_FMT: {
        auto* format = static_cast<v4l2_format*>(arg);
        if (format->type != V4L2_BUF_TYPE_VIDEO_CAPTURE)
            return fail(EINVAL);
        // The buffer length was derived from the current size, so the format is fixed while
        // buffers exist. Requesting zero buffers releases them and allows a change.
        if (session.streaming || !session.maps.empty())
            return fail(EBUSY);
        // Must come before describe_format, which overwrites the asked values in the caller's
        // structure with the settled ones.
        d.requests[session.name] = {format->fmt.pix.pixelformat, format->fmt.pix.width, format->fmt.pix.height};
        settle_format(session, format->fmt.pix.pixelformat, format->fmt.pix.width, format->fmt.pix.height);
        describe_format(session, format);
        return 0;
    }
    case VIDIOC_G_FMT: {
        auto* format = static_cast<v4l2_format*>(arg);
        if (format->type != V4L2_BUF_TYPE_VIDEO_CAPTURE)
            return fail(EINVAL);
        describe_format(session, format);
        return 0;
    }
    case VIDIOC_REQBUFS: {
        auto* request_buffers = static_cast<v4l2_requestbuffers*>(arg);
        if (request_buffers->memory != V4L2_MEMORY_MMAP || session.streaming)
            return fail(EINVAL);
        // This driver grants one buffer more than the two a capture asks for.
        uint32_t count = request_buffers->count == 0 ? 0 : std::max(request_buffers->count, GRANTED_BUFFERS);
        // Addresses mapped earlier leave the session here but remain in the driver's mappings, so
        // munmap still recognises them.
        session.maps.assign(count, nullptr);
        session.queued.clear();
        session.buffer_length = static_cast<size_t>(session.width) * session.height * 2;
        request_buffers->count = count;
        return 0;
    }
    case VIDIOC_QUERYBUF: {
        auto* buffer = static_cast<v4l2_buffer*>(arg);
        if (buffer->index >= session.maps.size())
            return fail(EINVAL);
        buffer->length = static_cast<uint32_t>(session.buffer_length);
        // The caller passes this offset to mmap, which divides it back into the index: at 640x480
        // buffer 2 has offset 1228800.
        buffer->m.offset = static_cast<uint32_t>(buffer->index * aligned(session.buffer_length));
        buffer->flags = session.maps[buffer->index] != nullptr ? V4L2_BUF_FLAG_MAPPED : 0;
        return 0;
    }
    case VIDIOC_QBUF: {
        auto* buffer = static_cast<v4l2_buffer*>(arg);
        // An index that is already waiting is refused, since the queue would otherwise hand out
        // the same buffer twice.
        if (buffer->index >= session.maps.size() ||
            std::find(session.queued.begin(), session.queued.end(), buffer->index) != session.queued.end())
            return fail(EINVAL);
        session.queued.push_back(buffer->index);
        d.changed.notify_all();
        return 0;
    }
    case VIDIOC_DQBUF: {
        // Injected failures come before the other checks and use up one count each. The queue and
        // frame number stay untouched, so capture can go on once the count reaches zero.
        SimCameraFault& fault = d.faults[session.name];
        if (fault.dequeue_failures > 0) {
            --fault.dequeue_failures;
            return fail(fault.dequeue_errno);
        }
        if (!session.streaming)
            return fail(EINVAL);
        // Answers EAGAIN instead of blocking, whatever flags the device was opened with;
        // wait_readable does the waiting.
        if (session.queued.empty() || Clock::now() < session.next_frame)
            return fail(EAGAIN);
        dequeue_frame(session, static_cast<v4l2_buffer*>(arg));
        return 0;
    }
    case VIDIOC_STREAMON:
        if (session.maps.empty())
            return fail(EINVAL);
        if (d.faults[session.name].refuse_streaming)
            return fail(EIO);
        // Starting a running stream again succeeds without resetting the frame number or the pace.
        // A fresh start has its first frame due one period later.
        if (!session.streaming) {
            session.streaming = true;
            session.sequence = 0;
            session.next_frame = Clock::now() + FRAME_PERIOD;
        }
        return 0;
    case VIDIOC_STREAMOFF:
        session.streaming = false;
        // Queued buffers are given back, so they must be queued again before a restart yields
        // frames. Their mappings stay.
        session.queued.clear();
        return 0;
    case VIDIOC_S_PARM: {
        auto* parameters = static_cast<v4l2_streamparm*>(arg);
        const v4l2_fract& asked = parameters->parm.capture.timeperframe;
        // A zero numerator or denominator keeps the interval in force. The asked value is a
        // reference into the caller's structure, so it has to be stored before the answer is
        // written over it.
        if (asked.numerator != 0 && asked.denominator != 0)
            session.time_per_frame = asked;
        parameters->parm.capture.capability = V4L2_CAP_TIMEPERFRAME;
        parameters->parm.capture.timeperframe = session.time_per_frame;
        return 0;
    }
    case VIDIOC_G_PARM: {
        auto* parameters = static_cast<v4l2_streamparm*>(arg);
        std::memset(&parameters->parm, 0, sizeof parameters->parm);
        parameters->parm.capture.capability = V4L2_CAP_TIMEPERFRAME;
        parameters->parm.capture.timeperframe = session.time_per_frame;
        return 0;
    }
    default:
        return fail(ENOTTY);
    }
}

// A null path or one outside /dev/ gives "", which valid_name rejects.
std::string name_of_device(const char* device)
{
    std::string path = device == nullptr ? "" : device;
    return path.compare(0, 5, "/dev/") == 0 ? path.substr(5) : "";
}

} // namespace

bool SimCamera::lay_out(const SimCameraSpec& spec)
{
    if (!valid_name(spec.name) || formats_of(spec.formats).empty())
        return false;
    std::string minor = minor_of(spec.name);
    // The chain stops at the first failed write, and the /dev file comes last, after the entries
    // that describe it. No event is sent here; plug does that.
    return write_text(conf_path(spec.name),
                      "formats=" + spec.formats + "\n" + (spec.streaming ? "" : "caps=nostreaming\n")) &&
           write_text(sysfs_dir(spec.name) + "/name", "Simulated camera\n") &&
           write_text(sysfs_dir(spec.name) + "/uevent", "MAJOR=81\nMINOR=" + minor + "\nDEVNAME=" + spec.name + "\n") &&
           write_text("/dev/" + spec.name, "");
}

bool SimCamera::plug(const SimCameraSpec& spec)
{
    if (device_file_exists(sysfs_dir(spec.name)) || !lay_out(spec))
        return false;
    // The event follows the files, so a listener that reacts to it at once finds the device ready
    // to open.
    sim_hotplug().emit("add", devpath(spec.name), "video4linux",
                       {"MAJOR=81", "MINOR=" + minor_of(spec.name), "DEVNAME=" + spec.name});
    return true;
}

bool SimCamera::pull(const std::string& name)
{
    if (!valid_name(name) || !device_file_exists(sysfs_dir(name)))
        return false;
    std::error_code error;
    std::filesystem::remove_all(device_path(sysfs_dir(name)), error);
    std::filesystem::remove(device_path("/dev/" + name), error);
    std::filesystem::remove(device_path(conf_path(name)), error);
    {
        // The inner block releases the mutex before the remove event goes out, so camera calls
        // made in response to it do not wait for this one.
        Driver& d = driver();
        std::lock_guard<std::mutex> lock(d.mutex);
        for (auto& pair : d.sessions)
            if (pair.second.name == name)
                pair.second.removed = true;
        // Wakes readers in wait_readable, which report the pulled camera as readable; their next
        // ioctl then fails with ENODEV.
        d.changed.notify_all();
    }
    sim_hotplug().emit("remove", devpath(name), "video4linux", {"MAJOR=81", "MINOR=" + minor_of(name), "DEVNAME=" + name});
    return true;
}

// Replaces the whole fault, so a default one clears the previous. The camera need not be plugged,
// and waiting readers wake to apply the change.
void SimCamera::set_fault(const std::string& name, const SimCameraFault& fault)
{
    Driver& d = driver();
    std::lock_guard<std::mutex> lock(d.mutex);
    d.faults[name] = fault;
    d.changed.notify_all();
}

bool SimCamera::is_device(const char* device)
{
    std::string name = name_of_device(device);
    return valid_name(name) && device_file_exists(conf_path(name));
}

bool SimCamera::owns(int fd)
{
    Driver& d = driver();
    std::lock_guard<std::mutex> lock(d.mutex);
    return d.sessions.count(fd) != 0;
}

int SimCamera::open(const char* device, int flags)
{
    std::string name = name_of_device(device);
    std::vector<Format> formats = formats_of(conf_value(name, "formats"));
    if (formats.empty())
        return fail(ENODEV);
    // Opening the placeholder file yields a real descriptor number that nothing else in the
    // process holds; the session is filed under it.
    int fd = ::open(device_path(device).c_str(), (flags & ~O_NONBLOCK) | O_CLOEXEC);
    if (fd < 0)
        return -1;
    Driver& d = driver();
    std::lock_guard<std::mutex> lock(d.mutex);
    Session& session = d.sessions[fd];
    // Discards any state left under this number, in case an earlier descriptor was closed without
    // going through SimCamera::close.
    session = Session{};
    session.name = name;
    session.formats = formats;
    settle_format(session, formats.front().fourcc, formats.front().sizes.front().first,
                  formats.front().sizes.front().second);
    ++d.opens[name];
    return fd;
}

int SimCamera::close(int fd)
{
    {
        Driver& d = driver();
        std::lock_guard<std::mutex> lock(d.mutex);
        // The session goes before the descriptor is closed. In the other order, another thread
        // could be given the same number by open and lose its new session here.
        d.sessions.erase(fd);
        d.changed.notify_all();
    }
    return ::close(fd);
}

int SimCamera::ioctl(int fd, unsigned long request, void* arg)
{
    Driver& d = driver();
    std::lock_guard<std::mutex> lock(d.mutex);
    auto found = d.sessions.find(fd);
    if (found == d.sessions.end())
        return fail(EBADF);
    return session_ioctl(d, found->second, request, arg);
}

void* SimCamera::mmap(size_t length, int prot, int flags, int fd, off_t offset)
{
    Driver& d = driver();
    std::lock_guard<std::mutex> lock(d.mutex);
    auto found = d.sessions.find(fd);
    if (found == d.sessions.end() || found->second.removed) {
        errno = ENODEV;
        return MAP_FAILED;
    }
    Session& session = found->second;
    size_t stride = aligned(session.buffer_length);
    // Before buffers are requested the stride is zero; the index is then set out of range, which
    // avoids the division and leads to EINVAL.
    size_t index = stride == 0 ? session.maps.size() : static_cast<size_t>(offset) / stride;
    // The offset must hit the start of a buffer exactly, the length may not exceed the buffer, and
    // a buffer can be mapped once at a time.
    if (index >= session.maps.size() || static_cast<size_t>(offset) != index * stride ||
        length > session.buffer_length || session.maps[index] != nullptr) {
        errno = EINVAL;
        return MAP_FAILED;
    }
    // The placeholder file has no contents to map, so shared anonymous memory stands in.
    // dequeue_frame writes through this same address, so prot has to include PROT_WRITE.
    void* address = ::mmap(nullptr, length, prot, (flags & ~MAP_PRIVATE) | MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (address == MAP_FAILED)
        return MAP_FAILED;
    session.maps[index] = address;
    d.mappings[address] = length;
    return address;
}

// False means the address is not a camera buffer and leaves the result untouched, so the caller
// can treat it as an ordinary mapping.
bool SimCamera::munmap(void* address, size_t length, int* result)
{
    Driver& d = driver();
    std::lock_guard<std::mutex> lock(d.mutex);
    auto found = d.mappings.find(address);
    if (found == d.mappings.end())
        return false;
    d.mappings.erase(found);
    // Clears the slot before the memory goes, or a later dequeue_frame would write to an unmapped
    // address. Each session is searched because a mapping does not record its owner.
    for (auto& pair : d.sessions)
        std::replace(pair.second.maps.begin(), pair.second.maps.end(), address, static_cast<void*>(nullptr));
    *result = ::munmap(address, length);
    return true;
}

// Works like poll on one descriptor: 1 when readable, 0 on timeout, -1 with errno set for an
// unknown descriptor. A negative timeout acts like zero rather than waiting forever.
int SimCamera::wait_readable(int fd, int timeout_ms)
{
    Driver& d = driver();
    std::unique_lock<std::mutex> lock(d.mutex);
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        // Looked up again on each round, since waiting releases the mutex and a close in the
        // meantime destroys the session.
        auto found = d.sessions.find(fd);
        if (found == d.sessions.end())
            return fail(EBADF);
        Session& session = found->second;
        // A removed device reports an error condition, which counts as readable.
        if (session.removed)
            return 1;
        bool silent = d.faults[session.name].silent;
        bool ready = !silent && session.streaming && !session.queued.empty();
        // Sleeps until the frame is due or the deadline, whichever is earlier. With a 50 ms
        // timeout, a frame due in 30 ms gives 1 after 30 ms, and one due in 80 ms gives 0 after 50
        // ms.
        Clock::time_point wake = deadline;
        if (ready) {
            if (Clock::now() >= session.next_frame)
                return 1;
            wake = std::min(deadline, session.next_frame);
        }
        // Checked after readiness, so a zero timeout still reports a frame that is already due.
        if (Clock::now() >= deadline)
            return 0;
        d.changed.wait_until(lock, wake);
    }
}

int SimCamera::open_count(const std::string& name)
{
    Driver& d = driver();
    std::lock_guard<std::mutex> lock(d.mutex);
    // Counts sessions open now, including those whose camera was pulled but whose descriptor is
    // not yet closed.
    return static_cast<int>(std::count_if(d.sessions.begin(), d.sessions.end(),
                                          [&](const auto& pair) { return pair.second.name == name; }));
}

int SimCamera::opens(const std::string& name)
{
    Driver& d = driver();
    std::lock_guard<std::mutex> lock(d.mutex);
    // Total of successful opens so far; closing or pulling does not lower it.
    return d.opens[name];
}

int SimCamera::mapped_buffers()
{
    Driver& d = driver();
    std::lock_guard<std::mutex> lock(d.mutex);
    // Covers all cameras together and includes buffers still mapped after their descriptor was
    // closed.
    return static_cast<int>(d.mappings.size());
}

void SimCamera::last_request(const std::string& name, uint32_t* pixel_format, uint32_t* width, uint32_t* height)
{
    Driver& d = driver();
    std::lock_guard<std::mutex> lock(d.mutex);
    // A camera that was never asked for a format yields zeros.
    const Request& request = d.requests[name];
    *pixel_format = request.pixel_format;
    *width = request.width;
    *height = request.height;
}

std::string SimCamera::request(const std::string& line)
{
    std::istringstream words(line);
    std::string verb, what, name, option;
    words >> verb >> what >> name >> option;
    if (what != "camera" || !valid_name(name))
        return "error use: plug camera videoN [formats=h264,yuyv,mjpeg], pull camera videoN, "
               "fault camera videoN eio|eagain|error|silent|none";
    if (verb == "plug") {
        SimCameraSpec spec;
        spec.name = name;
        // Without this option the spec keeps its default formats; any other option word is
        // ignored.
        if (option.compare(0, 8, "formats=") == 0)
            spec.formats = option.substr(8);
        return plug(spec) ? "ok" : "error cannot plug " + name;
    }
    if (verb == "pull")
        return pull(name) ? "ok" : "error no camera " + name;
    if (verb == "fault") {
        SimCameraFault fault;
        if (option == "eio" || option == "eagain" || option == "error") {
            fault.dequeue_errno = option == "eio" ? EIO : option == "eagain" ? EAGAIN : EINVAL;
            // Five dequeues fail with the chosen error, then frames flow again without a further
            // request.
            fault.dequeue_failures = 5;
        } else if (option == "silent") {
            fault.silent = true;
        } else if (option != "none") {
            return "error unknown fault " + option;
        }
        // For "none" the fault is still in its default state, so storing it clears what was set
        // before.
        set_fault(name, fault);
        return "ok";
    }
    return "error unknown request " + verb;
}

SimCamera& sim_camera()
{
    static SimCamera camera;
    return camera;
}
