// The catalogue's records, their page form, candidate addresses and the vocabulary rewrite.
#include "managers/model/catalogue.h"
#include "managers/model/gigaam_vocab.h"
#include "managers/model/http_fetch.h"
#include "managers/model/model_manager.h"

#include <gtest/gtest.h>

namespace {

using namespace velmar::model;

TEST(Catalogue, BuiltInEntriesHaveTheirFixedValuesAndPageForm) {
  const auto models = builtin_models(DownloadOrigins{});
  ASSERT_EQ(models.size(), 3u);
  EXPECT_EQ(models[0].id, "gigaam-v3-e2e-ctc");
  EXPECT_EQ(models[1].id, "gigaam-multilingual-ctc");
  EXPECT_EQ(models[2].id, "turbo");
  EXPECT_EQ(models[2].supported_languages.size(), 102u);
  EXPECT_EQ(models[2].supported_languages.back(), "yue");
  // Both downloadable models lie on the hub (so HF_ENDPOINT and the mirror apply) with their published
  // digests and exact sizes.
  EXPECT_EQ(*models[1].url,
            "https://huggingface.co/istupakov/gigaam-multilingual-ctc-onnx/resolve/main/multilingual_ctc.int8.onnx");
  EXPECT_EQ(*models[1].sha256, "e08e27ae5669b39f0c378fae101bbbb9a80505f74f9b66719c309bf5b894a480");
  EXPECT_EQ(models[1].download_bytes, 224762204u);
  EXPECT_EQ(gigaam_multilingual_vocab_url(DownloadOrigins{}),
            "https://huggingface.co/istupakov/gigaam-multilingual-ctc-onnx/resolve/main/multilingual_vocab.txt");
  EXPECT_EQ(std::string(kGigaamMultilingualVocabSha256),
            "4d130287892e1099fedfb3f93c4b4cf8a263151158801680b28977d1be4133f4");
  EXPECT_EQ(*models[2].url, "https://huggingface.co/ggerganov/whisper.cpp/resolve/main/ggml-large-v3-turbo.bin");
  EXPECT_EQ(*models[2].sha256, "1fc70f774d38eb169993ac391eea357ef47c88757ef72ee5943879b7e8e2bc69");
  EXPECT_EQ(models[2].download_bytes, 1624555275u);
  EXPECT_FALSE(models[0].url);
  EXPECT_EQ(std::string(MODEL_HUB_ORIGIN).size(), 22u);
  EXPECT_EQ(std::string(MODEL_HUB_MIRROR_ORIGIN).size(), 21u);

  const auto json = to_json(models[0]);
  EXPECT_EQ(json.dump(),
            R"({"id":"gigaam-v3-e2e-ctc","name":"GigaAM v3","description":"Russian speech recognition. Fast and )"
            R"(accurate.","filename":"giga-am-v3-int8","url":null,"sha256":null,"size_mb":151,"is_downloaded":false,)"
            R"("is_downloading":false,"partial_size":0,"is_directory":true,"engine_type":"GigaAM",)"
            R"("accuracy_score":0.85,"speed_score":0.75,"supports_translation":false,"is_recommended":true,)"
            R"("supported_languages":["ru"],"supports_language_selection":false,"is_custom":false})");
  EXPECT_EQ(to_json(models[2])["speed_score"].dump(), "0.4");
  ModelInfo odd;
  odd.accuracy_score = std::numeric_limits<float>::quiet_NaN();
  EXPECT_TRUE(to_json(odd)["accuracy_score"].is_null());
}

TEST(Catalogue, CustomDisplayNames) {
  const std::pair<const char*, const char*> cases[] = {
      {"ggml-small", "Ggml Small"},
      {"ggml-small_q5", "Ggml Small Q5"},
      {"base__en--q8", "Base En Q8"},
      {"ßig-model", "SSig Model"},
      {"émile", "Émile"},
      {"a\u2003b", "A B"},
  };
  for (const auto& [id, name] : cases) EXPECT_EQ(custom_model_display_name(id), name) << id;
}

