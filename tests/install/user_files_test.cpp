// What an install gives users beside the programs: the programs' help names
// the formats of the formats table; the manual pages list what the programs'
// --help lists, read from the programs at test time, and render; the bash
// completion offers the programs' words and the files they read; the
// desktop entry and the metainfo pass their validators.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "installed_tree.h"
#include "program.h"
#include "sources/formats.h"

namespace corvana::test {
namespace {

namespace fs = std::filesystem;

struct Finished {
  int exitCode = -1;
  std::string output;
  std::string errorOutput;
};

Finished Finish(ChildProcess& process) {
  Finished run;
  run.exitCode = process.WaitForExit().value_or(-1);
  for (const std::string& line : process.TakeArrivedLines())
    run.output += line + '\n';
  run.errorOutput = process.ErrorOutput();
  return run;
}

// A tool of the build machine, such as man or bash.
Finished RunTool(const std::string& tool, const std::vector<std::string>& arguments,
                 const std::vector<std::string>& environment = {}) {
  ChildProcess process(tool, arguments, environment, BuiltFor::BuildMachine);
  return Finish(process);
}

// Options and words as they stand in running text: "-o", "--eq-freqs".
// A dash inside a word ("AC-3", "run-MACHINE") starts none.
std::set<std::string> OptionsIn(const std::string& text) {
  const auto isLetter = [](char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; };
  const auto isWordPart = [&](char c) {
    return isLetter(c) || std::isdigit(static_cast<unsigned char>(c)) != 0 || c == '-';
  };
  std::set<std::string> options;
  for (size_t at = 0; at < text.size(); ++at) {
    if (text[at] != '-' ||
        (at > 0 && std::string_view(" \t,(\"'[|").find(text[at - 1]) == std::string_view::npos))
      continue;
    const size_t name = at + (text.compare(at, 2, "--") == 0 ? 2 : 1);
    if (name >= text.size() || !isLetter(text[name]))
      continue;
    size_t end = name;
    while (end < text.size() && isWordPart(text[end]))
      ++end;
    options.insert(text.substr(at, end - at));
    at = end;
  }
  return options;
}

// What --help lists: the options and words its entries begin with
// ("  -o, --output PATH   write..."), and the lines of its "Formats" block,
// each a format's name and its endings.
struct HelpLists {
  std::set<std::string> options;
  std::map<std::string, std::set<std::string>> formats;
};

HelpLists ReadHelp(const std::string& help) {
  HelpLists lists;
  bool inFormats = false;
  for (const std::string& line : Lines(help)) {
    // An entry: indented, an option first, its description two blanks on.
    const size_t start = line.find_first_not_of(' ');
    if (start > 0 && start != std::string::npos && line[start] == '-')
      lists.options.merge(OptionsIn(line.substr(start, line.find("  ", start) - start)));
    if (line.starts_with("Formats")) {
      inFormats = true;
    } else if (line.empty() || !line.starts_with("  ")) {
      inFormats = false;
    } else if (inFormats) {
      // A name of one or more words ("Ogg Vorbis"), then its endings.
      std::istringstream words(line);
      std::string name, word;
      std::set<std::string> endings;
      while (words >> word) {
        if (word.starts_with('.'))
          endings.insert(word);
        else
          name.append(name.empty() ? "" : " ").append(word);
      }
      lists.formats[name].merge(endings);
    }
  }
  return lists;
}

// roff without its escapes for dashes, fonts, zero widths and hyphenation,
// and without the font macros' names.
std::string PlainRoff(const std::string& line) {
  std::string plain;
  size_t at = 0;
  for (const char* macro : {".BR ", ".BI ", ".IR ", ".RB ", ".RI ", ".IB ", ".B ", ".I "}) {
    if (line.starts_with(macro)) {
      at = std::strlen(macro);
      break;
    }
  }
  for (; at < line.size(); ++at) {
    if (line[at] == '"')
      continue;
    if (line[at] != '\\' || at + 1 == line.size()) {
      plain += line[at];
    } else if (line[at + 1] == 'f') {
      at += 2;  // the font's letter
    } else if (line[at + 1] == '&' || line[at + 1] == '%') {
      ++at;
    } else if (line[at + 1] == '-') {
      plain += '-';
      ++at;
    } else {
      plain += line[at];
    }
  }
  return plain;
}

// The arguments of a macro line: words, or text in double quotes.
std::vector<std::string> MacroArguments(const std::string& line) {
  std::vector<std::string> arguments;
  std::string argument;
  bool quoted = false, inArgument = false;
  for (const char character : line.substr(line.find(' ') + 1) + ' ') {
    if (character == '"') {
      quoted = !quoted;
      inArgument = true;
    } else if (character == ' ' && !quoted) {
      if (inArgument)
        arguments.push_back(argument);
      argument.clear();
      inArgument = false;
    } else {
      argument += character;
      inArgument = true;
    }
  }
  return arguments;
}

// What a manual page lists: the options and words its tagged paragraphs
// name (.TP, or the one-line .WORD the page defines), every option its text
// names outside examples, and its FORMATS section's tags with the endings
// beneath them.
struct ManualLists {
  std::set<std::string> listedOptions;
  std::set<std::string> namedOptions;
  std::map<std::string, std::set<std::string>> formats;
};

ManualLists ReadManual(const std::string& roff) {
  ManualLists lists;
  std::string section;
  bool inExample = false;
  bool tagNext = false;
  std::string format;  // the FORMATS tag whose paragraph this is
  bool inDefinition = false;
  for (const std::string& line : Lines(roff)) {
    if (line.starts_with(".de ") || line == "..") {
      inDefinition = line != "..";
      continue;
    }
    if (inDefinition)
      continue;
    if (line.starts_with(".WORD ")) {
      lists.listedOptions.merge(OptionsIn(PlainRoff(MacroArguments(line).at(0))));
      lists.namedOptions.merge(OptionsIn(PlainRoff(line)));
      continue;
    }
    if (line.starts_with(".SH ")) {
      section = PlainRoff(line.substr(4));
      format.clear();
      continue;
    }
    if (line == ".EX" || line == ".EE") {
      inExample = line == ".EX";
      continue;
    }
    if (line == ".TP") {
      tagNext = true;
      format.clear();
      continue;
    }
    const std::string text = PlainRoff(line);
    if (tagNext) {
      tagNext = false;
      lists.listedOptions.merge(OptionsIn(text));
      if (section == "FORMATS") {
        format = text;
        lists.formats[format];
      }
    } else if (!format.empty() && !line.starts_with(".")) {
      std::istringstream words(text);
      for (std::string ending; words >> ending;)
        lists.formats[format].insert(ending);
    } else if (line.starts_with(".")) {
      format.clear();
    }
    if (!inExample && section != "SEE ALSO")
      lists.namedOptions.merge(OptionsIn(text));
  }
  return lists;
}

// The words in single quotes for sh, joined with spaces: none of the test's
// words holds a quote.
std::string ShellWords(const std::vector<std::string>& words) {
  std::string joined;
  for (const std::string& word : words) {
    if (!joined.empty())
      joined += ' ';
    joined += '\'';
    joined += word;
    joined += '\'';
  }
  return joined;
}

class UserFiles : public InstalledTree {
 protected:
  static Finished Help(const std::string& program) {
    auto help = RunIn(Working(), Prefix() / "bin" / program, {"--help"},
                      {"CORVANA_RUNTIME_DIR=" + root_->Path() + "/runtime"});
    return Finish(*help);
  }
  static fs::path ManualPage(const std::string& program) {
    return Prefix() / "share/man/man1" / (program + ".1");
  }
};

TEST_F(UserFiles, HelpNamesTheFormatsOfTheFormatsTable) {
  for (const char* program : {"corvana", "corvana-play"}) {
    SCOPED_TRACE(program);
    const Finished help = Help(program);
    ASSERT_EQ(help.exitCode, 0) << help.errorOutput;
    const auto formats = help.output.find("\nFormats");
    ASSERT_NE(formats, std::string::npos) << help.output;
    const auto block = help.output.find('\n', formats + 1) + 1;
    EXPECT_EQ(help.output.substr(block, player::FormatHelpLines().size()),
              player::FormatHelpLines());
    for (const player::InputFormat& format : player::InputFormats()) {
      ASSERT_FALSE(format.extensions.empty()) << format.name;
      EXPECT_NE(help.output.find(std::string(" .") + format.extensions.front()), std::string::npos)
          << format.name;
    }
  }
}

TEST_F(UserFiles, ManualPagesListWhatHelpLists) {
  for (const char* program : {"corvana", "corvana-play", "corvana-plugins"}) {
    SCOPED_TRACE(program);
    const Finished help = Help(program);
    ASSERT_EQ(help.exitCode, 0) << help.errorOutput;
    const HelpLists helpLists = ReadHelp(help.output);
    ASSERT_TRUE(helpLists.options.contains("--help")) << help.output;
    const ManualLists manual = ReadManual(Contents(ManualPage(program)));
    for (const std::string& option : helpLists.options) {
      EXPECT_TRUE(manual.listedOptions.contains(option))
          << option << " is in --help: give it a tagged paragraph (.TP, or .WORD where defined)";
    }
    for (const std::string& option : manual.listedOptions)
      EXPECT_TRUE(helpLists.options.contains(option))
          << option << " has a paragraph, not in --help";
    for (const std::string& named : manual.namedOptions)
      EXPECT_TRUE(helpLists.options.contains(named)) << named << " is named, not in --help";
    EXPECT_EQ(manual.formats, helpLists.formats)
        << "the FORMATS section has a tagged paragraph per line of --help's Formats block";
  }
}

TEST_F(UserFiles, ManualPagesRenderAndManFindsThem) {
  for (const char* program : {"corvana", "corvana-play", "corvana-plugins"}) {
    SCOPED_TRACE(program);
    const Finished rendered = RunTool("/usr/bin/man", {"--warnings", "-l", ManualPage(program)},
                                      {"MANWIDTH=80", "MAN_KEEP_FORMATTING=", "LC_ALL=C.UTF-8"});
    EXPECT_EQ(rendered.exitCode, 0);
    EXPECT_EQ(rendered.errorOutput, "") << "groff's warnings";
    std::istringstream words(rendered.output);
    std::string spaced;
    for (std::string word; words >> word;)
      spaced += word + ' ';
    EXPECT_NE(spaced.find("NAME " + std::string(program) + " - "), std::string::npos)
        << rendered.output;
    EXPECT_NE(rendered.output.find("EXIT STATUS"), std::string::npos);
    const Finished found =
        RunTool("/usr/bin/man", {"-M", (Prefix() / "share/man").string(), "-w", program});
    EXPECT_EQ(found.output, ManualPage(program).string() + "\n") << found.errorOutput;
  }
}

// A folder with one file of each ending the formats table names (one in
// capitals), files of no format the player reads, playlists and a folder.
class Completion : public UserFiles {
 protected:
  void SetUp() override {
    UserFiles::SetUp();
    for (const player::InputFormat& format : player::InputFormats()) {
      for (const char* ending : format.extensions)
        readable_.insert(std::string("a.") + ending);
    }
    readable_.insert("LOUD." + Upper(player::InputFormats().front().extensions.front()));
    for (const std::string& name : readable_)
      std::ofstream(Working() / name).put('x');
    for (const char* name : {"notes.txt", "cover.jpg", "list.m3u", "list.m3u8"})
      std::ofstream(Working() / name).put('x');
    fs::create_directory(Working() / "folder");
  }

