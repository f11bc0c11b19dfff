// bkserver against SQLite on its own, in one run:
//   Create/ours, Create/peer: "create" throughput over four keep-alive
//     connections (signature, JSON, uuid record, commit) against inserting
//     the same row in its own transaction into a file of the same kind,
//     both with synchronous=FULL (the server's default: a reply means the
//     change is on disk); CreateNormal/* the same with synchronous=NORMAL.
//   Find/ours, Find/peer: a three-condition "find" over 100,000 objects with
//     an index on the first key, over HTTP, against the hand-written SQL
//     query on the same file reading the same rows. FindHandler/ours is the
//     same find given to the command handler directly, without HTTP: the
//     difference between the two "ours" is the request's trip between
//     threads.

#include <benchmark/benchmark.h>
#include <httplib.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "backend/wire/BKOAuthSignature.hpp"
#include "bench/support/ScratchDirectory.hpp"
#include "server/CommandHandler.hpp"
#include "server/HttpServer.hpp"
#include "server/SqliteStore.hpp"

namespace humvolt::bkserver {
namespace {

using nlohmann::json;

constexpr char kAppId[] = "BenchApplicationId0000000000000000000001";
constexpr char kClientKey[] = "BenchClientKey00000000000000000000000002";
constexpr int kObjects = 100000;

std::string Authorization(const std::string& path, int port) {
  static std::atomic<long> counter{0};
  BKOAuthSignature::Parameters protocol = {
      {"oauth_nonce", "bench-" + std::to_string(counter++)},
      {"oauth_timestamp", std::to_string(std::chrono::duration_cast<std::chrono::seconds>(
                                             std::chrono::system_clock::now().time_since_epoch())
                                             .count())},
      {"oauth_signature_method", "HMAC-SHA1"},
      {"oauth_version", "1.0"},
      {"oauth_consumer_key", kAppId},
  };
  std::string base = BKOAuthSignature::SignatureBaseString(
      "POST", "http://127.0.0.1:" + std::to_string(port) + path, protocol);
  protocol.emplace_back("oauth_signature", BKOAuthSignature::Signature(base, kClientKey));
  std::string header = "OAuth ";
  for (size_t i = 0; i < protocol.size(); ++i) {
    header += (i ? ", " : "") + protocol[i].first + "=\"" +
              BKOAuthSignature::PercentEncode(protocol[i].second) + "\"";
  }
  return header;
}

// A running server over a fresh directory, with a keep-alive client.
struct Served {
  explicit Served(const std::string& synchronous) {
    HttpServer::Options options;
    options.port = 0;
    options.dataDirectory = MakeScratchDirectory("bkserver-bench");
    options.applicationId = kAppId;
    options.clientKey = kClientKey;
    options.synchronous = synchronous;
    options.log = [](const std::string&) {};
    server = std::make_unique<HttpServer>(options);
    if (!server->start()) throw std::runtime_error("cannot start bkserver");
    client = std::make_unique<httplib::Client>("127.0.0.1", server->port());
    client->set_keep_alive(true);
    client->set_tcp_nodelay(true);
    directory = options.dataDirectory;
  }
  ~Served() {
    client.reset();
    server.reset();
    std::filesystem::remove_all(directory);
  }
  json post(const std::string& operation, const json& params) {
    std::string path = "/2/" + operation;
    auto response =
        client->Post(path.c_str(), {{"Authorization", Authorization(path, server->port())}},
                     params.dump(), "application/json; charset=utf-8");
    if (!response || response->status != 200) throw std::runtime_error("request failed");
    return json::parse(response->body);
  }
  std::unique_ptr<HttpServer> server;
  std::unique_ptr<httplib::Client> client;
  std::string directory;
};

json Row(long i) {
  return json{{"a", i % 1000},
              {"b", (i * 7919) % 1000},
              {"c", i % 3 == 0 ? "x" : "y"},
              {"name", "item " + std::to_string(i)}};
}

// One server per durability setting, shared by the benchmark's threads;
// each thread keeps its own keep-alive connection.
Served& SharedServer(const std::string& synchronous) {
  static std::mutex lock;
  static std::map<std::string, Served*> servers;
  std::lock_guard<std::mutex> hold(lock);
  Served*& served = servers[synchronous];
  if (!served) served = new Served(synchronous);
  return *served;
}

void CreateOurs(benchmark::State& state, const char* synchronous) {
  Served& served = SharedServer(synchronous);
  httplib::Client client("127.0.0.1", served.server->port());
  client.set_keep_alive(true);
  client.set_tcp_nodelay(true);
  static std::atomic<long> counter{0};
  for (auto _ : state) {
    long i = counter++;
    std::string path = "/2/create";
    json params{{"classname", "Items"}, {"data", Row(i)}, {"uuid", "u" + std::to_string(i)}};
    auto response =
        client.Post(path.c_str(), {{"Authorization", Authorization(path, served.server->port())}},
                    params.dump(), "application/json; charset=utf-8");
    if (!response || response->status != 200 ||
        response->body.find("\"result\"") == std::string::npos) {
      state.SkipWithError("create failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void CreatePeer(benchmark::State& state, const char* synchronous) {
  std::string directory = MakeScratchDirectory("bkserver-bench");
  sqlite3* db = nullptr;
  sqlite3_open((directory + "/peer.sqlite3").c_str(), &db);
  sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
  sqlite3_exec(db, (std::string("PRAGMA synchronous=") + synchronous).c_str(), nullptr, nullptr,
               nullptr);
  sqlite3_exec(db,
               "CREATE TABLE o_Items(id TEXT PRIMARY KEY, created_at TEXT NOT NULL, "
               "updated_at TEXT NOT NULL, data TEXT NOT NULL)",
               nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO o_Items VALUES(?,?,?,?)", -1, &insert, nullptr);
  long i = 0;
  for (auto _ : state) {
    std::string id = CommandHandler::NewObjectId();
    std::string now = CommandHandler::NowISO();
    std::string data = Row(i++).dump();
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_bind_text(insert, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 2, now.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 3, now.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 4, data.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(insert) != SQLITE_DONE) state.SkipWithError("insert failed");
    sqlite3_reset(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  }
  sqlite3_finalize(insert);
  sqlite3_close(db);
  std::filesystem::remove_all(directory);
  state.SetItemsProcessed(state.iterations());
}

void BM_Create_ours(benchmark::State& state) { CreateOurs(state, "FULL"); }
void BM_Create_peer(benchmark::State& state) { CreatePeer(state, "FULL"); }
void BM_CreateNormal_ours(benchmark::State& state) { CreateOurs(state, "NORMAL"); }
void BM_CreateNormal_peer(benchmark::State& state) { CreatePeer(state, "NORMAL"); }

// 100,000 objects, made once for both find benchmarks.
Served& FindFixture() {
  static Served* served = [] {
    auto* s = new Served("NORMAL");
    s->server->store().write("", [](WriteContext& context) {
      for (long i = 0; i < kObjects; ++i) {
        StoredObject object;
        object.className = "Items";
        object.objectId = CommandHandler::NewObjectId();
        object.createdAt = object.updatedAt = CommandHandler::NowISO();
        object.data = Row(i);
        context.insert(object);
      }
      return json::object();
    });
    return s;
  }();
  return *served;
}

const json kFind = {{"classname", "Items"},
                    {"data", {{"a", 7}, {"b", {{"$gte", 50}}}, {"c", {{"$ne", "x"}}}}}};

void BM_Find_ours(benchmark::State& state) {
  Served& served = FindFixture();
  served.post("find", kFind);  // makes the index on "a"
  size_t found = served.post("find", kFind)["result"]["results"].size();
  const std::string body = kFind.dump();
  for (auto _ : state) {
    // The reply is received whole but not parsed, as the peer's rows are
    // read but not decoded.
    auto response = served.client->Post(
        "/2/find", {{"Authorization", Authorization("/2/find", served.server->port())}}, body,
        "application/json; charset=utf-8");
    if (!response || response->status != 200) state.SkipWithError("find failed");
  }
  state.counters["results"] = static_cast<double>(found);
}

void BM_FindHandler_ours(benchmark::State& state) {
  Served& served = FindFixture();
  served.post("find", kFind);
  CommandHandler handler(served.server->store(), nullptr);
  for (auto _ : state) benchmark::DoNotOptimize(handler.handleText("find", kFind, "127.0.0.1"));
}

void BM_Find_peer(benchmark::State& state) {
  Served& served = FindFixture();
  served.post("find", kFind);
  sqlite3* db = nullptr;
  sqlite3_open_v2((served.directory + "/objects.sqlite3").c_str(), &db, SQLITE_OPEN_READONLY,
                  nullptr);
  sqlite3_stmt* query = nullptr;
  sqlite3_prepare_v2(db,
                     "SELECT id, created_at, updated_at, data FROM o_Items WHERE "
                     "json_extract(data,'$.a')=?1 AND json_extract(data,'$.b')>=?2 AND "
                     "json_extract(data,'$.c')<>?3 LIMIT 1000",
                     -1, &query, nullptr);
  size_t found = 0;
  for (auto _ : state) {
    sqlite3_bind_int(query, 1, 7);
    sqlite3_bind_int(query, 2, 50);
    sqlite3_bind_text(query, 3, "x", -1, SQLITE_STATIC);
    found = 0;
    size_t bytes = 0;
    while (sqlite3_step(query) == SQLITE_ROW) {
      ++found;
      for (int column = 0; column < 4; ++column)
        bytes += static_cast<size_t>(sqlite3_column_bytes(query, column));
    }
    benchmark::DoNotOptimize(bytes);
    sqlite3_reset(query);
  }
  state.counters["results"] = static_cast<double>(found);
  sqlite3_finalize(query);
  sqlite3_close(db);
}

// Throughput (items_per_second) in wall time: the server over four
// keep-alive connections, SQLite alone from one thread (its writes are
// serial anyway).
BENCHMARK(BM_Create_ours)->Name("Create/ours")->MinTime(2.0)->Threads(4)->UseRealTime();
BENCHMARK(BM_Create_peer)->Name("Create/peer")->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_CreateNormal_ours)->Name("CreateNormal/ours")->MinTime(2.0)->Threads(4)->UseRealTime();
BENCHMARK(BM_CreateNormal_peer)->Name("CreateNormal/peer")->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_Find_ours)->Name("Find/ours")->MinTime(2.0);
BENCHMARK(BM_Find_peer)->Name("Find/peer")->MinTime(2.0);
// Its peer is Find/peer, measured once and shown in both groups
// (scripts/bench).
BENCHMARK(BM_FindHandler_ours)->Name("FindHandler/ours")->MinTime(2.0);

}  // namespace
}  // namespace humvolt::bkserver
