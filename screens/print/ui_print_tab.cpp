// The Print tab of the main screen: its start panel, file browser and the
// preview page, built by the file lists' module.
#include "screens/print/ui_files.h"
#include "screens/ui_main_tabs.h"

void ui_print_tab_create(lv_obj_t* page)
{
    ui_files_create(page);
}
