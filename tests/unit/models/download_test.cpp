// Downloads from loopback servers: fresh, resumed, restarted, fallback addresses, broken and stalled
// answers, cancellation, and the one-download-per-model rule.
#include "model_fixture.h"

#include "test_support/log_capture.h"

#include <signal.h>
#include <sys/resource.h>

#include <thread>

namespace {

using namespace model_test;
using test_support::HttpReply;
using test_support::HttpRequest;
using test_support::LoopbackHttpServer;

// Drives download_model_file against HTTP servers inside the test process and checks the result,
// the files on disk, the recorded events and the requests each server received. Addresses are
// tried in the order HF_ENDPOINT, hub, mirror. The turbo model is one file that grows as
// ".partial", is verified and is then moved into place; the multilingual model also needs a
// vocabulary and ends up as a folder. Tests start their servers first, because the manager's
// options carry the server addresses, and put any leftover partial in place before the download
// starts. Reply functions run while the test waits in the download, so whatever they refer to must
// outlive the server.
constexpr const char* kTurboPath = "/ggerganov/whisper.cpp/resolve/main/ggml-large-v3-turbo.bin";

// Serves `content` at every path; honours "Range" with 206 unless told otherwise.
struct FileServer {
  std::string content;
  std::function<HttpReply(const HttpRequest&)> override_reply;
  // Declared last, so that it starts after the members it answers from and stops before they are
  // destroyed. The handler holds `this`, so a FileServer must stay where it was built and not be
  // copied or moved.
  LoopbackHttpServer server{[this](const HttpRequest& r) { return answer(r); }};

  // The override is looked up at each request, so a test may set it after construction, as long as
  // no request is under way.
  HttpReply answer(const HttpRequest& request) { return override_reply ? override_reply(request) : plain(request); }

  // The first answer announces `declared` bytes and closes the connection after `body`; the rest are plain.
  void cut_first_answer(std::string body, std::uint64_t declared) {
    // std::function needs a copyable callable and an atomic cannot be copied, so the flag sits
    // behind a shared_ptr and all copies of the handler see the same one.
    override_reply = [this, body = std::move(body), declared,
                      cut = std::make_shared<std::atomic<bool>>(true)](const HttpRequest& r) {
      // exchange returns the old value: the first request finds true and is cut, and later ones
      // find false and get the plain answer.
      if (!cut->exchange(false)) return plain(r);
      HttpReply first = test_support::reply(200, body);
      first.declared_length = declared;
      return first;
    };
  }

