// The popup ring: 16 requests by value behind a spinlock, so any thread may
// post without waiting on the UI thread. The request shown stays at the
// head until its box ends, so the head is always the box on screen (or the
// next to build); the UI thread alone builds, finishes and dismisses.
#include "screens/popups/ui_popup.h"

#include "screens/popups/ui_popup_dialogs.h"
#include "screens/ui_services.h"

#include "net/bx_app.h"
#include "platform/log.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

// The button that ui_popup_close_waiting clicks, or null when there is none. close_open_box can
// clear it only when the shown request carries this variable's address as its close_slot.
lv_obj_t* ui_popup_close_slot = nullptr;

namespace {

constexpr const char* TAG = "popup";

// Both counters run freely and are reduced modulo the capacity only when a slot is indexed, so in
// - out is the number held and in == out means empty. With 16 slots, out = 14 and in = 17 hold
// slots 14, 15 and 0. The lock guards the counters and the slots, not the ring pointer itself.
struct PopupRing {
    PopupRequest* slots;
    uint32_t in;
    uint32_t out;
    pthread_spinlock_t lock;
};

PopupRing* ring = nullptr;

// The tie of the requests this thread posts (UiPopupTie).
thread_local unsigned posting_tie = 0;

// UI thread only.
int ready = 1;
// A copy of the head taken by the pump, so builders and close_open_box can read the request
// without the lock. It keeps its content after the box ends, until the next pump overwrites it.
PopupRequest current{};
lv_obj_t* backdrop_obj = nullptr;
lv_obj_t* box_obj = nullptr;
PopupWidgets* open_widgets = nullptr;

// Holds the spinlock for one scope, so early returns release it too. The lock is not recursive:
// code that may post, such as a builder or a result, must run after the scope has ended, or the
// thread would spin on itself.
struct SpinGuard {
    explicit SpinGuard(pthread_spinlock_t* l) : lock(l) { pthread_spin_lock(lock); }
    ~SpinGuard() { pthread_spin_unlock(lock); }
    SpinGuard(const SpinGuard&) = delete;
    SpinGuard& operator=(const SpinGuard&) = delete;
    pthread_spinlock_t* lock;
};

// Takes the head off the ring; false when it was empty.
bool consume_head(PopupRequest* taken)
{
    SpinGuard guard(&ring->lock);
    if (ring->in == ring->out)
        return false;
    // A null destination drops the head without copying it, which is what ui_popup_dismiss_all
    // wants.
    if (taken != nullptr)
        *taken = ring->slots[ring->out % POPUP_RING_CAPACITY];
    ++ring->out;
    return true;
}

// Deletes the open box and forgets it; a close slot that names this box's
// hidden button is cleared so that no later close reaches a freed object.
void close_open_box()
{
    // This test has to come first, since it reads the widget record that is deleted below. A slot
    // that already points at some other button is left alone.
    if (open_widgets != nullptr && current.close_slot != nullptr && *current.close_slot != nullptr &&
        *current.close_slot == open_widgets->buttons[0])
        *current.close_slot = nullptr;
    if (box_obj != nullptr)
        lv_msgbox_close(box_obj);
    if (backdrop_obj != nullptr)
        lv_obj_del(backdrop_obj);
    // Callers must have finished with the record by now; the button handlers work out their choice
    // before they call ui_popup_finish for this reason. Clearing the pointers makes a second call
    // harmless, for example after a result has already dismissed the box.
    delete open_widgets;
    open_widgets = nullptr;
    box_obj = nullptr;
    backdrop_obj = nullptr;
}

// Shared path of the kinds that need only a title and a text. It returns 0 whether or not the ring
// took the request.
int post_with(PopupBuilder builder, PopupResult result, const char* title, const char* text)
{
    ui_popup_post(ui_popup_request(builder, result, title, text));
    return 0;
}

// The handlers depend on being registered with the box's PopupWidgets as user data; the cast
// cannot check that.
PopupWidgets* widgets_of(lv_event_t* event)
{
    return static_cast<PopupWidgets*>(lv_event_get_user_data(event));
}

// Turns the clicked object into the choice given to the result: a target equal to buttons[1] gives
// 1. Without a record or a match it gives -1, and the box still ends with that value.
int button_index(PopupWidgets* widgets, lv_obj_t* target, int count)
{
    if (widgets == nullptr)
        return -1;
    for (int i = count - 1; i >= 0; --i)
        if (widgets->buttons[i] != nullptr && target == widgets->buttons[i])
            return i;
    return -1;
}

} // namespace

