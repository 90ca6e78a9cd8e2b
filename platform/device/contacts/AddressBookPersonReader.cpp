/*
 * Turns one parsed vCard into an AddressBookPerson and reads vCard birthdays into instants.
 * personFromVCard() takes the first N, ORG, FN, NICKNAME, NOTE, BDAY and link property, and every
 * TEL, EMAIL and ADR in card order. labelFromTypes() maps their TYPE parameters onto the address
 * book's labels. birthdayFromVCard() reduces a date to eight digits, checks it and counts days
 * since 1970 with daysFromCivil(). It then adds a time of day corrected for its zone through
 * timeOfDay() and zoneOffset(). Parse faults are VCardFormatError; for BDAY they become field
 * issues, and the rest of the card stands.
 */
#include "platform/device/contacts/AddressBookPersonReader.h"

#include "platform/device/contacts/AddressBook.h"
#include "platform/foundation/Text.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <set>

namespace qv {
namespace {

// Skips empty items so separators never double: {"Ann", "", "Marie"} joined with " " gives "Ann
// Marie".
std::string joined(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (const std::string& item : items) {
    if (item.empty()) continue;
    if (!out.empty()) out.append(separator);
    out.append(item);
  }
  return out;
}

// The items of one part of a structured value (a comma list), escapes read.
std::vector<std::string> listItems(std::string_view rawPart) { return splitVCardValue(rawPart, ','); }

// Maps an empty text to nullopt, so a property that is present but blank reads as absent.
std::optional<std::string> present(std::string text) {
  if (text.empty()) return std::nullopt;
  return text;
}

std::string trimmedSpaces(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return std::string();
  const auto last = text.find_last_not_of(" \t");
  return std::string(text.substr(first, last - first + 1));
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Counts years from March so February's leap day ends the year; for 1985-04-12 this gives era 4,
  // yoe 385, doy 42, doe 140660, and 584388 + 140660 - 719468 = 5580 days.
  y -= m <= 2;
  // Floors the division for negative years, so each 400-year era starts on a multiple of 400.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool allDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int number(std::string_view digits) {
  int n = 0;
  // Expects only ASCII digits; every caller checks them with allDigits() first.
  for (char c : digits) n = n * 10 + (c - '0');
  return n;
}

std::string withoutColons(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c != ':') out.push_back(c);
  }
  return out;
}

// Seconds east of UTC of a zone designator: "Z", "+hh", "+hhmm", "+hh:mm" (or "-...").
int zoneOffset(std::string_view zone) {
  // An empty zone means UTC, since timeOfDay() passes an empty view when the time names no zone.
  if (zone.empty() || zone == "Z" || zone == "z") return 0;
  const int sign = zone.front() == '-' ? -1 : 1;
  const std::string digits = withoutColons(zone.substr(1));
  if ((zone.front() != '+' && zone.front() != '-') || !allDigits(digits) ||
      (digits.size() != 2 && digits.size() != 4)) {
    throw VCardFormatError("bad zone");
  }
  const int hours = number(std::string_view(digits).substr(0, 2));
  const int minutes = digits.size() == 4 ? number(std::string_view(digits).substr(2, 2)) : 0;
  // Accepts offsets up to 14 hours; "+05:30" becomes the digits 0530 and 5*3600 + 30*60 = 19800
  // seconds.
  if (hours > 14 || minutes > 59) throw VCardFormatError("bad zone");
  return sign * (hours * 3600 + minutes * 60);
}

// Seconds after midnight, less the zone's offset, of "hh[mm[ss]][.fff][zone]" with optional colons.
std::int64_t timeOfDay(std::string_view text) {
  // The first zone letter or sign ends the clock part: "10:30:00+02:00" splits into "10:30:00" and
  // "+02:00".
  const std::size_t zoneStart = text.find_first_of("Zz+-");
  std::string_view clock = text.substr(0, zoneStart);
  const std::string_view zone = zoneStart == std::string_view::npos ? std::string_view() : text.substr(zoneStart);
  // A fraction after a dot or comma is checked to be digits and then dropped, so times keep whole
  // seconds.
  if (const std::size_t dot = clock.find_first_of(".,"); dot != std::string_view::npos) {
    if (!allDigits(clock.substr(dot + 1))) throw VCardFormatError("bad time");
    clock = clock.substr(0, dot);
  }
  const std::string digits = withoutColons(clock);
  if (!allDigits(digits) || digits.size() % 2 != 0 || digits.size() > 6) throw VCardFormatError("bad time");
  const std::string_view d(digits);
  const int hours = number(d.substr(0, 2));
  const int minutes = d.size() >= 4 ? number(d.substr(2, 2)) : 0;
  // Second 60 is accepted, for a leap second.
  const int seconds = d.size() == 6 ? number(d.substr(4, 2)) : 0;
  if (hours > 23 || minutes > 59 || seconds > 60) throw VCardFormatError("bad time");
  // Subtracting the offset gives UTC: "10:30:00+02:00" gives 37800 - 7200 = 30600 seconds.
  return hours * 3600 + minutes * 60 + seconds - zoneOffset(zone);
}