  static std::string Upper(std::string text) {
    for (char& character : text)
      character = static_cast<char>(std::toupper(static_cast<unsigned char>(character)));
    return text;
  }

  // What the completion offers for the words typed after the command, the
  // last of them being completed. In a cross build the command is a script
  // that runs the program through the emulator.
  std::set<std::string> Offered(const std::string& program, const std::vector<std::string>& typed) {
    fs::path command = Prefix() / "bin" / program;
    const std::vector<std::string> emulated = ProgramCommand(command);
    if (emulated.size() > 1) {
      command = Working() / program;
      std::ofstream(command) << "#!/bin/sh\nexec " << ShellWords(emulated) << " \"$@\"\n";
      fs::permissions(command, fs::perms::owner_all);
    }
    std::vector<std::string> words = {command.string()};
    words.insert(words.end(), typed.begin(), typed.end());
    std::ostringstream script;
    script << "cd " << ShellWords({Working().string()}) << " && source "
           << ShellWords({(Prefix() / "share/bash-completion/completions" / program).string()})
           << " && COMP_WORDS=(" << ShellWords(words) << ") && COMP_CWORD=" << typed.size()
           << " && _corvana_complete && printf '%s\\n' \"${COMPREPLY[@]}\"";
    const Finished run = RunTool("/bin/bash", {"--norc", "--noprofile", "-c", script.str()},
                                 {"CORVANA_RUNTIME_DIR=" + root_->Path() + "/runtime"});
    EXPECT_EQ(run.exitCode, 0) << run.errorOutput;
    EXPECT_EQ(run.errorOutput, "");
    std::set<std::string> offered;
    for (const std::string& line : Lines(run.output)) {
      if (!line.empty())
        offered.insert(line);
    }
    return offered;
  }

