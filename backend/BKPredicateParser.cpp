/*
 * Turns predicate text into a BKPredicate tree by recursive descent over a byte cursor. parseOr
 * calls parseAnd, which calls parseNot, which calls parsePrimary, so OR binds loosest, then AND,
 * then NOT. A primary is a parenthesised group, a truth value, or an optional ANY, SOME or ALL
 * followed by an expression, an operator with options, and a second expression. The consume and
 * peek helpers skip whitespace before tokens. depth_ limits nesting, and every failure throws
 * BKPredicateSyntaxError carrying the cursor's column.
 */
#include "backend/BKPredicateParser.hpp"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>

namespace humvolt {

// The column is kept as a field and also put at the front of the message, so column 7 gives
// "column 7: expected ...".
BKPredicateSyntaxError::BKPredicateSyntaxError(size_t column, const std::string& what)
    : BKInvalidArgumentException("column " + std::to_string(column) + ": " + what),
      column_(column) {}

namespace {

// Each call to parseNot or parseList counts one level, and a parenthesised group counts through
// the parseNot that reached it. The limit keeps deeply nested input from using up the stack.
constexpr int kMaxNesting = 200;

// Each byte is cast to unsigned char before toupper, so bytes at or above 0x80 are never passed as
// negative values.
std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

void AppendUTF8(std::string& out, unsigned code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  // After the top-level OR chain, any leftover non-space text is an error, so "a == 1 b" fails at
  // the b.
  BKPredicate::Ptr parseAll() {
    BKPredicate::Ptr predicate = parseOr();
    skipSpace();
    if (pos_ < text_.size()) fail("unexpected \"" + std::string(1, text_[pos_]) + "\"");
    return predicate;
  }

 private:
  // pos_ counts from 0, so adding 1 gives the 1-based column.
  [[noreturn]] void fail(const std::string& what) const {
    throw BKPredicateSyntaxError(pos_ + 1, what);
  }

  void skipSpace() {
    while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_]))) ++pos_;
  }
  bool atEnd() {
    skipSpace();
    return pos_ >= text_.size();
  }
  // Matches the symbol byte for byte after skipping whitespace. It is used for punctuation, while
  // words go through consumeKeyword.
  bool consume(std::string_view symbol) {
    skipSpace();
    if (text_.substr(pos_, symbol.size()) != symbol) return false;
    pos_ += symbol.size();
    return true;
  }
  // The identifier at the cursor (not consumed), "" when none.
  std::string_view peekWord() {
    skipSpace();
    size_t end = pos_;
    if (end < text_.size() &&
        (std::isalpha(static_cast<unsigned char>(text_[end])) || text_[end] == '_')) {
      while (end < text_.size() &&
             (std::isalnum(static_cast<unsigned char>(text_[end])) || text_[end] == '_')) {
        ++end;
      }
    }
    return text_.substr(pos_, end - pos_);
  }
  // The whole identifier at the cursor is uppercased and compared, so "or" matches OR but "ORDER"
  // does not.
  bool consumeKeyword(std::string_view keyword) {
    std::string_view word = peekWord();
    if (word.empty() || Upper(word) != keyword) return false;
    pos_ += word.size();
    return true;
  }

  // depth_ is decremented only on a normal return. That is enough, because a failure throws and
  // ends the whole parse.
  void enter() {
    if (++depth_ > kMaxNesting) fail("nesting deeper than " + std::to_string(kMaxNesting));
  }

  // All OR'd operands go into one flat compound rather than a chain of pairs, so a OR b OR c has
  // three sub-predicates. A single operand is returned without a wrapper.
  BKPredicate::Ptr parseOr() {
    std::vector<BKPredicate::Ptr> parts{parseAnd()};
    while (consumeKeyword("OR") || consume("||")) parts.push_back(parseAnd());
    return parts.size() == 1 ? parts[0] : BKPredicate::compound(BKPredicate::kOr, std::move(parts));
  }

  BKPredicate::Ptr parseAnd() {
    std::vector<BKPredicate::Ptr> parts{parseNot()};
    while (consumeKeyword("AND") || consume("&&")) parts.push_back(parseNot());
    return parts.size() == 1 ? parts[0]
                             : BKPredicate::compound(BKPredicate::kAnd, std::move(parts));
  }

  // "!" counts as NOT only when it is not the start of "!=". Both forms recurse, so "NOT NOT a ==
  // 1" gives a NOT inside a NOT.
  BKPredicate::Ptr parseNot() {
    enter();
    BKPredicate::Ptr result;
    skipSpace();
    if (consumeKeyword("NOT") || (pos_ < text_.size() && text_[pos_] == '!' &&
                                  text_.substr(pos_, 2) != "!=" && consume("!"))) {
      result = BKPredicate::compound(BKPredicate::kNot, {parseNot()});
    } else {
      result = parsePrimary();
    }
    --depth_;
    return result;
  }

  BKPredicate::Ptr parsePrimary() {
    if (atEnd()) fail("expected a comparison");
    if (consume("(")) {
      BKPredicate::Ptr inner = parseOr();
      if (!consume(")")) fail("expected \")\"");
      return inner;
    }
    if (consumeKeyword("TRUEPREDICATE")) return BKPredicate::truthValue(true);
    if (consumeKeyword("FALSEPREDICATE")) return BKPredicate::truthValue(false);
    int modifier = 0;
    // SOME is the same as ANY (modifier 2), and ALL is modifier 1.
    if (consumeKeyword("ANY") || consumeKeyword("SOME")) {
      modifier = 2;
    } else if (consumeKeyword("ALL")) {
      modifier = 1;
    }
    // Both sides are parsed as general expressions, so the key path may stand on either side, as
    // in 5 < a.
    BKExpression left = parseExpression();
    int op = parseOperator();
    int options = parseOptions();
    BKExpression right = parseExpression();
    return BKPredicate::comparison(std::move(left), std::move(right), op, modifier, options);
  }

  int parseOperator() {
    skipSpace();
    struct Symbol {
      std::string_view text;
      int op;
    };
    // Two-character symbols are tried before their one-character prefixes, otherwise "<=" would be
    // read as "<" followed by a stray "=".
    static constexpr Symbol kSymbols[] = {
        {"<=", BKPredicate::kLessThanOrEqualTo},
        {"=<", BKPredicate::kLessThanOrEqualTo},
        {">=", BKPredicate::kGreaterThanOrEqualTo},
        {"=>", BKPredicate::kGreaterThanOrEqualTo},
        {"==", BKPredicate::kEqualTo},
        {"!=", BKPredicate::kNotEqualTo},
        {"<>", BKPredicate::kNotEqualTo},
        {"<", BKPredicate::kLessThan},
        {">", BKPredicate::kGreaterThan},
        {"=", BKPredicate::kEqualTo},
    };
    for (const Symbol& symbol : kSymbols) {
      if (consume(symbol.text)) return symbol.op;
    }
    struct Word {
      std::string_view text;
      int op;
    };
    // Words go through consumeKeyword, so case does not matter and "beginswith" is accepted.
    static constexpr Word kWords[] = {
        {"BEGINSWITH", BKPredicate::kBeginsWith},
        {"ENDSWITH", BKPredicate::kEndsWith},
        {"CONTAINS", BKPredicate::kContains},
        {"MATCHES", BKPredicate::kMatches},
        {"LIKE", BKPredicate::kLike},
        {"IN", BKPredicate::kIn},
        {"BETWEEN", BKPredicate::kBetween},
    };
    for (const Word& word : kWords) {
      if (consumeKeyword(word.text)) return word.op;
    }
    fail("expected a comparison operator");
  }

  // Whitespace is not skipped here, so "[" must follow the operator directly: "LIKE[c]" works but
  // "LIKE [c]" fails when "[" is read as a value. Letters c and d, in any case, set bits 1 and 2,
  // so "[cd]" gives 3, "[]" gives 0, and repeated letters do no harm.
  int parseOptions() {
    if (pos_ >= text_.size() || text_[pos_] != '[') return 0;
    ++pos_;
    int options = 0;
    while (pos_ < text_.size() && text_[pos_] != ']') {
      char c = static_cast<char>(std::tolower(static_cast<unsigned char>(text_[pos_])));
      if (c == 'c') {
        options |= 1;
      } else if (c == 'd') {
        options |= 2;
      } else {
        fail("unknown comparison option \"" + std::string(1, text_[pos_]) + "\"");
      }
      ++pos_;
    }
    if (pos_ >= text_.size()) fail("expected \"]\"");
    ++pos_;
    return options;
  }

  // The first character decides the form: a quote means a string, "{" a list, a digit, sign or dot
  // a number, and anything else an identifier.
  BKExpression parseExpression() {
    if (atEnd()) fail("expected a value or key path");
    char c = text_[pos_];
    if (c == '"' || c == '\'') return BKExpression::constant(parseString());
    if (c == '{') return parseList();
    if (std::isdigit(static_cast<unsigned char>(c)) || c == '-' || c == '+' || c == '.') {
      return BKExpression::constant(parseNumber());
    }
    std::string_view word = peekWord();
    if (word.empty()) fail("expected a value or key path");
    std::string upper = Upper(word);
    if (upper == "TRUE" || upper == "YES") {
      pos_ += word.size();
      return BKExpression::constant(true);
    }
    if (upper == "FALSE" || upper == "NO") {
      pos_ += word.size();
      return BKExpression::constant(false);
    }
    if (upper == "NIL" || upper == "NULL") {
      pos_ += word.size();
      return BKExpression::constant(BKValue());
    }
    if (upper == "SELF") {
      pos_ += word.size();
      return BKExpression::evaluatedObject();
    }
    // Keywords cannot serve as key paths, so "a == AND" fails instead of reading AND as a key.
    static constexpr std::string_view kReserved[] = {
        "AND",      "OR",         "NOT",      "IN",  "BETWEEN", "LIKE", "MATCHES",
        "CONTAINS", "BEGINSWITH", "ENDSWITH", "ANY", "ALL",     "SOME"};
    for (std::string_view reserved : kReserved) {
      if (upper == reserved) fail("expected a value or key path, not the keyword " + upper);
    }
    // Dots join identifiers with no whitespace skipped, so "author.name" becomes one path and
    // "author. name" fails.
    std::string path(word);
    pos_ += word.size();
    while (pos_ < text_.size() && text_[pos_] == '.') {
      ++pos_;
      std::string_view part = peekWordAtCursor();
      if (part.empty()) fail("expected a key after \".\"");
      path += "." + std::string(part);
      pos_ += part.size();
    }
    return BKExpression::keyPath(std::move(path));
  }

  // Scans the same way as peekWord but does not skip whitespace first, so each part of a key path
  // must touch its dot.
  std::string_view peekWordAtCursor() {
    size_t end = pos_;
    if (end < text_.size() &&
        (std::isalpha(static_cast<unsigned char>(text_[end])) || text_[end] == '_')) {
      while (end < text_.size() &&
             (std::isalnum(static_cast<unsigned char>(text_[end])) || text_[end] == '_')) {
        ++end;
      }
    }
    return text_.substr(pos_, end - pos_);
  }

  // "{}" gives an empty aggregate. Elements can be any expression, including key paths and nested
  // lists.
  BKExpression parseList() {
    enter();
    consume("{");
    std::vector<BKExpression> elements;
    if (!consume("}")) {
      do {
        elements.push_back(parseExpression());
      } while (consume(","));
      if (!consume("}")) fail("expected \",\" or \"}\"");
    }
    --depth_;
    return BKExpression::aggregate(std::move(elements));
  }

  // Takes the longest run of digits, dots, e or E, and signs that follow an e or E. "12" stays an
  // integer, while "1.5" and "1e3" are decimals.
  BKValue parseNumber() {
    size_t start = pos_;
    size_t end = pos_;
    if (text_[end] == '-' || text_[end] == '+') ++end;
    bool decimal = false;
    while (end < text_.size() && (std::isdigit(static_cast<unsigned char>(text_[end])) ||
                                  text_[end] == '.' || text_[end] == 'e' || text_[end] == 'E' ||
                                  ((text_[end] == '-' || text_[end] == '+') &&
                                   (text_[end - 1] == 'e' || text_[end - 1] == 'E')))) {
      if (text_[end] == '.' || text_[end] == 'e' || text_[end] == 'E') decimal = true;
      ++end;
    }
    std::string number(text_.substr(start, end - start));
    // Integers that fit in int become int, and larger ones become long long, so 3000000000 is
    // stored as a long long. from_chars does not accept a leading '+', so it is skipped first.
    if (!decimal) {
      long long value = 0;
      const char* first = number.c_str() + (number[0] == '+' ? 1 : 0);
      auto [ptr, error] = std::from_chars(first, number.c_str() + number.size(), value);
      if (error == std::errc() && ptr == number.c_str() + number.size()) {
        pos_ = end;
        if (value >= std::numeric_limits<int>::min() && value <= std::numeric_limits<int>::max()) {
          return BKValue(static_cast<int>(value));
        }
        return BKValue(value);
      }
    }
    // Decimals, and integers too large for long long, go through strtod, so 99999999999999999999
    // becomes a double. Text strtod does not fully consume, or a non-finite result, is reported as
    // malformed.
    char* parsed = nullptr;
    double value = std::strtod(number.c_str(), &parsed);
    if (number.empty() || parsed != number.c_str() + number.size() || !std::isfinite(value)) {
      fail("malformed number \"" + number + "\"");
    }
    pos_ = end;
    return BKValue(value);
  }

  // If the string is never closed, the cursor goes back to the opening quote so the error column
  // points at the quote and not at the end of the text.
  std::string parseString() {
    const char quote = text_[pos_];
    const size_t start = pos_;
    ++pos_;
    std::string out;
    while (true) {
      if (pos_ >= text_.size()) {
        pos_ = start;
        fail("unterminated string");
      }
      char c = text_[pos_++];
      if (c == quote) return out;
      if (c != '\\') {
        out += c;
        continue;
      }
      // A backslash at the very end goes round the loop again and is caught by the unterminated
      // check.
      if (pos_ >= text_.size()) continue;  // reported as unterminated above
      char escaped = text_[pos_++];
      switch (escaped) {
        case 'n':
          out += '\n';
          break;
        case 't':
          out += '\t';
          break;
        case 'r':
          out += '\r';
          break;
        case 'u': {
          unsigned code = 0;
          for (int i = 0; i < 4; ++i) {
            if (pos_ >= text_.size() || !std::isxdigit(static_cast<unsigned char>(text_[pos_]))) {
              fail("expected four hexadecimal digits after \\u");
            }
            char h = text_[pos_++];
            code = code * 16 + (std::isdigit(static_cast<unsigned char>(h))
                                    ? h - '0'
                                    : (std::tolower(h) - 'a' + 10));
          }
          AppendUTF8(out, code);
          break;
        }
        default:
          out += escaped;  // \\ \" \' and any other character stand for themselves
      }
    }
  }

  std::string_view text_;
  size_t pos_ = 0;
  int depth_ = 0;
};

}  // namespace

// Each call builds a fresh Parser that keeps only a view of text, so text must stay alive until
// the call returns.
BKPredicate::Ptr BKPredicateParser::parse(std::string_view text) { return Parser(text).parseAll(); }

}  // namespace humvolt
