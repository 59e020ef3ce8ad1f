// Asking the user: any thread fills a PopupRequest and posts it into the
// ring of 16; the UI thread shows the oldest as a modal box, one at a time,
// and hands the choice to the request's result callback on the UI thread
// (0 first button, 1 second, 2 third, -1 elsewhere). Wait boxes have no
// visible button: their poster closes them through ui_popup_close_slot.
#pragma once

#include "ui/lvgl/lvgl.h"

#include <cstdint>

struct PopupRequest;
using PopupResult = void (*)(PopupRequest* request, int choice);
using PopupBuilder = void (*)();

// One request, copied by value; texts are cut to their width minus one.
struct PopupRequest {
    PopupResult result;
    PopupBuilder builder;
    char text[256];
    char title[256];  // shown by the OK, print-complete and short fault boxes
    char button1[128];
    char button2[128];
    char hint[128];
    char file[256];  // the printed file's name, shown by the print-complete box
    lv_obj_t** close_slot;
    unsigned tie;  // the UI_POPUP_TIED_* bits of what the box belongs to; 0 for nothing
};

// What a box belongs to, so that it goes when that ends: the printing page's
// boxes for the running print (its confirms and value boxes), its wait boxes
// (they wait on that print's pause, resume or stop), and the boxes that tell
// how an ended print ended (complete, error).
constexpr unsigned UI_POPUP_TIED_PRINT_CONTROL = 1u << 0;
constexpr unsigned UI_POPUP_TIED_PRINT_WAIT = 1u << 1;
constexpr unsigned UI_POPUP_TIED_PRINT_END = 1u << 2;

// While one lives, the requests its thread posts carry `tie` (a poster ties
// the boxes it opens for a print without another posting function per kind).
class UiPopupTie {
public:
    explicit UiPopupTie(unsigned tie);
    ~UiPopupTie();
    UiPopupTie(const UiPopupTie&) = delete;
    UiPopupTie& operator=(const UiPopupTie&) = delete;

private:
    unsigned previous_;
};

constexpr uint32_t POPUP_RING_CAPACITY = 16;

// The handle of the open wait box's hidden close button, or null.
extern lv_obj_t* ui_popup_close_slot;

// Posting, from any thread: each fills a request with the builder of its
// kind and pushes it; 0 always (a request beyond 16 is dropped unseen).
int ui_popup_show_ok(const char* title, const char* text, PopupResult result);
int ui_popup_show_notice(const char* title, const char* text, PopupResult result);
int ui_popup_show_confirm(const char* title, const char* text, PopupResult result, const char* button1,
                          const char* button2);
int ui_popup_show_reset_confirm(const char* title, const char* text, PopupResult result, const char* button1,
                                const char* button2);
int ui_popup_show_pause_confirm(const char* title, const char* text, PopupResult result);
int ui_popup_show_stop_confirm(const char* title, const char* text, PopupResult result);
// `file`: the name of the file that was printed (not the one the file list
// has selected since).
int ui_popup_show_print_complete(const char* title, const char* text, PopupResult result, const char* file);
int ui_popup_show_wait(const char* title, const char* text, PopupResult result, lv_obj_t** close_slot);
// kind 1: the short fault box; kind 0: the long one (other kinds are refused).
int ui_popup_show_fault(const char* title, const char* text, PopupResult result, const char* hint, int kind);
int ui_popup_show_heater_fault(const char* title, const char* text, PopupResult result, const char* hint);
int ui_popup_show_retry_abort(const char* title, const char* text, PopupResult result);
int ui_popup_show_speed_mode(const char* title, const char* text);
int ui_popup_show_z_offset(const char* title, const char* text);
int ui_popup_show_sort(const char* title, const char* text);
int ui_popup_show_fan(const char* title, const char* text, PopupResult result);
int ui_popup_show_screen_off(const char* title, const char* text, PopupResult result);
int ui_popup_show_file_actions(const char* title, const char* text, PopupResult result);
int ui_popup_show_filament_detect(const char* title, const char* text, PopupResult result);
int ui_popup_show_cancel_ok(const char* title, const char* text, PopupResult result);
int ui_popup_show_cancel_ok_2(const char* title, const char* text, PopupResult result);
int ui_popup_show_cancel_reset(const char* title, const char* text, PopupResult result);
int ui_popup_show_yes_no_cancel(const char* title, const char* text, PopupResult result);

// The ring itself, for posters with a builder of their own kind.
void ui_popup_post(const PopupRequest& request);
// Fills a zeroed request: the texts cut to their widths, null as empty.
PopupRequest ui_popup_request(PopupBuilder builder, PopupResult result, const char* title, const char* text);
void ui_popup_copy_text(char* field, size_t width, const char* text);

// UI thread only.
void ui_popup_ring_init();
void ui_popup_ring_destroy();
void ui_popup_pump();
// Ends the open box with a choice; the event's user data is the box's record.
void ui_popup_finish(lv_event_t* event, int choice);
// Ends the open box without a choice and drops every waiting request.
void ui_popup_dismiss_all();
// Closes the wait box named by ui_popup_close_slot; nothing on an empty slot.
void ui_popup_close_waiting();
// Ends the open box when it carries one of the `ties` bits and drops every
// waiting request that does, without a choice; the others stay in order.
void ui_popup_dismiss_tied(unsigned ties);

void ui_popup_single_button_handler(lv_event_t* event);
void ui_popup_two_button_handler(lv_event_t* event);
void ui_popup_three_button_handler(lv_event_t* event);
void ui_popup_wait_close_handler(lv_event_t* event);

// The widget handles of the open box, given to its handlers as user data;
// made by the builder, released when the box ends.
struct PopupWidgets {
    lv_obj_t* buttons[3];
    lv_obj_t* labels[3];
    lv_obj_t* rows[4];    // the choice rows of the speed, sort and screen-off boxes
    lv_obj_t* marks[4];   // their check images
    lv_obj_t* value;      // the value field of the fan and Z boxes
    lv_obj_t* extra[4];   // the kind's own widgets (switch, +/-, step halves)
};
// The builders' part of a box's life: the backdrop and box they made and
// the record their handlers get.
void ui_popup_set_open_box(lv_obj_t* backdrop, lv_obj_t* box, PopupWidgets* widgets);
// The request whose box is being built or shown.
const PopupRequest& ui_popup_current();

// What the ring holds, for tests and the operator channel (UI thread).
struct PopupRingState {
    bool exists;
    bool ready;
    uint32_t waiting;  // requests in the ring, the one on screen included
    lv_obj_t* backdrop;
    lv_obj_t* box;
    PopupWidgets* widgets;
};
PopupRingState ui_popup_ring_state();