void ui_popup_copy_text(char* field, size_t width, const char* text)
{
    if (width == 0)
        return;
    if (text == nullptr) {
        field[0] = '\0';
        return;
    }
    // Leaves room for the terminator, so long text is cut: "Filament" in a field of 8 is stored as
    // "Filamen". Measuring with a limit also means that no more than width - 1 bytes of the source
    // are read.
    size_t n = strnlen(text, width - 1);
    std::memcpy(field, text, n);
    field[n] = '\0';
}

PopupRequest ui_popup_request(PopupBuilder builder, PopupResult result, const char* title, const char* text)
{
    PopupRequest request;
    // Fields that a kind does not fill stay empty or null. close_open_box relies on this, because
    // it follows close_slot whenever that is not null.
    std::memset(&request, 0, sizeof request);
    request.builder = builder;
    request.result = result;
    // Taken from the thread that builds the request, so a UiPopupTie must be alive here, not
    // merely when the request is posted.
    request.tie = posting_tie;
    ui_popup_copy_text(request.title, sizeof request.title, title);
    ui_popup_copy_text(request.text, sizeof request.text, text);
    return request;
}

void ui_popup_post(const PopupRequest& request)
{
    PopupRing* r = ring;
    if (r == nullptr)
        return;
    SpinGuard guard(&r->lock);
    // The unsigned difference stays right even when the counters overflow. When the ring is full
    // the new request is dropped and those already waiting are kept; the caller is not told.
    if (r->in - r->out < POPUP_RING_CAPACITY) {
        r->slots[r->in % POPUP_RING_CAPACITY] = request;
        ++r->in;
    }
}

void ui_popup_ring_init()
{
    // A second start (a test's new library) forgets the box of the first:
    // its objects went with that library, its record goes here.
    ready = 1;
    backdrop_obj = nullptr;
    box_obj = nullptr;
    delete open_widgets;
    open_widgets = nullptr;
    ui_popup_close_slot = nullptr;
    if (ring != nullptr)
        ui_popup_ring_destroy();
    // Zeroed memory starts with in == out, an empty ring. On either failure below, ring stays
    // null, and posting, pumping and dismissing then do nothing.
    auto* created = static_cast<PopupRing*>(std::calloc(1, sizeof(PopupRing)));
    if (created == nullptr) {
        LOG_ERROR(TAG, "popup ring cannot be allocated: no popup will be shown\n");
        return;
    }
    created->slots = static_cast<PopupRequest*>(std::calloc(POPUP_RING_CAPACITY, sizeof(PopupRequest)));
    if (created->slots == nullptr) {
        std::free(created);
        LOG_ERROR(TAG, "popup ring cannot be allocated: no popup will be shown\n");
        return;
    }
    pthread_spin_init(&created->lock, PTHREAD_PROCESS_PRIVATE);
    // Published last, once the slots and the lock are ready for use.
    ring = created;
}

// Drops waiting requests without calling their results, and forgets the box pointers without
// deleting the LVGL objects. No other thread may be posting meanwhile, as ui_popup_post reads the
// ring pointer before it takes the lock.
void ui_popup_ring_destroy()
{
    if (ring != nullptr) {
        pthread_spin_destroy(&ring->lock);
        std::free(ring->slots);
        std::free(ring);
        ring = nullptr;
    }
    std::memset(&current, 0, sizeof current);
    ready = 1;
    delete open_widgets;
    open_widgets = nullptr;
    backdrop_obj = nullptr;
    box_obj = nullptr;
}

