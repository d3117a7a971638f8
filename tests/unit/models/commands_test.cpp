// The model commands as a page calls them, through velmar-invoke with its own data folder; downloads go
// to a loopback server named by HF_ENDPOINT.
#include "model_fixture.h"

#include "commands/models.h"
#include "shellkit/app_state.h"

#include "test_support/log_capture.h"
#include "test_support/program_run.h"
#include "test_support/shared_folder.h"

#include <sstream>

namespace {

using namespace model_test;

// Runs the model commands in two ways. Invoker starts a child process, whose standard output holds
// the answer, whose standard error holds the event lines and whose exit code tells success. Other
// tests call download_model directly with a manager and read the events that ManagerSetup
// recorded. The runs of one Invoker share its temporary folder, so a later run sees what an
// earlier one left on disk, while nothing in memory carries over. The environment is handed over
// at each run, so a test may change it in between.
struct Invoker {
  test_support::TempDir dir;
  std::map<std::string, std::string> env{{"HF_ENDPOINT", "http://127.0.0.1:9"}};

  fs::path data() const { return dir.path() / "data"; }
  // An empty `arguments` adds nothing to the command line, so a command without arguments is
  // called with its name alone; otherwise the JSON text is one single argument.
  test_support::ProgramRun run(const std::string& command, const std::string& arguments = "") {
    std::vector<std::string> argv{VELMAR_INVOKE_PROGRAM, "--events", "--data-dir", data().string(), command};
    if (!arguments.empty()) argv.push_back(arguments);
    return test_support::run_captured(argv, env, dir.path());
  }
  // Turns the printed array into an object keyed by id, so tests can look a model up by name. Two
  // entries with the same id would fold into one. The exit code is checked with EXPECT because
  // ASSERT cannot be used in a function that returns a value.
  nlohmann::json models() {
    auto r = run("get_available_models");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    auto list = nlohmann::json::parse(r.out);
    nlohmann::json by_id = nlohmann::json::object();
    for (auto& m : list) by_id[m["id"].get<std::string>()] = m;
    return by_id;
  }
};

// "event NAME PAYLOAD" lines of stderr, names only, consecutive repeats folded.
std::vector<std::string> event_sequence(const std::string& err) {
  std::vector<std::string> out;
  std::istringstream lines(err);
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("event ")) continue;
    // Six is the length of "event ", so in "event model-download-failed {...}" the name runs from
    // index 6 to the next space. Without a second space the count becomes huge and substr takes
    // the rest of the line.
    auto name = line.substr(6, line.find(' ', 6) - 6);
    // The number of progress events depends on how the transfer is split up, so repeats are folded
    // to give a sequence that can be compared exactly.
    if (out.empty() || out.back() != name) out.push_back(name);
  }
  return out;
}

TEST(ModelCommands, EmptyDataFolderListsEveryModelAsNotDownloaded) {
  Invoker invoker;
  auto models = invoker.models();
  ASSERT_EQ(models.size(), 3u);
  for (auto& [id, m] : models.items()) EXPECT_FALSE(m["is_downloaded"].get<bool>()) << id;
  EXPECT_EQ(invoker.run("has_any_models_available").out, "false\n");
  EXPECT_EQ(invoker.run("has_any_models_or_downloads").out, "false\n");
  EXPECT_EQ(invoker.run("get_current_model").out, "\"\"\n");
  // An unknown id is answered with JSON null, not with an error.
  EXPECT_EQ(invoker.run("get_model_info", R"({"modelId":"nope"})").out, "null\n");
  auto turbo = nlohmann::json::parse(invoker.run("get_model_info", R"({"modelId":"turbo"})").out);
  EXPECT_EQ(turbo["name"], "Whisper Turbo");
  EXPECT_EQ(turbo.size(), 19u);
  // Cancelling when no download runs is accepted and answers null.
  EXPECT_EQ(invoker.run("cancel_download", R"({"modelId":"turbo"})").out, "null\n");
}

