/*
 * Passes requests to the UI thread through a queue and an atomic flag, and publishes the language
 * through a second atomic. No lock is needed, since each atomic stands alone.
 */
#include "screens/ui_core_events.h"

#include "platform/log.h"
#include "screens/ui_screen_registry.h"

#include <atomic>

ScreenQueue ui_core_queue;

namespace {

std::atomic<bool> printing_asked{false};
std::atomic<int> noted_language{1};

} // namespace

void ui_core_on_host_event(void* data)
{
    if (data != nullptr)
        return;
    if (!ui_core_queue.put(UI_CORE_EVENT_SELF_TEST))
        LOG_ERROR("ui_core", "self-test request dropped: queue full\n");
}

void ui_core_drain_events()
{
    int event;
    // Handles everything waiting in one pass; unknown events are taken out and skipped.
    while (ui_core_queue.get(&event)) {
        if (event != UI_CORE_EVENT_SELF_TEST)
            continue;
        LOG_INFO("ui_core", "self-test wizard requested\n");
        if (ui_status_bar.obj != nullptr)
            lv_obj_add_flag(ui_status_bar.obj, LV_OBJ_FLAG_HIDDEN);
        lv_obj_t* step1 = ui_screen_named("selftest_step1");
        if (step1 != nullptr)
            lv_disp_load_scr(step1);
    }
}

void ui_printing_prepare()
{
    printing_asked.store(true);
}

bool ui_printing_take_request()
{
    // Reads and clears in one step, so a request from another thread is not lost in between.
    // Several requests before one call count as one.
    return printing_asked.exchange(false);
}

void ui_runtime_note_language(int language)
{
    noted_language.store(language);
}

int ui_noted_language()
{
    return noted_language.load();
}
