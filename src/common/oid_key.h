#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zendor::common {

// OID keys: an OID's integer parts written so that comparing two keys byte by
// byte gives the numeric order of their OIDs, part by part, a prefix first.
// A part from 0 to 238 takes one byte, so common OIDs take a byte per part.

// Appends the key of parts to out.
void AppendOIDKey(std::string& out, std::span<const std::int64_t> parts);

// The key of parts.
std::string OIDKey(std::span<const std::int64_t> parts);

// The dotted decimal text of the OID the key was made from.
std::string OIDKeyText(std::string_view key);
// The same text into text, reusing its room.
void AssignOIDKeyText(std::string& text, std::string_view key);

// Whether the dotted decimal text of the key's OID starts with prefix; builds
// no text.
bool OIDKeyTextStartsWith(std::string_view key, std::string_view prefix);

// Whether text is exactly the dotted decimal text of parts.
bool IsOIDText(std::string_view text, std::span<const std::int64_t> parts);

}  // namespace zendor::common
