/*
 * Checks how the agent's JSON files reach the disk and come back. atomic_json must leave either
 * the complete new file, readable by its owner only, or the old target untouched, with no
 * temporary file behind in both cases. read_json_object must return an empty object for input it
 * cannot use, and the log tells a damaged file from a missing one. The tests work in scratch
 * folders, and the last one joins both functions in a round trip.
 */
#include "agent/signing/signing_files.hpp"

#include <gtest/gtest.h>

#include <system_error>

#include "common/json.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/scratch.hpp"

namespace lumivexora::signing {
namespace {

using test::ScratchDir;

bool has_temporary_file(const std::filesystem::path& folder) {
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    // The leading dot separates temporary files from finished ones such as
    // "ostrivel-signing.json", which must not match.
    if (entry.path().filename().string().starts_with(".ostrivel-")) return true;
  }
  return false;
}

TEST(AtomicJson, NewFileInMissingFolder_CompactUtf8PrivateNoTemporary) {
  ScratchDir scratch;
  // The "data" folder does not exist yet, so atomic_json has to create it.
  const auto path = scratch / "data" / "ostrivel-signing.json";
  boost::json::object config;
  config["organizationId"] = 42;
  config["organizationName"] = "ООО \"Ромашка\"";
  config["enabled"] = true;

  atomic_json(path, config);

  EXPECT_EQ(test::read_file(path),
            R"({"organizationId":42,"organizationName":"ООО \"Ромашка\"","enabled":true})");
  EXPECT_EQ(test::mode_of(path), 0600u);
  EXPECT_FALSE(has_temporary_file(path.parent_path()));
}

TEST(AtomicJson, ExistingOpenFile_ReplacedAndMadePrivate) {
  ScratchDir scratch;
  const auto path = scratch / "ostrivel-signatures.json";
  test::write_file(path, R"({"old":1})");
  // Starting from 0644 shows that a replaced file does not inherit the old, wider mode.
  std::filesystem::permissions(path, std::filesystem::perms(0644));

  atomic_json(path, boost::json::object{});

  EXPECT_EQ(test::read_file(path), "{}");
  EXPECT_EQ(test::mode_of(path), 0600u);
}

TEST(AtomicJson, RenameFails_ErrorRaisedTargetUntouchedNoTemporary) {
  ScratchDir scratch;
  // A non-empty folder in the target's place makes the final rename fail.
  const auto path = scratch / "ostrivel-pairing.json";
  std::filesystem::create_directory(path);
  test::write_file(path / "keep", "x");

  EXPECT_THROW(atomic_json(path, boost::json::object{{"a", 1}}), std::system_error);

  // The folder and its content must survive the failed write.
  EXPECT_EQ(test::read_file(path / "keep"), "x");
  EXPECT_FALSE(has_temporary_file(scratch.path()));
}

TEST(ReadJsonObject, AnythingButAnObject_ReadsAsEmptyWithOneWarning) {
  ScratchDir scratch;
  const test::LogCapture log;
  const struct {
    const char* name;
    const char* bytes;
  } damaged[] = {
      {"array", "[1,2]"},      {"truncated", R"({"organizationId":4)"},
      {"empty", ""},           {"invalid UTF-8", "{\"a\":\"\xFF\"}"},
      {"string", R"("text")"},
  };
  for (const auto& d : damaged) {
    const auto path = scratch / d.name;
    test::write_file(path, d.bytes);
    EXPECT_TRUE(read_json_object(path).empty()) << d.name;
    // The log is shared by the whole loop, but each record names its path, so the count covers
    // just this file.
    const auto warnings =
        log.records_with("WARNING OSTRIVEL ignoring the damaged file " + path.string() + ": ");
    EXPECT_EQ(warnings.size(), 1u) << d.name;
  }
  EXPECT_TRUE(read_json_object(scratch / "missing.json").empty());
  EXPECT_TRUE(log.records_with("missing.json").empty()) << "a missing file is no damage";
  // A folder in the file's place also reads as empty instead of throwing.
  EXPECT_TRUE(read_json_object(scratch.path()).empty());
}

TEST(ReadJsonObject, WrittenObject_ReadBackWithOrderAndKinds) {
  ScratchDir scratch;
  const auto path = scratch / "ostrivel-signing.json";
  // Here b precedes a, and 1.0 must not come back as the integer 1.
  const auto written = json::parse(R"({"b":1,"a":1.0,"c":"Я","d":null})");
  atomic_json(path, written);

  const auto read = read_json_object(path);

  // Texts are compared because equality of boost::json objects ignores member order.
  EXPECT_EQ(json::to_text(read), json::to_text(written));
}

}  // namespace
}  // namespace lumivexora::signing
