/*
 * Gives the resume answer choices 0, 1 and 2 while the shared printer has no break-save object,
 * and expects the active screen to stay.
 */
#include "app/power_loss_hooks.h"

#include "dormant/modules.h"
#include "host/printer.h"
#include "screens/ui_runtime.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(PowerLossHooks, WithoutSnapshotModuleNoChoiceChangesAnything)
{
    ASSERT_EQ(find_break_save(*get_printer()), nullptr);
    const char* before = ui_runtime_state().active_screen;
    for (int choice : {0, 1, 2})
        break_save_resume_answer(nullptr, choice);
    EXPECT_STREQ(ui_runtime_state().active_screen, before);
}
