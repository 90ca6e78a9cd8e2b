#pragma once
// Mail addresses as people write them into a recipient field: one address, that is a mailbox
// ("local@domain" or "Display Name <local@domain>") or a group ("Team: a@example.com, b@example.com;",
// possibly with no members), read by the full address grammar of internet mail:
//   - local parts as dot-atoms or quoted strings ("john doe"@example.com), also in the older form of
//     words joined by dots ("john".doe@example.com);
//   - domains as dot-atoms or domain literals (ann@[192.0.2.1]);
//   - display names of atoms and quoted strings, also with dots between words (John Q. Public);
//   - white space and comments (which nest) between the parts, so "  a@example.com  " and
//     "a@example.com (work)" are addresses; a line break counts as white space only when a space or
//     tab follows it (a folded line), anything else breaks the address;
//   - UTF-8 anywhere text may stand (jörg@exämple.de), when it is well-formed UTF-8.
// Not taken: routes inside angle brackets ("<@relay:a@example.com>"), empty list members, several
// addresses in one text ("a@example.com, b@example.com"), control characters other than tabs (the
// line and paragraph separators U+2028 and U+2029 count as such: some readers break a header line at
// them), and texts longer than kMaxAddressLength or with comments nested deeper than kMaxCommentDepth.
//
// Pure; any thread.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

struct Mailbox {
  // What a reader shows: the words of the display name joined as they were spaced, quotes and
  // escapes removed, comments dropped; "" when there is none.
  std::string displayName;
  // The local part's value: a quoted string without its quotes and escapes; words joined by dots.
  std::string localPart;
  // A dot-atom ("example.com") or a domain literal with its brackets ("[192.0.2.1]").
  std::string domain;

  bool operator==(const Mailbox&) const = default;
};

struct MailAddress {
  bool isGroup = false;
  std::string groupName;           // a group's display name (as Mailbox::displayName)
  std::vector<Mailbox> mailboxes;  // the one mailbox, or the group's members (maybe none)

  bool operator==(const MailAddress&) const = default;
};

// An address text at most this long is read (longer ones are refused): its header form, with the
// brackets, comma and fold around it, then still fits on one line of a message (998 octets).
constexpr std::size_t kMaxAddressLength = 990;
// Comments nest at most this deep.
constexpr int kMaxCommentDepth = 32;

// The address `text` holds, or nullopt when it is not exactly one address.
std::optional<MailAddress> parseMailAddress(std::string_view text);

// "local@domain" as a header writes it: the local part as it is when it is a dot-atom, else as a
// quoted string (with '"' and '\' escaped).
std::string addrSpecText(const Mailbox& mailbox);

}  // namespace qv
