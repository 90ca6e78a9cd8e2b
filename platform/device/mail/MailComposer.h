#pragma once
// The mail composer: a draft filled in by the app and handed to the user.
//
// On this system the composer saves the draft as an RFC 5322 file (MailMessage.h) in the Drafts folder
// of the app home, a Maildir (tmp/, new/ and cur/, each made 0700), which mail tools and clients open:
//   <home>/Library/Mail/Drafts/tmp/<unique>        written here first (owner-only, 0600),
//   <home>/Library/Mail/Drafts/cur/<unique>:2,D    then renamed here with the draft flag, so a reader
//                                                  never sees half a draft;
// <unique> is "<unix seconds>.<UUID>". Nothing is put in new/ (a draft is not delivered mail). Drafts
// of earlier versions ("<unix seconds>.<UUID>.eml" in cur/, without flags) are left as they are and
// stay readable. Sending is left to the user's mail client.
//
// Mail needs an account: the sending address comes from the EMAIL environment variable (the address
// that Unix mail tools take as the user's own). Without one, canSendMail() answers false, as on a
// device where no mail account is set up.
//
// A composer is used on one thread at a time (the main thread, for the app's mail action).

#include "platform/device/mail/MailMessage.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qv {

enum class MailComposeResult { Cancelled, Saved, Sent, Failed };

class MailComposer {
 public:
  // What follows a draft's unique name in cur/: info of version 2, flag D (draft).
  static constexpr const char* kDraftInfo = ":2,D";

  struct Options {
    // The sending address; nullopt when the user has no mail account.
    std::optional<std::string> account;
    // The Drafts folder (its tmp, new and cur folders are made 0700 when missing).
    std::filesystem::path draftsFolder;
  };
  // The account of the environment (EMAIL, when it holds a plain mail address; anything else is
  // logged and taken as no account) and <home>/Library/Mail/Drafts. Throws
  // std::filesystem::filesystem_error when the app home cannot be made.
  static Options systemOptions();

  // Whether a composer made with `options` can hold a mail: true when there is an account.
  static bool canSendMail(const Options& options);

  // Called once the composer is done with its draft, with how it ended and, for Failed, why.
  using FinishHandler = std::function<void(MailComposer& composer, MailComposeResult result, const std::string& error)>;

  explicit MailComposer(Options options);

  void setMailComposeDelegate(FinishHandler handler) { finish_ = std::move(handler); }
  void setSubject(std::string subject) { message_.subject = std::move(subject); }
  void setMessageBody(std::string body, bool isHTML) {
    message_.body = std::move(body);
    message_.isHTML = isHTML;
  }
  void setToRecipients(std::vector<std::string> recipients) { message_.to = std::move(recipients); }
  void setCcRecipients(std::vector<std::string> recipients) { message_.cc = std::move(recipients); }
  void setBccRecipients(std::vector<std::string> recipients) { message_.bcc = std::move(recipients); }
  // Adds an attachment after the ones added before. An attachment without bytes (nullopt) is left out
  // of the draft, with a device-log line naming its position and saying why (`whyNoBytes`, e.g. "lies
  // outside ..."; "has no bytes" when empty); a missing MIME type is written as
  // application/octet-stream.
  void addAttachmentData(std::optional<Bytes> data, std::optional<std::string> mimeType, std::string fileName,
                         const std::string& whyNoBytes = "");
  // Counts an attachment after the ones added before, but refuses it: the draft carries none of it and
  // names `text` (what asked for it) in an X-Refused-Attachment header with its position; the device log
  // names the position and `why`, never the text.
  void refuseAttachment(std::string text, const std::string& why);

  const MailMessage& message() const { return message_; }

  // Shows the composer: writes the draft into the Drafts folder and then reports Saved to the finish
  // handler (Failed with the reason when it cannot be written). Answers the draft's path, or nullopt
  // when it could not be written. Recipient texts that are not mail addresses are not made recipients:
  // the draft shows them in X-Refused-Recipient headers, and the device log names them by position.
  // Call once.
  std::optional<std::filesystem::path> present();

  // Takes the composer off screen; the finish handler calls it. Safe to call more than once.
  void dismiss() { presented_ = false; }
  bool isPresented() const { return presented_; }

 private:
  Options options_;
  MailMessage message_;
  FinishHandler finish_;
  bool presented_ = false;
  std::size_t attachmentsAdded_ = 0;  // positions for log lines, counting the ones left out
};

}  // namespace qv
