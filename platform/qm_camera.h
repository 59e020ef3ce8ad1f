// The camera module: finds a Video4Linux2 camera under "/sys/class/video4linux",
// opens and configures it, captures frames into the driver's memory-mapped
// buffers and hands each frame to its observers without copying it.
//
// A scan task looks for a camera about once a second while none is found; a
// hot-plug removal of a video device closes the camera and lets the scan find
// the next one. Capture is reference-counted: the first capture-on starts the
// stream and its own capture task, the matching last capture-off stops it.
// Every device call goes through the device seam (platform/device_io.h).
#pragma once

#include "platform/qm_callback.h"
#include "platform/qm_tpool.h"

#include <cstddef>
#include <cstdint>
#include <linux/videodev2.h>
#include <pthread.h>

enum {
    QM_CAMERA_STATE_OPENED = 1,
    QM_CAMERA_STATE_CAPTURING = 2,
    QM_CAMERA_STATE_FOUND = 4,
};

enum {
    QM_CAMERA_EVENT_INIT = 0,        // opened and configured
    QM_CAMERA_EVENT_DEINIT = 1,      // closed
    QM_CAMERA_EVENT_CAPTURE_ON = 2,  // capture started (first caller)
    QM_CAMERA_EVENT_CAPTURE_OFF = 3, // capture stopped (last caller)
    QM_CAMERA_EVENT_FRAME = 4,       // a captured frame
};

// What observers receive. A frame's data points into the mapped driver
// buffer and is valid only during the call: an observer that keeps it copies it.
typedef struct qm_camera_event {
    int id;
    void* data;
    int length;
    uint32_t pixel_format;
} qm_camera_event_t;

typedef struct qm_camera_buffer {
    void* start;
    size_t length;
} qm_camera_buffer_t;

// The module's one state record.
typedef struct qm_camera {
    thread_t* capture_task;
    int fd;
    uint16_t width;
    uint16_t height;
    int capture_count;
    int buffer_count;
    qm_camera_buffer_t* buffers;
    struct v4l2_format format;
    int state;
    pthread_mutex_t mutex;
    char devname[256];
    qm_callback_t* observers;
    thread_t* scan_task;
} qm_camera_t;

// Zeroes the record, creates the observer list, observes hot-plug events (the
// listener must run) and starts the scan task. A failure is fatal.
void qm_camera_init(void);
// Stops the scan task, closes the camera and frees everything, so a test can
// start afresh.
void qm_camera_deinit(void);

// Observers receive a qm_camera_event_t* (frames on the capture task, the
// other events on the thread that caused them).
int qm_camera_register_callback(qm_callback_fn function, void* user);
void qm_camera_unregister_callback(qm_callback_fn function, void* user);

// QM_CAMERA_STATE_* bits.
int qm_camera_get_state(void);
// The pixel format the driver reported after the format was set.
uint32_t qm_camera_get_format(void);
// The frame size the driver reported.
int qm_camera_get_resolution(uint16_t* width, uint16_t* height);

// Reference-counted start and stop of capture.
int qm_camera_capture_on(void);
int qm_camera_capture_off(void);

// Opens and configures the found camera: 0, also when it is open already;
// -1 when no camera was found or a step failed (the device is left closed).
int qm_camera_open(void);
// Stops capture if needed, unmaps the buffers, closes the device, notifies.
int qm_camera_close(void);

// The hot-plug observer: the removal of a video device closes the camera.
void qm_camera_uevent_callback(void* event, void* user);