// Shows the head if no box is open, and otherwise returns at once, so it can be called repeatedly.
// The head is copied but not removed; ui_popup_finish or a dismissal takes it off.
void ui_popup_pump()
{
    if (ring == nullptr)
        return;
    {
        SpinGuard guard(&ring->lock);
        if (ring->in == ring->out || ready != 1)
            return;
        // Marks the head as shown before the builder runs, so a nested pump cannot build a second
        // box.
        ready = 0;
        current = ring->slots[ring->out % POPUP_RING_CAPACITY];
    }
    // Called outside the lock, so a builder may itself post.
    if (current.builder != nullptr)
        current.builder();
}

// Ends the open box with the user's choice, which the button handlers pass as a button index or
// -1. The head is removed first, then its result runs, then the box is deleted.
void ui_popup_finish(lv_event_t* event, int choice)
{
    PopupRequest taken;
    bool have = ring != nullptr && consume_head(&taken);
    // The box and its record still exist here, so a result can read what the user set in them. A
    // request it posts waits for a later pump, because ready is still 0.
    if (have && taken.result != nullptr)
        taken.result(&taken, choice);
    ready = 1;
    // The event's record is the open box's: one box is open at a time.
    (void)event;
    close_open_box();
}

// Empties the ring and closes the open box without calling any result. With an empty ring it
// returns before touching the box state.
void ui_popup_dismiss_all()
{
    if (ring == nullptr || !consume_head(nullptr))
        return;
    {
        SpinGuard guard(&ring->lock);
        ring->in = 0;
        ring->out = 0;
    }
    ready = 1;
    if (box_obj != nullptr || backdrop_obj != nullptr)
        close_open_box();
}

// Removes the requests whose tie shares a bit with ties, without calling their results, and keeps
// the others in order. With out = 3 and in = 6, removing only the request at 4 leaves 3 in place,
// moves 5 to 4 and sets in to 5.
void ui_popup_dismiss_tied(unsigned ties)
{
    if (ring == nullptr || ties == 0)
        return;
    bool close_shown = false;
    {
        SpinGuard guard(&ring->lock);
        const bool head_shown = ready == 0;
        uint32_t kept = ring->out;
        for (uint32_t at = ring->out; at != ring->in; ++at) {
            const PopupRequest& request = ring->slots[at % POPUP_RING_CAPACITY];
            if ((request.tie & ties) != 0) {
                // Only the head can be on screen, so the box is closed only if the removed request
                // is the head and a box is up.
                close_shown = close_shown || (head_shown && at == ring->out);
                continue;
            }
            if (kept != at)
                ring->slots[kept % POPUP_RING_CAPACITY] = request;
            ++kept;
        }
        ring->in = kept;
    }
    if (!close_shown)
        return;
    // The next request, if any, is built by the next pump.
    ready = 1;
    // Done after the lock is released. current still describes the removed request, so its close
    // slot is cleared properly.
    close_open_box();
}

void ui_popup_close_waiting()
{
    lv_obj_t* button = ui_popup_close_slot;
    if (button == nullptr)
        return;
    // Cleared before the click is sent, because lv_event_send runs the handlers before it returns:
    // a result that calls this function again finds null instead of clicking a second time.
    ui_popup_close_slot = nullptr;
    lv_event_send(button, LV_EVENT_CLICKED, nullptr);
}

// Sets the tie for requests built on this thread during the object's life. An inner tie replaces
// the outer one rather than adding to it: inside 1, a nested 2 marks requests with 2, and 1
// returns afterwards. Objects must therefore end in reverse order, on the thread that made them.
UiPopupTie::UiPopupTie(unsigned tie) : previous_(posting_tie)
{
    posting_tie = tie;
}

UiPopupTie::~UiPopupTie()
{
    posting_tie = previous_;
}

