// encoding/base64.star: Base64 encoding and decoding (RFC 4648).
#include "lib/starlark/modules/module_list.h"
#include "lib/starlark/modules/support.h"
#include "lib/starlark/starlark.h"
#include "lib/starlark/unpack.h"

namespace starlark::modules {

namespace {

// Implements base64.encode and base64.decode: each call turns its optional encoding argument into
// an alphabet and a padding flag through EncodingOf, then converts the text of the data argument.
// Encoding packs every three input bytes into four six-bit symbols and handles a one- or two-byte
// tail on its own. Decoding inverts the alphabet into a lookup table, gathers six bits per symbol
// and emits a byte whenever eight are pending, then checks padding and leftover bits strictly.
// Base64Module binds both functions under their module names.
struct Encoding {
  const char* alphabet;
  bool pad;
};

Encoding EncodingOf(const Value& v) {
  // An unbound encoding argument means "standard"; any name other than the four below fails and
  // quotes the value given.
  std::string name = v.IsBound() ? RequireString(v, "encoding") : "standard";
  static const char* kStd = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  static const char* kURL = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  if (name == "standard") return {kStd, true};
  if (name == "standard_raw") return {kStd, false};
  if (name == "url") return {kURL, true};
  if (name == "url_raw") return {kURL, false};
  Failf("unsupported encoding format: {}", Repr(v));
}

Value Base64Encode(Thread&, const Value&, const Args& a) {
  Value data, enc;
  Unpack(a, {{"data", &data}, {"encoding?", &enc}});
  Encoding e = EncodingOf(enc);
  const std::string& s = TextArg(data, "data");
  std::string out;
  size_t i = 0;
  for (; i + 3 <= s.size(); i += 3) {
    // Three bytes form one 24-bit value, and shifts of 18, 12, 6 and 0 pick four symbols; for
    // example "Man" is 0x4D616E, which gives indices 19, 22, 5 and 46.
    uint32_t v = static_cast<uint8_t>(s[i]) << 16 | static_cast<uint8_t>(s[i + 1]) << 8 | static_cast<uint8_t>(s[i + 2]);
    for (int k = 18; k >= 0; k -= 6) out += e.alphabet[(v >> k) & 63];
  }
  size_t rest = s.size() - i;
  if (rest > 0) {
    // A one-byte tail yields two symbols and a two-byte tail yields three; with padding, 3 - rest
    // '=' fill the quantum to four.
    uint32_t v = static_cast<uint8_t>(s[i]) << 16 | (rest == 2 ? static_cast<uint8_t>(s[i + 1]) << 8 : 0);
    out += e.alphabet[(v >> 18) & 63];
    out += e.alphabet[(v >> 12) & 63];
    if (rest == 2) out += e.alphabet[(v >> 6) & 63];
    if (e.pad) out.append(3 - rest, '=');
  }
  return MakeString(std::move(out));
}

Value Base64Decode(Thread&, const Value&, const Args& a) {
  Value data, enc;
  Unpack(a, {{"data", &data}, {"encoding?", &enc}});
  Encoding e = EncodingOf(enc);
  const std::string& s = TextArg(data, "data");
  int8_t index[256];
  std::fill(std::begin(index), std::end(index), -1);
  // Bytes outside the chosen alphabet stay -1 and are rejected in the loop, so '-' is illegal
  // under "standard" and '+' is illegal under "url".
  for (int k = 0; k < 64; ++k) index[static_cast<uint8_t>(e.alphabet[k])] = static_cast<int8_t>(k);
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  size_t i = 0, n = 0;  // n counts symbols of the current quantum
  auto bad = [](size_t at) { Failf("illegal base64 data at input byte {}", at); };
  for (; i < s.size() && s[i] != '='; ++i) {
    int8_t v = index[static_cast<uint8_t>(s[i])];
    if (v < 0) bad(i);
    acc = acc << 6 | static_cast<uint32_t>(v);
    bits += 6;
    n = (n + 1) % 4;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  // A lone symbol carries only six bits and can never finish a byte, so a quantum ending after one
  // symbol is malformed.
  if (n == 1) bad(i == s.size() ? i - 1 : i);
  if (i < s.size()) {
    // Padding: only where a quantum ends short, exactly enough of it, and nothing after.
    size_t want = n == 0 ? 0 : 4 - n;
    // Padding is refused for raw encodings and after a complete quantum; two symbols need "==" and
    // three need "=".
    if (!e.pad || want == 0) bad(i);
    for (size_t k = 0; k < want; ++k) {
      if (i + k >= s.size() || s[i + k] != '=') bad(i + k);
    }
    if (i + want != s.size()) bad(i + want);
  } else if (e.pad && n != 0) {
    bad(s.size());
  }
  // The unused low bits of the last symbol must be zero, so each byte string has one accepted
  // encoding; "QR==" decodes to "A" but leaves the bits 0001 and fails.
  if ((acc & ((1u << bits) - 1)) != 0) bad(i == 0 ? 0 : i - 1);
  return MakeString(std::move(out));
}

}  // namespace

Value Base64Module() {
  StringDict m;
  m.Set("encode", MakeBuiltin("base64.encode", Base64Encode));
  m.Set("decode", MakeBuiltin("base64.decode", Base64Decode));
  return NewModule("base64", m);
}

}  // namespace starlark::modules
