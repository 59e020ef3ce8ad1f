// The operator channel's Bluetooth requests: what the screens ask of the
// Bluetooth manager, the simulated adapter coming and going, and a phone in
// range running the provisioning app's exchange with the printer.
//   bluetooth enable on|off
//   bluetooth status                 "state=N name=NAME advertising=0|1 advertised=NAME phone=ADDRESS"
//   bluetooth adapter plug|pull [NAME]   the rfkill device's hot-plug events (default hci0)
//   bluetooth address AA:BB:CC:DD:EE:FF  the address the daemon's tool prints ("-": none)
//   bluetooth phone connect ADDRESS | bluetooth phone disconnect
//   bluetooth phone getConfigId | getList   the request written, the answer read: "answer=JSON"
//   bluetooth phone config SSID PASSWORD AUTHMODE   AUTHMODE NONE, WPAPSK, WPA2PSK or WPAEAP
//   bluetooth phone received          the indications received: "reports=JSON|JSON..."
// Answers "ok", the line shown above or "error ...". Texts are on one line.
#pragma once

#include <string>

std::string operator_bluetooth_request(const std::string& request);
