#include "platform/device/mail/MailMessage.h"

#include "platform/device/mail/MailAddress.h"
#include "platform/foundation/Codec.h"
#include "platform/foundation/Uuid.h"

#include <cmath>
#include <ctime>
#include <string_view>

namespace qv {

namespace {

constexpr const char* kCRLF = "\r\n";
// An encoded word carries at most this many bytes of text: Base64 of 42 bytes is 56 characters, so
// with "=?utf-8?B?" and "?=" the word stays within the 75 characters RFC 2047 allows, and a first
// word after "Subject: " within the 78 characters a line should keep to.
constexpr std::size_t kEncodedWordBytes = 42;
// Percent-encoded characters per RFC 2231 section: " filename*12*=" and a section stay within 78.
constexpr std::size_t kParameterChunk = 56;

bool isPrintableAscii(std::string_view text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c > 0x7e) return false;
  }
  return true;
}

// Length of the UTF-8 sequence that starts with `lead` (1 for a stray continuation byte, so a broken
// text still advances).
std::size_t sequenceLength(unsigned char lead) {
  if (lead >= 0xf0) return 4;
  if (lead >= 0xe0) return 3;
  if (lead >= 0xc0) return 2;
  return 1;
}

// Encoded words for `text`, split only between characters.
std::vector<std::string> encodedWordList(std::string_view text) {
  std::vector<std::string> words;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = start;
    while (end < text.size()) {
      std::size_t next = end + sequenceLength(static_cast<unsigned char>(text[end]));
      if (next - start > kEncodedWordBytes) break;
      end = next;
    }
    if (end == start) end = std::min(text.size(), start + kEncodedWordBytes);
    end = std::min(end, text.size());
    words.push_back("=?utf-8?B?" + base64Encode(text.substr(start, end - start)) + "?=");
    start = end;
  }
  return words;
}

// Encoded words for `text`, joined by folding white space.
std::string encodedWords(std::string_view text) {
  std::string out;
  for (const std::string& word : encodedWordList(text)) {
    if (!out.empty()) out += "\r\n ";
    out += word;
  }
  return out;
}

// A header's unstructured text: as it is when it is short printable ASCII that cannot be read as an
// encoded word, else encoded words.
std::string unstructured(std::string_view text, std::size_t headerNameLength) {
  if (isPrintableAscii(text) && text.find("=?") == std::string_view::npos && headerNameLength + 2 + text.size() <= 78) {
    return std::string(text);
  }
  return encodedWords(text);
}

std::string withoutControlCharacters(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  }
  return out;
}

// A structured header folded at the blanks between its tokens, so that its lines keep to 78
// characters wherever a token allows it.
class FoldedHeader {
 public:
  explicit FoldedHeader(std::string_view name) : text_(std::string(name) + ":"), line_(text_.size()) {}

  void add(const std::string& token) {
    if (line_ + 1 + token.size() > kLineLength) {
      text_ += "\r\n ";
      line_ = 1;
    } else {
      text_ += ' ';
      ++line_;
    }
    text_ += token;
    line_ += token.size();
  }

  std::string finish() { return std::move(text_) + kCRLF; }

 private:
  static constexpr std::size_t kLineLength = 78;
  std::string text_;
  std::size_t line_;
};

// A display name as header tokens: a quoted string when it is short printable ASCII that cannot be
// read as an encoded word, else encoded words.
std::vector<std::string> phraseTokens(const std::string& name) {
  if (!isPrintableAscii(name) || name.size() > 60 || name.find("=?") != std::string::npos) {
    return encodedWordList(name);
  }
  std::string quoted = "\"";
  for (char c : name) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return {quoted + "\""};
}

