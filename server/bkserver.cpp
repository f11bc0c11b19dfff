// bkserver: a self-hosted server for the backend client's REST protocol.
//
//   bkserver [--listen ADDR:PORT] [--data DIR] [--app-id ID --client-key KEY]
//            [--fault SPEC] [--fault-seed N] [--threads N]
//   bkserver seed --catalogue [--data DIR] [--url BASE]
//   bkserver stats [--data DIR]

#include <cairo.h>
#include <dlfcn.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "backend/wire/BKAppCredentials.hpp"
#include "server/CatalogueSeeder.hpp"
#include "server/FileHost.hpp"
#include "server/HttpServer.hpp"
#include "server/SqliteStore.hpp"

namespace {

using humvolt::BKAppCredentials;
namespace bk = humvolt::bkserver;

// Printed verbatim to standard output for -h or --help; the listen address and thread count it
// gives as defaults are those set in Options below.
constexpr char kUsage[] = R"(usage:
  bkserver [--listen ADDR:PORT] [--data DIR] [--app-id ID --client-key KEY]
           [--fault SPEC] [--fault-seed N] [--threads N]
      Serves the backend REST protocol (POST /2/OPERATION) and the file host
      (POST /files/upload, GET /files/NAME). Defaults: 127.0.0.1:2337, the
      data directory $XDG_DATA_HOME/humvolt-server (or
      ~/.local/share/humvolt-server), the application's compiled-in account.
      --fault SPEC injects faults into command replies, e.g.
      500:0.1,401:0.05,reset:0.05,delay:200ms,html:0.05 (seeded by --fault-seed).
      --threads N serves up to N connections at once (default 32).
  bkserver seed --catalogue [--data DIR] [--url BASE]
      Loads the demo Apps catalogue; file URLs start with BASE
      (default http://127.0.0.1:2337).
  bkserver stats [--data DIR]
      Prints the number of objects per class and of analytics events.
)";

// XDG_DATA_HOME wins only when set and non-empty; otherwise HOME is used, and with HOME unset or
// empty the result is the relative path "./.local/share/humvolt-server".
std::string DefaultDataDirectory() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && *xdg) return std::string(xdg) + "/humvolt-server";
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : ".") + "/.local/share/humvolt-server";
}

// Defaults for every setting; Parse overwrites only the fields whose flags appear, and command
// stays "serve" when no subcommand is given.
struct Options {
  std::string command = "serve";
  std::string listen = "127.0.0.1:2337";
  std::string data = DefaultDataDirectory();
  std::string appId = BKAppCredentials::kApplicationId;
  std::string clientKey = BKAppCredentials::kClientKey;
  std::string faults;
  std::uint64_t faultSeed = 1;
  size_t threads = 32;
  bool catalogue = false;
  std::string url = BKAppCredentials::kDefaultServer;
  bool help = false;
};

// "" on success, else the problem.
std::string Parse(const std::vector<std::string>& args, Options& o) {
  // Tracked so that, after the loop, one credential given without the other is rejected instead of
  // being paired with the compiled-in default.
  bool appIdGiven = false, clientKeyGiven = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Consumes the next argument by advancing i, so the loop skips it; at the end of args it
    // returns false and leaves out unchanged.
    auto value = [&](std::string& out) -> bool {
      if (i + 1 >= args.size()) return false;
      out = args[++i];
      return true;
    };
    std::string number;
    if (a == "-h" || a == "--help") {
      o.help = true;
    } else if (i == 0 && (a == "seed" || a == "stats" || a == "serve")) {
      o.command = a;
    } else if (a == "--catalogue") {
      o.catalogue = true;
    } else if (a == "--listen") {
      if (!value(o.listen)) return "--listen needs ADDR:PORT";
    } else if (a == "--data") {
      if (!value(o.data)) return "--data needs a directory";
    } else if (a == "--app-id") {
      if (!value(o.appId)) return "--app-id needs a value";
      appIdGiven = true;
    } else if (a == "--client-key") {
      if (!value(o.clientKey)) return "--client-key needs a value";
      clientKeyGiven = true;
    } else if (a == "--fault") {
      if (!value(o.faults)) return "--fault needs a SPEC";
    } else if (a == "--fault-seed" || a == "--threads") {
      // At most 18 digits keeps the number below 10^18, within std::stoull's range; the digit
      // check also rejects an empty value, a sign or spaces, which the std::sto* functions would
      // otherwise accept.
      if (!value(number) || number.empty() || number.size() > 18 ||
          number.find_first_not_of("0123456789") != std::string::npos) {
        return a + " needs a number";
      }
      if (a == "--threads") {
        o.threads = std::stoul(number);
        // The range is checked after conversion, so "0" and "300" are well-formed numbers yet
        // still fail here.
        if (o.threads < 1 || o.threads > 256) return "--threads must be 1 to 256";
      } else {
        o.faultSeed = std::stoull(number);
      }
    } else if (a == "--url") {
      if (!value(o.url)) return "--url needs a base URL";
    } else {
      return "unknown argument \"" + a + "\"";
    }
  }
  // Checked after the loop, so the two flags may appear in any order.
  if (appIdGiven != clientKeyGiven) return "--app-id and --client-key go together";
  // value() accepts an empty argument, so "--app-id ''" passes the loop and is rejected here.
  if (o.appId.empty() || o.clientKey.empty()) return "empty --app-id or --client-key";
  // --catalogue without seed is accepted and ignored.
  if (o.command == "seed" && !o.catalogue) return "seed needs --catalogue";
  while (!o.url.empty() && o.url.back() == '/') o.url.pop_back();
  return "";
}