// Hands the finished box to the ring, which from then on owns widgets and frees it with delete, so
// it must come from new.
void ui_popup_set_open_box(lv_obj_t* backdrop, lv_obj_t* box, PopupWidgets* widgets)
{
    backdrop_obj = backdrop;
    box_obj = box;
    open_widgets = widgets;
}

// The reference is to shared storage that the next shown request overwrites; copy whatever must
// outlast the box.
const PopupRequest& ui_popup_current()
{
    return current;
}

PopupRingState ui_popup_ring_state()
{
    PopupRingState s{ring != nullptr, ready == 1, 0, backdrop_obj, box_obj, open_widgets};
    if (ring != nullptr) {
        SpinGuard guard(&ring->lock);
        // Includes the request on screen, since it stays in the ring until its box ends: one box
        // shown with two behind it gives 3.
        s.waiting = ring->in - ring->out;
    }
    return s;
}

// The beep and the status call happen for whichever event arrives, while only a click ends the
// box. The status is left alone while the printing screen is the active one.
void ui_popup_single_button_handler(lv_event_t* event)
{
    ui_key_beep(event);
    lv_obj_t* printing = ui_screen_named("printing");
    if (printing == nullptr || lv_scr_act() != printing)
        bx_app_set_status(1);
    if (lv_event_get_code(event) != LV_EVENT_CLICKED)
        return;
    PopupWidgets* widgets = widgets_of(event);
    bool first = widgets != nullptr && lv_event_get_target(event) == widgets->buttons[0];
    ui_popup_finish(event, first ? 0 : -1);
}

// There is no check of the event code, so it must be registered only for the event that should end
// the box. The same holds for the three-button handler.
void ui_popup_two_button_handler(lv_event_t* event)
{
    ui_key_beep(event);
    ui_popup_finish(event, button_index(widgets_of(event), lv_event_get_target(event), 2));
}

void ui_popup_three_button_handler(lv_event_t* event)
{
    ui_key_beep(event);
    ui_popup_finish(event, button_index(widgets_of(event), lv_event_get_target(event), 3));
}

// Makes no key beep, as the click may come from ui_popup_close_waiting and not from a finger.
// buttons[0] gives choice 0, anything else -1.
void ui_popup_wait_close_handler(lv_event_t* event)
{
    if (lv_event_get_code(event) != LV_EVENT_CLICKED)
        return;
    PopupWidgets* widgets = widgets_of(event);
    bool hidden = widgets != nullptr && lv_event_get_target(event) == widgets->buttons[0];
    ui_popup_finish(event, hidden ? 0 : -1);
}

// ---- Posting, one function per kind ----

int ui_popup_show_ok(const char* title, const char* text, PopupResult result)
{
    return post_with(ui_popup_build_ok, result, title, text);
}

int ui_popup_show_notice(const char* title, const char* text, PopupResult result)
{
    return post_with(ui_popup_build_notice, result, title, text);
}

// The labels are copied into the request, so the caller's strings need not outlive the call. A
// null label is stored as an empty string.
int ui_popup_show_confirm(const char* title, const char* text, PopupResult result, const char* button1,
                          const char* button2)
{
    PopupRequest request = ui_popup_request(ui_popup_build_confirm, result, title, text);
    ui_popup_copy_text(request.button1, sizeof request.button1, button1);
    ui_popup_copy_text(request.button2, sizeof request.button2, button2);
    ui_popup_post(request);
    return 0;
}

int ui_popup_show_reset_confirm(const char* title, const char* text, PopupResult result, const char* button1,
                                const char* button2)
{
    PopupRequest request = ui_popup_request(ui_popup_build_reset_confirm, result, title, text);
    ui_popup_copy_text(request.button1, sizeof request.button1, button1);
    ui_popup_copy_text(request.button2, sizeof request.button2, button2);
    ui_popup_post(request);
    return 0;
}

int ui_popup_show_pause_confirm(const char* title, const char* text, PopupResult result)
{
    return post_with(ui_popup_build_pause_confirm, result, title, text);
}

