#include "sim/operator/operator_ui.h"

#include "platform/buzzer.h"
#include "screens/ui_runtime.h"
#include "sim/devices/touch_stand_in.h"
#include "ui/lvgl/draw/lv_disp_rotation.h"
#include "ui/lvgl/lvgl.h"
#include "ui/ui_printer_api.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>

namespace {

constexpr const char* TOUCH_DEVICE = "/dev/input/event0";
constexpr auto ANSWER_TIME = std::chrono::seconds(5);
// The interface's portrait screen.
constexpr lv_coord_t SCREEN_WIDTH = 272, SCREEN_HEIGHT = 480;

std::mutex mutex;
std::condition_variable changed;
std::atomic<bool> loop_started{false};
std::deque<std::function<void()>> jobs;
unsigned long passes = 0;
// The pointer as the library last processed it.
bool pointer_pressed = false;
lv_point_t pointer_point{0, 0};

lv_indev_t* pointer()
{
    for (lv_indev_t* indev = lv_indev_get_next(nullptr); indev != nullptr; indev = lv_indev_get_next(indev))
        if (lv_indev_get_type(indev) == LV_INDEV_TYPE_POINTER)
            return indev;
    return nullptr;
}

void poll(lv_timer_t*)
{
    std::deque<std::function<void()>> mine;
    {
        std::lock_guard<std::mutex> lock(mutex);
        mine.swap(jobs);
    }
    for (std::function<void()>& job : mine)
        job();
    lv_indev_t* indev = pointer();
    std::lock_guard<std::mutex> lock(mutex);
    if (indev != nullptr) {
        pointer_pressed = indev->proc.state == LV_INDEV_STATE_PRESSED;
        if (pointer_pressed)
            pointer_point = indev->proc.act_point;
    }
    ++passes;
    changed.notify_all();
}

// Runs `work` on the interface's thread and waits for its answer; false when
// the loop did not run it in time (it may still run later, on its own copy).
bool on_ui_thread(const std::function<std::string()>& work, std::string* answer)
{
    struct Shared {
        bool done = false;
        std::string answer;
    };
    auto shared = std::make_shared<Shared>();
    std::unique_lock<std::mutex> lock(mutex);
    jobs.push_back([work, shared] {
        std::string text = work();
        std::lock_guard<std::mutex> inner(mutex);
        shared->answer = std::move(text);
        shared->done = true;
    });
    if (!changed.wait_for(lock, ANSWER_TIME, [&] { return shared->done; }))
        return false;
    *answer = shared->answer;
    return true;
}

const char* image_source(lv_obj_t* obj)
{
    const void* src = nullptr;
    if (lv_obj_check_type(obj, &lv_imgbtn_class))
        src = lv_imgbtn_get_src_middle(obj, lv_imgbtn_get_shown_state(obj));
    else if (lv_obj_check_type(obj, &lv_img_class))
        src = lv_img_get_src(obj);
    if (src == nullptr || lv_img_src_get_type(src) != LV_IMG_SRC_FILE)
        return nullptr;
    return static_cast<const char*>(src);
}

std::string one_line(const char* text)
{
    std::string line;
    for (const char* c = text; *c != '\0'; ++c)
        line += *c == '\n' ? std::string("\\n") : std::string(1, *c);
    return line;
}

// The part of `area` within `clip`; false when nothing of it is. An object
// of no size (a label without a font, a picture that is missing) counts
// where its corner lies.
bool within(const lv_area_t& area, const lv_area_t& clip, lv_area_t* part)
{
    part->x1 = std::max(area.x1, clip.x1);
    part->y1 = std::max(area.y1, clip.y1);
    part->x2 = std::min(area.x2, clip.x2);
    part->y2 = std::min(area.y2, clip.y2);
    if (area.x2 < area.x1 || area.y2 < area.y1) {
        *part = area;
        return area.x1 >= clip.x1 && area.x1 <= clip.x2 && area.y1 >= clip.y1 && area.y1 <= clip.y2;
    }
    return part->x1 <= part->x2 && part->y1 <= part->y2;
}

// Visible objects in drawing order, as the library draws them: a hidden
// object hides its children, and an object shows only where it lies on the
// screen and within its parent (unless the parent lets its children
// overflow): a row scrolled below a list's box, or below the screen's
// bottom, is seen by nobody.
void walk(lv_obj_t* obj, const lv_area_t& clip, const std::function<void(lv_obj_t*)>& visit)
{
    if (lv_obj_has_flag(obj, LV_OBJ_FLAG_HIDDEN))
        return;
    lv_area_t area;
    lv_obj_get_coords(obj, &area);
    lv_area_t own;
    const bool meets = within(area, clip, &own);
    if (meets)
        visit(obj);
    const bool overflow = lv_obj_has_flag(obj, LV_OBJ_FLAG_OVERFLOW_VISIBLE);
    if (!meets && !overflow)
        return;
    for (uint32_t i = 0; i < lv_obj_get_child_cnt(obj); ++i)
        walk(lv_obj_get_child(obj, static_cast<int32_t>(i)), overflow ? clip : own, visit);
}

void walk_shown(const std::function<void(lv_obj_t*)>& visit)
{
    const lv_area_t screen{0, 0, SCREEN_WIDTH - 1, SCREEN_HEIGHT - 1};
    // The system layer holds the boxes drawn over everything (the Wi-Fi
    // page's connecting box).
    for (lv_obj_t* root : {lv_scr_act(), lv_layer_top(), lv_layer_sys()})
        if (root != nullptr)
            walk(root, screen, visit);
}

} // namespace

