/*
 * Runs the bkctl built beside the tests through RunChild with five variables only: the account as
 * BK_APPLICATION_ID and BK_CLIENT_KEY, the server as BK_SERVER, the home as HUMVOLT_HOME and a
 * fixed PATH.
 */
#include "tests/support/BkctlRun.hpp"

namespace humvolt {

ChildOutcome RunBkctl(const std::vector<std::string>& args, const std::string& server,
                      const std::string& home, const std::string& applicationId,
                      const std::string& clientKey) {
  return RunChild(BuiltProgramPath("bkctl"), args,
                  {{"BK_APPLICATION_ID", applicationId},
                   {"BK_CLIENT_KEY", clientKey},
                   {"BK_SERVER", server},
                   {"HUMVOLT_HOME", home},
                   {"PATH", "/usr/bin:/bin"}});
}

}  // namespace humvolt
