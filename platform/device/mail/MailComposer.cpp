/*
 * Builds a mail draft from the app's calls and writes it into a Maildir. systemOptions picks the
 * drafts folder and takes an account from EMAIL. The setters and attachment calls fill message_,
 * and every attachment asked for is counted, so log lines and X-Refused-Attachment headers share
 * positions. present renders the message, writes it into tmp/, renames it into cur/ with the draft
 * flag, and then reports the outcome to the finish handler.
 */
#include "platform/device/mail/MailComposer.h"

#include "platform/device/NewFile.h"
#include "platform/device/mail/MailAddress.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/DeviceLog.h"
#include "platform/foundation/Uuid.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qv {

MailComposer::Options MailComposer::systemOptions() {
  Options options;
  options.draftsFolder = AppFolders::library() / "Mail" / "Drafts";
  const char* address = std::getenv("EMAIL");
  if (address && *address) {
    const std::optional<MailAddress> parsed = parseMailAddress(address);
    // A group or an unparsable text leaves the account unset, so canSendMail answers false. The
    // raw text is kept and is parsed again when the message is rendered.
    if (parsed && !parsed->isGroup) {
      options.account = address;
    } else {
      DeviceLog::write("mail: EMAIL is not a mail address; no mail account");
    }
  }
  return options;
}

bool MailComposer::canSendMail(const Options& options) { return options.account.has_value(); }

MailComposer::MailComposer(Options options) : options_(std::move(options)) {
  // Without an account, From stays empty, and rendering then refuses it silently into an ignored
  // list.
  if (options_.account) message_.from = *options_.account;
}

void MailComposer::addAttachmentData(std::optional<Bytes> data, std::optional<std::string> mimeType,
                                     std::string fileName, const std::string& whyNoBytes) {
  // The count rises before the check, so a dropped attachment still takes a position. After one
  // dropped and one refused attachment, the refused one is named 2.
  ++attachmentsAdded_;
  if (!data) {
    DeviceLog::write("mail: attachment " + std::to_string(attachmentsAdded_) + " " +
                     (whyNoBytes.empty() ? std::string("has no bytes") : whyNoBytes) + " and is left out of the draft");
    return;
  }
  message_.attachments.push_back({std::move(*data), mimeType.value_or(""), std::move(fileName)});
}

void MailComposer::refuseAttachment(std::string text, const std::string& why) {
  ++attachmentsAdded_;
  DeviceLog::write("mail: attachment " + std::to_string(attachmentsAdded_) + " " + why +
                   "; the draft leaves it out and names it in an X-Refused-Attachment header");
  message_.refusedAttachments.push_back({attachmentsAdded_, std::move(text)});
}

std::optional<std::filesystem::path> MailComposer::present() {
  presented_ = true;
  std::string problem;
  std::optional<std::filesystem::path> saved;
  try {
    const auto tmp = AppFolders::ensureDirectory(options_.draftsFolder / "tmp");
    AppFolders::ensureDirectory(options_.draftsFolder / "new");
    const auto cur = AppFolders::ensureDirectory(options_.draftsFolder / "cur");
    const Date now = Date::now();
    const std::string id = Uuid::random().text();
    // Seconds are floored, so a time of 12.7 gives the name "12.<id>".
    const std::string name = std::to_string(static_cast<long long>(std::floor(now.sinceUnix()))) + "." + id;
    // The same UUID is the unique part of the file name and the left side of the Message-ID.
    RenderedMessage rendered = renderMessage(message_, now, id + "@quorvex.draft");
    for (const std::string& refused : rendered.refusedRecipients) {
      DeviceLog::write("mail: recipient " + refused +
                       " is not a mail address; the draft keeps it in an X-Refused-Recipient header, not as a "
                       "recipient");
    }
    auto outcome = writeNewFile(
        tmp / name,
        [&](int fd, std::string* why) { return writeAll(fd, rendered.text.data(), rendered.text.size(), why); },
        &problem);
    if (outcome == NewFileOutcome::Written) {
      // In cur/ with the draft flag: the user's own message, not one newly delivered.
      const auto flagged = cur / (name + kDraftInfo);
      // The rename happens only after a complete write. If it fails, the tmp file is removed so
      // that no orphan stays in tmp/.
      if (std::rename((tmp / name).c_str(), flagged.c_str()) == 0) {
        saved = flagged;
      } else {
        problem = std::string("cannot move the draft into cur (") + std::strerror(errno) + ")";
        std::remove((tmp / name).c_str());
      }
    }
  } catch (const std::filesystem::filesystem_error& e) {
    // Directory failures end here with saved unset, so the draft is reported as Failed.
    problem = e.what();
  }
  if (!saved) DeviceLog::write("mail: the draft cannot be saved: " + problem);
  // On success the handler gets an empty error text.
  if (finish_) finish_(*this, saved ? MailComposeResult::Saved : MailComposeResult::Failed, saved ? "" : problem);
  return saved;
}

}  // namespace qv
