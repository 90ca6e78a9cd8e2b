#pragma once
// A mail draft and its RFC 5322 text (the .eml form any mail client opens).
//
// Everything in a draft may come from web content and is treated as hostile: no part of it can end a
// header line or start a new header or MIME part. Subjects and display names that are not plain
// printable ASCII are written as RFC 2047 encoded words (UTF-8, Base64) on folded lines; control
// characters in a subject (CR and LF included) become spaces first. Each recipient text must be one
// mail address (MailAddress.h: a mailbox or a group, UTF-8 allowed); it is written anew from its parts,
// so nothing of the text but the address reaches the header. An address with UTF-8 in its local part
// or domain is written as UTF-8, as internationalised mail headers carry it. A text that is not an
// address is not made a recipient: it is kept visible, whole, in an X-Refused-Recipient header of its
// own ("To 2: <the text>", control characters shown as their pictures, encoded words when it is not
// plain ASCII); see RenderedMessage::refusedRecipients. A refused attachment is shown the same way, in
// an X-Refused-Attachment header ("2: <the text>"). Attachment file names are written
// as RFC 2231 parameters (UTF-8, percent-encoded, split into numbered sections when long). Bodies and
// attachments travel as Base64, so their content never touches the message's structure.

#include "platform/foundation/Bytes.h"
#include "platform/foundation/Date.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace qv {

struct MailAttachment {
  Bytes data;
  std::string mimeType;  // empty: application/octet-stream
  std::string fileName;
};

// An attachment the app would not put in a draft: the draft names it in an X-Refused-Attachment
// header ("2: <the text>") instead of carrying it.
struct RefusedAttachment {
  std::size_t position = 0;  // 1-based, among all the attachments asked for
  std::string text;          // what named it (a path text), shown as a refused recipient's text is
};

struct MailMessage {
  std::string from;  // a mail address (the sending account)
  std::vector<std::string> to, cc, bcc;
  std::string subject;
  std::string body;
  bool isHTML = false;
  std::vector<MailAttachment> attachments;
  std::vector<RefusedAttachment> refusedAttachments;
};

struct RenderedMessage {
  std::string text;  // CRLF line ends, every line at most 998 characters
  // Recipient texts that are not mail addresses, as "To 2" (header and 1-based position), never the
  // text itself: they are not recipients, and the message lists them in X-Refused-Recipient headers.
  std::vector<std::string> refusedRecipients;
};

// The message as RFC 5322 text with MIME parts: a single text part when there are no attachments,
// else multipart/mixed with the text first. `date` fills the Date header; `messageId` (without angle
// brackets, "left@right") the Message-ID. Drafts keep their Bcc header. Pure; any thread; never
// fails.
RenderedMessage renderMessage(const MailMessage& message, Date date, const std::string& messageId);

}  // namespace qv
