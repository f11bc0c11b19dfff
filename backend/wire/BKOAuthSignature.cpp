/*
 * Text functions for OAuth 1.0 HMAC-SHA1 request signing. A parameter list is filled with
 * SetParameter and AddFormParameters. SignatureBaseString percent-encodes, sorts and joins that
 * list under the method and URL, and Signature hashes the result under the encoded secrets and
 * returns Base64. A verifier reads the client's values with ParseAuthorizationHeader and compares
 * its own result with SignaturesEqual. HmacSha1 alone holds shared state: keyed contexts, copied
 * from one static template, are lent from a mutex-guarded pool, and OpenSSL's one-shot HMAC()
 * takes over whenever that path fails.
 */
#include "backend/wire/BKOAuthSignature.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/params.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <mutex>

namespace humvolt {
namespace {

// Gives the value of one hex digit in either case, e.g. 'b' and 'B' both give 11, and -1 for any
// other character; both decoders test for -1 before using the value.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// OpenSSL 3 looks algorithms up by name on each one-shot HMAC() call, which
// costs more than the hashing of a short base string: the HMAC-SHA1
// context is set up once and copied for each thread. Null when OpenSSL
// cannot provide it (HMAC() is used then).
const EVP_MAC_CTX* HmacSha1Template() {
  // Built on the first call and never freed, since the initialisation of a function-local static
  // is thread-safe; every later call returns the same pointer, which is null if any step failed.
  static EVP_MAC_CTX* const kTemplate = [] {
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    EVP_MAC_CTX* context = mac ? EVP_MAC_CTX_new(mac) : nullptr;
    EVP_MAC_free(mac);  // the context keeps its own reference
    char digest[] = "SHA1";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string("digest", digest, 0),
                           OSSL_PARAM_construct_end()};
    // A context that cannot be given its digest is dropped, so callers see null rather than an
    // HMAC with no hash set.
    if (context && !EVP_MAC_CTX_set_params(context, params)) {
      EVP_MAC_CTX_free(context);
      context = nullptr;
    }
    return context;
  }();
  return kTemplate;
}

// An HMAC-SHA1 context and the key it was last given. A client signs every
// request with the same key, so the keyed state (the key's padded blocks
// hashed once) is reused instead of copied and keyed again.
struct KeyedHmac {
  // Copied from the template by HmacSha1 on first use; if that copy fails it stays null, and the
  // next borrower tries again.
  EVP_MAC_CTX* context = nullptr;
  std::string key;
  // Becomes true only after a signature under `key` has finished; a failed signature leaves it
  // false, so a context left half-initialised is never reused as keyed.
  bool keyed = false;
};

// Contexts not in use, lent to one signature at a time. Never freed, like
// the template: a context freed by a thread that ends after OpenSSL's own
// clean-up at exit would touch freed state.
class IdleHmacs {
 public:
  // A new context is made only when all existing ones are lent out, so the pool holds as many
  // contexts as the most signatures ever run at once.
  static KeyedHmac* Take() {
    std::lock_guard<std::mutex> hold(Lock());
    std::vector<KeyedHmac*>& idle = List();
    if (idle.empty()) return new KeyedHmac();
    KeyedHmac* hmac = idle.back();
    idle.pop_back();
    return hmac;
  }

  static void Give(KeyedHmac* hmac) {
    std::lock_guard<std::mutex> hold(Lock());
    List().push_back(hmac);
  }

 private:
  // The lock and the list are allocated on the heap and never deleted, so they outlive static
  // destruction and a Give during exit still finds them.
  static std::mutex& Lock() {
    static auto* const lock = new std::mutex();
    return *lock;
  }
  static std::vector<KeyedHmac*>& List() {  // guarded by Lock()
    static auto* const list = new std::vector<KeyedHmac*>();
    return *list;
  }
};

// HMAC-SHA1 of `data` under `key` into `digest`; its length.
unsigned int HmacSha1(std::string_view key, std::string_view data,
                      unsigned char (&digest)[EVP_MAX_MD_SIZE]) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  const auto* keyBytes = reinterpret_cast<const unsigned char*>(key.data());
  if (const EVP_MAC_CTX* shared = HmacSha1Template()) {
    KeyedHmac* hmac = IdleHmacs::Take();
    if (!hmac->context) hmac->context = EVP_MAC_CTX_dup(shared);
    bool ok = false;
    size_t length = 0;
    if (hmac->context) {
      // A null key starts over with the key given last.
      const bool sameKey = hmac->keyed && hmac->key == key;
      // Cleared before init: if any of the three calls fails, the context's key state is unknown,
      // and the next use must key it afresh.
      hmac->keyed = false;
      ok = EVP_MAC_init(hmac->context, sameKey ? nullptr : keyBytes, key.size(), nullptr) &&
           EVP_MAC_update(hmac->context, bytes, data.size()) &&
           EVP_MAC_final(hmac->context, digest, &length, EVP_MAX_MD_SIZE);
      if (ok) {
        if (!sameKey) hmac->key.assign(key);
        hmac->keyed = true;
      }
    }
    IdleHmacs::Give(hmac);
    // On failure the context still goes back to the pool, and the one-shot HMAC() below computes
    // the digest instead.
    if (ok) return static_cast<unsigned int>(length);
  }
  unsigned int length = 0;
  // This is also the whole path when the template is null.
  HMAC(EVP_sha1(), keyBytes, static_cast<int>(key.size()), bytes, data.size(), digest, &length);
  return length;
}

