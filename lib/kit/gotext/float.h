#pragma once

#include <string>

namespace zendor::kit::gotext {

// A float as "%v" prints it: the shortest digits that read back to the same
// value, in exponent form when the decimal exponent is below -4 or at least 6
// ("1e-05", "0.0001", "100000", "1e+06", "3.14"); "NaN", "+Inf" and "-Inf".
std::string FormatFloat(double value);

// A float as a JSON number: the shortest digits that read back to the same
// value, plain decimal unless the magnitude is below 1e-6 or at least 1e21,
// where the exponent form has no leading zero in its exponent ("1e-7", "1e+21").
// JSON cannot carry NaN or the infinities: they come out as "NaN", "+Inf" and
// "-Inf", and callers decide what to do with them.
std::string FormatJSONFloat(double value);

}  // namespace zendor::kit::gotext
