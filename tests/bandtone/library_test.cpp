// The library file as its user sees it: the three exports, the calling
// sequence, the timing log, and the arguments it refuses. Every test loads a
// copy of its own, so that each starts from the state at load.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <bandtone/bandtone.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "equalizer_fixtures.h"
#include "exported_symbols.h"

namespace bandtone {
namespace {

namespace fs = std::filesystem;
using test::OctaveConfig;
using test::RandomBlock;

const fs::path kLibraryPath = fs::path(CORVANA_BIN_DIR) / "libbandtone.so";
constexpr int32_t kRate = 44100;
constexpr int32_t kFilter = EQ_MODE_FILTER;
constexpr int32_t kFrames = 256;
constexpr int kStereo = 2;

// Creates a new, empty folder and returns its path; the caller removes it.
fs::path UniqueTempPath(const char* prefix) {
  std::string pattern = (fs::path(testing::TempDir()) / prefix).string() + "XXXXXX";
  // mkdtemp replaces the six X characters in place, so afterwards pattern holds the real name.
  char* made = mkdtemp(pattern.data());
  EXPECT_NE(made, nullptr);
  return pattern;
}

// One loaded instance of the library, with the state it has at load.
class Library {
 public:
  Library() {
    // The loader shares one instance per file, so each instance gets a file.
    const fs::path folder = UniqueTempPath("bandtone-copy-");
    const fs::path copy = folder / kLibraryPath.filename();
    fs::copy_file(kLibraryPath, copy);
    // RTLD_NOW makes an unresolved symbol fail here and not in the middle of a test. RTLD_LOCAL
    // keeps the symbols of one copy from being used to resolve those of another.
    handle_ = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
    // The loaded copy stays mapped after its file is deleted, so nothing is left to tidy up later.
    fs::remove_all(folder);
    EXPECT_NE(handle_, nullptr) << dlerror();
    // A null handle can mean RTLD_DEFAULT to dlsym, which would then search the whole program and
    // not this copy.
    if (handle_ == nullptr)
      return;
    // The pointer types come from the declarations in the public header, so a changed signature
    // there reaches these calls without an edit here.
    setCfg_ = reinterpret_cast<decltype(setCfg_)>(dlsym(handle_, "eq_setCfg"));
    init_ = reinterpret_cast<decltype(init_)>(dlsym(handle_, "eq_init"));
    process_ = reinterpret_cast<decltype(process_)>(dlsym(handle_, "eq_process"));
    EXPECT_TRUE(setCfg_ != nullptr && init_ != nullptr && process_ != nullptr);
  }
  ~Library() {
    if (handle_ != nullptr)
      dlclose(handle_);
  }
  // Loaded, handed `cfg` and designed for `sampleRate`.
  Library(const EqCfg& cfg, float sampleRate) : Library() {
    // The library is handed a pointer, so the configuration has to outlive every later design that
    // uses it.
    SetCfg(&cfg);
    Init(sampleRate);
  }
  // A copied object would close the same handle a second time.
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  void SetCfg(const EqCfg* cfg) { setCfg_(cfg); }
  void Init(float sampleRate) { init_(sampleRate); }
  int32_t Process(int32_t sampleRate, int32_t mode, int32_t channels, int16_t* samples,
                  int32_t frames, bool redesign) {
    return process_(sampleRate, mode, channels, samples, frames, redesign ? 1 : 0);
  }
  // Filters a copy of a stereo block without redesign and returns it.
  std::vector<int16_t> Filtered(std::vector<int16_t> block, int32_t mode = kFilter) {
    // The result is dropped, since it depends on whether this call is the one that opens the log.
    // The rate has no effect without a redesign.
    Process(kRate, mode, kStereo, block.data(), static_cast<int32_t>(block.size() / kStereo),
            false);
    return block;
  }