// Form decoding turns '+' into a space and a valid %XX into a byte, and copies anything else, e.g.
// "a+b%2Fc%zz" gives "a b/c%zz"; the test i + 2 < size needs both hex digits to be present.
std::string FormDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
               HexValue(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

std::string BKOAuthSignature::PercentEncode(std::string_view text) {
  std::string out;
  AppendPercentEncoded(out, text);
  return out;
}

void BKOAuthSignature::AppendPercentEncoded(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  // Built at compile time: true for the 66 unreserved characters and false for every other byte,
  // including every byte from 0x80 up.
  static constexpr auto kUnreserved = [] {
    std::array<bool, 256> table{};
    for (int c = 'A'; c <= 'Z'; ++c) table[c] = true;
    for (int c = 'a'; c <= 'z'; ++c) table[c] = true;
    for (int c = '0'; c <= '9'; ++c) table[c] = true;
    for (unsigned char c : {'-', '.', '_', '~'}) table[c] = true;
    return table;
  }();
  // Written through a pointer into room for the worst case, then trimmed:
  // appending byte by byte checks the capacity for every byte.
  const size_t start = out.size();
  // Each byte takes at most three characters: "a b" (3 bytes) makes room for 9, writes "a%20b"
  // (5), and the final resize trims to that length.
  out.resize(start + 3 * text.size());
  char* next = out.data() + start;
  for (unsigned char c : text) {
    if (kUnreserved[c]) {
      *next++ = static_cast<char>(c);
    } else {
      next[0] = '%';
      // The high nibble comes first, then the low one, so the space 0x20 gives '2' and '0'.
      next[1] = kHex[c >> 4];
      next[2] = kHex[c & 15];
      next += 3;
    }
  }
  out.resize(static_cast<size_t>(next - out.data()));
}

// Stricter than FormDecode: '+' stays '+', and a '%' without two hex digits after it, as in "%4"
// or "%zz", rejects the whole text.
std::optional<std::string> BKOAuthSignature::PercentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    if (i + 2 >= text.size() || HexValue(text[i + 1]) < 0 || HexValue(text[i + 2]) < 0) {
      return std::nullopt;
    }
    out.push_back(static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
    i += 2;
  }
  return out;
}

// A linear search, so a replaced name keeps its first position in the list, and a new name goes to
// the end.
void BKOAuthSignature::SetParameter(Parameters& parameters, std::string name, std::string value) {
  for (auto& entry : parameters) {
    if (entry.first == name) {
      entry.second = std::move(value);
      return;
    }
  }
  parameters.emplace_back(std::move(name), std::move(value));
}

// Splits at '&'. An empty pair is skipped and a pair with no '=' gets an empty value, so
// "a=1&&b&a=2" leaves a="2" and b="". Names and values are decoded before SetParameter compares
// them.
void BKOAuthSignature::AddFormParameters(Parameters& parameters, std::string_view text) {
  while (!text.empty()) {
    size_t amp = text.find('&');
    std::string_view pair = text.substr(0, amp);
    if (!pair.empty()) {
      size_t equals = pair.find('=');
      std::string_view name = pair.substr(0, equals);
      std::string_view value =
          equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1);
      SetParameter(parameters, FormDecode(name), FormDecode(value));
    }
    if (amp == std::string_view::npos) break;
    text.remove_prefix(amp + 1);
  }
}

