// A resistive divider with an NTC thermistor on its low side: converts an ADC
// reading (a fraction of full scale) to degrees Celsius and back through the
// Steinhart-Hart equation 1/T = A + B*ln(R) + C*ln(R)^3 (T in kelvin). The
// beta model is the same equation with C = 0.
#pragma once

class Thermistor {
public:
    Thermistor(double pullup, double inline_resistor) : pullup_(pullup), inline_resistor_(inline_resistor) {}

    // Fits A, B and C through three (degrees, ohms) points; a cubic term that
    // comes out zero or negative falls back to the beta curve through the
    // first two points.
    void set_steinhart_hart(double t1, double r1, double t2, double r2, double t3, double r3);
    // One (degrees, ohms) point and the beta value in kelvin.
    void set_beta(double t1, double r1, double beta);

    // A fraction at or beyond the ends (and one that is not a number) is
    // clamped to 0.00001..0.99999, so an open sensor reads very cold and a
    // shorted one very hot instead of dividing by zero.
    double temp_from_adc(double fraction) const;
    // 1.0 at or below absolute zero.
    double adc_from_temp(double temperature) const;

    double a() const { return a_; }
    double b() const { return b_; }
    double c() const { return c_; }

private:
    double pullup_;
    double inline_resistor_;
    double b_ = 0.0;
    double a_ = 0.0;
    double c_ = 0.0;
};