 private:
  void* handle_ = nullptr;
  decltype(&eq_setCfg) setCfg_ = nullptr;
  decltype(&eq_init) init_ = nullptr;
  decltype(&eq_process) process_ = nullptr;
};

// A missing file reads as an empty string, just like an empty one.
std::string ReadFile(const fs::path& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// The number of lines in the timing log, each checked to be a count of
// milliseconds in decimal digits, ended by a line feed.
size_t LoggedLines(const fs::path& path) {
  const std::string text = ReadFile(path);
  size_t lines = 0;
  size_t lineStart = 0;
  // Each round starts after the last line feed: for "12\n7\n" the starts are 0, 3 and 5, and 5 is
  // the size of the text. Digits after the final line feed would leave the start short of the size
  // and fail the check below the loop.
  for (size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', lineStart)) {
    const std::string line = text.substr(lineStart, end - lineStart);
    EXPECT_TRUE(!line.empty() && line.find_first_not_of("0123456789") == std::string::npos)
        << "line " << lines << ": " << line;
    ++lines;
    lineStart = end + 1;
  }
  EXPECT_EQ(lineStart, text.size()) << "unfinished last line: " << text;
  return lines;
}

// Each test writes its log into a storage card folder of its own.
class BandtoneLibrary : public testing::Test {
 protected:
  void SetUp() override {
    card_ = UniqueTempPath("card-");
    UseCard(card_);
  }
  void TearDown() override {
    unsetenv("CORVANA_STORAGE_CARD");
    fs::remove_all(card_);
  }
  // The environment belongs to the whole process, so every copy loaded in it sees the same folder.
  // Tests that need another folder set it before they load the library.
  static void UseCard(const fs::path& folder) { setenv("CORVANA_STORAGE_CARD", folder.c_str(), 1); }
  fs::path LogPath() const { return card_ / "time.txt"; }

  // Members of the fixture outlive the Library objects local to a test, which keep a pointer to
  // this configuration.
  const EqCfg boosted_ = OctaveConfig(170);
  const std::vector<int16_t> block_ = RandomBlock(kStereo * kFrames, 11);
  fs::path card_;
};

TEST_F(BandtoneLibrary, ExportsExactlyItsThreeFunctions) {
  const std::set<std::string> expected = {"eq_init", "eq_process", "eq_setCfg"};
  EXPECT_EQ(corvana::test::ExportedSymbols(kLibraryPath.string()), expected);
}

// The first call empties an old log, returns 1 and writes no line. Later calls return 0 and add
// one line each, even in a mode that does not filter, so three calls leave two lines.
TEST_F(BandtoneLibrary, FirstCallOpensTheLogThenEachCallWritesALine) {
  { std::ofstream(LogPath()) << "an earlier run\n"; }
  Library library;
  library.SetCfg(&boosted_);
  std::vector<int16_t> block = block_;
  EXPECT_EQ(library.Process(kRate, kFilter, kStereo, block.data(), kFrames, true), 1);
  EXPECT_EQ(ReadFile(LogPath()), "");
  EXPECT_EQ(library.Process(kRate, kFilter, kStereo, block.data(), kFrames, false), 0);
  EXPECT_EQ(library.Process(kRate, 0, kStereo, block.data(), kFrames, false), 0);
  EXPECT_EQ(LoggedLines(LogPath()), 2u);
}

TEST_F(BandtoneLibrary, UnopenableLogIsRetriedWhileBlocksAreStillFiltered) {
  Library withLog(boosted_, kRate);
  // What a library with a working log makes of the same block, to show that a failed open does not
  // change the samples.
  const std::vector<int16_t> expected = withLog.Filtered(block_);

  const fs::path missingCard = card_ / "not-inserted";
  UseCard(missingCard);
  Library library(boosted_, kRate);
  std::vector<int16_t> block = block_;
  EXPECT_EQ(library.Process(kRate, kFilter, kStereo, block.data(), kFrames, false), 0);
  EXPECT_EQ(block, expected);
  EXPECT_EQ(library.Process(kRate, kFilter, kStereo, block.data(), kFrames, false), 0);
  EXPECT_FALSE(fs::exists(missingCard));

  // Once the folder exists, the next call opens the log and returns 1 as a first call would, and
  // only the call after it writes a line.
  fs::create_directory(missingCard);
  EXPECT_EQ(library.Process(kRate, kFilter, kStereo, block.data(), kFrames, false), 1);
  EXPECT_EQ(ReadFile(missingCard / "time.txt"), "");
  EXPECT_EQ(library.Process(kRate, kFilter, kStereo, block.data(), kFrames, false), 0);
  EXPECT_EQ(LoggedLines(missingCard / "time.txt"), 1u);
}

TEST_F(BandtoneLibrary, FailedFlushShowsInTheResult) {
  // On Linux /dev/full can be opened but refuses every write for lack of space. The first call
  // therefore opens it and returns 1, and the second fails when its line is flushed.
  fs::create_symlink("/dev/full", LogPath());
  Library library;
  std::vector<int16_t> block = block_;
  EXPECT_EQ(library.Process(kRate, kFilter, kStereo, block.data(), kFrames, false), 1);
  EXPECT_EQ(library.Process(kRate, kFilter, kStereo, block.data(), kFrames, false), EOF);
}

TEST_F(BandtoneLibrary, ModesOtherThanFilteringLeaveTheBlockAlone) {
  // The values 2 and -1 show that the mode is compared as a whole: -1 has every bit set and would
  // pass a test for a single bit.
  for (const int32_t mode : {0, 2, -1}) {
    Library library(boosted_, kRate);
    std::vector<int16_t> block = block_;
    // This call opens the log, so that the next one returns 0 and not 1.
    library.Process(kRate, mode, kStereo, block.data(), kFrames, false);
    EXPECT_EQ(library.Process(kRate, mode, kStereo, block.data(), kFrames, true), 0) << mode;
    EXPECT_EQ(block, block_) << mode;
  }
}

// No channels or no frames counts as a valid call, and a null block is accepted with either. The
// first call opens the log, and the other four write the four lines.
TEST_F(BandtoneLibrary, EmptyBlocksAreLeftAloneAndStillLogged) {
  Library library(boosted_, kRate);
  std::vector<int16_t> block = block_;
  EXPECT_EQ(library.Process(kRate, kFilter, 0, block.data(), kFrames, false), 1);
  EXPECT_EQ(library.Process(kRate, kFilter, kStereo, block.data(), 0, false), 0);
  EXPECT_EQ(library.Process(kRate, kFilter, kStereo, nullptr, 0, false), 0);
  EXPECT_EQ(library.Process(kRate, kFilter, 0, nullptr, kFrames, false), 0);
  EXPECT_EQ(library.Process(kRate, kFilter, 5, nullptr, 0, false), 0);
  EXPECT_EQ(block, block_);
  EXPECT_EQ(LoggedLines(LogPath()), 4u);
}

struct InvalidCall {
  const char* what;
  int32_t channels;
  int32_t frames;
  bool nullBlock;
};

const InvalidCall kInvalidCalls[] = {
    {"seven channels", 7, kFrames, false},
    {"negative channels", -1, kFrames, false},
    {"negative frames", kStereo, -1, false},
    {"no block", kStereo, kFrames, true},
};

// A refused call changes nothing: not the block, not the design, the history
// or the mode, and it neither opens nor writes the log.
TEST_F(BandtoneLibrary, RefusedArgumentsChangeNothing) {
  const std::vector<int16_t> second = RandomBlock(kStereo * kFrames, 12);
  Library reference(boosted_, kRate);
  // Leaves a history behind, so that the expected output of the second block depends on what came
  // before it.
  reference.Filtered(block_);
  const std::vector<int16_t> expected = reference.Filtered(second);

  for (const InvalidCall& call : kInvalidCalls) {
    SCOPED_TRACE(call.what);
    // Holds 2048 samples, more than the 7 * 256 = 1792 that the seven-channel call describes, so a
    // call wrongly carried out would change this buffer and not other memory.
    std::vector<int16_t> guarded(kStereo * kFrames * 4, 0x5a5a);
    // Every argument asks for a change: another rate, another mode and a redesign. If any of them
    // took effect, the later output would differ, because a redesign clears the history and so
    // does a return from mode 0 to filtering.
    const auto refuse = [&](Library& library) {
      return library.Process(22050, 0, call.channels, call.nullBlock ? nullptr : guarded.data(),
                             call.frames, true);
    };
    // Each case gets its own folder, so a log left by an earlier case cannot be mistaken for one
    // written here.
    const fs::path card = UniqueTempPath("card-");
    UseCard(card);
    Library library;
    // Refused as the very first call, before there is a configuration, a design or an open log.
    EXPECT_EQ(refuse(library), EQ_INVALID_ARGUMENT);
    EXPECT_FALSE(fs::exists(card / "time.txt"));

    library.SetCfg(&boosted_);
    library.Init(kRate);
    library.Filtered(block_);
    EXPECT_EQ(refuse(library), EQ_INVALID_ARGUMENT);
    EXPECT_EQ(guarded, std::vector<int16_t>(guarded.size(), 0x5a5a));
    // Matches the reference only if the design, the history and the mode all came through the
    // refused call untouched.
    EXPECT_EQ(library.Filtered(second), expected);
    // The first filtered block opened the log and the second wrote this line; the refused call
    // between them added none.
    EXPECT_EQ(LoggedLines(card / "time.txt"), 1u);
    fs::remove_all(card);
  }
}

TEST_F(BandtoneLibrary, WithoutConfigurationBlocksPassUnchanged) {
  // A design without a configuration can come from eq_init or from a first call that asks for a
  // redesign, and both must pass blocks through. The second call checks that the state stays that
  // way.
  for (const bool viaInit : {false, true}) {
    Library library;
    if (viaInit)
      library.Init(kRate);
    std::vector<int16_t> block = block_;
    library.Process(kRate, kFilter, kStereo, block.data(), kFrames, !viaInit);
    library.Process(kRate, kFilter, kStereo, block.data(), kFrames, false);
    EXPECT_EQ(block, block_) << (viaInit ? "eq_init" : "redesign");
  }
}

TEST_F(BandtoneLibrary, WithdrawnConfigurationMakesTheNextDesignPassUnchanged) {
  Library library(boosted_, kRate);
  library.SetCfg(nullptr);
  // Withdrawing the pointer does not touch the finished design, so the boost still applies until
  // the next one.
  EXPECT_NE(library.Filtered(block_), block_);
  library.Init(kRate);
  EXPECT_EQ(library.Filtered(block_), block_);
}

TEST_F(BandtoneLibrary, LevelZeroPassesEverySampleExactly) {
  // With every gain at 0 a section adds nothing to its input, so even random samples at full range
  // must return exactly.
  const EqCfg flat = OctaveConfig(test::kFlatPosition);
  Library library(flat, kRate);
  const std::vector<int16_t> block = RandomBlock(kStereo * 4096, 13);
  EXPECT_EQ(library.Filtered(block), block);
}

TEST_F(BandtoneLibrary, NewConfigurationWaitsForTheNextDesign) {
  EqCfg changing = boosted_;
  const EqCfg cut = OctaveConfig(30);
  Library designedOnce(changing, kRate);
  const std::vector<int16_t> expected = designedOnce.Filtered(block_);

  Library library(changing, kRate);
  // The pointer is replaced and the old structure overwritten too, so a library that read either
  // of them for each block would give itself away.
  library.SetCfg(&cut);
  changing = cut;
  EXPECT_EQ(library.Filtered(block_), expected);

  Library cutOnly(cut, kRate);
  std::vector<int16_t> redesigned = block_;
  library.Process(kRate, kFilter, kStereo, redesigned.data(), kFrames, true);
  // Equality with a copy that never had another configuration shows that the redesign also cleared
  // the history left by the earlier block.
  EXPECT_EQ(redesigned, cutOnly.Filtered(block_));
  EXPECT_NE(redesigned, expected);
}

TEST_F(BandtoneLibrary, RedesignTakesTheRateOfTheCall) {
  Library viaInit(boosted_, 22050.0f);
  Library viaProcess(boosted_, kRate);
  std::vector<int16_t> block = block_;
  viaProcess.Process(22050, kFilter, kStereo, block.data(), kFrames, true);
  // Filtered passes 44100 without a redesign and still gets the output for 22050, so the rate of a
  // call matters only when that call designs.
  EXPECT_EQ(block, viaInit.Filtered(block_));
}

TEST_F(BandtoneLibrary, HistoryCarriesUntilTheModeChanges) {
  const std::vector<int16_t> second = RandomBlock(kStereo * kFrames, 14);
  Library fresh(boosted_, kRate);
  // A newly designed library has no history, so this is what the second block must give whenever
  // the history has been cleared.
  const std::vector<int16_t> afterClear = fresh.Filtered(second);

  Library library(boosted_, kRate);
  library.Filtered(block_);
  EXPECT_NE(library.Filtered(second), afterClear);  // carried over from the first block
  library.Filtered(block_);
  library.Filtered(block_, 0);
  EXPECT_EQ(library.Filtered(second), afterClear);  // back to 1: cleared
  library.Filtered(block_);
  // Two different modes in a row before filtering resumes must clear the history just as one does.
  library.Filtered(block_, 3);
  library.Filtered(block_, 0);
  EXPECT_EQ(library.Filtered(second), afterClear);
}

}  // namespace
}  // namespace bandtone