TEST(DownloadUrls, HubAddressesGetTheEndpointThenThemselvesThenTheMirror) {
  DownloadOrigins origins;
  const std::string hub_url = std::string(MODEL_HUB_ORIGIN) + "/acct/repo/resolve/main/f.onnx";
  const std::string mirror_url = std::string(MODEL_HUB_MIRROR_ORIGIN) + "/acct/repo/resolve/main/f.onnx";
  struct Case {
    std::optional<std::string> endpoint;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {std::nullopt, {hub_url, mirror_url}},
      {"http://127.0.0.1:8080//", {"http://127.0.0.1:8080/acct/repo/resolve/main/f.onnx", hub_url, mirror_url}},
      {"http://local/base/", {"http://local/base/acct/repo/resolve/main/f.onnx", hub_url, mirror_url}},
      {std::string(MODEL_HUB_ORIGIN), {hub_url, mirror_url}},
      {"", {"/acct/repo/resolve/main/f.onnx", hub_url, mirror_url}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(model_download_urls(hub_url, origins, c.endpoint), c.expected) << c.endpoint.value_or("<unset>");

  // Another host gets no alternatives; a look-alike prefix of another host is no hub address.
  EXPECT_EQ(model_download_urls("https://models.example/x.bin", origins, "http://e"),
            std::vector<std::string>{"https://models.example/x.bin"});
  EXPECT_EQ(model_download_urls("https://huggingface.company/x", origins, std::nullopt).size(), 2u)
      << "a byte prefix match is what counts";
  EXPECT_EQ(model_download_urls("HTTPS://huggingface.co/x", origins, std::nullopt).size(), 1u);
}

TEST(HttpFetch, StatusTextsAndContentRanges) {
  EXPECT_EQ(status_text(404), "404 Not Found");
  EXPECT_EQ(status_text(416), "416 Range Not Satisfiable");
  EXPECT_EQ(status_text(599), "599 <unknown status code>");
  auto range = parse_content_range("bytes 1000-1499/1500");
  ASSERT_TRUE(range);
  EXPECT_EQ(range->first, 1000u);
  EXPECT_EQ(range->total, 1500u);
  range = parse_content_range("bytes 5-9/*");
  ASSERT_TRUE(range);
  EXPECT_FALSE(range->total);
  for (const char* bad : {"bytes */100", "items 0-1/2", "bytes 9-5/10", "bytes x-1/2", ""})
    EXPECT_FALSE(parse_content_range(bad)) << bad;
}

TEST(GigaamVocabulary, NormalizesLinesAndAddsTheBlank) {
  const std::pair<std::string, std::string> cases[] = {
      {"a 0\r\nb 1\r\n\n<blk> 2", "a 0\nb 1\n<blk> 2\n"},
      {"a 0\nb 5\n", "a 0\nb 5\n<blk> 6\n"},
      {"x\nc -1\nd +3\ne 4  \n", "d 3\ne 4\n<blk> 5\n"},
      {" 7\n", "<blk> 7\n"},
      {"f  9\n", "f  9\n<blk> 10\n"},
      {"", "<blk> 1\n"},
      {"n 99999999999999999999\n", "<blk> 1\n"},
  };
  for (const auto& [input, expected] : cases) {
    auto out = normalize_gigaam_vocab(input);
    ASSERT_TRUE(out.ok()) << input;
    EXPECT_EQ(out.value(), expected) << input;
  }
}

TEST(GigaamVocabulary, RefusesAnIdBeyondTheTokenTable) {
  auto out = normalize_gigaam_vocab("a 0\nhuge 18446744073709551615\n");
  ASSERT_FALSE(out.ok());
  EXPECT_NE(out.error().find("line 2"), std::string::npos) << out.error();
  EXPECT_TRUE(normalize_gigaam_vocab("a " + std::to_string(kMaxVocabularyId) + "\n").ok());
}

TEST(GigaamVocabulary, DecodesTheBodyByItsCharset) {
  EXPECT_EQ(decode_text_body("\xEF\xBB\xBF"
                             "a 0\n",
                             std::nullopt)
                .value(),
            "a 0\n");
  EXPECT_EQ(decode_text_body("\xE9 1\n", "text/plain; charset=ISO-8859-1").value(), "\xC3\xA9 1\n");
  EXPECT_EQ(decode_text_body("x\xFF 1\n", "text/plain").value(), "x\xEF\xBF\xBD 1\n");
  EXPECT_FALSE(decode_text_body("a", "text/plain; charset=no-such-set").ok());
}

}  // namespace
