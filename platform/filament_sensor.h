// The filament sensor on GPIO 135, read as the print screens, the self-test
// and the cloud client need it: the pin is exported as an input on first use.
#pragma once

constexpr int FILAMENT_SENSOR_GPIO = 135;

// 1 when filament is present, 0 when it has run out (the pin reads 1), -1
// when the pin cannot be exported or read.
int filament_sensor_present();
