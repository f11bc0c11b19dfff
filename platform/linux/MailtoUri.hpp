#pragma once

#include <string>
#include <vector>

namespace humvolt {

// Builds a mailto: URI (RFC 6068) for recipients, a subject and a plain-text
// body. Everything outside the unreserved characters is percent-encoded as
// UTF-8 bytes (an address keeps its '@'; recipients are joined by ','), and
// line breaks in the body become CR LF. Empty fields are left out. Pure function.
std::string MailtoUri(const std::vector<std::string>& to, const std::string& subject,
                      const std::string& body);

}  // namespace humvolt
