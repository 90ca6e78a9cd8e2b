#include "platform/device/mail/MailAddress.h"

namespace qv {

namespace {

bool isWsp(char c) { return c == ' ' || c == '\t'; }

// The length of the well-formed UTF-8 sequence of one non-ASCII character at text[at] (no overlong
// forms, no surrogates, nothing past U+10FFFF, no C1 control character, and neither the line nor the
// paragraph separator, U+2028 and U+2029, which some readers break a header at), 0 when there is none.
std::size_t utf8NonAsciiLength(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[at + k]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xbf;  // the range of the second byte
  if (lead == 0xc2) {
    length = 2;
    low = 0xa0;  // U+0080 to U+009F are control characters
  } else if (lead >= 0xc3 && lead <= 0xdf) {
    length = 2;
  } else if (lead == 0xe0) {
    length = 3;
    low = 0xa0;
  } else if (lead == 0xed) {
    length = 3;
    high = 0x9f;
  } else if (lead >= 0xe1 && lead <= 0xef) {
    length = 3;
  } else if (lead == 0xf0) {
    length = 4;
    low = 0x90;
  } else if (lead >= 0xf1 && lead <= 0xf3) {
    length = 4;
  } else if (lead == 0xf4) {
    length = 4;
    high = 0x8f;
  } else {
    return 0;
  }
  if (text.size() - at < length || byte(1) < low || byte(1) > high) return 0;
  for (std::size_t k = 2; k < length; ++k) {
    if ((byte(k) & 0xc0) != 0x80) return 0;
  }
  if (lead == 0xe2 && byte(1) == 0x80 && (byte(2) == 0xa8 || byte(2) == 0xa9)) return 0;
  return length;
}

// The length of the character at text[at] when it belongs to the class whose ASCII members `ascii`
// accepts (non-ASCII UTF-8 characters belong to every class), 0 when it does not.
template <typename Ascii>
std::size_t classLength(std::string_view text, std::size_t at, Ascii ascii) {
  if (at >= text.size()) return 0;
  const auto c = static_cast<unsigned char>(text[at]);
  if (c < 0x80) return ascii(c) ? 1 : 0;
  return utf8NonAsciiLength(text, at);
}

bool isAsciiAtext(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$%&'*+-/=?^_`{|}~").find(static_cast<char>(c)) != std::string_view::npos;
}
bool isAsciiCtext(unsigned char c) { return (c >= 33 && c <= 39) || (c >= 42 && c <= 91) || (c >= 93 && c <= 126); }
bool isAsciiQtext(unsigned char c) { return c == 33 || (c >= 35 && c <= 91) || (c >= 93 && c <= 126); }
bool isAsciiDtext(unsigned char c) { return (c >= 33 && c <= 90) || (c >= 94 && c <= 126); }
// What may follow a backslash: a visible character or a blank.
bool isAsciiQuotable(unsigned char c) { return (c >= 33 && c <= 126) || isWsp(static_cast<char>(c)); }

bool isDotAtomText(std::string_view text) {
  bool atStart = true;  // at the start of the text or just after a dot
  for (std::size_t at = 0; at < text.size();) {
    if (text[at] == '.') {
      if (atStart) return false;
      atStart = true;
      ++at;
      continue;
    }
    const std::size_t n = classLength(text, at, isAsciiAtext);
    if (n == 0) return false;
    atStart = false;
    at += n;
  }
  return !atStart;
}

class AddressParser {
 public:
  explicit AddressParser(std::string_view text) : text_(text) {}

  std::optional<MailAddress> address() {
    MailAddress result;
    std::vector<Item> items = words();
    if (peek() == ':') {
      if (!isPhrase(items)) return std::nullopt;
      result.isGroup = true;
      result.groupName = phrase(items);
      ++at_;
      cfws();
      if (peek() != ';') {
        for (;;) {
          std::optional<Mailbox> member = mailboxAfter(words());
          if (!member) return std::nullopt;
          result.mailboxes.push_back(std::move(*member));
          if (peek() != ',') break;
          ++at_;
        }
      }
      if (peek() != ';') return std::nullopt;
      ++at_;
      cfws();
    } else {
      std::optional<Mailbox> mailbox = mailboxAfter(items);
      if (!mailbox) return std::nullopt;
      result.mailboxes.push_back(std::move(*mailbox));
    }
    if (broken_ || at_ != text_.size()) return std::nullopt;
    return result;
  }

 private:
  // A word (an atom or a quoted string's value) or a dot, and whether white space or a comment
  // stood before it.
  struct Item {
    bool dot = false;
    bool spaced = false;
    std::string text;
  };

  char peek() const { return broken_ || at_ >= text_.size() ? '\0' : text_[at_]; }

  // A line break followed by a blank: the break of a folded line.
  bool atFold() const { return text_.compare(at_, 2, "\r\n") == 0 && at_ + 2 < text_.size() && isWsp(text_[at_ + 2]); }

  // Folding white space; true when there was some.
  bool fws() {
    const std::size_t start = at_;
    for (;;) {
      if (at_ < text_.size() && isWsp(text_[at_])) {
        ++at_;
      } else if (atFold()) {
        at_ += 3;
      } else {
        return at_ != start;
      }
    }
  }

  // White space and comments; true when there was some. A broken comment breaks the address.
  bool cfws() {
    bool any = false;
    for (;;) {
      any = fws() || any;
      if (peek() != '(') return any;
      comment();
      any = true;
    }
  }

