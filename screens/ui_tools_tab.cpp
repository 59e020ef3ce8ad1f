// The Tools tab of the main screen. Its sub-tabs (Preheat, Filament,
// Control) come with their own screen module; until then the page stays
// empty and no Filament sub-tab can be active.
#include "screens/ui_main_tabs.h"

void ui_tools_tab_create(lv_obj_t* /*page*/) {}

bool ui_tools_filament_subtab_active()
{
    return false;
}
