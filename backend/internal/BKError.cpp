/*
 * Reads the message and the temporary flag out of the error's user information, giving "" and
 * false when either is absent or has another type.
 */
#include "backend/internal/BKError.hpp"

namespace humvolt {

std::string BKError::message() const {
  const BKValue* text = userInfo.find("error");
  return text && text->isString() ? text->string() : std::string();
}

bool BKError::isTemporary() const {
  const BKValue* flag = userInfo.find("temporary");
  return flag && flag->isNumber() && flag->number().boolValue();
}

}  // namespace humvolt
