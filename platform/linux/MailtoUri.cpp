/*
 * Assembles a mailto URI byte by byte: recipients are percent-encoded and joined by commas, then
 * subject and body follow as query fields, with the body first rewritten to CR LF line breaks.
 */
#include "platform/linux/MailtoUri.hpp"

namespace humvolt {
namespace {

bool IsUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

void AppendEncoded(std::string& out, const std::string& text, bool keepAt) {
  static const char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : text) {
    if (IsUnreserved(c) || (keepAt && c == '@')) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      // The high nibble comes first, then the low one: a space (0x20) becomes "%20", and the UTF-8
      // bytes C3 A9 of "é" become "%C3%A9".
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
}

// "\n", "\r" and "\r\n" all become "\r\n".
std::string WithCrlfLineBreaks(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out += "\r\n";
      // A CR LF pair counts as one break: "a\r\nb" yields one CR LF, while "a\n\rb" yields two.
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (text[i] == '\n') {
      out += "\r\n";
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

}  // namespace

std::string MailtoUri(const std::vector<std::string>& to, const std::string& subject,
                      const std::string& body) {
  std::string uri = "mailto:";
  bool first = true;
  for (const std::string& address : to) {
    if (address.empty()) continue;
    if (!first) uri.push_back(',');
    AppendEncoded(uri, address, true);
    first = false;
  }
  // The first field present opens the query with '?', and a later one uses '&'.
  char separator = '?';
  if (!subject.empty()) {
    uri += separator;
    uri += "subject=";
    AppendEncoded(uri, subject, false);
    separator = '&';
  }
  if (!body.empty()) {
    uri += separator;
    uri += "body=";
    AppendEncoded(uri, WithCrlfLineBreaks(body), false);
  }
  return uri;
}

}  // namespace humvolt
