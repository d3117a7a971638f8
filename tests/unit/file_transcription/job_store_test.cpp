// The store file: its exact bytes, the strict reader, and what happens to a file that cannot be read.
#include "managers/file_transcription/job_store.h"
#include "unit/file_transcription/queue_fixture.h"

#include "test_support/log_capture.h"

#include <gtest/gtest.h>

namespace velmar::file_transcription {
namespace {

using namespace test;

// The first job gathers the characters that need escaping and fills most of the optional values;
// the second leaves them null apart from the error. Together they show both forms of each nullable
// key except `post_processed_text`.
TEST(JobStore, WritesTheExactText) {
  FileTranscriptionJob done = finished_job("1", FileTranscriptionJobStatus::Completed);
  done.file_path = "C:\\talks\\\"quoted\"\tname.mp3";
  done.file_name = "été\x01.mp3";
  done.save_to_history = true;
  // Times are signed, so a moment before the epoch has to survive as well.
  done.created_at = -5;
  done.duration_millis = 1234;
  done.transcription = "line\nbreak";
  done.history_entry_id = 42;
  FileTranscriptionJob failed = finished_job("2", FileTranscriptionJobStatus::Failed);
  failed.error = "Failed to load audio file: x";
  failed.paste_result = true;

  auto text = render_job_store({done, failed});
  ASSERT_TRUE(text) << text.error();
  // The text is fixed byte for byte: two spaces per level, this order of keys, null for a value
  // that is not there, and no newline after the closing bracket.
  EXPECT_EQ(text.value(),
            "[\n"
            "  {\n"
            "    \"id\": \"1\",\n"
            "    \"file_path\": \"C:\\\\talks\\\\\\\"quoted\\\"\\tname.mp3\",\n"
            "    \"file_name\": \"été\\u0001.mp3\",\n"
            "    \"status\": \"completed\",\n"
            "    \"progress\": 100,\n"
            "    \"save_to_history\": true,\n"
            "    \"paste_result\": false,\n"
            "    \"created_at\": -5,\n"
            "    \"duration_millis\": 1234,\n"
            "    \"transcription\": \"line\\nbreak\",\n"
            "    \"post_processed_text\": null,\n"
            "    \"history_entry_id\": 42,\n"
            "    \"error\": null\n"
            "  },\n"
            "  {\n"
            "    \"id\": \"2\",\n"
            "    \"file_path\": \"/media/2.mp3\",\n"
            "    \"file_name\": \"2.mp3\",\n"
            "    \"status\": \"failed\",\n"
            "    \"progress\": 0,\n"
            "    \"save_to_history\": false,\n"
            "    \"paste_result\": true,\n"
            "    \"created_at\": 0,\n"
            "    \"duration_millis\": 0,\n"
            "    \"transcription\": null,\n"
            "    \"post_processed_text\": null,\n"
            "    \"history_entry_id\": null,\n"
            "    \"error\": \"Failed to load audio file: x\"\n"
            "  }\n"
            "]");
  // An empty list is written without the line breaks that surround the entries of a filled one.
  EXPECT_EQ(render_job_store({}).value(), "[]");
  // Reading the text back must give equal jobs, which shows that the escapes chosen by the writer
  // are undone by the reader.
  auto back = parse_job_store(text.value());
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back.value(), (std::vector<FileTranscriptionJob>{done, failed}));
}

// The closing brace is left off on purpose: a case adds either "}" or further keys and then the
// brace. The word true occurs once, in `paste_result`, so a search for it finds that flag.
const char* kMinimal = R"({"id":"7","file_path":"/a.mp3","file_name":"a.mp3","status":"queued","progress":0,
                           "save_to_history":false,"paste_result":true)";

// An accepted case leaves `message` out and gets an empty one. A rejected case may also leave it
// empty, when only the rejection matters and not its wording.
struct ReaderCase {
  const char* name;
  std::string text;
  bool accepted;
  std::string message;  // a part of the rejection's text
};

