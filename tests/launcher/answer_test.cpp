// A later start ends with the running instance's answer to its command line:
// the status it gave, and its lines on standard output when that status is 0,
// on standard error otherwise.
#include <corvana/platform/window_server.h>

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "launcher_test_support.h"
#include "window_process.h"

namespace {

using corvana::platform::kMaxReplyTextBytes;
using corvana::platform::Window;
using corvana::platform::WindowProcedure;
using corvana::test::ChildProcess;
using corvana::test::Lines;
using corvana::test::TemporaryFolder;
using corvana::test::WindowProcess;

// Puts a procedure with a fixed answer in the place of the running instance, starts the real
// launcher against it and checks how that launcher ends. Each AnswerCase supplies the status and
// text that AnsweringProcedure returns, and the exit status and output that must come of them. The
// two processes meet only through the runtime directory, so the WindowProcess must be there before
// the launcher starts.
const std::string kLauncher = CORVANA_BIN_DIR "/corvana";

// Answers every command line with the same status and text.
class AnsweringProcedure final : public WindowProcedure {
 public:
  AnsweringProcedure(std::int64_t status, std::string text)
      : status_(status), text_(std::move(text)) {}
  // The status travels back as the return value and the text through replyText. What was sent is
  // ignored, so a case depends on the answer alone.
  std::int64_t OnCopyData(Window, std::uint64_t, std::uint32_t, std::span<const std::uint8_t>,
                          std::string* replyText) override {
    *replyText = text_;
    return status_;
  }
  void OnForeground(Window) override {}

 private:
  std::int64_t status_;
  std::string text_;
};

// The first status and text are what the instance answers; the remaining three fields are what the
// later start must make of it.
struct AnswerCase {
  const char* name;
  std::int64_t status;
  std::string text;
  int exitStatus;
  std::string standardOutput;
  std::string standardError;
};

// GoogleTest prints a failing parameter with this, as its name instead of its raw bytes.
std::ostream& operator<<(std::ostream& out, const AnswerCase& answerCase) {
  return out << answerCase.name;
}

// The two-byte character begins on the last byte the limit allows, so its second byte would lie
// beyond it. The cut must fall before both, which leaves kMaxReplyTextBytes - 1 letters.
const std::string kLongText = std::string(kMaxReplyTextBytes - 1, 'x') + "\xC3\xA9" + "tail\n";

class LaterStartAnswer : public testing::TestWithParam<AnswerCase> {};

TEST_P(LaterStartAnswer, IsPrintedAndEndsTheStart) {
  const AnswerCase& answerCase = GetParam();
  TemporaryFolder folder;
  const std::string runtime = folder.Path() + "/runtime";
  AnsweringProcedure procedure(answerCase.status, answerCase.text);
  const WindowProcess instance(runtime, procedure);

  ChildProcess later(kLauncher, {"--some-word", "value"}, {"CORVANA_RUNTIME_DIR=" + runtime});
  EXPECT_EQ(later.WaitForExit(), answerCase.exitStatus);
  std::string output;
  // Lines arrive without their ends, which are put back here, so the answer "paused" is compared
  // as "paused\n".
  for (const std::string& line : later.TakeArrivedLines())
    output += line + "\n";
  EXPECT_EQ(output, answerCase.standardOutput);
  EXPECT_EQ(later.ErrorOutput(), answerCase.standardError);
}

// An exit status holds 0 to 255, so an answer of 300 must end the start with 1 and not with its
// low byte, 44.
INSTANTIATE_TEST_SUITE_P(
    Answers, LaterStartAnswer,
    testing::Values(AnswerCase{"RefusedWithTwoLines", 2,
                               "unknown word --some-word\nsee corvana --help\n", 2, "",
                               "unknown word --some-word\nsee corvana --help\n"},
                    AnswerCase{"FileNotFound", 1, "cannot play value: No such file or directory\n",
                               1, "", "cannot play value: No such file or directory\n"},
                    AnswerCase{"DoneWithTextOnStandardOutput", 0, "playing a.flac\n0:01 / 0:05\n",
                               0, "playing a.flac\n0:01 / 0:05\n", ""},
                    AnswerCase{"LastLineWithoutItsEnd", 0, "paused", 0, "paused\n", ""},
                    AnswerCase{"DoneSilently", 0, "", 0, "", ""},
                    AnswerCase{"StatusNoProcessCanEndWith", 300, "odd\n", 1, "", "odd\n"},
                    // Cut before the character that would cross the limit, never inside it.
                    AnswerCase{"LongTextIsCut", 0, kLongText, 0,
                               std::string(kMaxReplyTextBytes - 1, 'x') + "\n", ""}),
    [](const testing::TestParamInfo<AnswerCase>& testInfo) { return testInfo.param.name; });

}  // namespace
