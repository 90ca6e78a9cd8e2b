#pragma once
// MIME types of file extensions, from the system's table (/etc/mime.types: "type/subtype ext ext ...",
// '#' starts a comment). When the table is absent, a few common types are known built in (pdf, txt,
// html, htm, csv, json, xml, png, jpg, jpeg, gif, zip, doc, docx, xls, xlsx, ics, vcf).

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

class MimeTypes {
 public:
  // The table of /etc/mime.types, read once per process. Any thread.
  static const MimeTypes& system();

  // Reads `table`. A missing or unreadable file gives the built-in types; lines that are not a
  // "type/subtype" followed by extensions are skipped; a long file is read up to a bound. Never fails.
  explicit MimeTypes(const std::filesystem::path& table);

  // The type of `extension` (without the dot, ASCII letters matched without regard to case; the
  // first line that lists it wins); nullopt when the table has none. Any thread.
  std::optional<std::string> typeForExtension(std::string_view extension) const;

  bool usesBuiltInTypes() const { return builtIn_; }

 private:
  std::map<std::string, std::string> types_;
  bool builtIn_ = false;
};

}  // namespace qv
