// The equalizer's picture: the impulse measurement against filters whose
// response is known, the library's measured response against the gains asked
// of its bands, the files drawn, and corvana-play --eq-plot.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <numbers>

#include "plot/eq_plot.h"
#include "program.h"
#include "program_run.h"

namespace corvana::player {
namespace {

namespace fs = std::filesystem;

double Db(double magnitude) {
  return 20.0 * std::log10(magnitude);
}

// y[n] = x[n] + x[n-1], exact in 16 bits for the impulse and dither the
// measurement sends: its magnitude is |1 + e^(-iw)| = 2 |cos(w / 2)|.
void Echo(std::span<int16_t> samples) {
  for (size_t n = samples.size(); n-- > 1;)
    samples[n] = static_cast<int16_t>(samples[n] + samples[n - 1]);
}

// Four times the input, saturated to 16 bits as the library's output is.
void FourTimes(std::span<int16_t> samples) {
  for (int16_t& sample : samples)
    sample = static_cast<int16_t>(std::clamp(4 * sample, INT16_MIN, INT16_MAX));
}

TEST(ImpulseMeasurement, GivesAKnownFilterExactly) {
  for (const int rate : {8000, 44100, 96000}) {
    ImpulseResponse response;
    std::string error;
    ASSERT_TRUE(MeasureImpulseResponse(Echo, rate, 64, &response, &error)) << error;
    EXPECT_EQ(response.samples.size(), 2u);  // the trailing zeros dropped
    for (const double share : {0.0, 0.05, 0.125, 0.25, 1.0 / 3, 0.49}) {
      const double hertz = share * rate;
      SCOPED_TRACE(testing::Message() << hertz << " Hz at " << rate << " Hz");
      const double radians = 2 * std::numbers::pi * share;
      EXPECT_NEAR(MagnitudeDb(response, hertz), Db(2 * std::fabs(std::cos(radians / 2))), 1e-9);
    }
  }
}

TEST(ImpulseMeasurement, LowersTheImpulseUntilNothingSaturates) {
  ImpulseResponse response;
  std::string error;
  ASSERT_TRUE(MeasureImpulseResponse(FourTimes, 44100, 16, &response, &error)) << error;
  EXPECT_LT(4 * response.amplitude, INT16_MAX);
  EXPECT_GE(8 * response.amplitude, INT16_MAX);
  for (const double hertz : {0.0, 1000.0, 22000.0})
    EXPECT_NEAR(MagnitudeDb(response, hertz), Db(4), 1e-12);
}

TEST(ImpulseMeasurement, RefusesAFilterThatAlwaysSaturates) {
  const auto pinned = [](std::span<int16_t> samples) { samples[0] = INT16_MAX; };
  ImpulseResponse response;
  std::string error;
  EXPECT_FALSE(MeasureImpulseResponse(pinned, 44100, 16, &response, &error));
  EXPECT_NE(error.find("overflows"), std::string::npos) << error;
}

TEST(ImpulseMeasurement, LogSpacedPointsSpanTheRange) {
  ImpulseResponse response;
  std::string error;
  ASSERT_TRUE(MeasureImpulseResponse(Echo, 48000, 8, &response, &error)) << error;
  const std::vector<ResponsePoint> points = LogSpacedResponse(response, 20, 20000, 4);
  ASSERT_EQ(points.size(), 4u);
  const double expectedHertz[] = {20, 200, 2000, 20000};
  for (size_t index = 0; index < points.size(); ++index) {
    EXPECT_NEAR(points[index].hertz, expectedHertz[index], 1e-9);
    EXPECT_EQ(points[index].gainDb, MagnitudeDb(response, points[index].hertz));
  }
}

// A folder of the test's own. The equalizer's timing log has no storage
// card to go to: the card's folder is never made.
class EqPlotFolder : public testing::Test {
 protected:
  void SetUp() override {
    folder_ =
        fs::temp_directory_path() / ("corvana-eq-plot-test-" + std::to_string(::getpid()) + "-" +
                                     testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    ::setenv("CORVANA_STORAGE_CARD", (folder_ / "absent-card").c_str(), 1);
    // The drawing module lies beside the programs, not beside this test.
    UseEqPlotModuleFolder(CORVANA_BIN_DIR);
  }
  void TearDown() override { fs::remove_all(folder_); }

  fs::path folder_;
};

using EqualizerResponse = EqPlotFolder;
using EqPlotCommand = EqPlotFolder;

// A band above about 0.408 of the sample rate (yet below the design's limit
// of 1/2.3) gets a resonator whose poles lie outside the unit circle: its
// output runs off to the rails for any gain, and there is nothing to draw.
TEST_F(EqualizerResponse, UnstableSettingsAreReportedNotDrawn) {
  for (const double gainDb : {0.5, -6.0}) {
    EqSettings settings;
    settings.frequenciesHz[2] = 18500;
    settings.gainsDb = {0, 0, gainDb};
    ImpulseResponse response;
    std::string error;
    EXPECT_FALSE(MeasureEqualizer(settings, 44100, &response, &error)) << gainDb;
    EXPECT_NE(error.find("unstable"), std::string::npos) << error;
  }
}

// Settings with bands applied and not, measured once per test.
class EqPlotFiles : public EqPlotFolder {
 protected:
  void SetUp() override {
    EqPlotFolder::SetUp();
    settings_.gainsDb = {6, 3, -3, 0, 0, 4};
    std::string error;
    ASSERT_TRUE(MeasureEqualizer(settings_, 44100, &response_, &error)) << error;
  }

