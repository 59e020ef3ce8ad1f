/*
 * Reduces the print state to a busy answer and, for buttons, to a refusal that is logged and shown
 * as a notice.
 */
#include "screens/ui_print_guard.h"

#include "screens/popups/ui_popup.h"
#include "screens/ui_texts.h"

#include "jobs/print_stats.h"
#include "platform/log.h"

namespace {

constexpr int TEXT_NOT_WHILE_PRINTING = 234;

} // namespace

bool ui_print_busy()
{
    switch (print_stats_get_state()) {
    case PRINT_STATE_PRINTING:
    case PRINT_STATE_PAUSED:
    case PRINT_STATE_PAUSING:
    case PRINT_STATE_RESUMING:
        return true;
    // Any state not listed above counts as not busy, including one added later.
    default:
        return false;
    }
}

bool ui_print_guard_refuses()
{
    if (!ui_print_busy())
        return false;
    LOG_INFO("ui_print_guard", "refused while a print runs\n");
    ui_popup_show_notice("", ui_text(TEXT_NOT_WHILE_PRINTING), nullptr);
    return true;
}
