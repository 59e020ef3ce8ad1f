// The Print tab of the main screen. Its file lists come with their own
// screen module; until then the page stays empty.
#include "screens/ui_main_tabs.h"

void ui_print_tab_create(lv_obj_t* /*page*/) {}
