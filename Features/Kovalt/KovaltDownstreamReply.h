#pragma once
// The adapter's downstream reply, read from its text in one pass.
//
// The reply is a JSON object whose lists each hold their items in their first element
// (reply[key][0]); the items of "newDocs" and "modifiedDocs" are remote documents, each sent as the
// JSON text of an object. Those texts are read while the reply is: each becomes its document at once,
// with its top-level "_id" and "_rev" renamed to the revision columns' names ("_remote_id" and
// "_remote_rev"; values, nested keys and every other key stay as the text has them), so no document
// text is kept, and none is read twice. Of two top-level keys for one column ("_id" and "_remote_id",
// say) the value of the one that first appears later in the text is kept, at the place of the
// other.
//
// Threads: an object belongs to one thread at a time.

#include "platform/foundation/Value.h"

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace qv {

class KovaltDownstreamReply {
 public:
  // The lists whose items are document texts.
  enum class DocumentList { New, Modified };
  // The reply's key of the list: "newDocs" or "modifiedDocs".
  static const char* key(DocumentList list);

  // Reads a reply's text. nullopt when the text is not JSON (malformed, or nested deeper than
  // kMaxValueDepth) or not a JSON object. A document text that cannot be read (not JSON, not an
  // object, nested too deeply on its own) costs only its own item, which then has no document.
  static std::optional<KovaltDownstreamReply> read(const std::string& text);

  // The reply as the text holds it, except that the document texts among the items of
  // reply["newDocs"][0] and reply["modifiedDocs"][0] are left empty (their documents are taken with
  // takeDocument()): every list keeps its items, their kinds and their places.
  const Value& json() const { return json_; }

  // The document of the item at `position` of the list's first element, moved out to the caller;
  // nullopt when that item is not the text of a JSON object, or its document was taken already.
  std::optional<Value> takeDocument(DocumentList list, std::size_t position);

 private:
  KovaltDownstreamReply() = default;

  Value json_;
  // By list, then by position; an item without a document holds nullopt (or lies beyond the end).
  std::array<std::vector<std::optional<Value>>, 2> documents_;
};

}  // namespace qv
