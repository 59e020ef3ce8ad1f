/*
 * Looks uuids up in a map, which only node_id_for fills, from a rising counter.
 */
#include "mcu/canbus_ids.h"

CanbusIds::CanbusIds(Printer& /*printer*/, const std::string& /*section*/) {}

int CanbusIds::node_id_for(const std::string& uuid, const std::string& /*interface_name*/)
{
    auto found = ids_.find(uuid);
    if (found != ids_.end())
        return found->second;
    int id = next_id_++;
    ids_.emplace(uuid, id);
    return id;
}

int CanbusIds::node_id(const std::string& uuid) const
{
    auto found = ids_.find(uuid);
    // 0 can mean "none" because handed-out ids start at 4.
    return found == ids_.end() ? 0 : found->second;
}
