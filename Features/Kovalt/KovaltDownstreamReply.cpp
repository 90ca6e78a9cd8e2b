#include "Features/Kovalt/KovaltDownstreamReply.h"

#include "Features/Kovalt/KovaltConstants.h"
#include "platform/foundation/JsonTreeBuilder.h"

#include <utility>

namespace qv {

namespace {

using Documents = std::array<std::vector<std::optional<Value>>, 2>;

// The document list a top-level key of the reply names (its index in Documents), or nullopt.
std::optional<std::size_t> documentList(const std::string& key) {
  for (const auto list : {KovaltDownstreamReply::DocumentList::New, KovaltDownstreamReply::DocumentList::Modified})
    if (key == KovaltDownstreamReply::key(list)) return static_cast<std::size_t>(list);
  return std::nullopt;
}

// A document's tree with its top-level "_id" and "_rev" renamed as their keys are read. Renaming while
// building keeps each key's place and value only while no other top-level key names a column itself;
// columnNamed() tells when one did.
class DocumentBuilder : public JsonTreeBuilder {
 public:
  using JsonTreeBuilder::JsonTreeBuilder;

  bool key(Value::string_t& key) {
    if (depth() == 1) {
      if (key == "_id") {
        key = KOV_ALT_FIELD_REMOTE_ID;
      } else if (key == "_rev") {
        key = KOV_ALT_FIELD_REMOTE_REV_ID;
      } else if (key == KOV_ALT_FIELD_REMOTE_ID || key == KOV_ALT_FIELD_REMOTE_REV_ID) {
        columnNamed_ = true;
      }
    }
    return JsonTreeBuilder::key(key);
  }

  bool columnNamed() const { return columnNamed_; }

 private:
  bool columnNamed_ = false;
};

// The renamed keys put in one by one, in the order the parsed document has them: of two keys for one
// column, the one that first appears later sets the value, and the first one's place stays.
Value renamedKeyByKey(Value parsed) {
  Value renamed = Value::object();
  for (auto it = parsed.begin(); it != parsed.end(); ++it) {
    const std::string& key = it.key();
    const std::string name = key == "_id" ? KOV_ALT_FIELD_REMOTE_ID : key == "_rev" ? KOV_ALT_FIELD_REMOTE_REV_ID : key;
    renamed[name] = std::move(it.value());
  }
  return renamed;
}

// One document text: its object with the keys renamed, or nullopt for a text that is not the JSON of
// an object.
std::optional<Value> readDocument(const std::string& text) {
  Value document;
  DocumentBuilder builder(document);
  if (!Value::sax_parse(text, &builder) || !document.is_object()) return std::nullopt;
  if (!builder.columnNamed()) return document;
  // Rare: the text names a column itself. Read as a plain tree, then renamed key by key.
  Value parsed;
  if (!parseJSON(text, &parsed)) return std::nullopt;
  return renamedKeyByKey(std::move(parsed));
}

// The reply's tree, with the items of the document lists' first elements that are texts read as
// documents on the spot and left empty in the tree.
class ReplyReader : public JsonTreeBuilder {
 public:
  ReplyReader(Value& root, Documents& documents) : JsonTreeBuilder(root), documents_(documents) {}

  bool null() {
    item();
    return JsonTreeBuilder::null();
  }
  bool boolean(bool b) {
    item();
    return JsonTreeBuilder::boolean(b);
  }
  bool number_integer(Value::number_integer_t n) {
    item();
    return JsonTreeBuilder::number_integer(n);
  }
  bool number_unsigned(Value::number_unsigned_t n) {
    item();
    return JsonTreeBuilder::number_unsigned(n);
  }
  bool number_float(Value::number_float_t n, const Value::string_t& text) {
    item();
    return JsonTreeBuilder::number_float(n, text);
  }
  bool binary(Value::binary_t& b) {
    item();
    return JsonTreeBuilder::binary(b);
  }
  bool string(Value::string_t& s) {
    const std::optional<std::size_t> position = item();
    if (!position) return JsonTreeBuilder::string(s);
    std::vector<std::optional<Value>>& list = documents_[*list_];
    if (list.size() <= *position) list.resize(*position + 1);
    list[*position] = readDocument(s);
    Value::string_t read;
    return JsonTreeBuilder::string(read);
  }
  bool key(Value::string_t& key) {
    if (containers_.size() == 1) {
      list_ = documentList(key);
      // A key named again replaces its value, documents included.
      if (list_) documents_[*list_].clear();
    }
    return JsonTreeBuilder::key(key);
  }
  bool start_object(std::size_t elements) {
    item();
    containers_.push_back({false, 0});
    return JsonTreeBuilder::start_object(elements);
  }
  bool start_array(std::size_t elements) {
    item();
    containers_.push_back({true, 0});
    return JsonTreeBuilder::start_array(elements);
  }
  bool end_object() {
    containers_.pop_back();
    return JsonTreeBuilder::end_object();
  }
  bool end_array() {
    containers_.pop_back();
    return JsonTreeBuilder::end_array();
  }

 private:
  struct Container {
    bool array;
    std::size_t items;  // values begun in it so far
  };

  // Counts a value that begins in the innermost open container, and answers its position when it is
  // an item of a document list's first element: reply[list][0][position].
  std::optional<std::size_t> item() {
    if (containers_.empty()) return std::nullopt;
    const std::size_t position = containers_.back().items++;
    const bool inFirstElement =
        containers_.size() == 3 && list_ && containers_[1].array && containers_[1].items == 1 && containers_[2].array;
    return inFirstElement ? std::optional<std::size_t>(position) : std::nullopt;
  }

  Documents& documents_;
  std::vector<Container> containers_;  // open now, outermost first
  std::optional<std::size_t> list_;    // the document list the reply's current key names
};

}  // namespace

const char* KovaltDownstreamReply::key(DocumentList list) {
  return list == DocumentList::New ? "newDocs" : "modifiedDocs";
}

std::optional<KovaltDownstreamReply> KovaltDownstreamReply::read(const std::string& text) {
  KovaltDownstreamReply reply;
  ReplyReader reader(reply.json_, reply.documents_);
  if (!Value::sax_parse(text, &reader) || !reply.json_.is_object()) return std::nullopt;
  return reply;
}

std::optional<Value> KovaltDownstreamReply::takeDocument(DocumentList list, std::size_t position) {
  std::vector<std::optional<Value>>& documents = documents_[static_cast<std::size_t>(list)];
  if (position >= documents.size()) return std::nullopt;
  return std::exchange(documents[position], std::nullopt);
}

}  // namespace qv