TEST(JobStore, ReadsStrictly) {
  // The positions are searched in `m` and applied to fresh copies of the same text, so they fit.
  // The replaced lengths are those of the old pieces: 6 for queued and 12 for the progress key
  // with its colon and zero.
  const std::string m = kMinimal;
  // The numbers sit at the edges of their types. Progress is an unsigned byte, so 255 passes and
  // 300 and -1 do not, and 1.0 is refused although it is a whole number. 9223372036854775808 is
  // one more than the largest signed 64-bit value.
  const std::vector<ReaderCase> cases = {
      {"empty list", "[]", true},
      {"white space after", "[] \t\r\n", true},
      {"defaults for the two times", "[" + m + "}]", true},
      {"extra key skipped", "[" + m + R"(,"colour":{"deep":[1,2,{"x":null}]}})" + "]", true},
      {"nulls for optional values", "[" + m + R"(,"transcription":null,"history_entry_id":null,"error":null})" + "]",
       true},
      {"any of the eight statuses", "[" + std::string(kMinimal).replace(m.find("queued"), 6, "saving") + "}]", true},
      {"progress up to 255",
       "[" + std::string(kMinimal).replace(m.find("\"progress\":0"), 12, "\"progress\":255") + "}]", true},
      {"unknown status", "[" + std::string(kMinimal).replace(m.find("queued"), 6, "paused") + "}]", false, "status"},
      {"progress 300", "[" + std::string(kMinimal).replace(m.find("\"progress\":0"), 12, "\"progress\":300") + "}]",
       false, "progress"},
      {"progress negative", "[" + std::string(kMinimal).replace(m.find("\"progress\":0"), 12, "\"progress\":-1") + "}]",
       false, "progress"},
      {"progress as a float",
       "[" + std::string(kMinimal).replace(m.find("\"progress\":0"), 12, "\"progress\":1.0") + "}]", false, "progress"},
      {"missing key",
       R"([{"id":"1","file_path":"/a","status":"queued","progress":0,"save_to_history":false,"paste_result":false}])",
       false, "file_name"},
      {"duplicate key", "[" + m + R"(,"id":"8"})" + "]", false, "duplicate field `id`"},
      {"flag as text", "[" + std::string(kMinimal).replace(m.find("true"), 4, "\"yes\"") + "}]", false, "paste_result"},
      {"created_at beyond i64", "[" + m + R"(,"created_at":9223372036854775808})" + "]", false, "created_at"},
      {"created_at as text", "[" + m + R"(,"created_at":"1"})" + "]", false, "created_at"},
      {"byte-order mark", "\xEF\xBB\xBF[]", false, ""},
      {"trailing text", "[] x", false, ""},
      {"object instead of list", "{}", false, ""},
      {"truncated", "[" + m, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = parse_job_store(c.text);
    EXPECT_EQ(parsed.ok(), c.accepted) << (parsed ? "" : parsed.error());
    // The text of the error is looked at only when the case names a part of it, usually the key at
    // fault.
    if (!parsed && !c.message.empty()) {
      EXPECT_NE(parsed.error().find(c.message), std::string::npos) << parsed.error();
    }
  }
  auto defaults = parse_job_store("[" + m + "}]").value();
  // Both times were absent from the input and become 0. The flag checked after them was given as
  // true, so it shows that a given value is kept.
  EXPECT_EQ(defaults[0].created_at, 0);
  EXPECT_EQ(defaults[0].duration_millis, 0);
  EXPECT_TRUE(defaults[0].paste_result);
}

TEST(JobStore, AnUnreadableStoreIsKeptAsideBeforeTheNextWrite) {
  QueueFixture f;
  // This is valid JSON but not a valid job: its status is unknown and keys are missing. One bad
  // entry makes the whole store unreadable.
  const std::string broken = R"([{"id":"1","status":"mystery"}])";
  write_file(f.store(), broken);
  // The capture has to exist before `restore`, because the store is read, and the warning logged,
  // during that call.
  test_support::LogCapture log("velmar_lib::managers::file_transcription_queue");
  auto queue = f.restore();
  EXPECT_TRUE(queue->snapshot().jobs.empty());
  EXPECT_NE(log.text().find("warning Failed to parse file transcriptions store: "), std::string::npos);
  EXPECT_EQ(read_file(f.store()), broken);  // untouched until something is written

  // Even with no jobs to clear this writes the store, which makes it the simplest way to trigger
  // the first write.
  queue->clear_finished();
  EXPECT_EQ(read_file(f.store()), "[]");
  std::vector<std::string> kept;
  // Whatever else lies in the folder is collected by content, so the test depends on the old bytes
  // being kept exactly once and not on the name they are kept under.
  for (const auto& entry : std::filesystem::directory_iterator(f.dir.path()))
    if (entry.path() != f.store()) kept.push_back(read_file(entry.path()));
  EXPECT_EQ(kept, std::vector<std::string>{broken});

  // Only once: the next write replaces the store the program itself wrote.
  queue->clear_finished();
  // Two files are expected, the store and the one copy set aside; a second copy would make three.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(f.dir.path()), std::filesystem::directory_iterator()), 2);
}

TEST(JobStore, WritesOnlyFinishedJobsAndLeavesNoTemporaryFile) {
  QueueFixture f;
  auto ids = f.restore();
  // The store is written by hand with a job that is still loading. The reader accepts it and the
  // snapshot shows both jobs, so it is the write that drops the unfinished one.
  write_file(f.store(), render_job_store({finished_job("1", FileTranscriptionJobStatus::Completed),
                                          finished_job("2", FileTranscriptionJobStatus::Loading)})
                            .value());
  auto queue = f.restore();
  ASSERT_EQ(queue->snapshot().jobs.size(), 2u);
  queue->persist();
  auto stored = parse_job_store(read_file(f.store())).value();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].id, "1");
  // The folder holds the store and nothing else once the write is done.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(f.dir.path()), std::filesystem::directory_iterator()), 1);
}

}  // namespace
}  // namespace velmar::file_transcription
