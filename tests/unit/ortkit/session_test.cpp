// ortkit against the voice-activity model that bootstrap fetches (skipped when it is absent).
#include "ortkit/session.h"

#include <gtest/gtest.h>

#include <filesystem>

using ortkit::NamedTensor;
using ortkit::Session;
using ortkit::Tensor;

namespace {

// The path is formed by joining string literals, so the build must define VELMAR_SOURCE_DIR as a
// quoted string.
const std::filesystem::path kModel = VELMAR_SOURCE_DIR "/resources/models/silero_vad_v4.onnx";

// Opens a new session for each test. A failed ASSERT or a skip in SetUp keeps the test body from
// running, so the tests can dereference session_ without checking it.
class OrtkitTest : public testing::Test {
 protected:
  void SetUp() override {
    auto env = ortkit::Environment::create("ortkit-test");
    ASSERT_TRUE(env.ok()) << env.error();
    env_.emplace(env.value());
    if (!std::filesystem::exists(kModel)) GTEST_SKIP() << "voice-activity model missing: run scripts/bootstrap";
    ortkit::SessionSettings settings;
    settings.intra_op_threads = 1;
    settings.inter_op_threads = 1;
    auto session = Session::open(*env_, kModel, settings);
    ASSERT_TRUE(session.ok()) << session.error();
    session_.emplace(std::move(session).value());
  }

  // Declared before session_ so that it is destroyed after it: members go in reverse order, and
  // the session was opened with this environment.
  std::optional<ortkit::Environment> env_;
  std::optional<Session> session_;
  // One row of 512 zero samples, in other words silence.
  Tensor input_ = Tensor::floats({1, 512}, std::vector<float>(512, 0.0f));
  // An empty shape means a scalar, which still holds exactly one value.
  Tensor sr_ = Tensor::int64s({}, {16000});
  // The value count must equal the product of the shape: 2 * 1 * 64 = 128. The same holds for c_.
  Tensor h_ = Tensor::floats({2, 1, 64}, std::vector<float>(128, 0.0f));
  Tensor c_ = Tensor::floats({2, 1, 64}, std::vector<float>(128, 0.0f));
};

}  // namespace

// Does not use the fixture, so it runs even when the voice-activity model is absent.
TEST(OrtkitOpenTest, MissingModelIsAnErrorText) {
  auto env = ortkit::Environment::create("ortkit-test");
  ASSERT_TRUE(env.ok());
  auto session = Session::open(env.value(), "/nonexistent/model.onnx", {});
  ASSERT_FALSE(session.ok());
  EXPECT_FALSE(session.error().empty());
}

TEST_F(OrtkitTest, DescribesInputsAndOutputs) {
  const auto* h = session_->input("h");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->element_type, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT);
  EXPECT_EQ(h->shape, (ortkit::Shape{2, -1, 64}));  // the batch dimension is dynamic
  const auto* sr = session_->input("sr");
  ASSERT_NE(sr, nullptr);
  EXPECT_EQ(sr->element_type, ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64);
  // The four inputs are "input", "sr", "h" and "c", the same names the runs below supply.
  EXPECT_EQ(session_->inputs().size(), 4u);
  for (const char* name : {"output", "hn", "cn"}) {
    ASSERT_NE(session_->output(name), nullptr) << name;
    EXPECT_EQ(session_->output(name)->element_type, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT);
  }
  // An unknown name gives a null pointer, not an error, so callers have to check before
  // dereferencing.
  EXPECT_EQ(session_->input("nope"), nullptr);
}

TEST_F(OrtkitTest, RunsAndReadsTypedOutputs) {
  const NamedTensor inputs[] = {{"input", input_}, {"sr", sr_}, {"h", h_}, {"c", c_}};
  // Only two of the model's three outputs are requested; "cn" is left out so that reading it later
  // can be refused.
  auto run = session_->run(inputs, {"output", "hn"});
  ASSERT_TRUE(run.ok()) << run.error();
  auto p = run.value().floats("output");
  ASSERT_TRUE(p.ok()) << p.error();
  // One row went in, so one value comes out, and it lies between 0 and 1.
  ASSERT_EQ(p.value().size(), 1u);
  EXPECT_GE(p.value()[0], 0.0f);
  EXPECT_LE(p.value()[0], 1.0f);
  auto hn = run.value().floats("hn");
  ASSERT_TRUE(hn.ok());
  EXPECT_EQ(hn.value().size(), 128u);
  EXPECT_EQ(run.value().shape("hn").value(), (ortkit::Shape{2, 1, 64}));

  // Reading under the wrong element type or a name that was not asked for is refused.
  auto as_int = run.value().int64s("output");
  ASSERT_FALSE(as_int.ok());
  EXPECT_EQ(as_int.error(), "output \"output\" holds float, expected int64");
  auto not_asked = run.value().floats("cn");
  ASSERT_FALSE(not_asked.ok());
  EXPECT_EQ(not_asked.error(), "output \"cn\" was not requested");
}

// Each table row changes one thing in an otherwise valid call, so the expected text can only come
// from that change: an element type, an input name, a value count or an output name.
TEST_F(OrtkitTest, BadInputsAreRefusedWithTheirReason) {
  Tensor sr_as_float = Tensor::floats({}, {16000.0f});
  // Creating a tensor with 100 values for a shape that needs 128 raises nothing here; the mismatch
  // is reported when the tensor is passed to run().
  Tensor short_state = Tensor::floats({2, 1, 64}, std::vector<float>(100, 0.0f));
  struct Case {
    std::vector<NamedTensor> inputs;
    std::vector<std::string> outputs;
    std::string error;
  };
  const Case cases[] = {
      {{{"input", input_}, {"sr", sr_as_float}, {"h", h_}, {"c", c_}},
       {"output"},
       "input \"sr\" takes int64, got float"},
      {{{"input", input_}, {"rate", sr_}, {"h", h_}, {"c", c_}}, {"output"}, "model has no input \"rate\""},
      {{{"input", input_}, {"sr", sr_}, {"h", short_state}, {"c", c_}},
       {"output"},
       "input \"h\": tensor shape [2,1,64] needs 128 values, got 100"},
      {{{"input", input_}, {"sr", sr_}, {"h", h_}, {"c", c_}}, {"prob"}, "model has no output \"prob\""},
  };
  for (const Case& c : cases) {
    auto run = session_->run(c.inputs, c.outputs);
    ASSERT_FALSE(run.ok()) << c.error;
    EXPECT_EQ(run.error(), c.error);
  }
  // A missing input reaches the runtime, whose text comes back.
  const NamedTensor partial[] = {{"input", input_}, {"sr", sr_}};
  // "h" and "c" are left out. The wording belongs to ONNX Runtime, so the test only requires that
  // the text is not empty.
  auto run = session_->run(partial, {"output"});
  ASSERT_FALSE(run.ok());
  EXPECT_FALSE(run.error().empty());
}