bool isLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

std::string labelFromTypes(const std::vector<std::string>& types) {
  // Types that name no place or kind of entry are dropped before any label is chosen.
  static const std::set<std::string, std::less<>> kSilent = {
      "pref",  "voice", "internet", "x400", "text", "video", "textphone", "msg",   "bbs",
      "modem", "car",   "isdn",     "pcs",  "dom",  "intl",  "postal",    "parcel"};
  std::vector<std::string> kept;
  for (const std::string& type : types) {
    if (!kSilent.count(type)) kept.push_back(type);
  }
  const auto has = [&](std::string_view type) { return std::find(kept.begin(), kept.end(), type) != kept.end(); };
  // Order decides ties: cell wins over all, then fax with home or work, then the first of pager,
  // home, work, main, other in that order; {"home", "fax", "pref"} gives "homeFax", and {"work",
  // "home"} gives "home".
  if (has("cell")) return "mobile";
  if (has("fax")) return has("home") ? "homeFax" : has("work") ? "workFax" : "otherFax";
  for (const char* known : {"pager", "home", "work", "main", "other"}) {
    if (has(known)) return known;
  }
  // An unrecognized type is the user's own label; with several, the first kept one wins, and no
  // kept type gives "".
  return kept.empty() ? std::string() : kept.front();
}

std::optional<std::string> nameFrom(const std::vector<std::string_view>& parts, std::size_t index) {
  // A part the value does not reach, as the middle name of N:Lee;Ann, gives nullopt rather than an
  // empty name.
  if (index >= parts.size()) return std::nullopt;
  return present(joined(listItems(parts[index]), " "));
}

AddressBookAddress addressFrom(const VCardProperty& property) {
  static constexpr std::array<const char*, 4> kTailKeys = {kABPersonAddressCityKey, kABPersonAddressStateKey,
                                                           kABPersonAddressZIPKey, kABPersonAddressCountryKey};
  std::vector<std::string_view> parts = splitVCardRaw(property.value, ';');
  // Pads to the seven ADR parts, so a short value leaves the later keys out instead of indexing
  // past the end.
  parts.resize(7);
  AddressBookAddress address;
  address.label = labelFromTypes(property.types());
  std::vector<std::string> streetLines;
  // The post-office box, extended and street parts become street lines, with each comma item on
  // its own line.
  for (std::size_t i = 0; i < 3; ++i) {
    for (std::string& line : listItems(parts[i])) streetLines.push_back(std::move(line));
  }
  if (std::string street = joined(streetLines, "\n"); !street.empty()) {
    address.value[kABPersonAddressStreetKey] = std::move(street);
  }
  for (std::size_t i = 0; i < kTailKeys.size(); ++i) {
    // Parts 3 to 6 map to city, state, ZIP and country, and several comma items in one part are
    // joined by ", ".
    if (std::string part = joined(listItems(parts[3 + i]), ", "); !part.empty()) address.value[kTailKeys[i]] = part;
  }
  return address;
}

std::string phoneFrom(const VCardProperty& property) {
  std::string_view value = property.value;
  // A tel: URI is returned without its scheme and without unescaping.
  if (startsWithIgnoringAsciiCase(value, "tel:")) return std::string(value.substr(4));
  return unescapeVCardText(value);
}

bool valueIsText(const VCardProperty& property) {
  const auto* kind = property.parameter("VALUE");
  return kind != nullptr && !kind->empty() && equalsIgnoringAsciiCase(kind->front(), "text");
}

}  // namespace

