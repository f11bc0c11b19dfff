/*
 * Tests how local ids are recognised and created, how their reference counts are kept as one JSON
 * file per id in a directory, how they map to object ids, and how commands resolve them. The
 * manager tests each use a fresh TempDir, so files can be checked with dir.read and dir.file. The
 * command tests use the default manager instance and its diskPath. Retain and release change the
 * count in the id's file, and setObjectIdForLocalId writes the objectId there only for a retained
 * id. A new manager over the same directory reads those files back, while bad files read as absent
 * and log a line.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "backend/BKObject.hpp"
#include "backend/internal/BKCommand.hpp"
#include "backend/internal/BKExceptions.hpp"
#include "backend/internal/BKFieldOperations.hpp"
#include "backend/internal/BKInternalUtils.hpp"
#include "backend/internal/BKLocalIdManager.hpp"
#include "platform/Log.hpp"
#include "tests/support/TempDir.hpp"

namespace humvolt {
namespace {

// Runs the callback and returns the what() text of any std::exception it throws. It returns the
// marker "(no exception)" otherwise, so an EXPECT_EQ shows a missing throw as a mismatch instead
// of ending the test.
std::string MessageOf(const std::function<void()>& run) {
  try {
    run();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no exception)";
}

TEST(LocalIdTest, RecognisesLocalIds) {
  // A valid id is the prefix "local_" followed by exactly 16 hex digits. Hex digits of either case
  // pass. A length of 15 or 17, a capitalised prefix, a dash instead of the underscore, a non-hex
  // digit or empty text all fail.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"local_0123456789abcdef", true},  {"local_0123456789ABCDEF", true},
      {"local_0123456789abcde", false},  {"local_0123456789abcdef0", false},
      {"Local_0123456789abcdef", false}, {"local-0123456789abcdef", false},
      {"local_0123456789abcdeg", false}, {"", false},
  };
  for (const auto& [text, valid] : cases)
    EXPECT_EQ(BKLocalIdManager::isLocalId(text), valid) << text;
  TempDir dir;
  BKLocalIdManager manager(dir.path());
  std::string a = manager.createLocalId(), b = manager.createLocalId();
  EXPECT_TRUE(BKLocalIdManager::isLocalId(a));
  EXPECT_NE(a, b);
  // Created ids use lowercase hex only, even though isLocalId also accepts uppercase.
  EXPECT_EQ(a.find_first_of("ABCDEF"), std::string::npos);
}

TEST(LocalIdTest, RetainCountsLiveOnDiskAndResolveAfterARestart) {
  TempDir dir;
  const std::string id = "local_00000000000000aa";
  {
    BKLocalIdManager manager(dir.path());
    // Two retains and one release leave a count of 1, and the file holds only referenceCount until
    // an object id is set.
    manager.retainLocalIdOnDisk(id);
    manager.retainLocalIdOnDisk(id);
    manager.releaseLocalIdOnDisk(id);
    EXPECT_EQ(dir.read(id), R"({"referenceCount":1})");
    // Setting the object id of a retained id rewrites its file with both fields, count first.
    manager.setObjectIdForLocalId("obj1", id);
    EXPECT_EQ(dir.read(id), R"({"referenceCount":1,"objectId":"obj1"})");

    // Not retained: memory only, no file.
    const std::string other = "local_00000000000000bb";
    manager.setObjectIdForLocalId("obj2", other);
    EXPECT_EQ(manager.objectIdForLocalId(other), "obj2");
    EXPECT_FALSE(std::filesystem::exists(dir.file(other)));
  }
  // A new manager over the same directory finds the retained mapping on disk, but not the
  // memory-only mapping of the previous instance.
  BKLocalIdManager restarted(dir.path());
  EXPECT_EQ(restarted.objectIdForLocalId(id), "obj1");
  EXPECT_EQ(restarted.objectIdForLocalId("local_00000000000000bb"), std::nullopt);
  // Releasing the last reference deletes the file instead of writing a count of 0.
  restarted.releaseLocalIdOnDisk(id);
  EXPECT_FALSE(std::filesystem::exists(dir.file(id)));
  restarted.retainLocalIdOnDisk(id);
  // clear returns true when it removed entries and false when none were left. The directory itself
  // stays, and the loop below checks that it is empty.
  EXPECT_TRUE(restarted.clear());
  EXPECT_FALSE(restarted.clear());
  EXPECT_TRUE(std::filesystem::is_directory(dir.path()));
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    ADD_FAILURE() << "left behind: " << entry.path();
  }
}

TEST(LocalIdTest, CorruptTruncatedOrUnreadableEntriesReadAsEmptyWithALogLine) {
  TempDir dir;
  std::vector<std::string> lines;
  SetLogSink([&](std::string_view line) { lines.emplace_back(line); });
  // Each entry is bad in a different way: text cut off inside a string, text that is not JSON, a
  // count of the wrong type, an objectId of the wrong type, a JSON array instead of an object, and
  // an empty file.
  const std::vector<std::pair<std::string, std::string>> files = {
      {"local_0000000000000001", R"({"referenceCount":2,"objectId":"o)"},  // truncated
      {"local_0000000000000002", "\x01\x02garbage"},
      {"local_0000000000000003", R"({"referenceCount":"two"})"},
      {"local_0000000000000004", R"({"referenceCount":1,"objectId":7})"},
      {"local_0000000000000005", R"([1,2])"},
      {"local_0000000000000006", ""},
  };
  BKLocalIdManager manager(dir.path());
  for (const auto& [id, contents] : files) {
    dir.write(id, contents);
    // The log is cleared for each entry, so the check below sees only the line this read produced.
    lines.clear();
    EXPECT_EQ(manager.objectIdForLocalId(id), std::nullopt) << contents;
    ASSERT_FALSE(lines.empty()) << contents;
    // The log line names the entry's full file path.
    EXPECT_NE(lines.back().find("Local id entry " + dir.file(id) + " is unreadable"),
              std::string::npos)
        << lines.back();
    // Retaining starts the entry afresh, written whole.
    manager.retainLocalIdOnDisk(id);
    // The count starts at 1 whatever the bad file held, for example 2 in the first, cut-off entry.
    EXPECT_EQ(dir.read(id), R"({"referenceCount":1})");
  }
  // The sink is reset before the local vector it appends to goes out of scope.
  SetLogSink(nullptr);
  // Both retaining and looking up throw for text that is not a local id, and the message quotes
  // that text.
  EXPECT_EQ(MessageOf([&] { manager.retainLocalIdOnDisk("../etc/passwd"); }),
            "Tried to get invalid local id: \"../etc/passwd\".");
  EXPECT_EQ(MessageOf([&] { manager.objectIdForLocalId("local_x"); }),
            "Tried to get invalid local id: \"local_x\".");
}

TEST(LocalIdTest, AFailedWriteKeepsTheOldEntry) {
  // Root ignores directory permissions, so the read-only directory would not make the second write
  // fail.
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only directories";
  TempDir dir;
  const std::string id = "local_00000000000000cc";
  BKLocalIdManager manager(dir.path());
  manager.retainLocalIdOnDisk(id);
  ::chmod(dir.path().c_str(), 0500);
  // A silent sink keeps any log from the failing retain out of the test output.
  SetLogSink([](std::string_view) {});
  manager.retainLocalIdOnDisk(id);
  SetLogSink(nullptr);
  ::chmod(dir.path().c_str(), 0700);
  // Write permission is restored first so TempDir can remove its files. The file still holds count
  // 1, not 2, because the second retain could not replace it.
  EXPECT_EQ(dir.read(id), R"({"referenceCount":1})");
}

TEST(CommandLocalIdTest, CommandsRetainResolveAndReviseTheirLocalIds) {
  auto child = BKObject::objectWithClassName("Makers");
  // The child appears twice in the params, as a direct pointer and inside an add operation, and
  // the command also gets its own local id.
  auto params = BKValue::makeMap(
      {{"classname", "Apps"},
       {"data",
        BKValue::makeMap({{"maker", BKValue(child)},
                          {"others", BKValue(std::static_pointer_cast<BKFieldOperation>(
                                         BKAddOperation::addWithObjects({BKValue(child)})))}})}});
  auto command = BKCommand::commandWithServerOperation("create", params, std::nullopt);
  const std::string ownLocalId = BKLocalIdManager::defaultInstance().createLocalId();
  command->setLocalId(ownLocalId);

  // retainLocalIds gives the unsaved child a local id, and a file is expected in the default
  // manager's directory both for that id and for the command's own id.
  command->retainLocalIds();
  ASSERT_TRUE(child->localId());
  const std::string dir = BKLocalIdManager::defaultInstance().diskPath();
  EXPECT_TRUE(std::filesystem::exists(dir + "/" + *child->localId()));
  EXPECT_TRUE(std::filesystem::exists(dir + "/" + ownLocalId));

  // Resolving fails while the child's local id still maps to no object id.
  EXPECT_EQ(MessageOf([&] { command->resolveLocalIds(); }),
            "Tried to save an object with a pointer to a new, unsaved object.");
  // The child's local id is copied first because setObjectId clears it. Resolution then finds m1
  // through that id.
  const std::string childLocalId = *child->localId();
  child->setObjectId("m1");
  // Mapping the command's own local id to a1 is what turns the create into an update with objectId
  // a1 in its data.
  BKLocalIdManager::defaultInstance().setObjectIdForLocalId("a1", ownLocalId);
  auto reference = BKObject::objectWithoutDataWithClassNameLocalId("Makers", childLocalId);
  command->params()->set("data", BKValue::makeMap({{"maker", BKValue(reference)}}));
  command->resolveLocalIds();
  EXPECT_EQ(reference->objectId(), "m1");
  EXPECT_EQ(command->serverOperation(), "update");
  EXPECT_FALSE(command->localId());
  // After resolving, the command has no local id, its operation is update, and its data holds
  // objectId a1 beside the pointer, which now encodes by objectId.
  EXPECT_EQ(
      BKInternalUtils::serializeToJSON(
          BKInternalUtils::encodeObject(command->params()->get("data"), false, true)),
      R"({"maker":{"__type":"Pointer","className":"Makers","objectId":"m1"},"objectId":"a1"})");

  // The local id is set again because resolving cleared it. Releasing drops the count from 1 to 0,
  // so the file is removed.
  command->setLocalId(ownLocalId);
  command->releaseLocalIds();
  EXPECT_FALSE(std::filesystem::exists(dir + "/" + ownLocalId));

  auto removal = BKCommand::commandWithServerOperation("delete", BKValue::makeMap(), std::nullopt);
  removal->setLocalId(BKLocalIdManager::defaultInstance().createLocalId());
  // A delete whose local id maps to no object id throws instead of choosing a server operation.
  EXPECT_EQ(MessageOf([&] { removal->maybeChangeServerOperation(); }),
            "Attempt to delete non-existent object.");
}

TEST(CommandLocalIdTest, DataWrittenAsJSONTextIsDecodedAndStoredBack) {
  auto saved = BKObject::objectWithClassName("Makers");
  // The local id is taken before setObjectId clears it, so the JSON string can still name it.
  // Resolving parses that string, resolves the pointer to m9 and stores the data back as a map.
  std::string localId = saved->getOrCreateLocalId();
  saved->setObjectId("m9");
  auto command = BKCommand::commandWithServerOperation(
      "update",
      BKValue::makeMap(
          {{"data", R"({"maker":{"__type":"Pointer","className":"Makers","localId":")" + localId +
                        R"("}})"}}),
      std::nullopt);
  command->resolveLocalIds();
  BKValue data = command->params()->get("data");
  ASSERT_TRUE(data.isMap());
  EXPECT_EQ(data.get("maker").object()->objectId(), "m9");
}

}  // namespace
}  // namespace humvolt
