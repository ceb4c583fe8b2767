// math.star: mathematical functions and constants.
#include <cmath>
#include <numbers>

#include "lib/starlark/modules/module_list.h"
#include "lib/starlark/ops.h"
#include "lib/starlark/starlark.h"
#include "lib/starlark/unpack.h"

namespace starlark::modules {

namespace {

// Builds the math module from thin wrappers over <cmath>. Number turns an int or float argument
// into a double, and the Unary, Binary and Rounding templates unpack the named parameters, call
// the wrapped function and box the result. Unary and Binary return floats, while Rounding returns
// ints and passes int arguments through unchanged. Log accepts an optional base and divides
// natural logarithms. MathModule registers each builtin under a "math."-prefixed name and adds the
// constants pi, e, inf and nan.
double Number(const Value& v, std::string_view param) {
  if (v.Is(Type::kFloat)) return FloatOf(v);
  // Ints are accepted wherever a float is, so sqrt(4) returns 2.0.
  if (v.IsInt()) return IntToFloat(v);
  Failf("for parameter {}: got {}, want float or int", param, TypeName(v));
}

template <double (*F)(double)>
Value Unary(Thread&, const Value&, const Args& a) {
  Value x;
  Unpack(a, {{"x", &x}});
  // Domain errors are not raised; the result follows <cmath>, so sqrt(-1) gives nan.
  return Value::Float(F(Number(x, "x")));
}

template <double (*F)(double, double)>
Value Binary(Thread&, const Value&, const Args& a) {
  Value x, y;
  Unpack(a, {{"x", &x}, {"y", &y}});
  return Value::Float(F(Number(x, "x"), Number(y, "y")));
}

// ceil and floor give ints; ints pass through unchanged.
template <double (*F)(double)>
Value Rounding(Thread&, const Value&, const Args& a) {
  Value x;
  Unpack(a, {{"x", &x}});
  // Int input is returned as is, so a large int is never rounded through a double.
  if (x.IsInt()) return x;
  // For example, floor(2.5) gives the int 2 and ceil(-2.5) gives the int -2.
  return FloatToInt(F(Number(x, "x")));
}

// For example, degrees(pi) gives 180.0.
double Degrees(double x) { return x * 180 / std::numbers::pi; }
double Radians(double x) { return x * std::numbers::pi / 180; }
double Abs(double x) { return std::fabs(x); }
double Sqrt(double x) { return std::sqrt(x); }
double Exp(double x) { return std::exp(x); }
// std::round rounds halves away from zero, so round(2.5) gives 3.0 and round(-2.5) gives -3.0,
// both as floats.
double Round(double x) { return std::round(x); }
double Gamma(double x) { return std::tgamma(x); }
double Ceil(double x) { return std::ceil(x); }
double Floor(double x) { return std::floor(x); }
double Sin(double x) { return std::sin(x); }
double Cos(double x) { return std::cos(x); }
double Tan(double x) { return std::tan(x); }
double Asin(double x) { return std::asin(x); }
double Acos(double x) { return std::acos(x); }
double Atan(double x) { return std::atan(x); }
double Sinh(double x) { return std::sinh(x); }
double Cosh(double x) { return std::cosh(x); }
double Tanh(double x) { return std::tanh(x); }
double Asinh(double x) { return std::asinh(x); }
double Acosh(double x) { return std::acosh(x); }
double Atanh(double x) { return std::atanh(x); }
double Atan2(double y, double x) { return std::atan2(y, x); }
double Hypot(double x, double y) { return std::hypot(x, y); }
double Pow(double x, double y) { return std::pow(x, y); }
// fmod keeps the sign of x, so mod(-7, 3) is -1.0; remainder rounds the quotient to the nearest
// integer, so remainder(8, 3) is -1.0.
double Mod(double x, double y) { return std::fmod(x, y); }
double Remainder(double x, double y) { return std::remainder(x, y); }
double Copysign(double x, double y) { return std::copysign(x, y); }

Value Log(Thread&, const Value&, const Args& a) {
  Value x, base;
  Unpack(a, {{"x", &x}, {"base?", &base}});
  double l = std::log(Number(x, "x"));
  if (!base.IsBound()) return Value::Float(l);
  double b = Number(base, "base");
  // A base of 1 has a logarithm of 0, so the division would be by zero; a base of 0 or a negative
  // base goes through std::log unchecked.
  if (b == 1) Fail("division by zero");
  return Value::Float(l / std::log(b));
}

}  // namespace

Value MathModule() {
  StringDict m;
  // The "math." prefix gives each builtin a full name such as math.sqrt.
  auto add = [&m](const char* name, BuiltinFn fn) { m.Set(name, MakeBuiltin(std::string("math.") + name, fn)); };
  add("ceil", Rounding<Ceil>);
  add("floor", Rounding<Floor>);
  add("round", Unary<Round>);
  add("fabs", Unary<Abs>);
  add("sqrt", Unary<Sqrt>);
  add("exp", Unary<Exp>);
  add("log", Log);
  add("gamma", Unary<Gamma>);
  add("degrees", Unary<Degrees>);
  add("radians", Unary<Radians>);
  add("sin", Unary<Sin>);
  add("cos", Unary<Cos>);
  add("tan", Unary<Tan>);
  add("asin", Unary<Asin>);
  add("acos", Unary<Acos>);
  add("atan", Unary<Atan>);
  add("sinh", Unary<Sinh>);
  add("cosh", Unary<Cosh>);
  add("tanh", Unary<Tanh>);
  add("asinh", Unary<Asinh>);
  add("acosh", Unary<Acosh>);
  add("atanh", Unary<Atanh>);
  add("atan2", Binary<Atan2>);
  add("hypot", Binary<Hypot>);
  add("pow", Binary<Pow>);
  add("mod", Binary<Mod>);
  add("remainder", Binary<Remainder>);
  add("copysign", Binary<Copysign>);
  m.Set("pi", Value::Float(std::numbers::pi));
  m.Set("e", Value::Float(std::numbers::e));
  m.Set("inf", Value::Float(INFINITY));
  m.Set("nan", Value::Float(NAN));
  return NewModule("math", m);
}

}  // namespace starlark::modules
