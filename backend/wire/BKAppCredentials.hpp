#pragma once

namespace humvolt {

// The backend account compiled into the application, and the address of
// the server it talks to when nothing else is configured: a bkserver on
// this machine, which accepts the same account by default.
struct BKAppCredentials {
  static constexpr char kApplicationId[] = "DYvdBgUCQ1bnJkUDV7cK0jQ5G1trssDQL0mmFmKW";
  static constexpr char kClientKey[] = "U5MhGUbQrErBNqbPITHZFry4KHcT4V9WLYNK4aE9";
  static constexpr char kDefaultServer[] = "http://127.0.0.1:2337";
};

}  // namespace humvolt
