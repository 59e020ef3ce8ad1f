// The Print tab of the main screen. Its file lists come with their own
// screen module; until then the page stays empty.
#include "screens/ui_cloud_files.h"
#include "screens/ui_main_tabs.h"

void ui_print_tab_create(lv_obj_t* page)
{
    // The Cloud list's content, hidden until the browser's Cloud tab shows it.
    lv_obj_t* cloud = lv_obj_create(page);
    lv_obj_set_size(cloud, LV_PCT(100), LV_PCT(100));
    lv_obj_add_flag(cloud, LV_OBJ_FLAG_HIDDEN);
    ui_cloud_files_build(cloud);
}
