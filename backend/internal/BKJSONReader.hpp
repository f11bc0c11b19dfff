#pragma once

#include <string>
#include <string_view>

#include "backend/internal/BKValue.hpp"

namespace humvolt {

// Reads JSON text straight into BKValue through RapidJSON's SAX reader: no
// intermediate document, each container built once at its exact size
// (members wait on a per-thread scratch stack until their container
// closes), and the nesting depth is bounded, so hostile text can neither
// exhaust the stack nor build a value too deep to destroy.
//
// The text must be UTF-8 (checked before parsing), and so must every string
// once unescaped: a lone surrogate escape ("\udc00") is an error. Numbers are
// read from their text exactly (see ReadNumberText): integers that fit 64
// bits stay integers, others become the correctly rounded double, and one
// beyond a double's range is an error, never an infinity. Any bad input
// gives !ok with a trace; none can make the reader misbehave.
//
// With typed decoding on, maps tagged "Date", "Bytes" and "GeoPoint" are
// turned into their values as they close (see BKTypedValueDecoder), which
// spares the caller a second walk.
//
// Stateless; any thread.
class BKJSONReader {
 public:
  struct Result {
    bool ok = false;
    BKValue value;
    // When !ok: the parser's error description with its byte offset.
    std::string errorTrace;
    // With typed decoding: a typed map held typed maps that were decoded
    // before its own tag was known, or a typed map could not be decoded.
    // The value is then not what top-down decoding gives; the caller must
    // read the text again without typed decoding and decode top-down.
    bool needsTopDownDecoding = false;
  };

  static Result read(std::string_view text, int maxDepth, bool decodeTypedValues);

  // Offset of the first byte of `text` that is not well-formed UTF-8 (the
  // check read() makes first), or std::string_view::npos.
  static size_t firstInvalidUTF8(std::string_view text);
};

}  // namespace humvolt
