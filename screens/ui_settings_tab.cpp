// The Settings tab of the main screen and the more-settings page it opens.
// Both come with their own screen modules; until then the page stays empty.
#include "screens/ui_main_tabs.h"

void ui_settings_tab_create(lv_obj_t* /*page*/) {}

void ui_more_settings_create() {}