std::string BKOAuthSignature::SignatureBaseString(std::string_view method, std::string_view baseURL,
                                                  const Parameters& parameters) {
  std::vector<std::pair<std::string, std::string>> encoded;
  encoded.reserve(parameters.size());
  size_t normalizedSize = 0;
  for (const auto& [name, value] : parameters) {
    encoded.emplace_back(PercentEncode(name), PercentEncode(value));
    // The +2 counts each pair's '=' and its separating '&', so the reserve below is always large
    // enough.
    normalizedSize += encoded.back().first.size() + encoded.back().second.size() + 2;
  }
  // Sorted on the encoded text, by name and then by value where names are equal, so duplicate
  // names also get a fixed order.
  std::sort(encoded.begin(), encoded.end());
  std::string normalized;
  normalized.reserve(normalizedSize);
  for (const auto& [name, value] : encoded) {
    if (!normalized.empty()) normalized += '&';
    normalized += name;
    normalized += '=';
    normalized += value;
  }
  std::string base;
  // Three times the inputs plus the two '&' is the most that percent-encoding can produce, so the
  // appends never reallocate.
  base.reserve(3 * (method.size() + baseURL.size() + normalized.size()) + 2);
  AppendPercentEncoded(base, method);
  base += '&';
  AppendPercentEncoded(base, baseURL);
  base += '&';
  AppendPercentEncoded(base, normalized);
  return base;
}

std::string BKOAuthSignature::Signature(std::string_view baseString,
                                        std::string_view consumerSecret,
                                        std::string_view tokenSecret) {
  // The key is the encoded consumer secret, then '&', then the encoded token secret; with no token
  // secret it ends in '&', as in "cs&".
  std::string key;
  key.reserve(3 * (consumerSecret.size() + tokenSecret.size()) + 1);
  AppendPercentEncoded(key, consumerSecret);
  key += '&';
  AppendPercentEncoded(key, tokenSecret);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = HmacSha1(key, baseString, digest);
  // Base64 takes 4 characters for every 3 bytes, rounded up, plus room for the NUL that
  // EVP_EncodeBlock writes. A 20-byte SHA-1 digest needs 4*7+1 = 29; written returns 28, and the
  // resize drops the NUL.
  std::string out(4 * ((length + 2) / 3) + 1, '\0');
  int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), digest,
                                static_cast<int>(length));
  out.resize(static_cast<size_t>(written));
  return out;
}

// For example, `OAuth a="1", b="x%20y"` gives a="1" and b="x y". The prefix must match in exact
// case, spaces and tabs may surround the commas, and each name is taken as written up to its '='
// and then percent-decoded like the value.
std::optional<BKOAuthSignature::Parameters> BKOAuthSignature::ParseAuthorizationHeader(
    std::string_view header) {
  constexpr std::string_view kScheme = "OAuth ";
  if (header.substr(0, kScheme.size()) != kScheme) return std::nullopt;
  header.remove_prefix(kScheme.size());
  Parameters parameters;
  auto skipSpaces = [&] {
    while (!header.empty() && (header.front() == ' ' || header.front() == '\t')) {
      header.remove_prefix(1);
    }
  };
  skipSpaces();
  while (!header.empty()) {
    size_t equals = header.find('=');
    // An empty name, or a pair without '=', rejects the whole header.
    if (equals == std::string_view::npos || equals == 0) return std::nullopt;
    std::string_view name = header.substr(0, equals);
    header.remove_prefix(equals + 1);
    if (header.empty() || header.front() != '"') return std::nullopt;
    header.remove_prefix(1);
    size_t quote = header.find('"');
    if (quote == std::string_view::npos) return std::nullopt;
    std::optional<std::string> decodedName = PercentDecode(name);
    std::optional<std::string> decodedValue = PercentDecode(header.substr(0, quote));
    if (!decodedName || !decodedValue) return std::nullopt;
    for (const auto& entry : parameters) {
      // A repeated name is rejected, not replaced.
      if (entry.first == *decodedName) return std::nullopt;
    }
    parameters.emplace_back(std::move(*decodedName), std::move(*decodedValue));
    header.remove_prefix(quote + 1);
    skipSpaces();
    if (header.empty()) break;
    // Anything other than a comma after a value rejects the header; if only spaces follow a final
    // comma, the loop ends with the pairs read so far.
    if (header.front() != ',') return std::nullopt;
    header.remove_prefix(1);
    skipSpaces();
  }
  // A bare "OAuth " with no pairs gives nothing.
  if (parameters.empty()) return std::nullopt;
  return parameters;
}

bool BKOAuthSignature::SignaturesEqual(std::string_view a, std::string_view b) {
  // The lengths are compared openly; for equal lengths, CRYPTO_memcmp takes time that depends only
  // on the length and not on where the bytes first differ.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace humvolt