// An address as header tokens, the last one followed by `separator` ("," between the addresses of a
// list, "" after the last).
void addAddressTokens(FoldedHeader* header, const MailAddress& address, const std::string& separator) {
  std::vector<std::string> tokens;
  const auto addMailbox = [&](const Mailbox& mailbox) {
    const std::string spec = addrSpecText(mailbox);
    if (mailbox.displayName.empty()) {
      tokens.push_back(spec);
      return;
    }
    for (std::string& token : phraseTokens(mailbox.displayName)) tokens.push_back(std::move(token));
    tokens.push_back("<" + spec + ">");
  };
  if (address.isGroup) {
    for (std::string& token : phraseTokens(address.groupName)) tokens.push_back(std::move(token));
    // An encoded word must end at a blank, so after one the colon stands apart.
    if (tokens.back().front() == '"') {
      tokens.back() += ":";
    } else {
      tokens.push_back(":");
    }
    for (std::size_t i = 0; i < address.mailboxes.size(); ++i) {
      if (i > 0) tokens.back() += ",";
      addMailbox(address.mailboxes[i]);
    }
    tokens.back() += ";";
  } else {
    addMailbox(address.mailboxes.at(0));
  }
  tokens.back() += separator;
  for (const std::string& token : tokens) header->add(token);
}

// A recipient text that is not an address, made visible whole: control characters are shown as their
// pictures (U+2400 onwards), so none can break the header it is written into.
std::string visibleText(std::string_view text) {
  std::string out;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20) {
      out += {'\xe2', '\x90', static_cast<char>(0x80 + byte)};
    } else if (byte == 0x7f) {
      out += "\xe2\x90\xa1";
    } else {
      out += c;
    }
  }
  return out;
}

struct Refusal {
  std::string where;  // "To 2"
  const std::string* text;
};

void addressHeader(std::string* out, const char* name, const std::vector<std::string>& recipients,
                   std::vector<Refusal>* refused) {
  std::vector<MailAddress> addresses;
  for (std::size_t i = 0; i < recipients.size(); ++i) {
    if (std::optional<MailAddress> address = parseMailAddress(recipients[i])) {
      addresses.push_back(std::move(*address));
    } else {
      refused->push_back({std::string(name) + " " + std::to_string(i + 1), &recipients[i]});
    }
  }
  if (addresses.empty()) return;
  FoldedHeader header(name);
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    addAddressTokens(&header, addresses[i], i + 1 < addresses.size() ? "," : "");
  }
  *out += header.finish();
}

// One header `name` per refusal, "<where>:" and the text as it came.
void refusedHeaders(std::string* out, std::string_view name, const std::vector<Refusal>& refused) {
  for (const Refusal& refusal : refused) {
    const std::string text = visibleText(*refusal.text);
    std::string line = std::string(name) + ": " + refusal.where + ":";
    if (isPrintableAscii(text) && text.find("=?") == std::string::npos && line.size() + 1 + text.size() <= 78) {
      if (!text.empty()) line += " " + text;
    } else {
      for (const std::string& word : encodedWordList(text)) line += "\r\n " + word;
    }
    *out += line + kCRLF;
  }
}

bool isAttributeCharacter(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$&+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// `name`*=utf-8''... (or numbered sections name*0*=utf-8''...; name*1*=... when long), each section on
// a line of its own.
std::string extendedParameter(const std::string& name, std::string_view value) {
  std::vector<std::string> chunks(1);
  for (unsigned char c : value) {
    std::string piece(1, static_cast<char>(c));
    if (!isAttributeCharacter(c)) {
      piece = "%";
      appendHexByte(piece, c, HexCase::Upper);
    }
    if (chunks.back().size() + piece.size() > kParameterChunk) chunks.emplace_back();
    chunks.back() += piece;
  }
  if (chunks.size() == 1) return ";\r\n " + name + "*=utf-8''" + chunks[0];
  std::string out;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    out += ";\r\n " + name + "*" + std::to_string(i) + "*=" + (i == 0 ? "utf-8''" : "") + chunks[i];
  }
  return out;
}

