/*
 * Splits source text into tokens, one per call to Next, tracking 1-based line and column in
 * Advance. At the start of each logical line outside brackets, ReadIndentation compares the width
 * against the indents_ stack and queues indent or outdent tokens, which Next hands out before
 * reading anything else. depth_ counts open brackets so that newlines inside them are skipped as
 * white space. At end of input Next supplies a closing newline and the remaining outdents before
 * kEof. Other tokens are chosen by their first character and read by the number, string,
 * identifier or punctuation readers; every error throws SyntaxError through Fail.
 */
#include "lib/starlark/lexer.h"

#include <cmath>
#include <cstdlib>

#include "lib/starlark/utf8.h"

namespace starlark {

namespace {

struct Keyword {
  const char* text;
  Tok tok;
};

// Looked up by a linear scan that needs an exact match; the tokens these produce carry no text.
constexpr Keyword kKeywords[] = {
    {"and", Tok::kAnd},   {"break", Tok::kBreak},   {"continue", Tok::kContinue},
    {"def", Tok::kDef},   {"elif", Tok::kElif},     {"else", Tok::kElse},
    {"for", Tok::kFor},   {"if", Tok::kIf},         {"in", Tok::kIn},
    {"lambda", Tok::kLambda}, {"load", Tok::kLoad}, {"not", Tok::kNot},
    {"or", Tok::kOr},     {"pass", Tok::kPass},     {"return", Tok::kReturn},
    {"while", Tok::kWhile},
};

// Bytes from 0x80 up count as identifier characters, so a UTF-8 name lexes as one identifier
// without being checked for valid UTF-8.
bool IsIdentStart(unsigned char c) { return std::isalpha(c) || c == '_' || c >= 0x80; }
bool IsIdentChar(unsigned char c) { return IsIdentStart(c) || std::isdigit(c); }
// Returns -1 for a non-hex character. ReadNumber also compares the result with the base to accept
// octal and binary digits.
int HexVal(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Supplies the names used in parser messages such as "got identifier, want newline". The "?"
// return covers values outside the listed enumerators.
const char* TokName(Tok t) {
  switch (t) {
    case Tok::kEof: return "end of file";
    case Tok::kNewline: return "newline";
    case Tok::kIndent: return "indent";
    case Tok::kOutdent: return "outdent";
    case Tok::kIdent: return "identifier";
    case Tok::kInt: return "int literal";
    case Tok::kFloat: return "float literal";
    case Tok::kString: return "string literal";
    case Tok::kBytes: return "bytes literal";
    case Tok::kPlus: return "'+'";
    case Tok::kMinus: return "'-'";
    case Tok::kStar: return "'*'";
    case Tok::kSlash: return "'/'";
    case Tok::kSlashSlash: return "'//'";
    case Tok::kPercent: return "'%'";
    case Tok::kStarStar: return "'**'";
    case Tok::kTilde: return "'~'";
    case Tok::kAmp: return "'&'";
    case Tok::kPipe: return "'|'";
    case Tok::kCaret: return "'^'";
    case Tok::kLtLt: return "'<<'";
    case Tok::kGtGt: return "'>>'";
    case Tok::kDot: return "'.'";
    case Tok::kComma: return "','";
    case Tok::kEq: return "'='";
    case Tok::kSemi: return "';'";
    case Tok::kColon: return "':'";
    case Tok::kLParen: return "'('";
    case Tok::kRParen: return "')'";
    case Tok::kLBrack: return "'['";
    case Tok::kRBrack: return "']'";
    case Tok::kLBrace: return "'{'";
    case Tok::kRBrace: return "'}'";
    case Tok::kLt: return "'<'";
    case Tok::kGt: return "'>'";
    case Tok::kGe: return "'>='";
    case Tok::kLe: return "'<='";
    case Tok::kEqEq: return "'=='";
    case Tok::kNe: return "'!='";
    case Tok::kPlusEq: return "'+='";
    case Tok::kMinusEq: return "'-='";
    case Tok::kStarEq: return "'*='";
    case Tok::kSlashEq: return "'/='";
    case Tok::kSlashSlashEq: return "'//='";
    case Tok::kPercentEq: return "'%='";
    case Tok::kAmpEq: return "'&='";
    case Tok::kPipeEq: return "'|='";
    case Tok::kCaretEq: return "'^='";
    case Tok::kLtLtEq: return "'<<='";
    case Tok::kGtGtEq: return "'>>='";
    case Tok::kAnd: return "and";
    case Tok::kBreak: return "break";
    case Tok::kContinue: return "continue";
    case Tok::kDef: return "def";
    case Tok::kElif: return "elif";
    case Tok::kElse: return "else";
    case Tok::kFor: return "for";
    case Tok::kIf: return "if";
    case Tok::kIn: return "in";
    case Tok::kLambda: return "lambda";
    case Tok::kLoad: return "load";
    case Tok::kNot: return "not";
    case Tok::kOr: return "or";
    case Tok::kPass: return "pass";
    case Tok::kReturn: return "return";
    case Tok::kWhile: return "while";
  }
  return "?";
}

Lexer::Lexer(std::string_view src) : src_(src) {}

void Lexer::Fail(Position pos, std::string msg) const { throw SyntaxError{pos, std::move(msg)}; }

// Indexes src_ without a check, so it must only be called while i_ is inside the source. A newline
// moves to column 1 of the next line.
void Lexer::Advance() {
  if (src_[i_] == '\n') {
    ++line_;
    col_ = 1;
  } else {
    ++col_;
  }
  ++i_;
}

// A backslash before LF or CRLF joins lines, and a comment runs up to, but not over, its newline.
// A bare newline is swallowed only inside brackets; otherwise it is left for Next to turn into a
// token.
void Lexer::SkipSpaceAndComments() {
  for (;;) {
    char c = Peek();
    if (c == ' ' || c == '\t' || c == '\r') {
      Advance();
    } else if (c == '\\' && (Peek(1) == '\n' || (Peek(1) == '\r' && Peek(2) == '\n'))) {
      Advance();
      if (Peek() == '\r') Advance();
      Advance();
    } else if (c == '#') {
      while (i_ < src_.size() && Peek() != '\n') Advance();
    } else if (c == '\n' && depth_ > 0) {
      Advance();
    } else {
      return;
    }
  }
}

// At the start of a logical line: measures the indentation of the next non-blank line and
// queues indent or outdent tokens.
void Lexer::ReadIndentation() {
  // Repeats over blank and comment-only lines. Width counts spaces as 1 and moves a tab to the
  // next multiple of 8 (width 3 plus a tab gives 8); '\r' adds nothing.
  for (;;) {
    int width = 0;
    while (Peek() == ' ' || Peek() == '\t' || Peek() == '\r') {
      if (Peek() == ' ') ++width;
      if (Peek() == '\t') width += 8 - width % 8;
      Advance();
    }
    if (Peek() == '#') {
      while (i_ < src_.size() && Peek() != '\n') Advance();
    }
    if (Peek() == '\n') {
      Advance();
      continue;
    }
    // At end of input at_line_start_ stays set and Next's end-of-input branch emits the outdents.
    if (i_ >= src_.size()) return;
    if (Peek() == '\\' && (Peek(1) == '\n' || Peek(1) == '\r')) return;
    at_line_start_ = false;
    // A deeper line pushes one level and queues one indent; a shallower one pops until it matches,
    // queueing one outdent per pop. With stack {0, 4} and width 2, 4 is popped and 2 != 0 fails.
    if (width > indents_.back()) {
      indents_.push_back(width);
      pending_indent_ = true;
    } else {
      while (width < indents_.back()) {
        indents_.pop_back();
        ++pending_outdents_;
      }
      if (width != indents_.back()) {
        Fail(Pos(), "unindent does not match any outer indentation level");
      }
    }
    return;
  }
}

Token Lexer::Next() {
  // Indentation matters only at a line start outside brackets.
  if (at_line_start_ && depth_ == 0) ReadIndentation();
  Token tok;
  // Queued outdents go out before a queued indent, and both carry the current position.
  if (pending_outdents_ > 0) {
    --pending_outdents_;
    tok.kind = Tok::kOutdent;
    tok.pos = Pos();
    return tok;
  }
  if (pending_indent_) {
    pending_indent_ = false;
    tok.kind = Tok::kIndent;
    tok.pos = Pos();
    return tok;
  }
  SkipSpaceAndComments();
  Position pos = Pos();
  if (i_ >= src_.size()) {
    tok.pos = pos;
    // Input that ends without a newline still gets one. For "if 1:\n  x = 1" the last tokens are
    // newline, outdent and kEof, and every later call returns kEof again.
    if (depth_ == 0 && last_ != Tok::kNewline && last_ != Tok::kOutdent && last_ != Tok::kIndent) {
      tok.kind = last_ = Tok::kNewline;
      return tok;
    }
    if (indents_.size() > 1) {
      indents_.pop_back();
      tok.kind = last_ = Tok::kOutdent;
      return tok;
    }
    tok.kind = Tok::kEof;
    return tok;
  }
  char c = Peek();
  if (c == '\n') {
    Advance();
    at_line_start_ = true;
    tok.kind = last_ = Tok::kNewline;
    tok.pos = Pos();  // a newline token sits at the start of the next line
    return tok;
  }
  // A leading '.' followed by a digit starts a number, so ".5" is a float.
  if (std::isdigit(static_cast<unsigned char>(c)) ||
      (c == '.' && std::isdigit(static_cast<unsigned char>(Peek(1))))) {
    tok = ReadNumber(pos);
  } else if (c == '"' || c == '\'') {
    tok = ReadString(pos, false, false);
  } else if ((c == 'r' || c == 'b') && (Peek(1) == '"' || Peek(1) == '\'')) {
    Advance();
    tok = ReadString(pos, c == 'r', c == 'b');
  } else if ((c == 'r' || c == 'b') && (Peek(1) == 'r' || Peek(1) == 'b') && Peek(1) != c &&
             (Peek(2) == '"' || Peek(2) == '\'')) {
    Advance();
    Advance();
    tok = ReadString(pos, true, true);
  } else if (IsIdentStart(static_cast<unsigned char>(c))) {
    tok = ReadIdentOrKeyword(pos);
  } else {
    tok = ReadPunct(pos);
  }
  // last_ decides at end of input whether a closing newline is still owed.
  last_ = tok.kind;
  return tok;
}

Token Lexer::ReadNumber(Position pos) {
  Token tok;
  tok.pos = pos;
  size_t start = i_;
  // The language has no digit separators: "1_000" is 1 followed by the name _000.
  auto digits = [&](auto pred) {
    while (pred(Peek())) Advance();
  };
  auto isdec = [](char ch) { return ch >= '0' && ch <= '9'; };
  if (Peek() == '0' && (Peek(1) == 'x' || Peek(1) == 'X' || Peek(1) == 'o' || Peek(1) == 'O' ||
                        Peek(1) == 'b' || Peek(1) == 'B')) {
    char kind = static_cast<char>(std::tolower(Peek(1)));
    Advance();
    Advance();
    int base = kind == 'x' ? 16 : kind == 'o' ? 8 : 2;
    size_t dstart = i_;
    // Digits are checked against the base through HexVal. In "0b2", 2 is not below 2, no digit is
    // read, and the literal fails.
    digits([&](char ch) { return HexVal(ch) >= 0 && HexVal(ch) < base; });
    if (i_ == dstart) Fail(pos, "invalid int literal");
    // A name character right after the digits fails the literal, so "0x1_0" (stopping at '_') and
    // "0x_ff" are errors. The token text keeps only the digits, with the base in int_base.
    if (IsIdentChar(static_cast<unsigned char>(Peek()))) Fail(pos, "invalid int literal");
    tok.kind = Tok::kInt;
    tok.int_base = base;
    tok.text = std::string(src_.substr(dstart, i_ - dstart));
    return tok;
  }
  digits(isdec);
  bool is_float = false;
  // A '.' alone makes a float, so "1." is accepted. An exponent must have at least one digit, so
  // "1e" fails.
  if (Peek() == '.') {
    is_float = true;
    Advance();
    digits(isdec);
  }
  if (Peek() == 'e' || Peek() == 'E') {
    is_float = true;
    Advance();
    if (Peek() == '+' || Peek() == '-') Advance();
    size_t estart = i_;
    digits(isdec);
    if (i_ == estart) Fail(pos, "invalid float literal");
  }
  std::string text(src_.substr(start, i_ - start));
  if (is_float) {
    tok.kind = Tok::kFloat;
    tok.float_value = std::strtod(text.c_str(), nullptr);
    // strtod returns infinity on overflow, which is reported here rather than turned into a value.
    if (std::isinf(tok.float_value)) Fail(pos, "floating-point literal too large");
    return tok;
  }
  // All-zero text such as "000" is allowed. "0755" fails with a hint to write 0o755, while "089"
  // is reported as invalid because 8 and 9 are not octal digits.
  if (text.size() > 1 && text[0] == '0' && text.find_first_not_of('0') != std::string::npos) {
    if (text.find_first_of("89") != std::string::npos) Fail(pos, "invalid int literal");
    Fail(pos, "obsolete form of octal literal; use 0o" + text.substr(1));
  }
  tok.kind = Tok::kInt;
  tok.text = text;
  return tok;
}

Token Lexer::ReadString(Position pos, bool raw, bool bytes) {
  Token tok;
  tok.pos = pos;
  tok.kind = bytes ? Tok::kBytes : Tok::kString;
  char quote = Peek();
  // A triple quote needs three equal quote characters; "''" followed by anything else is an empty
  // string.
  bool triple = Peek(1) == quote && Peek(2) == quote;
  Advance();
  if (triple) {
    Advance();
    Advance();
  }
  std::string& out = tok.text;
  for (;;) {
    if (i_ >= src_.size()) Fail(pos, "unexpected EOF in string");
    char c = Peek();
    // Inside a triple-quoted string, a single quote or a pair of quotes is kept as text; only
    // three in a row close the string.
    if (c == quote) {
      if (!triple) {
        Advance();
        break;
      }
      if (Peek(1) == quote && Peek(2) == quote) {
        Advance();
        Advance();
        Advance();
        break;
      }
      out += c;
      Advance();
      continue;
    }
    if (c == '\n' && !triple) Fail(pos, "unexpected newline in string");
    // In triple-quoted strings the '\r' of CRLF is dropped, so the text holds plain '\n' line
    // ends.
    if (c == '\r' && Peek(1) == '\n' && triple) {
      Advance();
      continue;
    }
    if (c != '\\') {
      out += c;
      Advance();
      continue;
    }
    // Backslash escape.
    Position epos = Pos();
    Advance();
    if (i_ >= src_.size()) Fail(pos, "unexpected EOF in string");
    char e = Peek();
    // In raw strings the backslash is always kept. Before a quote or backslash the pair is taken
    // together so the quote does not end the string: r'a\'b' holds a\'b. Any other following
    // character is handled by the next loop pass.
    if (raw) {
      if (e == '\n') {
        out += "\\\n";
        Advance();
      } else if (e == quote || e == '\\') {
        out += '\\';
        out += e;
        Advance();
      } else {
        out += '\\';
      }
      continue;
    }
    Advance();
    switch (e) {
      // A backslash-newline in a non-raw string is dropped entirely, acting as a line
      // continuation.
      case '\n': break;
      case 'a': out += '\a'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'v': out += '\v'; break;
      case '\\': out += '\\'; break;
      case '\'': out += '\''; break;
      case '"': out += '"'; break;
      // Takes up to three octal digits: "\12" gives 10, and "\777" (511) fails the 255 limit.
      case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': {
        int v = e - '0';
        for (int k = 0; k < 2 && Peek() >= '0' && Peek() <= '7'; ++k) {
          v = v * 8 + (Peek() - '0');
          Advance();
        }
        if (v > 255) Fail(epos, "octal escape value > 255");
        out += static_cast<char>(v);
        break;
      }
      // Exactly two hex digits are required, and the byte is appended as it is.
      case 'x': {
        int h1 = HexVal(Peek()), h2 = HexVal(Peek(1));
        if (h1 < 0 || h2 < 0) Fail(epos, "invalid escape sequence \\x");
        Advance();
        Advance();
        out += static_cast<char>(h1 * 16 + h2);
        break;
      }
      case 'u':
      case 'U': {
        int n = e == 'u' ? 4 : 8;
        uint32_t v = 0;
        for (int k = 0; k < n; ++k) {
          int h = HexVal(Peek());
          if (h < 0) Fail(epos, std::string("truncated escape sequence \\") + e);
          v = v * 16 + static_cast<uint32_t>(h);
          Advance();
        }
        if ((v >= 0xD800 && v <= 0xDFFF) || v > 0x10FFFF) {
          Fail(epos, "invalid Unicode code point U+" + std::string(src_.substr(i_ - n, n)));
        }
        AppendUtf8(out, v);
        break;
      }
      default:
        Fail(epos, std::string("invalid escape sequence \\") + e);
    }
  }
  return tok;
}

Token Lexer::ReadIdentOrKeyword(Position pos) {
  Token tok;
  tok.pos = pos;
  size_t start = i_;
  while (i_ < src_.size() && IsIdentChar(static_cast<unsigned char>(Peek()))) Advance();
  std::string_view word = src_.substr(start, i_ - start);
  for (const Keyword& k : kKeywords) {
    if (word == k.text) {
      tok.kind = k.tok;
      return tok;
    }
  }
  tok.kind = Tok::kIdent;
  tok.text = std::string(word);
  return tok;
}

// Picks the longest operator starting here, up to three characters; len records how many to
// consume. Opening and closing brackets of all three kinds adjust the single depth_ counter.
Token Lexer::ReadPunct(Position pos) {
  Token tok;
  tok.pos = pos;
  char c = Peek();
  char c1 = Peek(1);
  char c2 = Peek(2);
  int len = 1;
  Tok k;
  switch (c) {
    case '+': k = c1 == '=' ? (len = 2, Tok::kPlusEq) : Tok::kPlus; break;
    case '-': k = c1 == '=' ? (len = 2, Tok::kMinusEq) : Tok::kMinus; break;
    case '*':
      if (c1 == '*') k = (len = 2, Tok::kStarStar);
      else k = c1 == '=' ? (len = 2, Tok::kStarEq) : Tok::kStar;
      break;
    case '/':
      if (c1 == '/') k = c2 == '=' ? (len = 3, Tok::kSlashSlashEq) : (len = 2, Tok::kSlashSlash);
      else k = c1 == '=' ? (len = 2, Tok::kSlashEq) : Tok::kSlash;
      break;
    case '%': k = c1 == '=' ? (len = 2, Tok::kPercentEq) : Tok::kPercent; break;
    case '~': k = Tok::kTilde; break;
    case '&': k = c1 == '=' ? (len = 2, Tok::kAmpEq) : Tok::kAmp; break;
    case '|': k = c1 == '=' ? (len = 2, Tok::kPipeEq) : Tok::kPipe; break;
    case '^': k = c1 == '=' ? (len = 2, Tok::kCaretEq) : Tok::kCaret; break;
    case '<':
      if (c1 == '<') k = c2 == '=' ? (len = 3, Tok::kLtLtEq) : (len = 2, Tok::kLtLt);
      else k = c1 == '=' ? (len = 2, Tok::kLe) : Tok::kLt;
      break;
    case '>':
      if (c1 == '>') k = c2 == '=' ? (len = 3, Tok::kGtGtEq) : (len = 2, Tok::kGtGt);
      else k = c1 == '=' ? (len = 2, Tok::kGe) : Tok::kGt;
      break;
    case '=': k = c1 == '=' ? (len = 2, Tok::kEqEq) : Tok::kEq; break;
    case '!':
      // '!' is valid only as part of "!=".
      if (c1 != '=') Fail(pos, "unexpected input character '!'");
      k = (len = 2, Tok::kNe);
      break;
    case '.': k = Tok::kDot; break;
    case ',': k = Tok::kComma; break;
    case ';': k = Tok::kSemi; break;
    case ':': k = Tok::kColon; break;
    case '(': k = Tok::kLParen; ++depth_; break;
    case '[': k = Tok::kLBrack; ++depth_; break;
    case '{': k = Tok::kLBrace; ++depth_; break;
    case ')': case ']': case '}':
      if (depth_ == 0) Fail(pos, std::string("unexpected '") + c + "'");
      --depth_;
      k = c == ')' ? Tok::kRParen : c == ']' ? Tok::kRBrack : Tok::kRBrace;
      break;
    default: {
      // Printable ASCII is shown as it is. Other bytes, including any with the high bit set when
      // char is signed, are shown as "\x" followed by the byte's number.
      std::string shown = (c >= 0x20 && c < 0x7f) ? std::string(1, c) : "\\x" + std::to_string(
          static_cast<unsigned char>(c));
      Fail(pos, "unexpected input character '" + shown + "'");
    }
  }
  // Characters are consumed one at a time through Advance so line and column stay in step.
  for (int n = 0; n < len; ++n) Advance();
  tok.kind = k;
  return tok;
}

}  // namespace starlark
