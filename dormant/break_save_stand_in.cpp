// Until the snapshot module is built, it holds no snapshot.
#include "dormant/break_save.h"

#include <chrono>
#include <thread>

void BreakSave::delete_save_files() {}

std::string BreakSave::find_interrupted_file()
{
    return "";
}

void break_save_writer_step()
{
    std::this_thread::sleep_for(std::chrono::seconds(1));
}
