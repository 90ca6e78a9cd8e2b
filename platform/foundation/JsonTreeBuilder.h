#pragma once
// The one way outside JSON text becomes a Value: the parser's events (nlohmann's SAX interface) build
// the tree through the library's own DOM builder, while this class counts how deeply containers are
// open and stops the parse at the first one beyond kMaxValueDepth (see Value.h, "Depth"). The parser
// keeps its state on the heap, so nothing here recurses whatever the text holds.
//
// parseJSON() is this builder run over a text. A reader that must change what the tree keeps while it
// is built (rename a key, keep a text element apart) derives from it, hides the events it changes and
// passes them on to these: Value::sax_parse() calls the events of the type it is given, so no event
// is virtual.
//
//   Value tree;
//   JsonTreeBuilder builder(tree);
//   if (!Value::sax_parse(text, &builder)) ... builder.error() ...
//
// One parse per builder; the tree is complete only once sax_parse() has answered true. One thread.

#include "platform/foundation/Value.h"

#include <cstddef>
#include <string>

namespace qv {

class JsonTreeBuilder {
 public:
  explicit JsonTreeBuilder(Value& root) : builder_(root, false) {}

  bool null() { return builder_.null(); }
  bool boolean(bool b) { return builder_.boolean(b); }
  bool number_integer(Value::number_integer_t n) { return builder_.number_integer(n); }
  bool number_unsigned(Value::number_unsigned_t n) { return builder_.number_unsigned(n); }
  bool number_float(Value::number_float_t n, const Value::string_t& text) { return builder_.number_float(n, text); }
  bool string(Value::string_t& s) { return builder_.string(s); }
  bool binary(Value::binary_t& b) { return builder_.binary(b); }
  bool key(Value::string_t& k) { return builder_.key(k); }
  bool start_object(std::size_t elements) { return open() && builder_.start_object(elements); }
  bool start_array(std::size_t elements) { return open() && builder_.start_array(elements); }
  bool end_object() {
    --depth_;
    return builder_.end_object();
  }
  bool end_array() {
    --depth_;
    return builder_.end_array();
  }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) {
    // The parser's own message quotes the text it choked on; only the position is kept.
    error_ = "JSON text is malformed at byte " + std::to_string(position);
    return false;
  }

  // Containers open at the event being handled: 1 for the keys and elements of the outermost one.
  std::size_t depth() const { return depth_; }
  // Why the parse stopped: "JSON text is malformed at byte N" or "JSON text is nested too deeply
  // (more than 512 levels)"; empty while it has not.
  const std::string& error() const { return error_; }

 private:
  bool open() {
    if (++depth_ <= kMaxValueDepth) return true;
    error_ = "JSON text is nested too deeply (more than " + std::to_string(kMaxValueDepth) + " levels)";
    return false;
  }

  nlohmann::detail::json_sax_dom_parser<Value> builder_;
  std::size_t depth_ = 0;
  std::string error_;
};

}  // namespace qv
