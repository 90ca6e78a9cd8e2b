/*
 * Reads the people of a folder of .vcf files once access is authorized, and keeps them and what
 * went wrong for later calls. create() checks only that an existing folder is a listable folder.
 * The first authorized copyArrayOfAllPeople() calls load(), which lists and sorts card names and
 * reads each through readCard(). It parses each with parseVCard() and turns it into a person with
 * personFromVCard(). Every skipped file, left-out field or listing fault goes through report(),
 * which logs one line and records an issue. Access requests are answered on a process-wide serial
 * queue that carries a shared reference to the address book.
 */
#include "platform/device/contacts/AddressBook.h"

#include "platform/device/contacts/AddressBookPersonReader.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/DeviceLog.h"
#include "platform/foundation/Text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <system_error>

namespace qv {
namespace fs = std::filesystem;
namespace {

bool isCardName(const std::string& name) {
  return name.size() > 4 && name.front() != '.' &&
         equalsIgnoringAsciiCase(std::string_view(name).substr(name.size() - 4), ".vcf");
}

// The file's text, at most `limit` bytes; throws VCardFormatError when it is not a plain file, is
// larger, or cannot be read. Symbolic links are not followed: a card is a file of the folder itself.
std::string readCard(const fs::path& path, std::size_t limit) {
  // O_NOFOLLOW makes a symbolic link fail with ELOOP, and O_NONBLOCK keeps the open of a FIFO from
  // waiting for a writer before fstat can reject it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    throw VCardFormatError(errno == ELOOP ? "is a symbolic link"
                                          : std::string("cannot be opened: ") + std::strerror(errno));
  }
  // Closes the descriptor on every path out, including each throw below.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0) throw VCardFormatError(std::string("cannot be read: ") + std::strerror(errno));
  if (!S_ISREG(info.st_mode)) throw VCardFormatError("is not a plain file");
  // The size is checked before the buffer is allocated, so an oversized file is never read.
  if (static_cast<std::uint64_t>(info.st_size) > limit) {
    throw VCardFormatError("is larger than " + std::to_string(limit) + " bytes");
  }
  std::string text(static_cast<std::size_t>(info.st_size), '\0');
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::read(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw VCardFormatError(std::string("cannot be read: ") + std::strerror(errno));
    if (n == 0) break;  // shrank while being read: what is there is read as it is
    done += static_cast<std::size_t>(n);
  }
  // Trims the buffer to the bytes actually read when the file shrank.
  text.resize(done);
  return text;
}

void report(std::vector<AddressBookIssue>& issues, AddressBookIssue issue) {
  // For {"ann.vcf", "is not a plain file", true} this logs "Contacts: ann.vcf is not a plain file;
  // skipped"; a folder issue names "the address book" and never adds "; skipped".
  DeviceLog::write("Contacts: " + (issue.fileName.empty() ? std::string("the address book") : issue.fileName) + " " +
                   issue.reason + (issue.skipped && !issue.fileName.empty() ? "; skipped" : ""));
  issues.push_back(std::move(issue));
}

}  // namespace

AddressBook::Options AddressBook::defaultOptions() {
  return Options{AppFolders::home() / "Contacts", std::make_shared<StoredContactsAuthorizer>(), VCardLimits{},
                 kMaxCards};
}

ABAuthorizationStatus AddressBook::authorizationStatus(const Options& options) {
  if (!options.authorizer) throw InvalidArgumentException("The address book needs an authorizer.");
  return options.authorizer->authorizationStatus();
}

std::shared_ptr<AddressBook> AddressBook::create(Options options, Error* error) {
  if (!options.authorizer) throw InvalidArgumentException("The address book needs an authorizer.");
  // Fills *error only when the caller passed one and always returns null, so each check below can
  // return it directly.
  const auto refuse = [&](const std::string& why) -> std::shared_ptr<AddressBook> {
    if (error) {
      *error = Error{
          kABAddressBookErrorDomain, kABOperationNotPermittedByStoreError,
          Value{{"NSLocalizedDescription", "The address book folder " + options.folder.string() + " " + why + "."}}};
    }
    return nullptr;
  };
  std::error_code ec;
  const fs::file_status status = fs::status(options.folder, ec);
  // A missing folder is accepted as an empty address book; any other status, including a failure
  // to read it, must be a folder that can be opened for listing.
  if (status.type() != fs::file_type::not_found) {
    if (ec) return refuse("cannot be read (" + ec.message() + ")");
    if (!fs::is_directory(status)) return refuse("is not a folder");
    // Opens the folder once only to prove it can be listed; the iterator is then discarded.
    fs::directory_iterator probe(options.folder, ec);
    if (ec) return refuse("cannot be listed (" + ec.message() + ")");
  }
  // The constructor is private, so the shared_ptr is built from new here; ownership by a
  // shared_ptr is what lets requestAccess() call shared_from_this().
  return std::shared_ptr<AddressBook>(new AddressBook(std::move(options)));
}

