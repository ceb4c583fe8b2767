// Tokens of the Starlark lexer.
#pragma once

#include <cstdint>
#include <string>

#include "lib/starlark/error.h"

namespace starlark {

enum class Tok : uint8_t {
  kEof, kNewline, kIndent, kOutdent,
  kIdent, kInt, kFloat, kString, kBytes,
  // punctuation
  kPlus, kMinus, kStar, kSlash, kSlashSlash, kPercent, kStarStar, kTilde, kAmp, kPipe, kCaret,
  kLtLt, kGtGt, kDot, kComma, kEq, kSemi, kColon, kLParen, kRParen, kLBrack, kRBrack, kLBrace,
  kRBrace, kLt, kGt, kGe, kLe, kEqEq, kNe,
  kPlusEq, kMinusEq, kStarEq, kSlashEq, kSlashSlashEq, kPercentEq, kAmpEq, kPipeEq, kCaretEq,
  kLtLtEq, kGtGtEq,
  // keywords
  kAnd, kBreak, kContinue, kDef, kElif, kElse, kFor, kIf, kIn, kLambda, kLoad, kNot, kOr,
  kPass, kReturn, kWhile,
};

// The name of a token kind as syntax errors show it: "newline", "'+'", "for".
const char* TokName(Tok t);

struct Token {
  Tok kind = Tok::kEof;
  Position pos;
  // Identifier name, decoded string or bytes contents, or the digits of an int literal (one
  // or more, each valid in int_base).
  std::string text;
  double float_value = 0;
  int int_base = 10;
};

// Thrown by the lexer and parser, caught at the parse boundary.
struct SyntaxError {
  Position pos;
  std::string message;
};

}  // namespace starlark
