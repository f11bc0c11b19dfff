/*
 * Keeps a list of named observer registrations under one mutex and calls the matching ones when a
 * name is posted, copying them out first so that observers run without the lock.
 */
#include "backend/internal/transport/BKNetNotificationCenter.hpp"

#include <algorithm>

namespace humvolt {

BKNetNotificationCenter& BKNetNotificationCenter::defaultCenter() {
  // Allocated once and never deleted, so the center is never destroyed and stays usable during
  // static destruction.
  static BKNetNotificationCenter* center = new BKNetNotificationCenter();
  return *center;
}

BKNetNotificationCenter::ObserverId BKNetNotificationCenter::addObserver(std::string name,
                                                                         Observer observer) {
  std::lock_guard<std::mutex> hold(lock_);
  ObserverId id = nextId_++;
  registrations_.push_back({id, std::move(name), std::make_shared<Observer>(std::move(observer))});
  return id;
}

void BKNetNotificationCenter::removeObserver(ObserverId id) {
  std::lock_guard<std::mutex> hold(lock_);
  std::erase_if(registrations_, [id](const Registration& entry) { return entry.id == id; });
}

void BKNetNotificationCenter::post(const std::string& name,
                                   BKNetURLConnectionOperation& operation) {
  // Each copied shared_ptr keeps its observer alive through the call, even if removeObserver()
  // drops the registration meanwhile.
  std::vector<std::shared_ptr<Observer>> observers;
  {
    std::lock_guard<std::mutex> hold(lock_);
    for (const Registration& entry : registrations_) {
      if (entry.name == name) observers.push_back(entry.observer);
    }
  }
  for (const std::shared_ptr<Observer>& observer : observers) (*observer)(operation);
}

}  // namespace humvolt