std::string operator_ui_visible_texts()
{
    std::ostringstream out;
    walk_shown([&](lv_obj_t* obj) {
        lv_area_t a;
        lv_obj_get_coords(obj, &a);
        char place[64];
        std::snprintf(place, sizeof place, "%d %d %d %d", a.x1, a.y1, a.x2 - a.x1 + 1, a.y2 - a.y1 + 1);
        if (lv_obj_check_type(obj, &lv_label_class))
            out << "text " << place << " " << one_line(lv_label_get_text(obj)) << " | ";
        else if (const char* src = image_source(obj))
            out << "image " << place << " " << src << " | ";
    });
    // One answer line: the entries apart by " | ".
    std::string answer = out.str();
    if (!answer.empty())
        answer.resize(answer.size() - 3);
    return answer;
}

namespace {

bool wait_pointer(bool pressed)
{
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, ANSWER_TIME, [&] { return pointer_pressed == pressed; });
}

// A finger: pressed at the panel point the screen point turns into, held
// until the library has read it, then lifted.
std::string tap(lv_point_t at)
{
    if (at.x < 0 || at.y < 0 || at.x >= SCREEN_WIDTH || at.y >= SCREEN_HEIGHT)
        return "error the point lies off the 272 x 480 screen";
    lv_point_t panel = lv_disp_rot270_to_panel(at, 480);
    if (!sim_touch_append(TOUCH_DEVICE, panel.x, panel.y, 200))
        return "error the touch panel's script cannot be written";
    if (!wait_pointer(true))
        return "error the interface did not read the press within 5 s (is its loop running?)";
    lv_point_t read;
    {
        std::lock_guard<std::mutex> lock(mutex);
        read = pointer_point;
    }
    sim_touch_append(TOUCH_DEVICE, panel.x, panel.y, 0);
    if (!wait_pointer(false))
        return "error the interface did not read the release within 5 s";
    char answer[96];
    std::snprintf(answer, sizeof answer, "ok panel %d %d pressed %d %d", panel.x, panel.y, read.x, read.y);
    return answer;
}

// A getter slot of the call table read on the interface's thread, as a
// screen reads it: "N VALUE", or an error for a slot that is no getter here.
std::string read_slot(int slot)
{
    const UiPrinterApi& api = ui_printer_api;
    char answer[64];
    struct DoubleSlot {
        int slot;
        void (*get)(double*);
    } doubles[] = {{5, api.get_speed_factor},   {10, api.get_print_duration}, {15, api.get_nozzle_temp},
                   {17, api.get_bed_temp},      {18, api.get_nozzle_target},  {20, api.get_bed_target},
                   {49, api.get_total_duration}, {50, api.get_pressure_advance}, {57, api.get_z_offset},
                   {69, api.get_target_spot_x},  {70, api.get_target_spot_y}};
    for (const DoubleSlot& d : doubles) {
        if (d.slot == slot && d.get != nullptr) {
            double value = 0.0;
            d.get(&value);
            std::snprintf(answer, sizeof answer, "%d %.2f", slot, value);
            return answer;
        }
    }
    struct IntSlot {
        int slot;
        void (*get)(int*);
    } ints[] = {{6, api.get_file_size}, {8, api.get_file_position}, {26, api.get_fan_percent}};
    for (const IntSlot& i : ints) {
        if (i.slot == slot && i.get != nullptr) {
            int value = 0;
            i.get(&value);
            std::snprintf(answer, sizeof answer, "%d %d", slot, value);
            return answer;
        }
    }
    struct BoolSlot {
        int slot;
        void (*get)(bool*);
    } bools[] = {{37, api.get_shaper_calibrated}, {38, api.get_pid_calibrated}, {39, api.get_flow_calibrated},
                 {43, api.get_stepper_x_enabled}, {44, api.get_stepper_y_enabled}, {45, api.get_stepper_z_enabled},
                 {65, api.get_pause_resume_flag}};
    for (const BoolSlot& b : bools) {
        if (b.slot == slot && b.get != nullptr) {
            bool value = false;
            b.get(&value);
            std::snprintf(answer, sizeof answer, "%d %d", slot, value ? 1 : 0);
            return answer;
        }
    }
    return "error slot " + std::to_string(slot) + " is no getter the operator reads";
}