std::string base64Lines(std::string_view data) {
  const std::string encoded = base64Encode(data);
  std::string out;
  for (std::size_t i = 0; i < encoded.size(); i += 76) out += encoded.substr(i, 76) + kCRLF;
  return out;
}

std::string rfc5322Date(Date date) {
  static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::time_t seconds = static_cast<std::time_t>(std::floor(date.sinceUnix()));
  std::tm tm{};
  ::gmtime_r(&seconds, &tm);
  char text[64];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d +0000", days[tm.tm_wday], tm.tm_mday,
                months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return text;
}

std::string textPart(const MailMessage& message) {
  std::string out =
      std::string("Content-Type: ") + (message.isHTML ? "text/html" : "text/plain") + "; charset=utf-8\r\n";
  out += "Content-Transfer-Encoding: base64\r\n\r\n";
  out += base64Lines(message.body);
  return out;
}

// A type is written only in its plain "type/subtype" form; anything else could carry parameters or
// line breaks into the part's header.
bool isPlainMimeType(std::string_view type) {
  auto slash = type.find('/');
  if (slash == std::string_view::npos || slash == 0 || slash + 1 == type.size()) return false;
  for (unsigned char c : type) {
    if (!isAttributeCharacter(c) && c != '/') return false;
  }
  return type.find('/', slash + 1) == std::string_view::npos;
}

std::string attachmentPart(const MailAttachment& attachment) {
  std::string out = "Content-Type: " + (isPlainMimeType(attachment.mimeType) ? attachment.mimeType
                                                                             : std::string("application/octet-stream"));
  out += "\r\nContent-Transfer-Encoding: base64\r\nContent-Disposition: attachment";
  out += extendedParameter("filename", attachment.fileName);
  out += "\r\n\r\n";
  out += base64Lines(std::string_view(reinterpret_cast<const char*>(attachment.data.bytes()), attachment.data.size()));
  return out;
}

}  // namespace

RenderedMessage renderMessage(const MailMessage& message, Date date, const std::string& messageId) {
  RenderedMessage rendered;
  std::string& out = rendered.text;
  std::vector<Refusal> ignored, refused;
  addressHeader(&out, "From", {message.from}, &ignored);
  addressHeader(&out, "To", message.to, &refused);
  addressHeader(&out, "Cc", message.cc, &refused);
  addressHeader(&out, "Bcc", message.bcc, &refused);
  refusedHeaders(&out, "X-Refused-Recipient", refused);
  for (const Refusal& refusal : refused) rendered.refusedRecipients.push_back(refusal.where);
  std::vector<Refusal> refusedAttachments;
  for (const RefusedAttachment& attachment : message.refusedAttachments) {
    refusedAttachments.push_back({std::to_string(attachment.position), &attachment.text});
  }
  refusedHeaders(&out, "X-Refused-Attachment", refusedAttachments);
  out += "Subject: " + unstructured(withoutControlCharacters(message.subject), 7) + kCRLF;
  out += "Date: " + rfc5322Date(date) + kCRLF;
  out += "Message-ID: <" + messageId + ">\r\n";
  // Tells the mail clients that know it to open the file as a message still to be sent.
  out += "X-Unsent: 1\r\nMIME-Version: 1.0\r\n";
  if (message.attachments.empty()) {
    out += textPart(message);
    return rendered;
  }
  // Parts are Base64 and '_' is outside its alphabet, so no part's line can equal the boundary.
  const std::string boundary = "=_part_" + Uuid::random().text();
  out += "Content-Type: multipart/mixed;\r\n boundary=\"" + boundary + "\"\r\n\r\n";
  out += "--" + boundary + kCRLF + textPart(message);
  for (const MailAttachment& attachment : message.attachments)
    out += "--" + boundary + kCRLF + attachmentPart(attachment);
  out += "--" + boundary + "--\r\n";
  return rendered;
}

}  // namespace qv