  // At '(': a comment with the ones nested in it.
  void comment() {
    int depth = 0;
    while (!broken_) {
      fws();
      const char c = peek();
      std::size_t n = 0;
      if (c == '(') {
        ++at_;
        if (++depth > kMaxCommentDepth) broken_ = true;
      } else if (c == ')') {
        ++at_;
        if (--depth == 0) return;
      } else if (c == '\\') {
        quotedPair(nullptr);
      } else if ((n = classLength(text_, at_, isAsciiCtext)) > 0) {
        at_ += n;
      } else {
        broken_ = true;
      }
    }
  }

  // At '\\': the character it quotes, appended to `out`.
  void quotedPair(std::string* out) {
    const std::size_t n = classLength(text_, at_ + 1, isAsciiQuotable);
    if (n == 0) {
      broken_ = true;
      return;
    }
    if (out) out->append(text_.substr(at_ + 1, n));
    at_ += 1 + n;
  }

  // At '"': the quoted string's value (a folded line unfolded, its blanks kept).
  std::string quotedString() {
    std::string value;
    ++at_;
    while (!broken_) {
      if (atFold()) at_ += 2;
      const char c = peek();
      std::size_t n = 0;
      if (c == '"') {
        ++at_;
        break;
      }
      if (c == '\\') {
        quotedPair(&value);
      } else if (isWsp(c)) {
        value += c;
        ++at_;
      } else if ((n = classLength(text_, at_, isAsciiQtext)) > 0) {
        value.append(text_.substr(at_, n));
        at_ += n;
      } else {
        broken_ = true;
      }
    }
    return value;
  }

  // The words and dots up to the first character that is neither (with the white space and
  // comments after them taken too).
  std::vector<Item> words() {
    std::vector<Item> items;
    for (;;) {
      Item item;
      item.spaced = cfws();
      const char c = peek();
      if (c == '"') {
        item.text = quotedString();
      } else if (c == '.') {
        item.dot = true;
        item.text = ".";
        ++at_;
      } else {
        for (std::size_t n; !broken_ && (n = classLength(text_, at_, isAsciiAtext)) > 0; at_ += n) {
          item.text.append(text_.substr(at_, n));
        }
        if (item.text.empty()) return items;
      }
      if (broken_) return items;
      items.push_back(std::move(item));
    }
  }

  // A display name: a word, then words and dots.
  static bool isPhrase(const std::vector<Item>& items) { return !items.empty() && !items.front().dot; }

  static std::string phrase(const std::vector<Item>& items) {
    std::string text;
    for (std::size_t k = 0; k < items.size(); ++k) {
      if (k > 0 && items[k].spaced) text += ' ';
      text += items[k].text;
    }
    return text;
  }

  // A local part: words joined by single dots.
  static std::optional<std::string> localPart(const std::vector<Item>& items) {
    if (items.size() % 2 == 0) return std::nullopt;
    std::string text;
    for (std::size_t k = 0; k < items.size(); ++k) {
      if (items[k].dot != (k % 2 == 1)) return std::nullopt;
      text += items[k].text;
    }
    return text;
  }

  // After '@': a domain literal, or atoms joined by dots.
  std::optional<std::string> domain() {
    cfws();
    std::string domain;
    if (peek() == '[') {
      ++at_;
      domain = "[";
      for (;;) {
        const bool spaced = fws();
        std::size_t n = 0;
        if (peek() == ']') {
          ++at_;
          break;
        }
        if ((n = classLength(text_, at_, isAsciiDtext)) == 0) return std::nullopt;
        if (spaced && domain.size() > 1) domain += ' ';
        domain.append(text_.substr(at_, n));
        at_ += n;
      }
      domain += ']';
      cfws();
      return domain;
    }
    for (;;) {
      cfws();
      const std::size_t start = domain.size();
      for (std::size_t n; !broken_ && (n = classLength(text_, at_, isAsciiAtext)) > 0; at_ += n) {
        domain.append(text_.substr(at_, n));
      }
      if (domain.size() == start) return std::nullopt;
      cfws();
      if (peek() != '.') return domain;
      domain += '.';
      ++at_;
    }
  }

  std::optional<Mailbox> addrSpec(const std::vector<Item>& localItems) {
    Mailbox mailbox;
    std::optional<std::string> local = localPart(localItems);
    if (!local || peek() != '@') return std::nullopt;
    ++at_;
    std::optional<std::string> domainText = domain();
    if (!domainText) return std::nullopt;
    mailbox.localPart = std::move(*local);
    mailbox.domain = std::move(*domainText);
    return mailbox;
  }

  // A mailbox whose leading words are `items`: an addr-spec, or a display name and an angle address.
  std::optional<Mailbox> mailboxAfter(const std::vector<Item>& items) {
    if (broken_) return std::nullopt;
    if (peek() != '<') return addrSpec(items);
    if (!items.empty() && !isPhrase(items)) return std::nullopt;
    ++at_;
    std::optional<Mailbox> mailbox = addrSpec(words());
    if (!mailbox || peek() != '>') return std::nullopt;
    ++at_;
    cfws();
    mailbox->displayName = phrase(items);
    return mailbox;
  }

  std::string_view text_;
  std::size_t at_ = 0;
  bool broken_ = false;
};

}  // namespace

std::optional<MailAddress> parseMailAddress(std::string_view text) {
  if (text.size() > kMaxAddressLength) return std::nullopt;
  return AddressParser(text).address();
}

std::string addrSpecText(const Mailbox& mailbox) {
  if (isDotAtomText(mailbox.localPart)) return mailbox.localPart + "@" + mailbox.domain;
  std::string quoted = "\"";
  for (char c : mailbox.localPart) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"@" + mailbox.domain;
}

}  // namespace qv