// A setter slot called with a value, as a screen calls it: "ok".
std::string write_slot(int slot, double value)
{
    const UiPrinterApi& api = ui_printer_api;
    struct DoubleSlot {
        int slot;
        void (*set)(const double*);
    } doubles[] = {{58, api.set_z_offset}, {61, api.set_target_spot_x}, {62, api.set_target_spot_y}};
    for (const DoubleSlot& d : doubles) {
        if (d.slot == slot && d.set != nullptr) {
            d.set(&value);
            return "ok";
        }
    }
    struct IntSlot {
        int slot;
        void (*set)(const int*);
    } ints[] = {{4, api.set_speed_factor}, {12, api.set_nozzle_target}, {14, api.set_bed_target}};
    for (const IntSlot& i : ints) {
        if (i.slot == slot && i.set != nullptr) {
            int number = static_cast<int>(value);
            i.set(&number);
            return "ok";
        }
    }
    return "error slot " + std::to_string(slot) + " is no setter the operator calls";
}

} // namespace

void operator_ui_start()
{
    lv_timer_create(poll, 10, nullptr);
    loop_started = true;
}

std::string operator_ui_request(const std::string& argument)
{
    if (argument == "texts") {
        std::string answer;
        if (!on_ui_thread(operator_ui_visible_texts, &answer))
            return "error the interface did not answer within 5 s (is its loop running?)";
        return answer;
    }
    if (argument.rfind("tap-text ", 0) == 0) {
        std::string text = argument.substr(9);
        // The centre of the first visible label with the text, as "X Y".
        std::string centre;
        bool answered = on_ui_thread(
            [text] {
                std::string found;
                walk_shown([&](lv_obj_t* obj) {
                    if (!found.empty() || !lv_obj_check_type(obj, &lv_label_class) ||
                        one_line(lv_label_get_text(obj)) != text)
                        return;
                    lv_area_t a;
                    lv_obj_get_coords(obj, &a);
                    found = std::to_string((a.x1 + a.x2) / 2) + " " + std::to_string((a.y1 + a.y2) / 2);
                });
                return found;
            },
            &centre);
        if (!answered)
            return "error the interface did not answer within 5 s (is its loop running?)";
        if (centre.empty())
            return "error no visible text '" + text + "'";
        return operator_ui_request("tap " + centre);
    }
    if (argument.rfind("tap ", 0) == 0) {
        int x = 0, y = 0;
        char extra = 0;
        if (std::sscanf(argument.c_str() + 4, "%d %d %c", &x, &y, &extra) != 2)
            return "error tap takes X Y";
        return tap(lv_point_t{static_cast<lv_coord_t>(x), static_cast<lv_coord_t>(y)});
    }
    if (argument.rfind("show ", 0) == 0) {
        // Until every page can be reached from the main screen, a page is
        // opened by its name, as its own way there would.
        std::string name = argument.substr(5);
        std::string answer;
        bool answered = on_ui_thread(
            [name] {
                lv_obj_t* screen = ui_screen_named(name.c_str());
                if (screen == nullptr)
                    return std::string("error no screen '") + name + "'";
                lv_disp_load_scr(screen);
                return std::string("ok");
            },
            &answer);
        return answered ? answer : "error the interface did not answer within 5 s (is its loop running?)";
    }
    if (argument == "sounds") {
        BuzzerRecord record = buzzer_record();
        return "requests=" + std::to_string(record.requests) + " type=" + std::to_string(record.type) +
               " ticks=" + std::to_string(record.ticks);
    }
    if (argument.rfind("slot ", 0) == 0) {
        int slot = -1;
        double value = 0.0;
        char extra = 0;
        int words = std::sscanf(argument.c_str() + 5, "%d %lf %c", &slot, &value, &extra);
        if (words != 1 && words != 2)
            return "error slot takes N, or N VALUE";
        std::string answer;
        bool answered = on_ui_thread(
            [slot, value, words] { return words == 1 ? read_slot(slot) : write_slot(slot, value); }, &answer);
        return answered ? answer : "error the interface did not answer within 5 s (is its loop running?)";
    }
    return "error ui takes texts, tap X Y, tap-text TEXT, show SCREEN, sounds or slot N [VALUE]";
}

bool operator_ui_running()
{
    return loop_started;
}

bool operator_ui_call(const std::function<std::string()>& work, std::string* answer)
{
    return on_ui_thread(work, answer);
}
