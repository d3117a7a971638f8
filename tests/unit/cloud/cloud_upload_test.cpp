// Sending a history entry: the multipart upload the service receives, each refusal before any request,
// each answer of the service, and the token kept to the origin that issued it.
#include "cloud_fixture.h"
#include "fake_cloud_service.h"
#include "commands/cloud_upload.h"
#include "managers/history/history_manager.h"

#include <gtest/gtest.h>

namespace velmar::cloud::test {
namespace {

using commands::send_history_to_cloud;

// A WAV header and bytes a careless encoder would mangle: NUL, CR LF and a boundary-like line.
std::string recording_bytes() {
  // The explicit lengths keep the embedded NULs, at which a constructor taking a plain C string
  // would stop. Here 4 letters, 4 size bytes and 8 letters make 16.
  std::string bytes("RIFF\x24\x00\x00\x00WAVEfmt ", 16);
  bytes += std::string("\x00\r\n--boundary\r\n\xFF\xFE", 18);
  // Since 7 and 256 share no factor, i * 7 cut to one byte runs through all 256 values in every
  // 256 steps, so 3000 steps put each byte value into the recording many times.
  for (int i = 0; i < 3000; ++i) bytes.push_back(static_cast<char>(i * 7));
  return bytes;
}

// Members are built in the order they are declared, and that order matters: the manager needs the
// folder and the vault, and origin is read from the service once it is listening. The history is
// made in SetUp, where a failure can be asserted.
struct Upload : ::testing::Test {
  test_support::TempDir dir;
  std::shared_ptr<FakeVault> vault = std::make_shared<FakeVault>();
  FakeCloudService service;
  std::string origin = service.origin();
  // The lambda reads the member each time it is called, so a test can assign origin later and the
  // existing manager sees the changed address.
  std::shared_ptr<CloudManager> manager = make_manager(dir, vault, [this] { return origin; });
  std::shared_ptr<history::HistoryManager> history;

  void SetUp() override {
    history::HistoryManagerOptions options;
    options.data_dir = dir.path();
    options.settings = [] { return history::HistorySettings{100, history::RecordingRetentionPeriod::Never}; };
    auto created = history::HistoryManager::create(std::move(options));
    // A fatal failure in SetUp keeps the test body from running, so no test goes on to use a null
    // history.
    ASSERT_TRUE(created) << created.error();
    history = created.value();
  }