int ui_popup_show_stop_confirm(const char* title, const char* text, PopupResult result)
{
    return post_with(ui_popup_build_stop_confirm, result, title, text);
}

int ui_popup_show_print_complete(const char* title, const char* text, PopupResult result, const char* file)
{
    PopupRequest request = ui_popup_request(ui_popup_build_print_complete, result, title, text);
    ui_popup_copy_text(request.file, sizeof request.file, file);
    ui_popup_post(request);
    return 0;
}

int ui_popup_show_wait(const char* title, const char* text, PopupResult result, lv_obj_t** close_slot)
{
    PopupRequest request = ui_popup_request(ui_popup_build_wait, result, title, text);
    // Unlike the texts, the slot is kept by address, so the variable must live until the box has
    // ended: close_open_box reads it and may write null through it.
    request.close_slot = close_slot;
    ui_popup_post(request);
    return 0;
}

// kind 1 selects the short box and 0 the long one. Other values are logged and nothing is posted,
// yet the return value is still 0.
int ui_popup_show_fault(const char* title, const char* text, PopupResult result, const char* hint, int kind)
{
    if (kind != 0 && kind != 1) {
        LOG_ERROR(TAG, "fault box of unknown kind %d not shown\n", kind);
        return 0;
    }
    PopupRequest request =
        ui_popup_request(kind == 1 ? ui_popup_build_fault_short : ui_popup_build_fault_long, result, title, text);
    ui_popup_copy_text(request.hint, sizeof request.hint, hint);
    ui_popup_post(request);
    return 0;
}

int ui_popup_show_heater_fault(const char* title, const char* text, PopupResult result, const char* hint)
{
    PopupRequest request = ui_popup_request(ui_popup_build_heater_fault, result, title, text);
    ui_popup_copy_text(request.hint, sizeof request.hint, hint);
    ui_popup_post(request);
    return 0;
}

int ui_popup_show_retry_abort(const char* title, const char* text, PopupResult result)
{
    return post_with(ui_popup_build_retry_abort, result, title, text);
}

// Takes no result from the caller: the speed, Z offset and sort boxes are tied to their own result
// handlers, which receive the choice.
int ui_popup_show_speed_mode(const char* title, const char* text)
{
    return post_with(ui_popup_build_speed_mode, ui_popup_speed_mode_result, title, text);
}

int ui_popup_show_z_offset(const char* title, const char* text)
{
    return post_with(ui_popup_build_z_offset, ui_popup_z_offset_result, title, text);
}

int ui_popup_show_sort(const char* title, const char* text)
{
    std::printf("msg_in.btn_callback 1 : %d\n", 1);
    std::fflush(stdout);
    return post_with(ui_popup_build_sort, ui_popup_sort_result, title, text);
}

int ui_popup_show_fan(const char* title, const char* text, PopupResult result)
{
    return post_with(ui_popup_build_fan, result, title, text);
}

int ui_popup_show_screen_off(const char* title, const char* text, PopupResult result)
{
    return post_with(ui_popup_build_screen_off, result, title, text);
}

int ui_popup_show_file_actions(const char* title, const char* text, PopupResult result)
{
    return post_with(ui_popup_build_file_actions, result, title, text);
}

int ui_popup_show_filament_detect(const char* title, const char* text, PopupResult result)
{
    return post_with(ui_popup_build_filament_detect, result, title, text);
}

int ui_popup_show_cancel_ok(const char* title, const char* text, PopupResult result)
{
    return post_with(ui_popup_build_cancel_ok, result, title, text);
}

int ui_popup_show_cancel_ok_2(const char* title, const char* text, PopupResult result)
{
    return post_with(ui_popup_build_cancel_ok_2, result, title, text);
}

int ui_popup_show_cancel_reset(const char* title, const char* text, PopupResult result)
{
    return post_with(ui_popup_build_cancel_reset, result, title, text);
}

int ui_popup_show_yes_no_cancel(const char* title, const char* text, PopupResult result)
{
    return post_with(ui_popup_build_yes_no_cancel, result, title, text);
}
