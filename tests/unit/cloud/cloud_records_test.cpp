// The service's address, where a token may travel, and the stored and shown forms of the account.
#include "managers/cloud/cloud_origin.h"
#include "managers/cloud/cloud_records.h"

#include <gtest/gtest.h>

namespace velmar::cloud {
namespace {

// Blank values fall back to the built-in address, but "///" is not blank and becomes an empty
// origin. Only slashes at the very end are cut: in the row that ends in a space, the slash is not
// last, so nothing changes.
TEST(CloudOrigin, VariableOrBuiltInWithTrailingSlashesCut) {
  struct Row {
    std::optional<std::string> variable;
    std::string origin;
  } rows[] = {
      {std::nullopt, kBuiltInCloudOrigin},
      {"", kBuiltInCloudOrigin},
      {" \t\n", kBuiltInCloudOrigin},
      {"\xC2\xA0", kBuiltInCloudOrigin},  // no-break space only: blank
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"https://cloud.example.test///", "https://cloud.example.test"},
      {"https://cloud.example.test/ ", "https://cloud.example.test/ "},  // used unchanged
      {"///", ""},
      {"https://bad\xFF.test", kBuiltInCloudOrigin},  // not valid text
  };
  for (const auto& row : rows)
    EXPECT_EQ(cloud_api_origin_for(row.variable), row.origin) << (row.variable ? *row.variable : "(unset)");
}

TEST(CloudOrigin, ReadsTheEnvironmentAtEachCall) {
  setenv(kCloudOriginVariable, "http://127.0.0.1:9/", 1);
  EXPECT_EQ(cloud_api_origin(), "http://127.0.0.1:9");
  unsetenv(kCloudOriginVariable);
  // The second call sees the variable gone, so the first result was not cached.
  EXPECT_EQ(cloud_api_origin(), kBuiltInCloudOrigin);
}

TEST(CloudOrigin, TokensTravelOnlyOverHttpsOrToLoopback) {
  struct Row {
    const char* origin;
    bool allowed;
  } rows[] = {
      {"https://cloud.velmar.app", true},   {"https://cloud.example.test:8443/base", true},
      {"http://127.0.0.1:5000", true},      {"http://127.3.4.5", true},
      {"http://localhost:5000", true},      {"http://[::1]:5000", true},
      {"http://cloud.example.test", false}, {"http://127.0.0.1.example.test", false},
      {"http://10.0.0.1", false},           {"ftp://127.0.0.1", false},
      {"cloud.example.test", false},        {"", false},
  };
  for (const auto& row : rows) EXPECT_EQ(may_carry_token(row.origin), row.allowed) << row.origin;
}

TEST(CloudRecords, StatusIsWrittenWithAllFiveKeysInOrder) {
  CloudStatus status;
  // Comparing the dumped text checks the key order as well: verificationUrl comes before userCode,
  // which alphabetical sorting would reverse.
  EXPECT_EQ(to_json(status).dump(),
            R"({"connected":false,"email":null,"name":null,"verificationUrl":null,"userCode":null})");
  status = {true, "a@b.test", "Ann", "https://v.test", "AB-12"};
  EXPECT_EQ(
      to_json(status).dump(),
      R"({"connected":true,"email":"a@b.test","name":"Ann","verificationUrl":"https://v.test","userCode":"AB-12"})");
}

TEST(CloudRecords, StoredRecordShapes) {
  using nlohmann::json;
  // An absent record means the value was refused, while an empty PersistedCloud means it was read
  // and held nothing. A token or email of the wrong type refuses the whole record, but a wrong
  // origin is only dropped. The array form is read by position as token, email and name, and needs
  // all three.
  struct Row {
    json value;
    std::optional<PersistedCloud> record;
  } rows[] = {
      {json::object(), PersistedCloud{}},
      {json{{"token", "t"}, {"email", nullptr}}, PersistedCloud{"t", std::nullopt, std::nullopt, std::nullopt}},
      {json{{"token", nullptr}, {"email", "a@b"}, {"name", "Ann"}, {"extra", 5}},
       PersistedCloud{std::nullopt, "a@b", "Ann", std::nullopt}},
      {json{{"token", nullptr}, {"origin", "http://127.0.0.1:1"}},
       PersistedCloud{std::nullopt, std::nullopt, std::nullopt, "http://127.0.0.1:1"}},
      {json{{"token", nullptr}, {"origin", 7}}, PersistedCloud{}},
      {json{{"token", ""}}, PersistedCloud{"", std::nullopt, std::nullopt, std::nullopt}},
      {json::array({"t", "a@b", nullptr}), PersistedCloud{"t", "a@b", std::nullopt, std::nullopt}},
      {json::array({"t", "a@b"}), std::nullopt},
      {json{{"token", 5}}, std::nullopt},
      {json{{"email", json::array()}}, std::nullopt},
      {json("t"), std::nullopt},
      {json(nullptr), std::nullopt},
  };
  for (const auto& row : rows) EXPECT_EQ(read_persisted_cloud(row.value), row.record) << row.value.dump();
}

TEST(CloudRecords, StoredFormNeverHoldsTheToken) {
  // The record does hold a token, so the null in the expected text shows that writing leaves it
  // out.
  const PersistedCloud record{"secret-token", "a@b", std::nullopt, "https://cloud.velmar.app"};
  EXPECT_EQ(to_store_json(record).dump(),
            R"({"email":"a@b","name":null,"origin":"https://cloud.velmar.app","token":null})");
}

}  // namespace
}  // namespace velmar::cloud
