/*
 * Forwards the C-style manager calls to the BluetoothLibrary object that the device seam provides.
 * Each forwarding call looks that object up afresh, so nothing about the stack is cached here, and
 * a missing object or a null record is answered with -1 before anything is dereferenced. The only
 * state kept is one callback table: pre-initialisation clears it and lends it out, the caller
 * fills in its entries, and initialisation passes the filled table on to the library.
 */
#include "platform/bt_library.h"

#include "platform/device_io.h"

#include <cstring>

namespace {

// The result may be null. Callers that go on to use it keep it in a local, so the pointer they
// tested is the one they call through.
BluetoothLibrary* stack()
{
    return device_io().bt_library();
}

// The table the library hands out at pre-initialisation; the caller fills it.
btmg_callback_t callback_table;

} // namespace

int bt_process_state(const char* name)
{
    BluetoothLibrary* library = stack();
    if (library == nullptr || name == nullptr)
        return -1;
    return library->process_state(name);
}

int bt_manager_preinit(btmg_callback_t** table)
{
    if (table == nullptr || stack() == nullptr)
        return -1;
    // There is one table for the whole process. A second call clears the same memory, so the
    // entries set earlier must be filled in again before the next init, and entries the caller
    // leaves alone stay null.
    std::memset(&callback_table, 0, sizeof callback_table);
    *table = &callback_table;
    return 0;
}

int bt_manager_init(btmg_callback_t* table)
{
    BluetoothLibrary* library = stack();
    return library != nullptr && table != nullptr ? library->init(table) : -1;
}

// The table argument is ignored. The library's deinit gives no result, so 0 means only that a
// library was there to be told.
int bt_manager_deinit(btmg_callback_t*)
{
    BluetoothLibrary* library = stack();
    if (library == nullptr)
        return -1;
    library->deinit();
    return 0;
}

int bt_manager_set_enable_default(int)
{
    // The requested default is not passed on; the answer says only whether a stack is present.
    return stack() != nullptr ? 0 : -1;
}

int bt_manager_enable(int enable)
{
    BluetoothLibrary* library = stack();
    // Any non-zero value is flattened to 1, so enable(5) reaches the library as 1.
    return library != nullptr ? library->enable(enable ? 1 : 0) : -1;
}

void bt_manager_set_loglevel(int) {}

int bt_manager_gatt_server_init(void)
{
    BluetoothLibrary* library = stack();
    return library != nullptr ? library->gatt_server_init() : -1;
}

int bt_manager_gatt_server_deinit(void)
{
    BluetoothLibrary* library = stack();
    return library != nullptr ? library->gatt_server_deinit() : -1;
}

int bt_manager_gatt_create_service(gatt_add_svc_t* service)
{
    BluetoothLibrary* library = stack();
    // The record is passed on by reference, so the null test has to come before the dereference;
    // && and the conditional guarantee that order.
    return library != nullptr && service != nullptr ? library->create_service(*service) : -1;
}

int bt_manager_gatt_add_characteristic(gatt_add_char_t* characteristic)
{
    BluetoothLibrary* library = stack();
    return library != nullptr && characteristic != nullptr ? library->add_characteristic(*characteristic) : -1;
}

int bt_manager_gatt_add_descriptor(gatt_add_desc_t* descriptor)
{
    BluetoothLibrary* library = stack();
    return library != nullptr && descriptor != nullptr ? library->add_descriptor(*descriptor) : -1;
}

int bt_manager_gatt_start_service(gatt_star_svc_t* service)
{
    BluetoothLibrary* library = stack();
    // Only the handle inside the record travels on, unlike the calls that pass their whole record.
    return library != nullptr && service != nullptr ? library->start_service(service->svc_handle) : -1;
}

int bt_manager_set_adv_param(btmg_le_advertising_parameters_t* parameters)
{
    BluetoothLibrary* library = stack();
    return library != nullptr && parameters != nullptr ? library->set_adv_param(*parameters) : -1;
}

int bt_manager_le_set_random_address(void)
{
    BluetoothLibrary* library = stack();
    return library != nullptr ? library->set_random_address() : -1;
}

int bt_manager_le_set_adv_data(btmg_adv_data_t* data)
{
    BluetoothLibrary* library = stack();
    return library != nullptr && data != nullptr ? library->set_adv_data(*data) : -1;
}

int bt_manager_le_enable_adv(int enable)
{
    BluetoothLibrary* library = stack();
    return library != nullptr ? library->enable_adv(enable ? 1 : 0) : -1;
}

int bt_manager_gatt_send_read_response(gatt_send_read_rsp_t* response)
{
    BluetoothLibrary* library = stack();
    // The record carries a pointer to the value, and nothing is copied here, so the value must
    // stay valid at least until this call returns.
    return library != nullptr && response != nullptr ? library->send_read_response(*response) : -1;
}

int bt_manager_gatt_send_write_response(gatt_write_rsp_t* response)
{
    BluetoothLibrary* library = stack();
    return library != nullptr && response != nullptr ? library->send_write_response(*response) : -1;
}

int bt_manager_gatt_send_indication(gatt_indication_t* indication)
{
    BluetoothLibrary* library = stack();
    return library != nullptr && indication != nullptr ? library->send_indication(*indication) : -1;
}
