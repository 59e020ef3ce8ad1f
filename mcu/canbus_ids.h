// The printer object "canbus_ids": the node id of every CAN-connected MCU,
// known by its canbus_uuid. Ids are handed out from 4 upward, one per uuid;
// asking again for a uuid gives the id it was given first. The link layer has
// no CAN transport, so the table is bookkeeping only.
#pragma once

#include <map>
#include <string>

class Printer;

class CanbusIds {
public:
    // Reads no options.
    CanbusIds(Printer& printer, const std::string& section);

    // The node id of the uuid, handed out on the first request. The
    // interface name is not used.
    int node_id_for(const std::string& uuid, const std::string& interface_name);
    // The id handed out for the uuid; 0 for a uuid that has none (nothing is
    // entered).
    int node_id(const std::string& uuid) const;

private:
    static constexpr int FIRST_NODE_ID = 4;

    std::map<std::string, int> ids_;
    int next_id_ = FIRST_NODE_ID;
};
