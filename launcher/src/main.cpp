// The launcher program on Linux: the arguments become one command line, the
// way the device hands a program its command line.
#include <corvana/launcher/arguments.h>
#include <corvana/launcher/launcher.h>
#include <corvana/platform/linux_platform.h>
#include <corvana/platform/text.h>
#include <corvana/version.h>

#include <cstdio>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace {

using corvana::launcher::kExitSuccess;

// The text is itself the printf format, so a literal percent sign must be doubled: 50%% prints as
// 50%.
void PrintUsage() {
  std::printf(
      "Usage: corvana [ARGUMENT]...\n"
      "Starts the player once per user. While it runs, a later start hands its\n"
      "arguments to it, brings its window to the front and ends with the\n"
      "player's answer. A relative file name means the file in the folder the\n"
      "later start was made from.\n"
      "\n"
      "  -h, --help     this text (the player is not started)\n"
      "      --version  the version (the player is not started)\n"
      "\n"
      "What the player understands, in order:\n"
      "  FILE...                   play these files now, after the one playing; the\n"
      "                            rest of the queue stays (a playlist, .m3u or\n"
      "                            .m3u8, stands for its files)\n"
      "  --enqueue FILE...         add the files to the end of the queue\n"
      "  --replace FILE...         the files become the whole queue\n"
      "  --play                    play on, or start the queue\n"
      "  --pause                   pause\n"
      "  --play-pause              pause or play on\n"
      "  --next                    the next file of the queue\n"
      "  --previous                the previous file (from 3 s in: this one again)\n"
      "  --stop                    stop playing; the queue stays\n"
      "  --seek POSITION           to a position (75, 1:15) or by a step (+10, -10)\n"
      "  --volume LEVEL            a percentage (50, 50%%) or a gain in dB (-6dB)\n"
      "  --eq GAINS                equalizer gains in dB from the lowest band (6,3,-3); on; off\n"
      "  --status                  what plays, where, the volume and the equalizer\n"
      "  --quit                    stop playing and end the player\n"
      "  --dialog, --close-dialog  open a dialog in front of the window, close it\n"
      "  --headless                at the first start: no window, even on a display\n"
      "The words from --play to --quit, alone, only steer a running player: with\n"
      "none running they end at once with 1 and one line.\n"
      "\n"
      "The player's answer is printed on standard output when it is done, else\n"
      "on standard error. Exit status: 0 done; 1 a file that cannot be played or\n"
      "found, no player to steer, or the arguments could not be handed over (one\n"
      "line says why); 2 an unknown word or a bad value.\n");
}

// The running instance's reply goes where its status says: standard output
// for a start that succeeded (so that a script can read what it asked for),
// standard error otherwise.
void PrintAnswer(const std::string& answer, int exitStatus) {
  // Nothing is printed for an empty answer, not even a newline; back() below also needs at least
  // one character.
  if (answer.empty())
    return;
  std::FILE* stream = exitStatus == corvana::launcher::kExitSuccess ? stdout : stderr;
  // Written by length, so a percent sign in the answer is not taken for a format and a zero byte
  // does not cut it short.
  std::fwrite(answer.data(), 1, answer.size(), stream);
  if (answer.back() != '\n')
    std::fputc('\n', stream);
}

}  // namespace

// Answers help and version itself, before a platform object exists; anything else goes to
// RunLauncher as one command line, and the Ending it returns supplies the output and the exit
// status.
int main(int argc, char** argv) {
  // Leaves out the program name: `corvana --next` has argc 2 and gives one word. With argc 0, argc
  // - 1 would turn into a huge size, hence the test.
  const std::span<const char* const> arguments =
      argc > 1 ? std::span<const char* const>(argv + 1, static_cast<std::size_t>(argc - 1))
               : std::span<const char* const>();
  if (!arguments.empty()) {
    // Only the first word is tested, so in `corvana a.mp3 --help` the second word goes on to
    // RunLauncher.
    const std::string_view first = arguments.front();
    if (first == "--help" || first == "-h") {
      PrintUsage();
      return kExitSuccess;
    }
    if (first == "--version") {
      std::printf("corvana %s\n", corvana::kVersionText);
      return kExitSuccess;
    }
  }
  std::error_code error;
  // Read in this process, because a relative name is meant from its folder and the running player
  // may have another. If the folder cannot be read, the error code is set instead of an exception
  // thrown, and the words go on as typed.
  const std::filesystem::path workingFolder = std::filesystem::current_path(error);
  const std::vector<std::string> absolute =
      error ? std::vector<std::string>(arguments.begin(), arguments.end())
            : corvana::launcher::WithAbsoluteFilePaths(arguments, workingFolder);
  // The pointers refer into the strings of `absolute`, which must stay alive and unchanged until
  // JoinCommandLine has read them.
  std::vector<const char*> words;
  for (const std::string& word : absolute)
    words.push_back(word.c_str());
  // Kept in a variable so that the text outlives the RunLauncher call, which gets only a raw
  // pointer to it.
  const std::u16string commandLine = corvana::platform::JoinCommandLine(words);
  corvana::platform::LinuxPlatform platform;
  const corvana::launcher::Ending ending =
      corvana::launcher::RunLauncher(platform, commandLine.c_str());
  PrintAnswer(ending.answer, ending.exitStatus);
  // Tested apart from the answer and the status: a problem goes to standard error even when the
  // answer went to standard output.
  if (!ending.problem.empty())
    std::fprintf(stderr, "corvana: %s\n", ending.problem.c_str());
  return ending.exitStatus;
}