  EqSettings settings_;
  ImpulseResponse response_;
};

struct CentreCase {
  int sampleRate;
  int band;  // one of the applied bands, the only one with a gain
  double hertz;
  double gainDb;
};

// The measured gain at the centre is the band's own. The sections weigh
// s[n-2] by 1.005, not 1, which makes deep cuts below about 150 Hz
// noticeably shallower than asked: the picture shows it, this table keeps
// clear of it.
const CentreCase kCentres[] = {
    {44100, 0, 100, 6},   {44100, 1, 1000, -6}, {44100, 2, 5000, 9},  {48000, 2, 12000, -9},
    {22050, 1, 2000, 12}, {8000, 0, 300, -3},   {96000, 2, 20000, 3}, {44100, 2, 15000, -12},
};
constexpr double kCentreToleranceDb = 0.1;

TEST_F(EqualizerResponse, AnAppliedBandReachesItsGainAtItsCentre) {
  for (const CentreCase& centre : kCentres) {
    SCOPED_TRACE(testing::Message() << "band " << centre.band + 1 << " at " << centre.hertz
                                    << " Hz, " << centre.sampleRate << " Hz");
    EqSettings settings;
    settings.frequenciesHz[static_cast<size_t>(centre.band)] = centre.hertz;
    settings.gainsDb.assign(kEqAppliedBands, 0.0);
    settings.gainsDb[static_cast<size_t>(centre.band)] = centre.gainDb;
    ImpulseResponse response;
    std::string error;
    ASSERT_TRUE(MeasureEqualizer(settings, centre.sampleRate, &response, &error)) << error;
    EXPECT_LT(response.floorDb, -40);
    EXPECT_NEAR(MagnitudeDb(response, centre.hertz), centre.gainDb, kCentreToleranceDb);
  }
}

TEST_F(EqualizerResponse, BandsFourToTenAreNotApplied) {
  EqSettings applied;
  applied.gainsDb = {6, 3, -3};
  ImpulseResponse alone;
  std::string error;
  ASSERT_TRUE(MeasureEqualizer(applied, 44100, &alone, &error)) << error;

  EqSettings onlyUpper;
  onlyUpper.gainsDb = {0, 0, 0, 12, -12, 12, -12, 12, -12, 12};
  ImpulseResponse upper;
  ASSERT_TRUE(MeasureEqualizer(onlyUpper, 44100, &upper, &error)) << error;
  // The impulse comes out as it went in: every band applied is at 0 dB.
  EXPECT_EQ(upper.samples, std::vector<double>{1.0});
  for (int band = 3; band < kEqBands; ++band)
    EXPECT_NEAR(MagnitudeDb(upper, kDefaultEqFrequenciesHz[band]), 0.0, 1e-12) << band;

  EqSettings both = onlyUpper;
  std::copy(applied.gainsDb.begin(), applied.gainsDb.end(), both.gainsDb.begin());
  ImpulseResponse combined;
  ASSERT_TRUE(MeasureEqualizer(both, 44100, &combined, &error)) << error;
  EXPECT_EQ(combined.samples, alone.samples);
}

uint32_t BigEndian32(const std::string& bytes, size_t offset) {
  uint32_t value = 0;
  for (size_t index = 0; index < 4; ++index)
    value = value << 8 | static_cast<uint8_t>(bytes[offset + index]);
  return value;
}

// The first element after the XML declaration and any comments.
std::string RootElement(const std::string& xml) {
  size_t at = 0;
  while ((at = xml.find('<', at)) != std::string::npos) {
    if (xml.compare(at, 2, "<?") != 0 && xml.compare(at, 4, "<!--") != 0) {
      const size_t end = xml.find_first_of(" \t\r\n>", at);
      return xml.substr(at + 1, end - at - 1);
    }
    ++at;
  }
  return "";
}

TEST_F(EqPlotFiles, SvgHasAnSvgRoot) {
  if (!EqPlotAvailable())
    GTEST_SKIP() << "built without cairo";
  for (const char* name : {"eq.svg", "EQ.SVG"}) {
    std::string error;
    ASSERT_TRUE(DrawEqPlot(settings_, response_, (folder_ / name).string(), &error)) << error;
    const std::string svg = test::ReadWholeFile(folder_ / name);
    EXPECT_EQ(RootElement(svg), "svg") << name;
    EXPECT_NE(svg.rfind("</svg>"), std::string::npos) << name;
  }
}

TEST_F(EqPlotFiles, PngHasItsSignatureAndSize) {
  if (!EqPlotAvailable())
    GTEST_SKIP() << "built without cairo";
  std::string error;
  ASSERT_TRUE(DrawEqPlot(settings_, response_, (folder_ / "eq.png").string(), &error)) << error;
  const std::string png = test::ReadWholeFile(folder_ / "eq.png");
  ASSERT_GT(png.size(), 24u);
  EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  EXPECT_EQ(png.substr(12, 4), "IHDR");
  EXPECT_GE(BigEndian32(png, 16), 640u);  // wide enough to read
  EXPECT_GE(BigEndian32(png, 20), 360u);
}

TEST_F(EqPlotFiles, OtherExtensionsAreRefusedAndWriteNothing) {
  for (const char* name : {"eq.jpg", "eq", "eq.svg.txt", "eq.pngx"}) {
    std::string error;
    EXPECT_FALSE(CheckEqPlotPath(name, &error)) << name;
    EXPECT_FALSE(DrawEqPlot(settings_, response_, (folder_ / name).string(), &error)) << name;
    EXPECT_NE(error.find(".svg or .png"), std::string::npos) << error;
    EXPECT_FALSE(fs::exists(folder_ / name)) << name;
  }
}

TEST_F(EqPlotFiles, AMissingDrawingModuleIsReportedInOneLine) {
  UseEqPlotModuleFolder(folder_ / "no-modules-here");
  EXPECT_FALSE(EqPlotAvailable());
  std::string error;
  EXPECT_FALSE(DrawEqPlot(settings_, response_, (folder_ / "eq.svg").string(), &error));
  EXPECT_NE(error.find("not available"), std::string::npos) << error;
  EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  EXPECT_FALSE(fs::exists(folder_ / "eq.svg"));
}

TEST_F(EqPlotFiles, UnwritablePathIsReported) {
  if (!EqPlotAvailable())
    GTEST_SKIP() << "built without cairo";
  for (const char* name : {"missing/eq.svg", "missing/eq.png"}) {
    std::string error;
    EXPECT_FALSE(DrawEqPlot(settings_, response_, (folder_ / name).string(), &error)) << name;
    EXPECT_NE(error.find("cannot write"), std::string::npos) << error;
  }
}

struct RunResult {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Runs corvana-play in `folder`; a run that does not end within the bound
// is killed and fails the test.
RunResult RunPlayer(const fs::path& folder, const std::vector<std::string>& args) {
  const fs::path out = folder / "stdout", err = folder / "stderr";
  test::ProgramSetup setup;
  setup.workingFolder = folder.string();
  setup.outputPath = out.string();
  setup.errorPath = err.string();
  const test::ProgramRun finished =
      test::RunProgram(test::ProgramCommand(CORVANA_BIN_DIR "/corvana-play", args), setup);
  RunResult run;
  run.exitCode = finished.exitCode;
  run.out = test::ReadWholeFile(out);
  run.err = finished.errorOutput;
  fs::remove(out);
  fs::remove(err);
  return run;
}

TEST_F(EqPlotCommand, DrawsAtTheInputsRateAndStops) {
  struct Case {
    std::vector<std::string> args;
    const char* rateLine;
  };
  const Case cases[] = {
      {{"--eq", "6,3,-3", "--eq-plot", "eq.svg"}, "at 44100 Hz"},  // the bundled sample
      {{"--eq-plot", "eq.png", "--eq", "6,3,-3",
        CORVANA_SOURCE_DIR "/tests/srd/data/stereo_48k.ac3"},
       "at 48000 Hz"},
  };
  for (const Case& run : cases) {
    const std::string plot = run.args[std::string(run.args[0]) == "--eq" ? 3 : 1];
    SCOPED_TRACE(plot);
    const RunResult result = RunPlayer(folder_, run.args);
    if (!EqPlotAvailable()) {
      EXPECT_EQ(result.exitCode, 1);
      EXPECT_NE(result.err.find("not available"), std::string::npos) << result.err;
      continue;
    }
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.out.find(run.rateLine), std::string::npos) << result.out;
    const std::string picture = test::ReadWholeFile(folder_ / plot);
    if (PlotFormatOf(plot) == PlotFormat::kSvg)
      EXPECT_EQ(RootElement(picture), "svg");
    else
      EXPECT_EQ(picture.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    fs::remove(folder_ / plot);
    // It draws and stops: nothing was played into a file.
    EXPECT_TRUE(fs::is_empty(folder_)) << "something besides the picture was written";
  }
}

TEST_F(EqPlotCommand, RefusesAnUnknownPictureType) {
  const RunResult result = RunPlayer(folder_, {"--eq", "6", "--eq-plot", "eq.bmp"});
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_NE(result.err.find(".svg or .png"), std::string::npos) << result.err;
  EXPECT_TRUE(fs::is_empty(folder_));
}

// The module is built only with cairo: where it was built, it must load, so
// that the drawing tests above do not pass by skipping.
TEST(EqPlotModule, LoadsWhereItWasBuilt) {
  if (!fs::exists(fs::path(CORVANA_BIN_DIR) / kEqPlotModuleFile))
    GTEST_SKIP() << "built without cairo";
  UseEqPlotModuleFolder(CORVANA_BIN_DIR);
  EXPECT_TRUE(EqPlotAvailable());
}

TEST(EqPlotUnavailable, SaysSo) {
  UseEqPlotModuleFolder(CORVANA_BIN_DIR);
  if (EqPlotAvailable())
    GTEST_SKIP() << "built with cairo";
  EqSettings settings;
  ImpulseResponse response;
  std::string error;
  EXPECT_FALSE(DrawEqPlot(settings, response, "eq.svg", &error));
  EXPECT_NE(error.find("not available"), std::string::npos) << error;
}

}  // namespace
}  // namespace corvana::player