TEST(ModelCommands, FailedDownloadAnswersAndAnnouncesTheSameText) {
  Invoker invoker;
  const std::pair<const char*, const char*> cases[] = {{"ghost", "Model not found: ghost"},
                                                       {"gigaam-v3-e2e-ctc", "No download URL for model"}};
  for (const auto& [id, error] : cases) {
    auto r = invoker.run("download_model", std::string(R"({"modelId":")") + id + "\"}");
    EXPECT_EQ(r.exit_code, 1);
    // The error comes out as bare text, without the quotes that a JSON string answer has.
    EXPECT_EQ(r.out, std::string(error) + "\n");
    // ordered_json keeps the keys as inserted, so dump() can be compared as text; plain json would
    // sort "error" before "model_id".
    const nlohmann::ordered_json payload = {{"model_id", id}, {"error", error}, {"offline", false}};
    EXPECT_NE(r.err.find("event model-download-failed " + payload.dump()), std::string::npos) << r.err;
  }
}

// The failure event tells the pages when no address's host name could be looked up, beside the full text.
TEST(ModelCommands, FailureEventSaysWhetherTheComputerSeemsOffline) {
  const std::string unknown = "http://" + std::string(70, 'a') + ".invalid";  // refused without a look-up
  // The endpoint and the hub cannot be looked up in either case, so the mirror alone decides: one
  // more unknown host gives offline, while kNowhere fails in another way and gives an ordinary
  // failure.
  const std::pair<std::string, bool> cases[] = {{unknown, true}, {kNowhere, false}};
  for (const auto& [mirror, offline] : cases) {
    SCOPED_TRACE(mirror);
    ManagerSetup setup;
    setup.hf_endpoint = unknown + ":81";
    auto manager = setup.create(setup.options(unknown, mirror));
    auto state = std::make_shared<shellkit::AppState>();
    velmar::commands::CommandContext context{*state, "main", "download_model"};
    auto answer = velmar::commands::download_model(
        context, velmar::commands::Args(nlohmann::json{{"model_id", "turbo"}}), *manager, setup.events);
    ASSERT_FALSE(answer.ok());
    const auto failed = setup.events->payloads("model-download-failed");
    // Three addresses fail, yet the pages get a single event for the whole download.
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0]["model_id"], "turbo");
    EXPECT_EQ(failed[0]["error"], answer.error()) << "the full text stays in the event";
    EXPECT_EQ(failed[0]["offline"], offline);
  }
}

// However the user name and password are written into HF_ENDPOINT, neither reaches the answer, the log or
// the failure event: not even where the address parser gives up on them.
TEST(ModelCommands, CredentialsInTheEndpointNeverShowHoweverTheyAreWritten) {
  test_support::LoopbackHttpServer server([](const test_support::HttpRequest&) { return test_support::reply(404); });
  const std::string host = server.origin().substr(std::string("http://").size());  // 127.0.0.1:PORT
  // The colon is kept, so the result, such as ":4567", can be put straight after "[::1]".
  const std::string port = host.substr(host.rfind(':'));
  // A raw "/", "#" or "?" ends the host part of an address, so a parser sees "alice:x" as host and
  // port, and the rest of the password lands in the path, fragment or query. The other forms vary
  // a second "@", a lacking scheme or lacking slashes, an escaped slash, an IPv6 host, and a name
  // without a password.
  const std::vector<std::string> endpoints = {
      "http://alice:x/s3cr3t@" + host + "/x",      "http://alice:x#s3cr3t@" + host + "/x",
      "http://alice:x?s3cr3t@" + host + "/x",      "http://alice:x@s3cr3t@" + host + "/x",
      "http://alice:x/s3cr3t@[::1]" + port + "/x", "alice:s3cr3t@" + host + "/x",
      "http:alice:s3cr3t@" + host + "/x",          "http://alice:x%2Fs3cr3t@" + host + "/x",
      "http://alice:s3cr3t@[::1]" + port + "/x",   "http://alice@" + host + "/x",
  };
  for (const auto& endpoint : endpoints) {
    SCOPED_TRACE(endpoint);
    ManagerSetup setup;
    setup.hf_endpoint = endpoint;
    auto manager = setup.create(setup.options());
    auto state = std::make_shared<shellkit::AppState>();
    velmar::commands::CommandContext context{*state, "main", "download_model"};
    test_support::LogCapture log("velmar_lib::managers::model");
    auto answer = velmar::commands::download_model(
        context, velmar::commands::Args(nlohmann::json{{"model_id", "turbo"}}), *manager, setup.events);
    ASSERT_FALSE(answer.ok());
    const auto failed = setup.events->payloads("model-download-failed");
    ASSERT_EQ(failed.size(), 1u);
    for (const auto& shown : {answer.error(), log.text(), failed[0].dump()}) {
      EXPECT_EQ(shown.find("s3cr3t"), std::string::npos) << shown;
      EXPECT_EQ(shown.find("alice"), std::string::npos) << shown;
    }
  }
}