int Serve(const Options& o) {
  // rfind splits at the last colon, so "[::1]:2337" gives host "[::1]" and port "2337"; the port
  // must be 1 to 5 digits, since size minus colon counts the colon as well.
  size_t colon = o.listen.rfind(':');
  if (colon == std::string::npos || colon + 1 >= o.listen.size() ||
      o.listen.find_first_not_of("0123456789", colon + 1) != std::string::npos ||
      o.listen.size() - colon > 6) {
    std::cerr << "bkserver: --listen needs ADDR:PORT, not \"" << o.listen << "\"\n";
    return 2;
  }
  bk::HttpServer::Options options;
  options.host = o.listen.substr(0, colon);
  // Strips the brackets of an IPv6 literal, turning "[::1]" into "::1"; "[]" is too short and is
  // kept as is.
  if (options.host.size() > 2 && options.host.front() == '[')
    options.host = options.host.substr(1, options.host.size() - 2);
  // Five digits at most means std::stoi cannot throw, but up to 99999 gets this far, hence the
  // range check.
  options.port = std::stoi(o.listen.substr(colon + 1));
  if (options.port > 65535) {
    std::cerr << "bkserver: port out of range\n";
    return 2;
  }
  options.dataDirectory = o.data;
  options.applicationId = o.appId;
  options.clientKey = o.clientKey;
  options.faults = o.faults;
  options.faultSeed = o.faultSeed;
  options.threads = o.threads;

  // Signals are taken by this thread alone, with sigwait, once the server
  // runs; every thread started from here inherits the mask.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  // Ignoring SIGPIPE means a write to a socket the peer closed returns an error instead of ending
  // the process.
  std::signal(SIGPIPE, SIG_IGN);

  std::unique_ptr<bk::HttpServer> server;
  try {
    // Errors raised while building the server are reported and exit with status 1, like a failed
    // start.
    server = std::make_unique<bk::HttpServer>(options);
  } catch (const std::exception& e) {
    std::cerr << "bkserver: " << e.what() << "\n";
    return 1;
  }
  if (!server->start()) {
    std::cerr << "bkserver: cannot listen on " << o.listen << "\n";
    return 1;
  }
  std::cerr << "bkserver: serving on http://" << o.listen << " with data in " << o.data
            << (o.faults.empty() ? "" : " (faults: " + o.faults + ")") << "\n";
  int received = 0;
  // Blocks until SIGINT or SIGTERM arrives; either one leads to the same orderly stop and status
  // 0.
  sigwait(&signals, &received);
  std::cerr << "bkserver: stopping\n";
  server->stop();
  return 0;
}

// The seeder draws captions with Cairo, which fills process-wide font
// caches (its own and fontconfig's) that live until exit; releasing them
// keeps a leak checker's exit status for leaks of ours.
void ReleaseFontCaches() {
  cairo_debug_reset_static_data();
  // fontconfig is loaded by Cairo; it is looked up rather than linked.
  if (auto fini = reinterpret_cast<void (*)()>(dlsym(RTLD_DEFAULT, "FcFini"))) fini();
}

// Creates the data directory and its parents first; any exception from the store, the file host or
// the seeder is reported with status 1.
int Seed(const Options& o) {
  try {
    std::filesystem::create_directories(o.data);
    bk::SqliteStore store(o.data + "/objects.sqlite3");
    bk::FileHost files(o.data + "/files");
    int added = bk::CatalogueSeeder::Seed(store, files, o.url);
    ReleaseFontCaches();
    std::cout << "bkserver: added " << added << " apps to the catalogue in " << o.data << std::endl;
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "bkserver: " << e.what() << "\n";
    return 1;
  }
}

int Stats(const Options& o) {
  // Checked before opening, because opening a SqliteStore creates a missing database, and stats
  // should not leave an empty one behind.
  if (!std::filesystem::exists(o.data + "/objects.sqlite3")) {
    std::cerr << "bkserver: no data in " << o.data << "\n";
    return 1;
  }
  try {
    bk::SqliteStore store(o.data + "/objects.sqlite3");
    bk::StoreStats stats = store.stats();
    for (const auto& [name, count] : stats.objectsPerClass)
      std::cout << "class " << name << " " << count << "\n";
    for (const auto& [name, count] : stats.events)
      std::cout << "event " << name << " " << count << "\n";
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "bkserver: " << e.what() << "\n";
    return 1;
  }
}

// A report that never reached its reader (a full disk, a closed pipe) makes
// a command that succeeded a failure; one that failed has said why already.
int FinishOutput(int status) {
  // Cleared so that an errno present after the flush can be attributed to it.
  errno = 0;
  std::cout.flush();
  // The status is kept as it is when the stream is still good, or when the command had already
  // failed and said why.
  if (std::cout || status != 0) return status;
  std::cerr << "bkserver: cannot write the output"
            << (errno != 0 ? std::string(": ") + std::strerror(errno) : std::string()) << "\n";
  return 1;
}

}  // namespace

// Exit statuses are 2 for usage errors, 1 for runtime failures and 0 for success; Serve is not
// passed through FinishOutput because it writes only to standard error.
int main(int argc, char** argv) {
  Options options;
  std::string problem = Parse(std::vector<std::string>(argv + 1, argv + argc), options);
  if (!problem.empty()) {
    std::cerr << "bkserver: " << problem << " (see bkserver --help)\n";
    return 2;
  }
  // Parse's checks run first, so "bkserver seed --help" still fails with "seed needs --catalogue"
  // instead of printing the usage.
  if (options.help) {
    std::cout << kUsage;
    return FinishOutput(0);
  }
  if (options.command == "seed") return FinishOutput(Seed(options));
  if (options.command == "stats") return FinishOutput(Stats(options));
  return Serve(options);
}
