#pragma once

#include <string>

namespace humvolt {

// Where the programs built on the client (humvolt, bkctl) find the backend:
// the environment variables BK_APPLICATION_ID, BK_CLIENT_KEY and BK_SERVER.
// One reader for all of them, so they agree on names and forms.
//
// With neither credential set, the compiled-in account is used, the one a
// local bkserver accepts by default; setting only one of them is a mistake.
//
// A plain value; read() takes the environment at the time of the call.
struct BackendEnvironment {
  // What a program says when only one credential is set.
  static constexpr char kCredentialsMessage[] =
      "bkctl: set both BK_APPLICATION_ID and BK_CLIENT_KEY, or neither (see bkctl --help)\n";

  std::string applicationId;  // BK_APPLICATION_ID, else the compiled-in one
  std::string clientKey;      // BK_CLIENT_KEY, else the compiled-in one
  std::string server;         // BK_SERVER without trailing "/", "" when unset

  static BackendEnvironment read();

  bool hasCredentials() const { return !applicationId.empty() && !clientKey.empty(); }

  // Configures the client: Backend::setApplicationId with these credentials
  // (or the given defaults for any that is unset), and the server address
  // when one is set (the client adds "/2/" itself); otherwise the client's
  // default server stays.
  void apply(const std::string& defaultApplicationId = "",
             const std::string& defaultClientKey = "") const;
};

}  // namespace humvolt
