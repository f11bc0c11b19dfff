#pragma once

#include <string>

#include "server/FileHost.hpp"
#include "server/ObjectStore.hpp"

namespace humvolt::bkserver {

// Loads the demo "Apps" catalogue: a handful of apps with names, store
// URLs, and an icon and a screenshot drawn here with Cairo and stored as
// files. Apps already present by name are left as they are, so seeding
// twice adds nothing. `baseURL` ("http://127.0.0.1:2337") prefixes the
// file URLs.
class CatalogueSeeder {
 public:
  // The number of apps added.
  static int Seed(ObjectStore& store, FileHost& files, const std::string& baseURL);
};

}  // namespace humvolt::bkserver
