// Splits Starlark source text into tokens, with indentation as kIndent/kOutdent.
#pragma once

#include <string_view>
#include <vector>

#include "lib/starlark/token.h"

namespace starlark {

class Lexer {
 public:
  explicit Lexer(std::string_view src);

  // Returns the next token; throws SyntaxError on malformed input.
  Token Next();

 private:
  void SkipSpaceAndComments();
  void ReadIndentation();
  Token ReadNumber(Position pos);
  Token ReadString(Position pos, bool raw, bool bytes);
  Token ReadIdentOrKeyword(Position pos);
  Token ReadPunct(Position pos);
  char Peek(size_t ahead = 0) const { return i_ + ahead < src_.size() ? src_[i_ + ahead] : '\0'; }
  void Advance();
  Position Pos() const { return {line_, col_}; }
  [[noreturn]] void Fail(Position pos, std::string msg) const;

  std::string_view src_;
  size_t i_ = 0;
  int32_t line_ = 1;
  int32_t col_ = 1;
  int depth_ = 0;  // open brackets; newlines inside them are white space
  bool at_line_start_ = true;
  std::vector<int> indents_{0};
  int pending_outdents_ = 0;
  bool pending_indent_ = false;
  bool emitted_final_newline_ = false;
  Tok last_ = Tok::kNewline;
};

}  // namespace starlark
