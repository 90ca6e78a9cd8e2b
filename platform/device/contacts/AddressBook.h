#pragma once
// The device address book: the people of a folder of vCard files.
//
// Layout. The folder (by default <app home>/Contacts) holds one person per file, each file one vCard
// 3.0 or 4.0 whose name ends in ".vcf" (the layout that contact tools and address-book sync write on
// Linux). Files whose names start with "." and anything that is not a plain .vcf file are left alone.
// The folder is only ever read: nothing here creates, changes or deletes a file in it. A missing
// folder is an empty address book.
//
//   <app home>/Contacts/
//     ann-lee.vcf          BEGIN:VCARD / VERSION:4.0 / N:Lee;Ann;;Dr.; / TEL;TYPE=cell:... / END:VCARD
//     ann-lee-work.vcf     ... X-QUORVEX-LINK:ann ...
//
// Record ids. A person's id is its file's position, from 1, in the folder's .vcf files sorted by
// name (byte order); damaged files and group cards keep their places, so mending or breaking one
// file moves no other person's id. Ids change only when files are added, removed or renamed.
//
// Linked people. Cards that carry the same value in the property X-QUORVEX-LINK (case-sensitive,
// surrounding spaces ignored) are one person known from several sources. Linked people are listed in
// record-id order. A card's first X-QUORVEX-LINK counts; an empty one links nothing.
//
// What is read from a card: N (family, given, additional, prefixes, suffixes; several values of one
// part are joined by a space), ORG (its first part), NICKNAME (several joined by ", "), NOTE, BDAY,
// every TEL, EMAIL and ADR with their TYPE labels. When a card has no N and no ORG, its FN is taken as
// the given name. A card of KIND group is not a person and is skipped. Of single-valued properties the
// first counts.
//   BDAY: a date (1985-04-12, 19850412) is midnight UTC of that day, a date and time (with "Z", an
//   offset, or none for UTC) is that instant; dates without a year (--0412) and VALUE=text give no
//   birthday. A BDAY that cannot be read is reported and left out; the rest of the card stands.
//   TEL: a 4.0 "tel:" URI is read without its scheme.
//   ADR: the post-office box, extended and street parts become the street, one line each.
//   Labels come from TYPE: cell -> "mobile", fax with home or work -> "homeFax" / "workFax", fax ->
//   "otherFax", then home, work, pager, main, other; pref, voice, internet and the 4.0 TEL kinds add
//   nothing; any other type is the user's own label, as written.
//
// Damaged files. A file that is not one readable vCard (VCard.h), that is larger than the limit, or
// that cannot be read is reported (issues() and one device-log line naming the file and the fault,
// never its contents) and skipped; it is never rewritten. At most Options::maxCards files are read;
// the rest are reported in one issue.
//
// Access. Nothing is read before the authorizer says Authorized: until then the address book has no
// people. requestAccess() asks the authorizer on the reply queue and answers there.
//
// Threads. create() and authorizationStatus() may run on any thread. An AddressBook is used by one
// thread at a time (its answers arrive on replyQueue(), where the caller goes on using it).

#include "platform/device/contacts/AddressBookPerson.h"
#include "platform/device/contacts/ContactsAuthorizer.h"
#include "platform/device/contacts/VCard.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/SerialQueue.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qv {

inline constexpr char kABAddressBookErrorDomain[] = "ABAddressBookErrorDomain";
// The address book folder exists but cannot be used (not a folder, not readable).
inline constexpr std::int64_t kABOperationNotPermittedByStoreError = 0;

// A file that was skipped, or a field of a card that was left out.
struct AddressBookIssue {
  std::string fileName;  // "" for an issue of the whole folder
  std::string reason;
  bool skipped = true;  // false: the person is listed, only the named field is left out
};

class AddressBook : public std::enable_shared_from_this<AddressBook> {
 public:
  static constexpr std::size_t kMaxCards = 20000;
  static constexpr const char* kLinkProperty = "X-QUORVEX-LINK";

  struct Options {
    std::filesystem::path folder;                    // the vdir folder
    std::shared_ptr<ContactsAuthorizer> authorizer;  // must not be null
    VCardLimits limits;
    std::size_t maxCards = kMaxCards;
  };
  // <app home>/Contacts with a StoredContactsAuthorizer on its default file. Makes the app home when it
  // is missing; throws std::filesystem::filesystem_error when that fails.
  static Options defaultOptions();

  // The authorizer's decision. Any thread; never asks the user.
  static ABAuthorizationStatus authorizationStatus(const Options& options);

  // An address book over `options.folder`. Returns nullptr and stores the reason in *error (when error
  // is not null; domain kABAddressBookErrorDomain, code kABOperationNotPermittedByStoreError, a
  // "NSLocalizedDescription" naming the folder) when the folder exists but is not a folder or cannot
  // be listed. Reads no card. Any thread. Throws InvalidArgumentException for a null authorizer.
  static std::shared_ptr<AddressBook> create(Options options, Error* error);

  // Asks the authorizer (which may ask the user) and calls `completion` exactly once on replyQueue()
  // with whether access is granted. Returns at once. The address book keeps itself alive until the
  // completion has run.
  void requestAccess(std::function<void(bool granted)> completion);

  // Every person, in record-id order. The first call after access is granted reads the folder; later
  // calls answer the same people. Empty (and nothing read) while access is not granted. The records are
  // shared and never change.
  std::vector<std::shared_ptr<const AddressBookPerson>> copyArrayOfAllPeople();

  // The people linked with `person`, `person` included, in record-id order; just `person` when it is
  // linked to nobody.
  std::vector<std::shared_ptr<const AddressBookPerson>> copyArrayOfAllLinkedPeople(
      const std::shared_ptr<const AddressBookPerson>& person);

  // A label made readable: "mobile", "home", "work", "home fax", "work fax", "other fax", "pager",
  // "main", "other"; a user's own label as it is; "" for "".
  static std::string copyLocalizedLabel(const std::string& label);

  // What the last reading skipped or left out, in file order.
  const std::vector<AddressBookIssue>& issues() const { return issues_; }

  // The queue on which access answers arrive; created on first use, lives for the whole process.
  static SerialQueue& replyQueue();

 private:
  explicit AddressBook(Options options) : options_(std::move(options)) {}
  void load();

  Options options_;
  bool loaded_ = false;
  std::vector<std::shared_ptr<const AddressBookPerson>> people_;
  std::vector<AddressBookIssue> issues_;
};

}  // namespace qv