std::optional<Date> birthdayFromVCard(std::string_view value) {
  const std::string text = trimmedSpaces(value);
  if (text.empty()) throw VCardFormatError("empty");
  // A value starting with T is a time alone, and one starting with -- has no year; both give no
  // birthday rather than an error.
  if (text.front() == 'T' || text.rfind("--", 0) == 0) return std::nullopt;  // a time alone, or no year
  const std::size_t t = text.find_first_of("Tt");
  const std::string_view date = std::string_view(text).substr(0, t);
  // Reduces the date to the eight digits YYYYMMDD, so "1985-04-12" and "19850412" both give
  // 19850412; any other shape leaves digits empty and fails the check below.
  std::string digits;
  if (date.size() == 10 && date[4] == '-' && date[7] == '-') {
    digits = std::string(date.substr(0, 4)) + std::string(date.substr(5, 2)) + std::string(date.substr(8, 2));
  } else if (date.size() == 8) {
    digits = std::string(date);
  } else if ((date.size() == 4 && allDigits(date)) ||
             (date.size() == 7 && date[4] == '-' && allDigits(date.substr(0, 4)) && allDigits(date.substr(5)))) {
    // A year or a year and month has no day: with a time after it the value is rejected, and alone
    // it gives no birthday.
    if (t != std::string::npos) throw VCardFormatError("time after a partial date");
    return std::nullopt;  // a year, or a year and month: no day to stand for
  }
  if (!allDigits(digits)) throw VCardFormatError("not a date");
  const int year = number(std::string_view(digits).substr(0, 4));
  const int month = number(std::string_view(digits).substr(4, 2));
  const int day = number(std::string_view(digits).substr(6, 2));
  static constexpr std::array<int, 12> kDays = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // kDays allows February 29 so that the leap check can reject it in common years: 2023-02-29
  // throws, while 2024-02-29 passes.
  if (month < 1 || month > 12 || day < 1 || day > kDays[month - 1] || (month == 2 && day == 29 && !isLeap(year))) {
    throw VCardFormatError("not a date");
  }
  std::int64_t seconds = daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400;
  // The zone can move the instant into another day: 19850412T00:30+02:00 gives 1800 - 7200 = -5400
  // seconds, 22:30 UTC of the day before.
  if (t != std::string::npos) seconds += timeOfDay(std::string_view(text).substr(t + 1));
  return Date::fromUnix(static_cast<double>(seconds));
}

std::optional<AddressBookPerson> personFromVCard(const VCard& card, std::vector<std::string>* fieldIssues) {
  // Group cards describe no person and give nullopt, so the loader skips them while their files
  // keep their ids.
  if (const VCardProperty* kind = card.first("KIND");
      kind && equalsIgnoringAsciiCase(trimmedSpaces(kind->value), "group")) {
    return std::nullopt;
  }
  AddressBookPerson person;
  if (const VCardProperty* n = card.first("N")) {
    const std::vector<std::string_view> parts = splitVCardRaw(n->value, ';');
    person.lastName = nameFrom(parts, 0);
    person.firstName = nameFrom(parts, 1);
    person.middleName = nameFrom(parts, 2);
    person.prefix = nameFrom(parts, 3);
    person.suffix = nameFrom(parts, 4);
  }
  if (const VCardProperty* org = card.first("ORG")) {
    // Only the organization name, the first ;-separated part, is kept; units are dropped.
    person.organization = present(unescapeVCardText(splitVCardRaw(org->value, ';').front()));
  }
  // FN is used only when the card has neither N nor ORG, and then it becomes the first name.
  if (!card.first("N") && !card.first("ORG")) {
    if (const VCardProperty* fn = card.first("FN")) person.firstName = present(unescapeVCardText(fn->value));
  }
  if (const VCardProperty* nickname = card.first("NICKNAME")) {
    person.nickname = present(joined(splitVCardValue(nickname->value, ','), ", "));
  }
  if (const VCardProperty* note = card.first("NOTE")) person.note = present(unescapeVCardText(note->value));
  // A VALUE=text birthday is free text, so it is left out without an issue.
  if (const VCardProperty* bday = card.first("BDAY"); bday && !valueIsText(*bday)) {
    try {
      person.birthday = birthdayFromVCard(bday->value);
    } catch (const VCardFormatError&) {
      if (fieldIssues) fieldIssues->push_back("its BDAY is not a date; the birthday is left out");
    }
  }
  // Every TEL, EMAIL and ADR is taken, not just the first, in the order of the card.
  for (const VCardProperty& property : card.properties) {
    if (property.name == "TEL") {
      person.phones.push_back({labelFromTypes(property.types()), phoneFrom(property)});
    } else if (property.name == "EMAIL") {
      person.emails.push_back({labelFromTypes(property.types()), unescapeVCardText(property.value)});
    } else if (property.name == "ADR") {
      person.addresses.push_back(addressFrom(property));
    }
  }
  if (const VCardProperty* link = card.first(AddressBook::kLinkProperty)) {
    // The value is unescaped and then trimmed of spaces and tabs, so " ann " and "ann" link; an
    // empty value links nothing.
    person.linkGroup = trimmedSpaces(unescapeVCardText(link->value));
  }
  return person;
}

}  // namespace qv
