/*
 * Classifies single code points and maps their case using the C library's wide-character functions
 * under a UTF-8 locale that is built once. Four Latin digraph triples are handled here instead, so
 * that their upper, title and lower forms map to one another and the title form counts as neither
 * upper nor lower.
 */
#include "lib/starlark/unicode_case.h"

#include <locale.h>
#include <wctype.h>

namespace starlark {

namespace {

// The C library's Unicode tables, independent of the process locale.
locale_t Utf8Locale() {
  // Built on first use only; if the C.UTF-8 locale cannot be created, the plain C locale is used
  // instead.
  static locale_t loc = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return l != static_cast<locale_t>(0) ? l : newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(0));
  }();
  return loc;
}

// The Latin digraphs with separate upper, title and lower forms (DŽ Dž dž and kin):
// first code point of each triple.
constexpr uint32_t kDigraphs[] = {0x01C4, 0x01C7, 0x01CA, 0x01F1};

// Returns the position within its triple and stores the triple's first code point in base, or
// returns -1 for any other code point.
int DigraphForm(uint32_t r, uint32_t* base) {
  for (uint32_t b : kDigraphs) {
    if (r >= b && r < b + 3) {
      *base = b;
      return static_cast<int>(r - b);  // 0 upper, 1 title, 2 lower
    }
  }
  return -1;
}

}  // namespace

uint32_t ToUpperRune(uint32_t r) {
  uint32_t b;
  // Every form of a digraph maps to the first code point of its triple: 0x01C5 and 0x01C6 both
  // give 0x01C4.
  if (DigraphForm(r, &b) >= 0) return b;
  return static_cast<uint32_t>(towupper_l(static_cast<wint_t>(r), Utf8Locale()));
}

uint32_t ToLowerRune(uint32_t r) {
  uint32_t b;
  if (DigraphForm(r, &b) >= 0) return b + 2;
  return static_cast<uint32_t>(towlower_l(static_cast<wint_t>(r), Utf8Locale()));
}

uint32_t ToTitleRune(uint32_t r) {
  uint32_t b;
  if (DigraphForm(r, &b) >= 0) return b + 1;
  return ToUpperRune(r);
}

bool IsTitleRune(uint32_t r) {
  uint32_t b;
  return DigraphForm(r, &b) == 1;
}

bool IsUpperRune(uint32_t r) {
  uint32_t b;
  int form = DigraphForm(r, &b);
  if (form >= 0) return form == 0;
  return iswupper_l(static_cast<wint_t>(r), Utf8Locale()) != 0;
}

bool IsLowerRune(uint32_t r) {
  uint32_t b;
  int form = DigraphForm(r, &b);
  if (form >= 0) return form == 2;
  return iswlower_l(static_cast<wint_t>(r), Utf8Locale()) != 0;
}

bool IsLetterRune(uint32_t r) { return iswalpha_l(static_cast<wint_t>(r), Utf8Locale()) != 0; }
// ASCII digits always count, whatever the locale tables answer.
bool IsDigitRune(uint32_t r) { return iswdigit_l(static_cast<wint_t>(r), Utf8Locale()) != 0 || (r >= '0' && r <= '9'); }
bool IsSpaceRune(uint32_t r) { return iswspace_l(static_cast<wint_t>(r), Utf8Locale()) != 0 || r == 0x85 || r == 0xA0; }

}  // namespace starlark
