#include "app/power_loss_hooks.h"

#include "dormant/break_save.h"
#include "dormant/modules.h"
#include "host/printer.h"
#include "jobs/file_explorer.h"
#include "screens/ui_runtime.h"

#include <atomic>

namespace {
std::atomic<int> ui_print_source{0};
} // namespace

void break_save_resume_answer(PopupRequest* /*request*/, int choice)
{
    BreakSave* snapshots = find_break_save(*get_printer());
    if (snapshots == nullptr)
        return;
    if (choice == 0) {
        snapshots->delete_save_files();
    } else if (choice == 1) {
        std::string file = snapshots->find_interrupted_file();
        explorer_set_file(file.c_str());
        ui_print_source.store(explorer_get_file_source(file.c_str()));
        ui_printing_prepare();
        explorer_print_file();
    }
}

void* break_save_writer_thread(void* /*unused*/)
{
    for (;;)
        break_save_writer_step();
    return nullptr;
}
