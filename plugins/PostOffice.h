#pragma once
// The mail builder: turns a mail draft that the web content sends into a filled mail composer
// (platform/device/mail/MailComposer.h), ready for the API plug-in's mail action to present.
//
// The draft (keys exact, case matters; an absent key leaves that part empty):
//   "isHtml"  anything that answers a boolean (absent: false)   "subject", "body"  texts
//   "to", "cc", "bcc"  arrays of address texts                    "attachments"  array of path texts
// A present key of the wrong kind raises InvalidArgumentException (an unrecognised-selector reason).
//
// Attachment paths, by case-sensitive prefix, the first match deciding:
//   "file:"    a file of the app home: "file:///abs/path" as it is, "file://name" in Documents;
//   "res:"     the bundle's file named by the path's last component;
//   "www:"     the bundle's web content: "www://docs/form.pdf" is <bundle>/www/docs/form.pdf;
//   "base64:"  inline, "base64:" NAME "//" DATA: the bytes are DATA (everything after the first
//              "//") Base64-decoded, the name is NAME's last component; without "//" the name cannot
//              be cut out and RangeException is raised;
//   other      the text as a file path, which must lie in the app home.
// Every path is resolved canonically (symbolic links and ".." followed) and must stay inside its root
// (the app home; the bundle for "res:"; the bundle's www folder for "www:"); a path outside it, like
// a missing or unreadable file, gives the attachment no bytes: the web content cannot attach the
// user's private files. Nor the app's secrets: a path that resolves into the keychain folder
// (<home>/Library/Keychains) or to the client configuration (<home>/Library/ClientConfiguration.json,
// which holds the back-end token) is refused, whatever its scheme: the draft leaves it out and names
// it in an X-Refused-Attachment header (MailComposer::refuseAttachment). The name of a file attachment
// is the path's last component, its MIME type that of the name's extension.
//
// One builder serves one mail and must outlive the composer it made while that composer is shown: its
// finish handler dismisses it. Main thread (where the shell delivers the mail action).

#include "platform/device/mail/MailComposer.h"
#include "platform/device/mail/MimeTypes.h"
#include "platform/foundation/Bytes.h"
#include "platform/foundation/Value.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace qv {

class PostOffice {
 public:
  struct Options {
    std::filesystem::path bundle;  // the app bundle's folder
    std::filesystem::path home;    // the app home (Documents lies inside)
    const MimeTypes* mimeTypes = nullptr;
    MailComposer::Options composer;
  };
  // The main bundle, the app home, the system's MIME types and the system's mail composer. Throws
  // std::filesystem::filesystem_error when the app home cannot be made.
  static Options systemOptions();

  // An attachment larger than this is read as no bytes (and logged by position in the composer).
  static constexpr std::uintmax_t kMaxAttachmentSize = 64u << 20;

  explicit PostOffice(Options options);

  // A composer filled from `draft` (in this order: subject, body with its HTML flag, To, Cc, Bcc, then the
  // attachments in order), with this builder as its finish handler; nullptr (and nothing built) when
  // the device cannot send mail. Raises as described above for a draft that is not a dictionary or
  // holds a value of the wrong kind, and RangeException for a "base64:" path without "//".
  std::unique_ptr<MailComposer> startEmail(const Value& draft);

  void setSubject(const std::string& subject, MailComposer& draft) const;
  void setBody(const std::string& body, MailComposer& draft, bool isHTML) const;
  // `recipients`: an array of texts (raises InvalidArgumentException otherwise).
  void setToRecipients(const Value& recipients, MailComposer& draft) const;
  void setCcRecipients(const Value& recipients, MailComposer& draft) const;
  void setBccRecipients(const Value& recipients, MailComposer& draft) const;
  // One attachment per path, in order; nullptr adds nothing. A refused path is counted in the order
  // but only named in the draft.
  void setAttachments(const Value* paths, MailComposer& draft) const;

  // Why a path gave no bytes, when it is more than a missing or unreadable file.
  struct NoBytes {
    std::string why;       // a phrase for the log ("lies outside ..."); empty: missing or unreadable
    bool refused = false;  // the path names one of the app's secrets (above): it is never attached
  };

  // The bytes for a path (dispatch as above); nullopt for no bytes, with `noBytes` (when given) saying
  // why for a path outside its root, a file too large or a path refused.
  std::optional<Bytes> getDataForAttachmentPath(const std::string& path, NoBytes* noBytes = nullptr) const;
  // NAME for "base64:" paths (RangeException without "//"), else the path unchanged.
  std::string getBasenameFromAttachmentPath(const std::string& path) const;
  // The MIME type of an extension; nullopt for nullopt, the empty text or an unknown extension.
  std::optional<std::string> getMimeTypeFromFileExtension(const std::optional<std::string>& extension) const;

  // "file:" and plain paths, "res:", "www:"; `noBytes` as for getDataForAttachmentPath.
  std::optional<Bytes> dataForAbsolutePath(const std::string& path, NoBytes* noBytes = nullptr) const;
  std::optional<Bytes> dataForResource(const std::string& path, NoBytes* noBytes = nullptr) const;
  std::optional<Bytes> dataForAsset(const std::string& path, NoBytes* noBytes = nullptr) const;
  std::optional<Bytes> dataFromBase64(const std::string& path) const;  // "base64:"

  // The composer's finish handler: dismisses it. The result and error are not looked at.
  void mailComposeControllerDidFinish(MailComposer& composer, MailComposeResult result, const std::string& error);

 private:
  // The bytes of the regular file at `path` when, resolved, it lies inside `root` and is none of the
  // app's secrets; `noBytes` as for getDataForAttachmentPath.
  std::optional<Bytes> readInside(const std::filesystem::path& path, const std::filesystem::path& root,
                                  NoBytes* noBytes) const;

  Options options_;
};

// The last component of a path text, read the way mail clients and file browsers do: trailing '/'
// ignored, "" for "", "/" for "/". Pure.
std::string lastPathComponent(const std::string& path);
// The extension of a path text's last component: the text after its last '.', or "" when there is
// no '.' or the only one starts the name. Pure.
std::string pathExtension(const std::string& path);

}  // namespace qv
