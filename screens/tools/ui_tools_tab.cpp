// The Tools tab of the main screen: its sub-tabs come with screens/ui_tools.h.
#include "screens/ui_main_tabs.h"
#include "screens/tools/ui_tools.h"

void ui_tools_tab_create(lv_obj_t* page)
{
    ui_tools_create(page);
}

bool ui_tools_filament_subtab_active()
{
    return ui_tools_tabview() != nullptr && ui_tools_active_subtab() == UI_TOOLS_FILAMENT;
}