  // ASSERT_TRUE needs a function that returns void. A failure here ends this helper and is
  // recorded, but the calling test carries on.
  void sign_in(std::string issuer) {
    ASSERT_TRUE(manager->complete_sign_in({"bearer-tok", "a@b.test", "Ann", std::move(issuer)}));
  }
  // Stores one history entry and, unless told otherwise, a recording under the same name. With
  // with_recording false the entry names a file that does not exist, which the refusal tests rely
  // on. The post-processed flag follows from whether that text is given, so the two cannot
  // disagree.
  history::HistoryEntry add(const std::string& file, const std::string& text,
                            std::optional<std::string> post_processed = std::nullopt, bool with_recording = true) {
    if (with_recording) write_text(history->recordings_dir() / file, recording_bytes());
    auto saved =
        history->save_transcription({file, text, post_processed.has_value(), post_processed, std::nullopt, 1000});
    EXPECT_TRUE(saved) << saved.error();
    return saved.value();
  }
  // Edits the row directly, so an entry saved under an ordinary name can be made to point
  // elsewhere. The name is joined into the SQL text as it is and must not contain a single quote.
  void rename_recording_in_history(std::int64_t id, const std::string& name) {
    auto db = history->open_connection();
    ASSERT_TRUE(db);
    ASSERT_TRUE(db.value().exec("UPDATE transcription_history SET file_name = '" + name +
                                "' WHERE id = " + std::to_string(id)));
  }
};

TEST_F(Upload, SendsTheRecordingAndTheRecognisedTextWithTheBearerToken) {
  sign_in(service.origin());
  // The recognised text and the polished one differ, so the transcriptText check below tells which
  // was sent: it has to be the recognised one.
  const auto entry = add("velmar-1700000000.wav", "привет мир", "Привет, мир!");
  service.on(commands::kCloudRecordingsPath, Reply{201, R"({"recordingId":"rec-9"})"});

  auto sent = send_history_to_cloud(*manager, *history, entry.id);
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_EQ(sent.value(), "rec-9");

  ASSERT_EQ(service.requests().size(), 1u);
  // requests() returns a copy of the list, so the element is copied out as well; a reference into
  // that temporary would dangle after this statement.
  const Request request = service.requests()[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.path, "/api/desktop/recordings");
  EXPECT_EQ(request.header("authorization"), "Bearer bearer-tok");
  auto parts = parse_multipart(request);
  ASSERT_TRUE(parts) << request.body.substr(0, 400);
  // One file part comes first and four plain text fields follow, in a fixed order.
  ASSERT_EQ(parts->size(), 5u);
  const FormPart& file = (*parts)[0];
  EXPECT_EQ(file.name, "file");
  EXPECT_EQ(file.file_name, "velmar-1700000000.wav");
  EXPECT_EQ(file.content_type, "audio/wav");
  EXPECT_EQ(file.data, recording_bytes());
  const std::pair<const char*, std::string> texts[] = {{"fileName", "velmar-1700000000.wav"},
                                                       {"mimeType", "audio/wav"},
                                                       {"title", entry.title},
                                                       {"transcriptText", "привет мир"}};
  // The index is shifted by one to step over the file part, so texts[0] is compared with parts[1].
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ((*parts)[i + 1].name, texts[i].first);
    EXPECT_EQ((*parts)[i + 1].data, texts[i].second) << texts[i].first;
    EXPECT_FALSE((*parts)[i + 1].file_name) << texts[i].first;
    EXPECT_FALSE((*parts)[i + 1].content_type) << texts[i].first;
  }
  // Nothing changed by the send.
  EXPECT_EQ(history->get_entry_by_id(entry.id).value(), entry);
}

TEST_F(Upload, RefusalsComeBeforeAnyRequest) {
  // The service is ready to accept, so a request that slipped through would return an id and
  // appear in requests() instead of failing for some other reason.
  service.on(commands::kCloudRecordingsPath, Reply{201, R"({"recordingId":"never"})"});
  const auto spoken = add("rec-a.wav", "one two");
  auto not_signed_in = send_history_to_cloud(*manager, *history, spoken.id);
  ASSERT_FALSE(not_signed_in);
  EXPECT_EQ(not_signed_in.error(), "Сначала подключите Velmar Cloud в настройках");

  sign_in(service.origin());
  // The text is a space, a newline, a no-break space (C2 A0 in UTF-8) and a tab, which together
  // count as no text. The polished text does not stand in for it.
  const auto blank = add("rec-b.wav", " \n\xC2\xA0\t", "A polished text");
  // This entry lacks both text and recording and must report the missing text, which fixes the
  // order of the two checks.
  const auto blank_without_recording = add("rec-c.wav", "", std::nullopt, false);
  const auto without_recording = add("rec-d.wav", "one", std::nullopt, false);
  const auto escaping = add("rec-e.wav", "one");
  const auto nested = add("rec-f.wav", "one");
  // Names that would leave the recordings folder point at files that do exist, which must stay unread.
  write_text(dir.path() / "outside.wav", recording_bytes());
  std::filesystem::create_directory(history->recordings_dir() / "sub");
  // This file lies inside the recordings folder, but a name with a folder in it is refused just
  // like one that climbs out.
  write_text(history->recordings_dir() / "sub" / "x.wav", recording_bytes());
  rename_recording_in_history(escaping.id, "../outside.wav");
  rename_recording_in_history(nested.id, "sub/x.wav");

  struct Row {
    std::int64_t id;
    const char* error;
  } rows[] = {
      {999, "Запись не найдена"},
      {blank.id, "Нет текста для отправки"},
      {blank_without_recording.id, "Нет текста для отправки"},
      {without_recording.id, "Аудиофайл не сохранён локально — отправка недоступна"},
      {escaping.id, "Аудиофайл не сохранён локально — отправка недоступна"},
      {nested.id, "Аудиофайл не сохранён локально — отправка недоступна"},
  };
  for (const auto& row : rows) {
    auto sent = send_history_to_cloud(*manager, *history, row.id);
    ASSERT_FALSE(sent) << row.id;
    EXPECT_EQ(sent.error(), row.error) << row.id;
  }
  // One check after the loop covers every refusal above, the one before sign-in included, because
  // the service keeps what it received for the whole test.
  EXPECT_TRUE(service.requests().empty());
}

TEST_F(Upload, UnreadableRecordingOrHistoryReportTheirOwnText) {
  sign_in(service.origin());
  const auto entry = add("rec.wav", "one two", std::nullopt, false);
  // A folder takes the recording's name. It exists, so the send gets past the check for a missing
  // recording and fails at reading, with the system's own text.
  std::filesystem::create_directory(history->recordings_dir() / "rec.wav");
  auto folder = send_history_to_cloud(*manager, *history, entry.id);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), "Is a directory");

  // The database is overwritten with filler while the entry's id stays valid. A history that
  // cannot be read must not be reported as an entry that was not found.
  write_text(history->db_path(), std::string(4096, 'x'));
  auto broken = send_history_to_cloud(*manager, *history, entry.id);
  ASSERT_FALSE(broken);
  EXPECT_NE(broken.error(), "Запись не найдена");
  EXPECT_FALSE(broken.error().empty());
  EXPECT_TRUE(service.requests().empty());
}