void AddressBook::requestAccess(std::function<void(bool granted)> completion) {
  // The captured shared pointer keeps the address book alive until the completion has run, even if
  // the caller drops its own.
  replyQueue().async([self = shared_from_this(), completion = std::move(completion)] {
    completion(self->options_.authorizer->requestAccess());
  });
}

std::vector<std::shared_ptr<const AddressBookPerson>> AddressBook::copyArrayOfAllPeople() {
  if (!loaded_) {
    // Nothing is marked loaded while unauthorized, so the first call after access is granted still
    // reads the folder.
    if (options_.authorizer->authorizationStatus() != ABAuthorizationStatus::Authorized) return {};
    load();
  }
  return people_;
}

std::vector<std::shared_ptr<const AddressBookPerson>> AddressBook::copyArrayOfAllLinkedPeople(
    const std::shared_ptr<const AddressBookPerson>& person) {
  if (!person) return {};
  if (person->linkGroup.empty()) return {person};
  std::vector<std::shared_ptr<const AddressBookPerson>> linked;
  // Scans this book's people in record-id order; when none share the group, the person stands
  // alone.
  for (const auto& other : people_) {
    if (other->linkGroup == person->linkGroup) linked.push_back(other);
  }
  if (linked.empty()) linked.push_back(person);  // a person of another reading
  return linked;
}

std::string AddressBook::copyLocalizedLabel(const std::string& label) {
  static const std::map<std::string, std::string, std::less<>> kReadable = {
      {"mobile", "mobile"},      {"home", "home"},   {"work", "work"}, {"homeFax", "home fax"}, {"workFax", "work fax"},
      {"otherFax", "other fax"}, {"pager", "pager"}, {"main", "main"}, {"other", "other"}};
  const auto found = kReadable.find(label);
  // Unknown labels, including the user's own and the empty one, are returned unchanged.
  return found == kReadable.end() ? label : found->second;
}

SerialQueue& AddressBook::replyQueue() {
  // Allocated once and never deleted, so no static destructor tears the queue down at process
  // exit.
  static SerialQueue* queue = new SerialQueue("contacts.access");  // outlives every address book
  return *queue;
}

void AddressBook::load() {
  // Set before reading, so a reading that meets errors is not repeated on later calls.
  loaded_ = true;
  std::error_code ec;
  std::vector<std::string> names;
  for (fs::directory_iterator it(options_.folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (isCardName(name)) names.push_back(std::move(name));
  }
  // A missing folder is an empty address book, not an issue; any other listing error keeps the
  // names found so far.
  if (ec && ec != std::errc::no_such_file_or_directory) {
    report(issues_, {"", "could not be listed completely (" + ec.message() + ")", true});
  }
  // The byte-order sort fixes record ids whatever order the directory lists its files in.
  std::sort(names.begin(), names.end());
  if (names.size() > options_.maxCards) {
    report(issues_, {"",
                     "holds " + std::to_string(names.size()) + " cards; only the first " +
                         std::to_string(options_.maxCards) + " are read",
                     true});
    // Keeps the first maxCards names in sorted order, so the ids of the kept cards do not depend
    // on how many were dropped.
    names.resize(options_.maxCards);
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    try {
      const VCard card = parseVCard(readCard(options_.folder / name, options_.limits.maxBytes), options_.limits);
      std::vector<std::string> fieldIssues;
      std::optional<AddressBookPerson> person = personFromVCard(card, &fieldIssues);
      for (std::string& reason : fieldIssues) report(issues_, {name, std::move(reason), false});
      if (!person) continue;
      // Ids come from the sorted position, not from the count of people: with a.vcf, a damaged
      // b.vcf and c.vcf, the two people get ids 1 and 3.
      person->recordId = static_cast<std::int32_t>(i + 1);
      person->fileName = name;
      people_.push_back(std::make_shared<const AddressBookPerson>(std::move(*person)));
    } catch (const VCardFormatError& e) {
      report(issues_, {name, e.what(), true});
    }
  }
}

}  // namespace qv
