/*
 * Computes a price by turning both float operands into their short decimal values, working in
 * double and rounding to float once at the end.
 */
#include "app/pricerule.h"
#include <charconv>

double StoredFloat(double v)
{
    return double(float(v));
}

double FloatAsWritten(double v)
{
    char buf[64];
    // The cast picks the float overload, hence the shortest digits for single precision; a double
    // 0.10000000149 would otherwise keep its tail.
    const auto written = std::to_chars(buf, buf + sizeof buf, float(v));
    double out = 0;
    if (written.ec != std::errc() || std::from_chars(buf, written.ptr, out).ec != std::errc())
        return StoredFloat(v); // infinity or NaN: nothing shorter to read
    return out;
}

bool RawMaterialPrice(int tipoCalc, double base, double consumo, double *price, bool *zeroDivision)
{
    if (zeroDivision)
        *zeroDivision = false;
    if (tipoCalc != 1 && tipoCalc != 3)
        return false;
    const double b = FloatAsWritten(base);
    const double c = FloatAsWritten(consumo);
    if (tipoCalc == 3 && c == 0) {
        if (zeroDivision)
            *zeroDivision = true;
        // *price is untouched on this path.
        return false;
    }
    *price = StoredFloat(tipoCalc == 1 ? b * c : b / c);
    return true;
}
