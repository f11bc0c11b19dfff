/*
 * Snapshots a value by encoding it, serialising it to JSON and hashing that text. The hash is
 * initialised from the already stored json_, which relies on json_ being declared first.
 */
#include "backend/internal/BKJSONCacheItem.hpp"

#include "backend/internal/BKInternalUtils.hpp"

namespace humvolt {

BKJSONCacheItem::BKJSONCacheItem(const BKValue& object)
    : json_(BKInternalUtils::serializeToJSON(
          BKInternalUtils::encodeObject(object, /*allowUnsaved=*/true, /*allowObjects=*/true))),
      hashValue_(BKInternalUtils::calculateMD5(json_)) {}

std::shared_ptr<const BKJSONCacheItem> BKJSONCacheItem::cacheFromObject(const BKValue& object) {
  return std::make_shared<const BKJSONCacheItem>(object);
}

}  // namespace humvolt
