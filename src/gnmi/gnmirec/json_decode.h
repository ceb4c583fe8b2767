#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "gnmi/gnmirec/typed_value.h"
#include "lib/kit/errors/error.h"

// Reading recorded JSON with the rules and error texts of the recorder that
// wrote it.
namespace zendor::gnmi::gnmirec {

using Json = nlohmann::ordered_json;

// The member whose key equals key regardless of ASCII letter case (the last
// one when several do), or null.
const Json* FindFolded(const Json& object, std::string_view key);

// "json: cannot unmarshal <kind> into Go value of type <type>".
kit::errors::Error TypeMismatch(const Json& value, std::string_view type);

kit::errors::Result<std::string> DecodeString(const Json& value);
kit::errors::Result<std::int64_t> DecodeInt64(const Json& value);
kit::errors::Result<std::uint64_t> DecodeUint64(const Json& value);
kit::errors::Result<bool> DecodeBool(const Json& value);
// Standard base64 with padding.
kit::errors::Result<std::string> DecodeBase64(const Json& value);

// Decimal texts as the recorder's number parser reads them; errors
// "strconv.ParseInt: parsing <quoted>: invalid syntax" (or "value out of range").
kit::errors::Result<std::int64_t> ParseInt64(std::string_view text);
kit::errors::Result<std::uint64_t> ParseUint64(std::string_view text);
kit::errors::Result<bool> ParseBool(std::string_view text);
kit::errors::Result<double> ParseFloat(std::string_view text, int bits);

kit::errors::Result<TypedValue> TypedValueFromJSON(const Json& json);

}  // namespace zendor::gnmi::gnmirec
