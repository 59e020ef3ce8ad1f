// Thermistor conversion: a resistive divider (pullup to the reference, then an
// optional inline resistance in series with an NTC thermistor to ground) read
// by an ADC as a fraction of full scale. The thermistor follows the
// Steinhart-Hart equation 1/T = A + B*ln R + C*(ln R)^3 (T in kelvin, R in
// ohms); the beta model is the same with C = 0. Pure arithmetic, shared by the
// printer's temperature sensors and the firmware simulator's machine, so the
// two always agree on what a temperature reads as.
#pragma once

#include <map>
#include <string>
#include <vector>

// Reference points of a thermistor: either "t1", "r1", "t2", "r2", "t3",
// "r3" (three points, °C and ohms) or "t1", "r1", "beta" (one point and the
// beta value in kelvin). The key "beta" selects the beta model.
using ThermistorParameters = std::map<std::string, double>;

class Thermistor {
public:
    Thermistor(double pullup, double inline_resistance) : pullup_(pullup), inline_(inline_resistance) {}

    // Coefficients through three reference points; a cubic coefficient that
    // comes out zero or negative falls back to the beta curve through the
    // first two.
    void set_steinhart_hart(double t1, double r1, double t2, double r2, double t3, double r3);
    // Coefficients of the beta model through one reference point.
    void set_beta(double t1, double r1, double beta);
    // Takes the model the parameters select; a missing key reads as 0.
    void set_parameters(const ThermistorParameters& parameters);

    // Degrees Celsius of an ADC fraction. Fractions at or above 0.99999 (an
    // open sensor, or not a number) read as 0.99999 and those at or below
    // 0.00001 (a shorted sensor) as 0.00001, so no reading divides by zero.
    double temp_from_adc(double fraction) const;
    // The ADC fraction of a temperature; 1.0 at absolute zero and below.
    double adc_from_temp(double temperature) const;

    double pullup() const { return pullup_; }
    double inline_resistance() const { return inline_; }
    double a() const { return a_; }
    double b() const { return b_; }
    double c() const { return c_; }

private:
    double pullup_;
    double inline_;
    double b_ = 0.0;
    double a_ = 0.0;
    double c_ = 0.0;
};

// Names of the built-in thermistor models, in table order.
std::vector<std::string> builtin_thermistor_names();
// The reference points of a built-in model named exactly (case-sensitive) as
// a "sensor_type" names it; empty for any other name.
ThermistorParameters builtin_thermistor_parameters(const std::string& sensor_type);