TEST_F(Upload, AnswersOfTheService) {
  sign_in(service.origin());
  const auto entry = add("rec.wav", "one two");
  struct Row {
    Reply reply;
    // Set when the send must succeed, even with an empty id: a 200 with "" returns "". Otherwise
    // error holds the expected text. For a status outside 2xx that is the body, with an invalid
    // byte such as FF replaced by EF BF BD. The 302 counts as a failure although its body carries
    // an id. A 2xx body must be JSON with a string recordingId.
    std::optional<std::string> id;
    std::string error;
  } rows[] = {
      {{201, R"({"recordingId":"r-1","extra":true})"}, "r-1", ""},
      {{200, R"({"recordingId":""})"}, "", ""},
      {{401, "Invalid token", "text/plain"}, std::nullopt, "Invalid token"},
      {{503, ""}, std::nullopt, ""},
      {{400, "bad \xFF byte", "text/plain"}, std::nullopt, "bad \xEF\xBF\xBD byte"},
      {{302, R"({"recordingId":"r-2"})"}, std::nullopt, R"({"recordingId":"r-2"})"},
      {{200, R"({"recordingId":5})"}, std::nullopt, "Облако не вернуло recordingId"},
      {{200, R"(["r-3"])"}, std::nullopt, "Облако не вернуло recordingId"},
      {{200, "stored"}, std::nullopt, "error decoding response body"},
  };
  for (const auto& row : rows) {
    // Setting the same path again replaces the previous handler, so each row is answered by its
    // own reply.
    service.on(commands::kCloudRecordingsPath, row.reply);
    auto sent = send_history_to_cloud(*manager, *history, entry.id);
    if (row.id) {
      ASSERT_TRUE(sent) << row.reply.body << ": " << sent.error();
      EXPECT_EQ(sent.value(), *row.id);
    } else {
      ASSERT_FALSE(sent) << row.reply.body;
      EXPECT_EQ(sent.error(), row.error) << row.reply.body;
    }
  }
  // A refused token does not sign the user out.
  EXPECT_TRUE(manager->status().connected);
}

TEST_F(Upload, TheTokenGoesOnlyToTheOriginThatIssuedItOverASafeChannel) {
  const auto entry = add("rec.wav", "one two");
  // A second service on its own port. The two origins differ in nothing but the port, and that is
  // enough to make them different issuers.
  FakeCloudService other;
  struct Row {
    std::string issuer;
    std::string current;
  } rows[] = {
      {service.origin(), other.origin()},                          // the service's address was changed
      {kBuiltInCloudOrigin, service.origin()},                     // an older sign-in, from the built-in service
      {"http://cloud.example.test", "http://cloud.example.test"},  // plain http to a remote host
  };
  for (const auto& row : rows) {
    sign_in(row.issuer);
    origin = row.current;
    auto sent = send_history_to_cloud(*manager, *history, entry.id);
    ASSERT_FALSE(sent) << row.issuer << " -> " << row.current;
    EXPECT_EQ(sent.error(), "Войдите в Velmar Cloud заново в настройках: адрес сервиса изменился или не защищён");
  }
  EXPECT_TRUE(service.requests().empty());
  // Neither service has a handler, but requests are recorded before a handler is looked up, so an
  // empty list does mean that nothing arrived.
  EXPECT_TRUE(other.requests().empty());
}

TEST_F(Upload, ATokenThatWouldBreakTheHeaderIsNeverSent) {
  // The CR LF would end the Authorization line and turn the rest of the token into a header of its
  // own. Sign-in accepts such a token; the send fails while the request is being built.
  ASSERT_TRUE(manager->complete_sign_in({"tok\r\nX-Injected: 1", std::nullopt, std::nullopt, service.origin()}));
  const auto entry = add("rec.wav", "one two");
  auto sent = send_history_to_cloud(*manager, *history, entry.id);
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error(), "builder error for url (" + service.origin() + "/api/desktop/recordings)");
  EXPECT_TRUE(service.requests().empty());
}

TEST_F(Upload, SlowServiceEndsWithTheExchangeText) {
  // A second manager over the same folder and vault, with a limit of 300 ms so that the test need
  // not wait long for a service that stays silent.
  auto slow = make_manager(
      dir, vault, [this] { return service.origin(); }, std::chrono::milliseconds(300));
  ASSERT_TRUE(slow->complete_sign_in({"bearer-tok", std::nullopt, std::nullopt, service.origin()}));
  const auto entry = add("rec.wav", "one two");
  // In silent mode the service reads the whole request and keeps the socket open, so the client
  // sees neither an answer nor a closed connection and has to end the wait itself.
  service.on(commands::kCloudRecordingsPath, Reply{200, "", "application/json", Reply::Mode::silent});
  auto sent = send_history_to_cloud(*slow, *history, entry.id);
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error(), "error sending request for url (" + service.origin() + "/api/desktop/recordings)");
}

}  // namespace
}  // namespace velmar::cloud::test