  std::set<std::string> readable_;
};

TEST_F(Completion, OffersTheWordsHelpLists) {
  struct Case {
    const char* program;
    std::vector<std::string> typed;
    std::set<std::string> offered;
  };
  const Case cases[] = {
      {"corvana-play", {"--ty"}, {"--type"}},
      {"corvana-play", {"--eq"}, {"--eq", "--eq-freqs", "--eq-plot"}},
      {"corvana-play", {"--type", "o"}, {"ogg", "opus"}},
      {"corvana-play", {"-o", "out.wav", "--start", ""}, {}},
      {"corvana-play", {"--plugins", ""}, {"folder"}},
      {"corvana", {"--pa"}, {"--pause"}},
      {"corvana", {"--play"}, {"--play", "--play-pause"}},
      {"corvana", {"a.flac", "--enq"}, {"--enqueue"}},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(std::string(each.program) + " " + each.typed.back());
    EXPECT_EQ(Offered(each.program, each.typed), each.offered);
  }
  for (const char* program : {"corvana", "corvana-play"}) {
    SCOPED_TRACE(program);
    EXPECT_EQ(Offered(program, {"-"}), ReadHelp(Help(program).output).options);
  }
}

TEST_F(Completion, OffersTheFilesOfTheFormatsItReads) {
  std::set<std::string> playable = readable_;
  playable.insert("folder");
  EXPECT_EQ(Offered("corvana-play", {""}), playable);
  std::set<std::string> startingWithA;
  for (const std::string& name : readable_) {
    if (name.starts_with('a'))
      startingWithA.insert(name);
  }
  EXPECT_EQ(Offered("corvana-play", {"-q", "a"}), startingWithA);
  std::set<std::string> withPlaylists = playable;
  withPlaylists.insert({"list.m3u", "list.m3u8"});
  EXPECT_EQ(Offered("corvana", {""}), withPlaylists);
  EXPECT_TRUE(Offered("corvana-play", {"-o", ""}).contains("notes.txt")) << "any output name";
}

// The picture test's size, from the PNG's header.
std::pair<uint32_t, uint32_t> PngSize(const fs::path& path) {
  const std::string png = Contents(path);
  const auto at = [&](size_t offset) {
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i)
      value = value << 8 | static_cast<uint8_t>(png.at(offset + i));
    return value;
  };
  return {at(16), at(20)};
}

TEST_F(UserFiles, DesktopEntryAndMetainfoPassTheirValidators) {
  const fs::path desktop = Prefix() / "share/applications/corvana.desktop";
  const Finished entry = RunTool("/usr/bin/desktop-file-validate", {desktop.string()});
  EXPECT_EQ(entry.exitCode, 0);
  EXPECT_EQ(entry.output + entry.errorOutput, "");

  const fs::path metainfo = Prefix() / "share/metainfo/org.corvana.corvana.metainfo.xml";
  const Finished validated =
      RunTool("/usr/bin/appstreamcli", {"validate", "--no-net", "--no-color", metainfo.string()});
  EXPECT_EQ(validated.exitCode, 0) << validated.output << validated.errorOutput;
  // The tree as a whole: the desktop entry the metainfo names, and its icon.
  const Finished tree =
      RunTool("/usr/bin/appstreamcli", {"validate-tree", "--no-net", "--no-color", Prefix()});
  EXPECT_EQ(tree.exitCode, 0) << tree.output << tree.errorOutput;
  const std::string xml = Contents(metainfo);
  EXPECT_NE(xml.find("<launchable type=\"desktop-id\">corvana.desktop</launchable>"),
            std::string::npos);

  // The screenshot: the window test's picture, published under the home page
  // as doc/window.png, at the size the picture has.
  const size_t image = xml.find("<image type=\"source\" width=\"");
  ASSERT_NE(image, std::string::npos) << xml;
  unsigned width = 0, height = 0;
  char url[512] = {};
  ASSERT_EQ(
      std::sscanf(xml.c_str() + image, "<image type=\"source\" width=\"%u\" height=\"%u\">%511[^<]",
                  &width, &height, url),
      3);
  EXPECT_TRUE(std::string_view(url).starts_with("https://")) << url;
  EXPECT_TRUE(std::string_view(url).ends_with("/doc/window.png")) << url;
  const fs::path picture = fs::path(CORVANA_SOURCE_DIR) / "doc/window.png";
  EXPECT_EQ(PngSize(picture),
            std::make_pair(static_cast<uint32_t>(width), static_cast<uint32_t>(height)));
}

}  // namespace
}  // namespace corvana::test