  HttpReply plain(const HttpRequest& request) const {
    const auto range = request.header("range");
    if (range.empty()) return test_support::reply(200, content);
    // For "bytes=1000-" the text after the first 6 characters is "1000-", and stoull stops at the
    // dash, giving 1000. An end offset would be ignored, so this serves open-ended ranges.
    const auto from = std::stoull(range.substr(6));
    if (from >= content.size()) {
      HttpReply refused = test_support::reply(416);
      refused.headers.push_back({"Content-Range", "bytes */" + std::to_string(content.size())});
      return refused;
    }
    HttpReply r = test_support::reply(206, content.substr(from));
    // The last position is inclusive, hence size minus one: 1500 bytes asked for from 1000 give
    // "bytes 1000-1499/1500".
    r.headers.push_back({"Content-Range", "bytes " + std::to_string(from) + "-" + std::to_string(content.size() - 1) +
                                              "/" + std::to_string(content.size())});
    return r;
  }
};

fs::path turbo_file(const ManagerSetup& s) { return s.models_dir() / "ggml-large-v3-turbo.bin"; }
fs::path turbo_partial(const ManagerSetup& s) { return s.models_dir() / "ggml-large-v3-turbo.bin.partial"; }

// Waits until the ".partial" file holds `bytes` (the server stalls after sending them).
void wait_for_partial(const fs::path& path, std::uintmax_t bytes) {
  // Polls for about ten seconds at least (2000 rounds of 5 ms) before it gives up.
  for (int i = 0; i < 2000; ++i) {
    std::error_code ec;
    // On error file_size returns the largest possible value, which would pass the comparison, so a
    // file that does not exist yet must be ruled out through `ec`.
    if (fs::file_size(path, ec) >= bytes && !ec) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  FAIL() << "the partial file never reached " << bytes << " bytes";
}

TEST(ModelDownload, FreshDownloadIsMovedIntoPlaceWithItsEvents) {
  FileServer files{pattern_bytes(300000)};
  ManagerSetup setup;
  auto manager = setup.create(setup.options(files.server.origin()));
  ASSERT_TRUE(manager);
  // The call returns when the download has ended, so files, events and requests can be checked
  // right after it without waiting.
  ASSERT_TRUE(manager->download_model_file("turbo").ok());

  EXPECT_EQ(read_file(turbo_file(setup)), files.content);
  EXPECT_FALSE(fs::exists(turbo_partial(setup)));
  const auto info = *manager->get_model_info("turbo");
  EXPECT_TRUE(info.is_downloaded);
  EXPECT_FALSE(info.is_downloading);
  // The sequence shows progress once although several such events were sent; the single payloads
  // are checked separately below.
  EXPECT_EQ(setup.events->sequence(),
            (std::vector<std::string>{"model-download-progress", "model-verification-started",
                                      "model-verification-completed", "model-download-complete"}));
  const auto progress = setup.events->payloads("model-download-progress");
  EXPECT_EQ(progress.front().dump(), R"({"model_id":"turbo","downloaded":0,"total":300000,"percentage":0.0})");
  EXPECT_EQ(progress.back().dump(), R"({"model_id":"turbo","downloaded":300000,"total":300000,"percentage":100.0})");
  ASSERT_EQ(files.server.requests().size(), 1u);
  EXPECT_EQ(files.server.requests()[0].target, kTurboPath);
  EXPECT_EQ(files.server.requests()[0].header("user-agent"), "velmar/0.1.0");

  // Present already: nothing is requested and a stray partial is removed.
  write_file(turbo_partial(setup), "x");
  // Clearing the record first makes the check for no events speak of the second call alone.
  setup.events->clear();
  ASSERT_TRUE(manager->download_model_file("turbo").ok());
  EXPECT_EQ(files.server.requests().size(), 1u);
  EXPECT_FALSE(fs::exists(turbo_partial(setup)));
  EXPECT_TRUE(setup.events->names().empty());
}

TEST(ModelDownload, ResumeAcceptsOnlyAnAnswerThatContinuesTheFile) {
  const std::string content = pattern_bytes(1500);
  struct Case {
    const char* name;
    std::function<HttpReply(const HttpRequest&)> reply;  // for the resumed request
    // How many requests the server should see: 1 when the resumed answer is accepted, 2 when it is
    // dropped and the file is fetched again.
    std::size_t requests;
  };
  auto partial_answer = [&](const std::string& range, bool with_length) {
    // `range` is copied because the parameter is gone by the time the handler runs; `content`
    // lives as long as the test and is held by reference.
    return [&content, range, with_length](const HttpRequest& r) {
      if (r.header("range").empty()) return test_support::reply(200, content);
      // The body is the correct rest of the file in each 206 case, even when the header claims
      // "bytes 0-499". The header alone must therefore decide whether the bytes are appended.
      HttpReply out = test_support::reply(206, content.substr(1000));
      out.headers.push_back({"Content-Range", range});
      out.send_length = with_length;
      return out;
    };
  };
  // A range starting at 1000 is enough to continue, even with an unknown total ("*") and no
  // length. A wrong start, an empty header or a plain 200 lead to a second request without a
  // range; the 200 body is not used, although it is the whole file.
  const Case cases[] = {
      {"206 continuing at the offset", partial_answer("bytes 1000-1499/1500", true), 1},
      {"206 without a length", partial_answer("bytes 1000-1499/*", false), 1},
      {"206 starting elsewhere", partial_answer("bytes 0-499/1500", true), 2},
      {"206 without Content-Range", partial_answer("", true), 2},
      {"200 ignoring the range", [&](const HttpRequest&) { return test_support::reply(200, content); }, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FileServer files{content, c.reply};
    ManagerSetup setup;
    // 1000 of 1500 bytes are already there, so the request must ask for "bytes=1000-".
    write_file(turbo_partial(setup), content.substr(0, 1000));
    auto manager = setup.create(setup.options(files.server.origin()));
    ASSERT_TRUE(manager);
    ASSERT_TRUE(manager->download_model_file("turbo").ok());
    EXPECT_EQ(read_file(turbo_file(setup)), content);
    const auto requests = files.server.requests();
    ASSERT_EQ(requests.size(), c.requests);
    EXPECT_EQ(requests[0].header("range"), "bytes=1000-");
    if (c.requests == 2) {
      EXPECT_EQ(requests[1].header("range"), "") << "restarted from byte 0";
    }
    if (c.requests == 1) {
      // A resumed download reports the bytes on disk from its first event, so the page's bar does
      // not jump back to zero.
      const auto first = setup.events->payloads("model-download-progress").front();
      EXPECT_EQ(first["downloaded"], 1000);
    }
  }
}

TEST(ModelDownload, ResumedTotalCountsTheBytesAlreadyPresent) {
  FileServer files{pattern_bytes(1500)};
  ManagerSetup setup;
  write_file(turbo_partial(setup), files.content.substr(0, 1000));
  auto manager = setup.create(setup.options(files.server.origin()));
  ASSERT_TRUE(manager->download_model_file("turbo").ok());
  const auto first = setup.events->payloads("model-download-progress").front();
  // The 206 answer carries just 500 bytes; the total is 1000 present plus 500 to come, and 1000 of
  // 1500 is 66.67 percent.
  EXPECT_EQ(first["total"], 1500);
  EXPECT_NEAR(first["percentage"].get<double>(), 66.67, 0.01);
}

TEST(ModelDownload, A404FallsBackToTheMirrorAndTheVocabularyIsInstalled) {
  LoopbackHttpServer hub([](const HttpRequest&) { return test_support::reply(404, "no"); });
  const std::string onnx = pattern_bytes(5000);
  LoopbackHttpServer mirror([&](const HttpRequest& r) {
    // One line ends in CR LF. The installed form below has plain line ends and an added "<blk>"
    // line with the next free id, 2 after 0 and 1.
    if (r.target.ends_with("multilingual_vocab.txt")) return test_support::reply(200, "a 0\r\nb 1\n");
    return test_support::reply(200, onnx);
  });
  ManagerSetup setup;
  auto options = setup.options(hub.origin(), mirror.origin());
  // The digest of the vocabulary as served ("a 0\r\nb 1\n"), not of its rewritten form.
  options.gigaam_vocabulary_sha256 = "4c08dd090312e2e9efb68236000d565b1ce7277509212dd1ace9507bce73bc1c";
  auto manager = setup.create(options);
  test_support::LogCapture log("velmar_lib::managers::model");
  auto result = manager->download_model_file("gigaam-multilingual-ctc");
  ASSERT_TRUE(result.ok()) << result.error();

  const auto dir = setup.models_dir() / "gigaam-multilingual-ctc-int8";
  EXPECT_EQ(read_file(dir / "model.int8.onnx"), onnx);
  EXPECT_EQ(read_file(dir / "vocab.txt"), "a 0\nb 1\n<blk> 2\n");
  // For a model that is a folder, the partial and the extraction folder take the folder's name,
  // not the name of the downloaded file.
  EXPECT_FALSE(fs::exists(setup.models_dir() / "gigaam-multilingual-ctc-int8.partial"));
  EXPECT_FALSE(fs::exists(setup.models_dir() / "gigaam-multilingual-ctc-int8.extracting"));
  EXPECT_TRUE(manager->get_model_info("gigaam-multilingual-ctc")->is_downloaded);
  EXPECT_NE(log.text().find("returned HTTP 404 Not Found"), std::string::npos);
  // The vocabulary is fetched between the extraction events, so its progress does not show up as a
  // second download.
  EXPECT_EQ(
      setup.events->sequence(),
      (std::vector<std::string>{"model-download-progress", "model-verification-started", "model-verification-completed",
                                "model-extraction-started", "model-extraction-completed", "model-download-complete"}));
  // The 404 for the model file does not strike the hub off: the vocabulary starts again at the
  // first address.
  ASSERT_EQ(hub.requests().size(), 2u);  // the file, then the vocabulary
  EXPECT_EQ(hub.requests()[0].target,
            "/istupakov/gigaam-multilingual-ctc-onnx/resolve/main/multilingual_ctc.int8.onnx");
}

TEST(ModelDownload, HfEndpointIsTriedFirstWithItsTrailingSlashesCut) {
  const std::string onnx = pattern_bytes(100);
  LoopbackHttpServer endpoint([&](const HttpRequest& r) {
    if (r.target.ends_with("multilingual_vocab.txt")) return test_support::reply(200, "a 0\n");
    return test_support::reply(200, onnx);
  });
  ManagerSetup setup;
  // The two slashes must both go, or the targets below would begin with more than one.
  setup.hf_endpoint = endpoint.origin() + "//";
  auto manager = setup.create(setup.options());
  ASSERT_TRUE(manager->download_model_file("gigaam-multilingual-ctc").ok());
  ASSERT_EQ(endpoint.requests().size(), 2u);
  EXPECT_EQ(endpoint.requests()[0].target,
            "/istupakov/gigaam-multilingual-ctc-onnx/resolve/main/multilingual_ctc.int8.onnx");
  EXPECT_EQ(endpoint.requests()[1].target,
            "/istupakov/gigaam-multilingual-ctc-onnx/resolve/main/multilingual_vocab.txt");
}

TEST(ModelDownload, VocabularyFailuresEndTheInstallationCleanly) {
  const std::string onnx = pattern_bytes(100);
  struct Case {
    const char* name;
    HttpReply vocabulary;
    const char* error_part;
    std::optional<std::string> digest;
  };
  // 2000 bytes against the cap of 1024 set below.
  HttpReply huge = test_support::reply(200, std::string(2000, 'x'));
  // SHA-256 of "a 0\n".
  const std::string digest_of_a0 = "32a52d142787b2e750b0742213fc0076703e5d4bee6f63cb3bf8bdfcffeb50c0";
  // The error parts stop before the port, which differs from run to run. The first three cases
  // give no expected digest, so each fails for the reason in its name.
  const Case cases[] = {
      {"404", test_support::reply(404), "HTTP 404 Not Found from http://127.0.0.1", std::nullopt},
      {"over the size cap", huge, "larger than 1024 bytes", std::nullopt},
      {"huge id", test_support::reply(200, "a 0\nb 4000000000\n"), "id 4000000000", std::nullopt},
      {"digest differs", test_support::reply(200, "a 0\nb 1\n"),
       "Vocabulary verification failed for model gigaam-multilingual-ctc: the file from http://127.0.0.1",
       digest_of_a0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackHttpServer hub([&](const HttpRequest& r) {
      return r.target.ends_with("multilingual_vocab.txt") ? c.vocabulary : test_support::reply(200, onnx);
    });
    // The mirror has nothing to offer, so it cannot rescue an installation whose vocabulary the
    // hub fails to deliver.
    LoopbackHttpServer mirror([&](const HttpRequest&) { return test_support::reply(404); });
    ManagerSetup setup;
    auto options = setup.options(hub.origin(), mirror.origin());
    options.max_vocabulary_bytes = 1024;
    options.gigaam_vocabulary_sha256 = c.digest;
    auto manager = setup.create(options);
    auto result = manager->download_model_file("gigaam-multilingual-ctc");
    ASSERT_FALSE(result.ok());
    EXPECT_NE(result.error().find(c.error_part), std::string::npos) << result.error();
    const auto failed = setup.events->payloads("model-extraction-failed");
    ASSERT_EQ(failed.size(), 1u);
    // The event and the returned error carry the same text, so the page and the caller tell the
    // same story.
    EXPECT_EQ(failed[0]["error"], result.error());
    EXPECT_EQ(failed[0]["model_id"], "gigaam-multilingual-ctc");
    EXPECT_FALSE(fs::exists(setup.models_dir() / "gigaam-multilingual-ctc-int8.extracting"));
    EXPECT_FALSE(fs::exists(setup.models_dir() / "gigaam-multilingual-ctc-int8"));
    // The model file itself arrived whole, so it stays as the partial and a retry need not
    // transfer it again; the half-made folder is removed.
    EXPECT_EQ(read_file(setup.models_dir() / "gigaam-multilingual-ctc-int8.partial"), onnx) << "kept for a retry";
    EXPECT_FALSE(manager->get_model_info("gigaam-multilingual-ctc")->is_downloading);
  }
}

TEST(ModelDownload, CompleteLeftoverPartialIsInstalled) {
  // An installation that failed after the transfer left the whole file as ".partial". With the model's
  // exact size known nothing is requested; otherwise the retry's range starts at the file's end, which the
  // server answers 416 "bytes */N".
  const std::string content = pattern_bytes(1500);
  // Zero stands for a size that is not known. With 1500 known, the 1500-byte partial is seen to be
  // complete without asking; with 0, one request finds out.
  const std::pair<std::uint64_t, std::size_t> cases[] = {{1500, 0}, {0, 1}};  // known size, requests
  for (const auto& [known_size, requests] : cases) {
    SCOPED_TRACE(known_size);
    // Each request is refused, so the test passes only if the partial itself is installed; a fresh
    // download could not succeed here.
    FileServer files{content, [&](const HttpRequest&) {
                       HttpReply r = test_support::reply(416);
                       r.headers.push_back({"Content-Range", "bytes */1500"});
                       return r;
                     }};
    ManagerSetup setup;
    write_file(turbo_partial(setup), content);
    auto options = setup.options(files.server.origin());
    // Index 2 of the built-in list is the turbo model; reordering that list would make these tests
    // change another entry.
    options.builtin[2].download_bytes = known_size;
    auto manager = setup.create(options);
    ASSERT_TRUE(manager->download_model_file("turbo").ok());
    EXPECT_EQ(read_file(turbo_file(setup)), content);
    EXPECT_EQ(files.server.requests().size(), requests);
    // Even with no byte transferred, the last progress event says 100, so a page's bar ends full.
    EXPECT_EQ(setup.events->payloads("model-download-progress").back()["percentage"], 100.0);
  }
}

// An answer may announce up to the model's size plus a margin; cut after more than the model's size, its
// ".partial" is longer than the model. The retry must not ask for the bytes after it (every server refuses
// that range, every time) but start from zero.
TEST(ModelDownload, APartialLongerThanTheModelIsDownloadedAgainFromTheStart) {
  const std::string content = pattern_bytes(1000);
  FileServer files{content};
  // 1100 bytes arrive of 1500 announced, so the first attempt ends as incomplete, yet its partial
  // is already 100 bytes longer than the model.
  files.cut_first_answer(content + pattern_bytes(100), 1500);  // 1,500 lies within the margin
  ManagerSetup setup;
  auto options = setup.options(files.server.origin());
  options.builtin[2].download_bytes = content.size();
  auto manager = setup.create(options);

  auto first = manager->download_model_file("turbo");
  ASSERT_FALSE(first.ok());
  ASSERT_EQ(fs::file_size(turbo_partial(setup)), 1100u);
  // Capturing starts after the first attempt, so the log text checked below comes from the retry.
  test_support::LogCapture log("velmar_lib::managers::model");
  auto again = manager->download_model_file("turbo");
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(read_file(turbo_file(setup)), content);
  const auto requests = files.server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].header("range"), "") << "started from byte 0";
  EXPECT_NE(log.text().find("holds 1100 bytes, the model has 1000; restarting download"), std::string::npos)
      << log.text();
}

// A server that refuses the range (the file there is shorter than the one begun) gets one fresh request.
TEST(ModelDownload, ARefusedRangeStartsOnceAgainFromZero) {
  const std::string content = pattern_bytes(2000);
  struct Case {
    const char* name;
    bool refuses_everything;
  };
  // Unlike the complete leftover, these 416 answers carry no Content-Range, so nothing says that
  // the 500 bytes present are the whole file.
  for (const Case c : {Case{"416 to the range only", false}, Case{"416 to every request", true}}) {
    SCOPED_TRACE(c.name);
    FileServer files{content, [&](const HttpRequest& r) {
                       if (!c.refuses_everything && r.header("range").empty()) return test_support::reply(200, content);
                       return test_support::reply(416);
                     }};
    ManagerSetup setup;
    write_file(turbo_partial(setup), content.substr(0, 500));
    auto manager = setup.create(setup.options(files.server.origin()));
    auto result = manager->download_model_file("turbo");
    const auto requests = files.server.requests();
    // Two requests in both cases: the restart happens once, and a second refusal ends the attempt
    // instead of looping.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].header("range"), "bytes=500-");
    EXPECT_EQ(requests[1].header("range"), "");
    if (c.refuses_everything) {
      ASSERT_FALSE(result.ok());
      EXPECT_TRUE(result.error().starts_with("HTTP 416 Range Not Satisfiable from ")) << result.error();
      // The restart gave up the 500 old bytes and the refusal brought no new ones, so no partial
      // remains.
      EXPECT_FALSE(fs::exists(turbo_partial(setup)));
    } else {
      ASSERT_TRUE(result.ok()) << result.error();
      EXPECT_EQ(read_file(turbo_file(setup)), content);
    }
  }
}

TEST(ModelDownload, BrokenAnswersFailWithClearTexts) {
  const std::string content = pattern_bytes(2000);
  struct Case {
    const char* name;
    std::size_t partial;  // bytes already present
    HttpReply answer;
    std::string error_start;
    bool partial_kept;
  };
  // Announces 2000 bytes but holds 1000, as when a connection drops halfway.
  HttpReply short_body = test_support::reply(200, content.substr(0, 1000));
  short_body.declared_length = 2000;
  const Case cases[] = {
      {"404 everywhere", 0, test_support::reply(404), "HTTP 404 Not Found from ", false},
      // A connection cut short keeps what arrived: the next attempt resumes from there.
      {"short body", 0, short_body, "Download incomplete: expected 2000 bytes, got 1000 bytes", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FileServer files{content, [&](const HttpRequest&) { return c.answer; }};
    ManagerSetup setup;
    if (c.partial) write_file(turbo_partial(setup), content.substr(0, c.partial));
    auto manager = setup.create(setup.options(files.server.origin()));
    auto result = manager->download_model_file("turbo");
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(result.error().starts_with(c.error_start)) << result.error();
    EXPECT_EQ(fs::exists(turbo_partial(setup)), c.partial_kept);
    EXPECT_FALSE(fs::exists(turbo_file(setup)));
    // The flag must be cleared on failure too, or the one-download-per-model rule would block a
    // retry.
    EXPECT_FALSE(manager->get_model_info("turbo")->is_downloading);
  }
}

TEST(ModelDownload, WhenEveryAddressFailsTheErrorNamesEachCause) {
  // The two servers fail with different codes, so each cause can be matched to its address.
  LoopbackHttpServer endpoint([](const HttpRequest&) { return test_support::reply(404); });
  LoopbackHttpServer hub([](const HttpRequest&) { return test_support::reply(503); });
  ManagerSetup setup;
  setup.hf_endpoint = endpoint.origin();
  auto manager = setup.create(setup.options(hub.origin()));
  auto result = manager->download_model_file("turbo");
  ASSERT_FALSE(result.ok());
  const auto& error = result.error();
  const std::string first = "HTTP 404 Not Found from " + endpoint.origin() + kTurboPath + "; ";
  const std::string second = "HTTP 503 Service Unavailable from " + hub.origin() + kTurboPath + "; ";
  // Comparing both parts as one prefix also fixes their order: endpoint before hub.
  EXPECT_TRUE(error.starts_with(first + second)) << error;
  // The reason for a failed connection is worded by the system or the HTTP library, so just the
  // end of the last cause is compared.
  EXPECT_TRUE(error.ends_with(" from " + kNowhere + kTurboPath)) << "the mirror's own cause comes last: " << error;
  EXPECT_EQ(error.find('\n'), std::string::npos);
}

// A user name and password in HF_ENDPOINT go with the request but never into an error text or a log line.
TEST(ModelDownload, CredentialsInTheEndpointAreSentButNeverShown) {
  const std::string onnx = pattern_bytes(100);
  struct Case {
    const char* model;
    const char* error_part;  // after the endpoint's origin
  };
  // The cases fail at different steps: turbo on the model file itself, the multilingual model on
  // its vocabulary after the ".onnx" file was served. Each step builds its own error text.
  const Case cases[] = {
      {"turbo", kTurboPath},
      {"gigaam-multilingual-ctc", "/istupakov/gigaam-multilingual-ctc-onnx/resolve/main/multilingual_vocab.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model);
    LoopbackHttpServer endpoint([&](const HttpRequest& r) {
      if (r.target.ends_with(".onnx")) return test_support::reply(200, onnx);
      return test_support::reply(404);
    });
    ManagerSetup setup;
    const auto origin = endpoint.origin();
    setup.hf_endpoint = "http://user:secret@" + origin.substr(std::string("http://").size()) + "/";
    auto manager = setup.create(setup.options());
    test_support::LogCapture log("velmar_lib::managers::model");
    auto result = manager->download_model_file(c.model);
    ASSERT_FALSE(result.ok());
    EXPECT_NE(result.error().find("HTTP 404 Not Found from " + origin + c.error_part), std::string::npos)
        << result.error();
    const auto logged = log.text();
    EXPECT_NE(logged.find(origin), std::string::npos) << "the endpoint is logged: " << logged;
    std::vector<std::string> shown{result.error(), logged};
    // Adds nothing for turbo, which fails before any extraction; for the multilingual model the
    // event's payload is searched as well.
    for (const auto& failed : setup.events->payloads("model-extraction-failed")) shown.push_back(failed.dump());
    for (const auto& text : shown) {
      EXPECT_EQ(text.find("secret"), std::string::npos) << text;
      // Catches a text from which the password was cut but the user name was left in front of the
      // host.
      EXPECT_EQ(text.find("user@"), std::string::npos) << text;
    }
    ASSERT_FALSE(endpoint.requests().empty());
    // The server gets the credentials as a Basic authorization header, that is "user:secret" in
    // base64.
    EXPECT_EQ(endpoint.requests()[0].header("authorization"), "Basic dXNlcjpzZWNyZXQ=");  // "user:secret"
  }
}

// An "@" in the path of HF_ENDPOINT belongs to the path: what is shown names the server that was asked and
// the path it was asked for, never a host taken from after the "@".
TEST(ModelDownload, AnAtSignInTheEndpointsPathShowsTheServerThatWasAsked) {
  LoopbackHttpServer endpoint([](const HttpRequest&) { return test_support::reply(404); });
  ManagerSetup setup;
  setup.hf_endpoint = endpoint.origin() + "/fail@mirror";
  auto manager = setup.create(setup.options());
  test_support::LogCapture log("velmar_lib::managers::model");
  auto result = manager->download_model_file("turbo");
  ASSERT_FALSE(result.ok());
  ASSERT_FALSE(endpoint.requests().empty());
  EXPECT_EQ(endpoint.requests()[0].target, std::string("/fail@mirror") + kTurboPath);
  const std::string asked = endpoint.origin() + "/fail@mirror" + kTurboPath;
  EXPECT_NE(result.error().find("HTTP 404 Not Found from " + asked), std::string::npos) << result.error();
  const auto logged = log.text();
  EXPECT_NE(logged.find(asked), std::string::npos) << logged;
  for (const auto& text : {result.error(), logged}) EXPECT_EQ(text.find("http://mirror"), std::string::npos) << text;
}

// A failed name look-up on every address is the offline kind, which the pages tell briefly; any address
// that answered, or failed otherwise, makes it an ordinary failure.
TEST(ModelDownload, ANameLookupFailureOnEveryAddressIsTheOfflineKind) {
  // A label longer than 63 characters cannot be looked up; the resolver refuses it without asking anyone.
  const std::string unknown = "http://" + std::string(70, 'a') + ".invalid";
  LoopbackHttpServer missing([](const HttpRequest&) { return test_support::reply(404); });
  struct Case {
    const char* name;
    std::string endpoint, hub, mirror;
    bool offline;
  };
  // The ports 81 and 82 keep the three addresses distinct while none of the hosts can be looked
  // up.
  const Case cases[] = {
      {"no address resolves", unknown, unknown + ":81", unknown + ":82", true},
      {"one refuses the connection", unknown, unknown + ":81", kNowhere, false},
      {"one answers 404", missing.origin(), unknown + ":81", unknown + ":82", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ManagerSetup setup;
    setup.hf_endpoint = c.endpoint;
    auto manager = setup.create(setup.options(c.hub, c.mirror));
    auto result = manager->download_model_file("turbo");
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.failure().kind == velmar::model::DownloadFailure::offline, c.offline) << result.error();
    // The causes are joined with "; ", so three of them hold two semicolons.
    EXPECT_EQ(std::count(result.error().begin(), result.error().end(), ';'), 2) << "all three causes are named";
  }
}

TEST(ModelDownload, ResumeAfterACutConnectionContinuesThroughTheEndpoint) {
  const std::string content = pattern_bytes(1500);
  FileServer endpoint{content};
  endpoint.cut_first_answer(content.substr(0, 700), content.size());
  LoopbackHttpServer hub([](const HttpRequest&) { return test_support::reply(404); });
  ManagerSetup setup;
  setup.hf_endpoint = endpoint.server.origin();
  auto options = setup.options(hub.origin());
  // With a digest set, the resumed file must be right as a whole: 700 bytes from the first answer
  // and 800 from the second.
  options.builtin[2].sha256 = "070c7f79bce6613061e3f391b0e883abe3740428c3f3458fac17c2a1b99f62f5";  // of `content`
  auto manager = setup.create(options);

  auto first = manager->download_model_file("turbo");
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(fs::file_size(turbo_partial(setup)), 700u);
  auto again = manager->download_model_file("turbo");
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(read_file(turbo_file(setup)), content);
  const auto requests = endpoint.server.requests();
  // A connection cut in mid-body ends the attempt instead of moving on to the next address, so the
  // first call made one request and the retry made the other.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].target, kTurboPath);
  EXPECT_EQ(requests[1].header("range"), "bytes=700-");
  EXPECT_TRUE(hub.requests().empty()) << "the endpoint answered; the hub is never asked";
}

// Answers that would fill the disk or hold the download open: each ends with a clear text, the partial
// file never passes the bound, and no model is installed.
TEST(ModelDownload, EndlessOversizedAndTricklingBodiesAreStopped) {
  constexpr std::uint64_t kModelBytes = 1000;
  // 1000 + 1,048,576 = 1,049,576 bytes, the number that the first case expects in its error text.
  constexpr std::uint64_t kBound = kModelBytes + (1 << 20);
  struct Case {
    const char* name;
    HttpReply answer;
    std::string error_part;
    bool partial_kept;
  };
  HttpReply endless;
  endless.body_file = "/dev/zero";
  // 2^40 bytes, far more than the bound; with no length sent, the client cannot tell from the
  // headers and must count what arrives.
  endless.file_length = std::uint64_t(1) << 40;
  endless.send_length = false;
  HttpReply announced_too_much = test_support::reply(200, pattern_bytes(kModelBytes));
  // 2^33 = 8,589,934,592 is above the bound, so the headers alone are enough to refuse the answer.
  announced_too_much.declared_length = std::uint64_t(1) << 33;
  HttpReply trickle = test_support::reply(200, pattern_bytes(kModelBytes));
  // One byte every 500 ms is 2 bytes per second: data keeps coming, so a check for silence would
  // not end it, but a minimum speed of 1024 bytes per second does.
  trickle.piece_size = 1;
  trickle.piece_interval = std::chrono::milliseconds(500);
  HttpReply stall = test_support::reply(200, pattern_bytes(kModelBytes));
  stall.stall_after = 700;
  // Bodies that are too large leave no partial, since their bytes cannot belong to the model. Slow
  // or stalled ones keep theirs, as the bytes received may be the right beginning.
  const Case cases[] = {
      {"endless body without a length", endless,
       "Download of model turbo stopped at " + std::to_string(kBound) +
           " bytes: the server sent more than the model's 1000 bytes",
       false},
      {"a length beyond the bound", announced_too_much,
       "the answer announces 8589934592 bytes where model turbo has 1000 from ", false},
      {"1 byte every 500 ms", trickle, "The transfer stalled: less than 1024 bytes per second for 1 s", true},
      {"silence after 700 bytes", stall, "The transfer stalled: less than 1024 bytes per second for 1 s", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackHttpServer endpoint([&](const HttpRequest&) { return c.answer; });
    ManagerSetup setup;
    setup.hf_endpoint = endpoint.origin();
    auto options = setup.options();
    options.builtin[2].download_bytes = kModelBytes;
    auto manager = setup.create(options);
    auto result = manager->download_model_file("turbo");
    ASSERT_FALSE(result.ok());
    EXPECT_NE(result.error().find(c.error_part), std::string::npos) << result.error();
    EXPECT_EQ(fs::exists(turbo_partial(setup)), c.partial_kept);
    std::error_code ec;
    if (c.partial_kept) {
      // If the size cannot be read, file_size returns the largest value and the comparison fails,
      // so an error does not slip through.
      EXPECT_LE(fs::file_size(turbo_partial(setup), ec), kModelBytes);
    }
    EXPECT_FALSE(fs::exists(turbo_file(setup)));
    EXPECT_FALSE(manager->get_model_info("turbo")->is_downloaded);
    EXPECT_FALSE(manager->get_model_info("turbo")->is_downloading);
  }
}

TEST(ModelDownload, RedirectsAreFollowedOnlyToHttp) {
  const std::string content = pattern_bytes(3000);
  // The first location is relative and leads back to the same server; the second names a local
  // file, which must not be read and installed as a model.
  const std::pair<std::string, bool> cases[] = {{"/elsewhere/model.bin", true}, {"file:///etc/hostname", false}};
  for (const auto& [location, works] : cases) {
    SCOPED_TRACE(location);
    // `location` is a structured binding; the init-capture gives the lambda its own copy, since
    // not all compilers let a lambda capture such a name directly.
    FileServer files{content, [&, location = location](const HttpRequest& r) {
                       // Only the model's own path redirects; the new path gets the content, so
                       // the redirect does not loop.
                       if (r.target == kTurboPath) {
                         HttpReply moved = test_support::reply(302);
                         moved.headers.push_back({"Location", location});
                         return moved;
                       }
                       return test_support::reply(200, content);
                     }};
    ManagerSetup setup;
    auto manager = setup.create(setup.options(files.server.origin()));
    auto result = manager->download_model_file("turbo");
    EXPECT_EQ(result.ok(), works) << (result.ok() ? "" : result.error());
    EXPECT_EQ(fs::exists(turbo_file(setup)), works);
    if (works) {
      EXPECT_EQ(read_file(turbo_file(setup)), content);
    }
  }
}

TEST(ModelDownload, AnswerWithoutLengthReportsNoTotalUntilTheEnd) {
  FileServer files{pattern_bytes(4000), [&](const HttpRequest&) {
                     HttpReply r = test_support::reply(200, pattern_bytes(4000));
                     r.send_length = false;
                     // Four pieces of 1000 bytes, 60 ms apart, spread the transfer out so that
                     // progress is reported before the end.
                     r.piece_size = 1000;
                     r.piece_interval = std::chrono::milliseconds(60);
                     return r;
                   }};
  ManagerSetup setup;
  auto manager = setup.create(setup.options(files.server.origin()));
  ASSERT_TRUE(manager->download_model_file("turbo").ok());
  const auto progress = setup.events->payloads("model-download-progress");
  ASSERT_GE(progress.size(), 2u);
  // Leaves out the last event. Writing `i + 1 < size` avoids subtracting from an unsigned size,
  // which would wrap on an empty list.
  for (std::size_t i = 0; i + 1 < progress.size(); ++i) {
    // Zero stands for an unknown total, and the percentage stays at 0 with it; the final event can
    // say 100 because the end has been reached.
    EXPECT_EQ(progress[i]["total"], 0);
    EXPECT_EQ(progress[i]["percentage"], 0.0);
  }
  EXPECT_EQ(progress.back()["percentage"], 100.0);
  EXPECT_EQ(progress.back()["downloaded"], 4000);
}

TEST(ModelDownload, CancelWhileNothingArrivesKeepsThePartialForAResume) {
  const std::string content = pattern_bytes(5000);
  // Atomic because the test changes it while the server's handler may be reading it.
  std::atomic<bool> stall = true;
  FileServer files{content};
  // Set after construction because the handler calls back into `files`.
  files.override_reply = [&](const HttpRequest& r) {
    if (!stall) return files.plain(r);
    HttpReply out = test_support::reply(200, content);
    out.stall_after = 700;
    return out;
  };
  ManagerSetup setup;
  auto options = setup.options(files.server.origin());
  options.http.low_speed_seconds = 120;  // only the cancel can end this stall
  auto manager = setup.create(options);

  // Starts as an error, so the check for success below cannot pass unless the thread stored a
  // result.
  base::Status result = base::err("not run");
  std::thread download([&] { result = manager->download_model_file("turbo"); });
  // Once 700 bytes are on disk the transfer is surely running and stalled, so the refusals below
  // do not depend on timing.
  wait_for_partial(turbo_partial(setup), 700);
  // One download per model: a second one, and a deletion, are refused while it runs.
  EXPECT_NE(manager->download_model_file("turbo").error().find("already downloading"), std::string::npos);
  EXPECT_NE(manager->delete_model("turbo").error().find("cancel the download"), std::string::npos);
  // The refused calls must not touch the file that the running download is writing.
  EXPECT_EQ(fs::file_size(turbo_partial(setup)), 700u);
  // Must come before the cancel and the new download: otherwise the next request would be answered
  // with a stall as well, and nothing would cancel that one.
  stall = false;
  manager->cancel_download("turbo");
  EXPECT_FALSE(manager->get_model_info("turbo")->is_downloading);
  EXPECT_EQ(setup.events->payloads("model-download-cancelled").size(), 1u);
  // Started again at once: it waits for the cancelled transfer to end, then resumes its file.
  auto again = manager->download_model_file("turbo");
  // Joined before any ASSERT, because leaving the test early with a running std::thread would end
  // the whole program. The join also makes `result` ready to be read here.
  download.join();
  ASSERT_TRUE(again.ok()) << again.error();
  // A cancelled download returns success, not an error, and sends the cancelled event instead of a
  // failed one.
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_TRUE(setup.events->payloads("model-download-failed").empty());
  const auto requests = files.server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].header("range"), "bytes=700-");
  EXPECT_EQ(read_file(turbo_file(setup)), content);
}

TEST(ModelDownload, DigestIsCheckedBeforeInstallation) {
  const std::string content = pattern_bytes(1000);
  // SHA-256 of pattern_bytes(1000), computed independently of the program.
  const std::string digest = "7a967f0dba27e643db0e2189ab76e0ed5660a8d2e28cc331600c1242d5959411";
  struct Case {
    std::string expected;
    bool ok;
  };
  std::string upper = digest;
  // toupper is undefined for negative values, hence the step through unsigned char.
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // The comparison is by exact text: the same digest in capitals is refused although it stands for
  // the same bytes.
  const Case cases[] = {{digest, true}, {upper, false}, {std::string(64, '0'), false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    FileServer files{content};
    ManagerSetup setup;
    auto options = setup.options(files.server.origin());
    auto turbo = velmar::model::builtin_models(options.origins)[2];
    turbo.sha256 = c.expected;
    // The list is cut down to this one changed entry, so the manager knows no other built-in
    // model.
    options.builtin = {turbo};
    auto manager = setup.create(options);
    auto result = manager->download_model_file("turbo");
    EXPECT_EQ(result.ok(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(result.error(), "Download verification failed for model turbo: file is corrupt. Please retry.");
      // Resuming a file with the wrong content would fail again, so the partial is deleted and a
      // retry starts from zero.
      EXPECT_FALSE(fs::exists(turbo_partial(setup)));
      EXPECT_TRUE(setup.events->payloads("model-verification-completed").empty());
    }
    EXPECT_EQ(fs::exists(turbo_file(setup)), c.ok);
  }
}

TEST(ModelDownload, AFullDiskIsAClearErrorAndKeepsThePartial) {
  FileServer files{pattern_bytes(200000)};
  ManagerSetup setup;
  auto manager = setup.create(setup.options(files.server.origin()));
  // A file-size limit makes writes fail the way a full disk does (the signal would end the test).
  struct rlimit saved {};
  getrlimit(RLIMIT_FSIZE, &saved);
  auto old_handler = signal(SIGXFSZ, SIG_IGN);
  struct rlimit limited = saved;
  // Lowers just the soft limit. The hard limit stays as it was, so the process may raise the soft
  // one again afterwards.
  limited.rlim_cur = 65536;
  setrlimit(RLIMIT_FSIZE, &limited);
  auto result = manager->download_model_file("turbo");
  // The limit and the ignored signal hold for the whole process, so both are restored before the
  // first assertion, which could leave the test early.
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, old_handler);
  ASSERT_FALSE(result.ok());
  EXPECT_NE(result.error().find("Failed to write the download: File too large"), std::string::npos) << result.error();
  // The write that crosses the limit stores what still fits, so the partial ends at exactly 65,536
  // of the 200,000 bytes.
  EXPECT_EQ(fs::file_size(turbo_partial(setup)), 65536u);
  EXPECT_FALSE(manager->get_model_info("turbo")->is_downloading);
}

}  // namespace
