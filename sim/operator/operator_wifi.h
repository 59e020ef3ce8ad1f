// The Wi-Fi requests of the operator channel: what the Wi-Fi page will ask of
// the Wi-Fi manager (enable, scan, list, connect, forget, reset, status), the
// interface coming and going as the hot-plug listener reports it, and the
// simulated radio and network, changed while the printer runs:
//   wifi enable on|off
//   wifi scan
//   wifi list                        "count=N networks=SSID,SIGNAL%,KEY|..." (connection first)
//   wifi connect SSID [PSK [KEY]]    KEY 0 open, 1 WPA-PSK, 2 WPA2-PSK (default 2 with a PSK)
//   wifi forget | wifi reset
//   wifi status                      "state=N ssid=... signal=N lan=0|1 wan=0|1"
//   wifi interface add|remove [NAME]   the kernel's hot-plug events of the interface
//   wifi ap SSID BSSID FREQ LEVEL FLAGS [PSK]   FLAGS "-" for an open network
//   wifi ap-remove BSSID | wifi level BSSID DBM
//   wifi drop [REASON] | wifi rejoin BSSID | wifi fail-reason REASON
//   wifi gateway ADDRESS on|off | wifi host ADDRESS on|off
//   wifi internet STATUS             0 answers by path, 301, 404, ..., none: silent
// Names may carry "\xNN" escapes for any byte.
#pragma once

#include <string>

std::string operator_wifi_request(const std::string& request);
