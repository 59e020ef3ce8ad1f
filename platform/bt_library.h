// What the Bluetooth manager needs of the Bluetooth stack beyond the commands
// it runs: the check that the daemon process runs. The call reaches the stack
// through the device seam (DeviceIo::bt_library); without one no daemon is
// ever seen, so the adapter stays unused.
#pragma once

class BluetoothLibrary {
public:
    virtual ~BluetoothLibrary() = default;
    // -1 when no process of that name runs, else 0.
    virtual int process_state(const char* name) = 0;
};

// -1 when no process of that name runs (or there is no stack), else 0.
int bt_process_state(const char* name);
