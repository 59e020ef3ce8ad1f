#include "platform/bt_library.h"

#include "platform/device_io.h"

int bt_process_state(const char* name)
{
    BluetoothLibrary* library = device_io().bt_library();
    if (library == nullptr || name == nullptr)
        return -1;
    return library->process_state(name);
}
