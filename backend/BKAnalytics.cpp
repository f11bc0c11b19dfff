/*
 * Records usage events by turning each into a server command with an "at" timestamp and passing it
 * to the shared eventual-command queue. The app-opened path pulls the alert out of the push
 * payload and sends only its MD5 digest as "push_hash". Custom events are checked first (a
 * non-blank name, dimensions that are a map of strings) and raise before anything is queued. The
 * digest flattens a value into text: map keys in ascending order, each followed by its value's
 * text.
 */
#include "backend/BKAnalytics.hpp"

#include "backend/internal/BKCommand.hpp"
#include "backend/internal/BKCommandCache.hpp"
#include "backend/internal/BKExceptions.hpp"
#include "backend/internal/BKInternalUtils.hpp"

namespace humvolt {
namespace {

// Messages of the BKInvalidArgumentException raised by trackEventDimensions.
constexpr char kBlankNameMessage[] = "A name for the custom event must be provided.";
constexpr char kDimensionsMessage[] =
    "trackEvent dimensions expect keys and values of type NSString.";

// The text a value shows in the digest: strings as they are, numbers in
// their plain form, lists as their elements' texts run together.
std::string DigestText(const BKValue& value) {
  // Nested lists flatten as they recurse, e.g. ["a", 1, ["b"]] gives "a1b". Any other kind, such
  // as a map, is shown as the JSON of its encoded form.
  if (value.isNull()) return "";
  if (value.isString()) return value.string();
  if (value.isNumber()) return value.number().stringValue();
  if (value.isList()) {
    std::string text;
    for (const BKValue& element : *value.list()) text += DigestText(element);
    return text;
  }
  return BKInternalUtils::serializeToJSON(BKInternalUtils::encodeObject(value, true, true));
}

// True for an empty name as well as for one made only of whitespace, since find_first_not_of then
// finds nothing.
bool IsBlank(const std::string& text) {
  return text.find_first_not_of(" \t\n\r\v\f") == std::string::npos;
}

}  // namespace

// Without launch options the payload stays a default BKValue, and the event is still recorded,
// just without "push_hash".
void BKAnalytics::trackAppOpenedWithLaunchOptions(const std::shared_ptr<BKMap>& launchOptions) {
  BKValue payload;
  if (launchOptions) payload = launchOptions->get(kLaunchOptionsRemoteNotificationKey);
  trackAppOpenedWithRemoteNotificationPayload(payload);
}

void BKAnalytics::trackAppOpenedWithRemoteNotificationPayload(const BKValue& payload) {
  auto params = std::make_shared<BKMap>();
  BKValue alert = payload.get("aps").get("alert");
  // Only the alert is hashed, not the whole payload; the digest is added only when the "aps" then
  // "alert" lookup yields a non-null value.
  if (!alert.isNull()) params->set("push_hash", generateDigestFromPayload(alert));
  trackEventually("client_app_opened", params);
}

void BKAnalytics::trackEvent(const std::string& name) { trackEventDimensions(name, BKValue()); }

// The name is checked before the dimensions, and every dimension value is checked before anything
// is queued, so a bad call queues nothing.
void BKAnalytics::trackEventDimensions(const std::string& name, const BKValue& dimensions) {
  if (IsBlank(name)) throw BKInvalidArgumentException(kBlankNameMessage);
  auto params = std::make_shared<BKMap>();
  params->set("name", name);
  if (!dimensions.isNull()) {
    if (!dimensions.isMap()) throw BKInvalidArgumentException(kDimensionsMessage);
    for (const auto& [key, value] : *dimensions.map()) {
      if (!value.isString()) throw BKInvalidArgumentException(kDimensionsMessage);
    }
    params->set("dimensions", dimensions.shallowCopy());
  }
  trackEventually("client_events", params);
}

void BKAnalytics::trackEventually(const std::string& operation,
                                  const std::shared_ptr<BKMap>& params) {
  // The time is floored to BKDate's duration before it is stored.
  params->set("at", BKValue(std::chrono::floor<BKDate::duration>(std::chrono::system_clock::now())));
  BKValue encoded = BKInternalUtils::encodeObject(BKValue(params), false, false);
  // No user class in this client: events carry no session token.
  auto command = BKCommand::commandWithServerOperation(operation, encoded, std::nullopt);
  // No completion block: whatever the queue's outcome, the caller never hears of it.
  BKCommandCache::defaultInstance()->runEventuallyAsync(command, nullptr);
}

// For example {"b": "x", "a": 1} becomes "a1bx" before hashing; a value that is not a map is
// hashed from its own text.
std::string BKAnalytics::generateDigestFromPayload(const BKValue& value) {
  std::string text;
  if (value.isMap()) {
    for (const BKMap::Entry* entry : value.map()->sortedEntries()) {
      text += entry->first;
      text += DigestText(entry->second);
    }
  } else {
    text = DigestText(value);
  }
  return BKInternalUtils::calculateMD5(text);
}

}  // namespace humvolt