TEST(ModelCommands, CatalogueShowsHubAddressesAndDigests) {
  Invoker invoker;
  auto models = invoker.models();
  const auto& multilingual = models["gigaam-multilingual-ctc"];
  // The list shows the hub's address even though HF_ENDPOINT names a loopback server in this run.
  EXPECT_EQ(multilingual["url"],
            "https://huggingface.co/istupakov/gigaam-multilingual-ctc-onnx/resolve/main/multilingual_ctc.int8.onnx");
  EXPECT_EQ(multilingual["sha256"], "e08e27ae5669b39f0c378fae101bbbb9a80505f74f9b66719c309bf5b894a480");
  const auto& turbo = models["turbo"];
  EXPECT_EQ(turbo["url"], "https://huggingface.co/ggerganov/whisper.cpp/resolve/main/ggml-large-v3-turbo.bin");
  EXPECT_EQ(turbo["sha256"], "1fc70f774d38eb169993ac391eea357ef47c88757ef72ee5943879b7e8e2bc69");
  EXPECT_EQ(turbo.size(), 19u) << "the page form keeps its 19 keys";
}

TEST(ModelCommands, AWrongBodyThroughTheEndpointIsRefusedAndNothingIsInstalled) {
  const std::string onnx = pattern_bytes(200000);
  test_support::LoopbackHttpServer server([&](const test_support::HttpRequest& r) {
    if (r.target.ends_with("multilingual_vocab.txt")) return test_support::reply(200, "a 0\nb 1\n");
    return test_support::reply(200, onnx);
  });
  Invoker invoker;
  invoker.env["HF_ENDPOINT"] = server.origin() + "/";
  auto r = invoker.run("download_model", R"({"modelId":"gigaam-multilingual-ctc"})");
  const std::string error =
      "Download verification failed for model gigaam-multilingual-ctc: file is corrupt. Please retry.";
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_EQ(r.out, error + "\n");
  EXPECT_EQ(event_sequence(r.err), (std::vector<std::string>{"model-download-progress", "model-verification-started",
                                                             "model-download-failed"}));
  // The digest check fails before the vocabulary is asked for, so the server sees the model file's
  // request alone.
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].target,
            "/istupakov/gigaam-multilingual-ctc-onnx/resolve/main/multilingual_ctc.int8.onnx");
  // A new process reads the same data folder, so this tests what is on disk rather than what the
  // failed run remembered.
  auto models = invoker.models();
  EXPECT_FALSE(models["gigaam-multilingual-ctc"]["is_downloaded"].get<bool>());
  EXPECT_EQ(models["gigaam-multilingual-ctc"]["partial_size"], 0) << "the refused file is gone";
  EXPECT_EQ(invoker.run("has_any_models_available").out, "false\n");
}

TEST(ModelCommands, GeneratedWhisperFileInTheModelsFolderIsListed) {
  const fs::path generator = test_support::shared_folder() / "tools" / "make-whisper-ggml.py";
  if (auto missing = test_support::missing_from_shared_folder({generator})) GTEST_SKIP() << *missing;
  Invoker invoker;
  // No command has run yet, so the folder must be made here before the generator can write into
  // it.
  fs::create_directories(invoker.data() / "models");
  auto made = test_support::run_captured(
      {"/usr/bin/python3", generator.string(), (invoker.data() / "models" / "ggml-tiny_test.bin").string()}, {},
      invoker.dir.path());
  if (made.exit_code != 0) GTEST_SKIP() << "the generator does not run here: " << made.err;
  auto models = invoker.models();
  ASSERT_TRUE(models.contains("ggml-tiny_test")) << models.dump();
  const auto& m = models["ggml-tiny_test"];
  // The id is the file name without ".bin"; the shown name turns "-" and "_" into spaces and
  // capitalises each word.
  EXPECT_EQ(m["name"], "Ggml Tiny Test");
  EXPECT_TRUE(m["is_custom"].get<bool>());
  EXPECT_TRUE(m["is_downloaded"].get<bool>());
  EXPECT_EQ(m["engine_type"], "Whisper");
}

}  // namespace
