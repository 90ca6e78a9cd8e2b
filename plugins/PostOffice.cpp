/*
 * Fills a mail composer from the web content's draft and reads each attachment's bytes under path
 * rules. startEmail checks that mail can be sent, then passes each draft key to its setter;
 * setAttachments sends every path through getDataForAttachmentPath, which picks a reader by
 * prefix. Every file reader ends in readInside, which resolves the path, refuses the app's
 * secrets, keeps the path inside a root and caps its size.
 */
#include "plugins/PostOffice.h"

#include "common/DataHelpers.h"
#include "common/UnrecognisedMessage.h"
#include "common/ValueConversions.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Error.h"

#include <fstream>
#include <iterator>
#include <vector>

namespace qv {

namespace fs = std::filesystem;

namespace {

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// True when `path` is `root` or lies below it, component by component (both canonical).
bool isInside(const fs::path& path, const fs::path& root) {
  // Compares whole components, so root "/a/b" holds "/a/b" and "/a/b/c" but not "/a/bc" ("bc"
  // differs from "b"); a path shorter than the root runs out first and counts as outside.
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

// The app's secrets under its home, which no draft may carry: the keychain's folder (the keychain and
// its key file, Keychain.h) and the client configuration with the back-end token
// (ClientConfiguration.h).
fs::path keychainFolder(const fs::path& home) { return home / "Library" / "Keychains"; }
fs::path clientConfiguration(const fs::path& home) { return home / "Library" / "ClientConfiguration.json"; }

const Value* entry(const Value& draft, const char* key) {
  auto it = draft.find(key);
  return it == draft.end() ? nullptr : &*it;
}

const std::string& textOf(const Value& value, const char* selector) {
  if (!value.is_string()) throwUnrecognised(value, selector);
  return value.get_ref<const std::string&>();
}

std::vector<std::string> textsOf(const Value& array) {
  if (!array.is_array()) throwUnrecognised(array, "countByEnumeratingWithState:objects:count:");
  std::vector<std::string> texts;
  for (const Value& item : array) texts.push_back(textOf(item, "length"));
  return texts;
}

}  // namespace

std::string lastPathComponent(const std::string& path) {
  // Trailing slashes are dropped, but one is kept for the root: "/a/b/" gives "b", "///" gives
  // "/", and "name" (no slash) gives "name".
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  if (trimmed == "/") return trimmed;
  auto slash = trimmed.rfind('/');
  return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

std::string pathExtension(const std::string& path) {
  const std::string name = lastPathComponent(path);
  auto dot = name.rfind('.');
  // A leading dot marks a hidden name, not an extension: ".profile" gives "", "a.tar.gz" gives
  // "gz", and "a." gives "".
  if (dot == std::string::npos || dot == 0) return "";
  return name.substr(dot + 1);
}

PostOffice::Options PostOffice::systemOptions() {
  Options options;
  options.bundle = Bundle::main().path();
  options.home = AppFolders::home();
  options.mimeTypes = &MimeTypes::system();
  options.composer = MailComposer::systemOptions();
  return options;
}

PostOffice::PostOffice(Options options) : options_(std::move(options)) {
  if (!options_.mimeTypes) options_.mimeTypes = &MimeTypes::system();
}

std::unique_ptr<MailComposer> PostOffice::startEmail(const Value& draft) {
  // This check runs first, so on a device that cannot send mail even a draft that is not a
  // dictionary yields nullptr without raising.
  if (!MailComposer::canSendMail(options_.composer)) return nullptr;
  if (!draft.is_object()) throwUnrecognised(draft, "objectForKey:");
  const Value* isHtml = entry(draft, "isHtml");
  const bool html = isHtml != nullptr && boolValueOf(*isHtml);
  auto composer = std::make_unique<MailComposer>(options_.composer);
  // The handler holds this builder by raw pointer, which is why the builder must outlive the
  // composer while it is shown.
  composer->setMailComposeDelegate([this](MailComposer& shown, MailComposeResult result, const std::string& error) {
    mailComposeControllerDidFinish(shown, result, error);
  });
  if (const Value* subject = entry(draft, "subject")) setSubject(textOf(*subject, "length"), *composer);
  // Without "body" an empty body is still set, so the HTML flag reaches the composer either way.
  if (const Value* body = entry(draft, "body"))
    setBody(textOf(*body, "length"), *composer, html);
  else
    composer->setMessageBody("", html);
  if (const Value* to = entry(draft, "to")) setToRecipients(*to, *composer);
  if (const Value* cc = entry(draft, "cc")) setCcRecipients(*cc, *composer);
  if (const Value* bcc = entry(draft, "bcc")) setBccRecipients(*bcc, *composer);
  setAttachments(entry(draft, "attachments"), *composer);
  return composer;
}

void PostOffice::setSubject(const std::string& subject, MailComposer& draft) const { draft.setSubject(subject); }

void PostOffice::setBody(const std::string& body, MailComposer& draft, bool isHTML) const {
  draft.setMessageBody(body, isHTML);
}

void PostOffice::setToRecipients(const Value& recipients, MailComposer& draft) const {
  draft.setToRecipients(textsOf(recipients));
}

void PostOffice::setCcRecipients(const Value& recipients, MailComposer& draft) const {
  draft.setCcRecipients(textsOf(recipients));
}

void PostOffice::setBccRecipients(const Value& recipients, MailComposer& draft) const {
  draft.setBccRecipients(textsOf(recipients));
}

void PostOffice::setAttachments(const Value* paths, MailComposer& draft) const {
  // Only here does a JSON null count as absent; a null under "subject", "body", "to", "cc" or
  // "bcc" raises in textOf or textsOf.
  if (paths == nullptr || paths->is_null()) return;
  for (const std::string& path : textsOf(*paths)) {
    NoBytes noBytes;
    std::optional<Bytes> bytes = getDataForAttachmentPath(path, &noBytes);
    // A refused path is only named in the draft. Any other path without bytes is still added, with
    // nullopt bytes and the reason phrase, so the composer keeps its position in the order.
    if (noBytes.refused) {
      draft.refuseAttachment(path, noBytes.why);
      continue;
    }
    // Bytes are fetched before the name, so a "base64:" path without "//" first reads as no bytes
    // and then raises RangeException here.
    const std::string base = getBasenameFromAttachmentPath(path);
    draft.addAttachmentData(std::move(bytes), getMimeTypeFromFileExtension(pathExtension(base)),
                            lastPathComponent(base), noBytes.why);
  }
}

std::optional<Bytes> PostOffice::getDataForAttachmentPath(const std::string& path, NoBytes* noBytes) const {
  // The first matching case-sensitive prefix wins. "base64:" reads no file, so it never fills
  // noBytes.
  if (startsWith(path, "file:")) return dataForAbsolutePath(path, noBytes);
  if (startsWith(path, "res:")) return dataForResource(path, noBytes);
  if (startsWith(path, "www:")) return dataForAsset(path, noBytes);
  if (startsWith(path, "base64:")) return dataFromBase64(path);
  return dataForAbsolutePath(path, noBytes);
}

std::optional<Bytes> PostOffice::readInside(const fs::path& path, const fs::path& root, NoBytes* noBytes) const {
  std::error_code ec;
  if (path.empty()) return std::nullopt;
  // Links followed as far as the path exists, so that a missing file is placed where it would be.
  const fs::path resolved = fs::weakly_canonical(path, ec);
  // A path that cannot be resolved counts as a plain missing file: nullopt, with noBytes left
  // untouched.
  if (ec) return std::nullopt;
  // Refused before anything else is asked of the file, so that the draft shows the refusal whether or
  // not the secret is there.
  const fs::path keychain = fs::weakly_canonical(keychainFolder(options_.home), ec);
  if (ec) return std::nullopt;
  const fs::path configuration = fs::weakly_canonical(clientConfiguration(options_.home), ec);
  if (ec) return std::nullopt;
  // The keychain check covers the folder itself and everything below it; the configuration must
  // match exactly. A refusal sets both fields of noBytes.
  if (isInside(resolved, keychain) || resolved == configuration) {
    if (noBytes) *noBytes = {"names the app's keychain or client configuration", true};
    return std::nullopt;
  }
  // Unlike weakly_canonical, canonical requires the root to exist, so a missing root gives nullopt
  // for every path.
  const fs::path resolvedRoot = fs::canonical(root, ec);
  if (ec) return std::nullopt;
  if (!isInside(resolved, resolvedRoot)) {
    if (noBytes) noBytes->why = "lies outside the folders an attachment may come from";
    return std::nullopt;
  }
  if (!fs::is_regular_file(resolved, ec) || ec) return std::nullopt;
  const auto size = fs::file_size(resolved, ec);
  if (ec) return std::nullopt;
  // The size is checked before the buffer is allocated. kMaxAttachmentSize is 64 << 20, which is
  // 67,108,864 bytes, and a file of exactly that size is still read.
  if (size > kMaxAttachmentSize) {
    if (noBytes) noBytes->why = "is larger than an attachment may be";
    return std::nullopt;
  }
  std::ifstream in(resolved, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // A short read, such as when the file shrinks after its size was taken, gives no bytes rather
  // than a truncated attachment.
  if (in.gcount() != static_cast<std::streamsize>(bytes.size())) return std::nullopt;
  return Bytes(std::move(bytes));
}

std::string PostOffice::getBasenameFromAttachmentPath(const std::string& path) const {
  if (!startsWith(path, "base64:")) return path;
  // Every "base64:" is removed, and NAME is everything before the first "//": "base64:a.txt//DATA"
  // gives "a.txt".
  const std::string stripped = replaceAll(path, "base64:", "");
  const auto separator = stripped.find("//");
  if (separator == std::string::npos) {
    throw RangeException("The inline attachment has no \"//\" between its name and its data");
  }
  return stripped.substr(0, separator);
}

std::optional<std::string> PostOffice::getMimeTypeFromFileExtension(const std::optional<std::string>& extension) const {
  if (!extension || extension->empty()) return std::nullopt;
  return options_.mimeTypes->typeForExtension(*extension);
}

std::optional<Bytes> PostOffice::dataForAbsolutePath(const std::string& path, NoBytes* noBytes) const {
  std::string resolved = path;
  if (!startsWith(resolved, "file:///"))
    resolved = replaceAll(resolved, "file://", (options_.home / "Documents").string() + "/");
  resolved = replaceAll(resolved, "file://", "");
  return readInside(resolved, options_.home, noBytes);
}

std::optional<Bytes> PostOffice::dataForResource(const std::string& path, NoBytes* noBytes) const {
  return readInside(options_.bundle / lastPathComponent(path), options_.bundle, noBytes);
}

std::optional<Bytes> PostOffice::dataForAsset(const std::string& path, NoBytes* noBytes) const {
  return readInside(options_.bundle / replaceAll(path, "www:/", "www"), options_.bundle / "www", noBytes);
}

std::optional<Bytes> PostOffice::dataFromBase64(const std::string& path) const {
  // "base64:" holds no "//" of its own, so this finds the same split as
  // getBasenameFromAttachmentPath; a path without "//" gives nullopt here instead of raising.
  const auto separator = path.find("//");
  if (separator == std::string::npos) return std::nullopt;
  return dataFromBase64String(std::string_view(path).substr(separator + 2));
}

void PostOffice::mailComposeControllerDidFinish(MailComposer& composer, MailComposeResult, const std::string&) {
  composer.dismiss();
}

}  // namespace qv
