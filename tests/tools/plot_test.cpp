// The plot helper end to end: it draws a picture (through pevora-table, the
// one reader of the record form), refuses what is not a result file and never
// writes over one; and every helper tells the program's version and commit.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "test_support.h"
#include "textio/exponent_formatter.h"
#include "textio/record_format.h"
#include "textio/result_record_reader.h"

namespace {

namespace fs = std::filesystem;
using pevora::testing::file_contents;
using pevora::testing::find_program;
using pevora::testing::result_file_of;
using pevora::testing::run_program;
using pevora::testing::RunResult;
using pevora::testing::ScratchDir;
using pevora::testing::slow_run;
using pevora::testing::source_path;

using pevora::testing::kRecord;

std::string example_file(const std::string& example, const std::string& name) {
  return file_contents(source_path("examples/" + example + "/" + name));
}

std::uint32_t big_endian(const std::string& s, std::size_t at) {
  return (std::uint32_t{static_cast<unsigned char>(s[at])} << 24) |
         (std::uint32_t{static_cast<unsigned char>(s[at + 1])} << 16) |
         (std::uint32_t{static_cast<unsigned char>(s[at + 2])} << 8) |
         std::uint32_t{static_cast<unsigned char>(s[at + 3])};
}

struct Picture {
  std::uint32_t width = 0, height = 0;
  std::size_t channels = 0;
  std::vector<unsigned char> pixels;  // rows of width × channels bytes, unfiltered
};

// Decodes an 8-bit, non-interlaced PNG with the system's zlib, which every
// gnuplot installation brings along. Fails the test on anything else.
void decode_png(const std::string& png, Picture& pic) {
  ASSERT_GE(png.size(), 33u);
  ASSERT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8)) << "no PNG signature";
  ASSERT_EQ(png.substr(12, 4), "IHDR");
  pic.width = big_endian(png, 16);
  pic.height = big_endian(png, 20);
  const int depth = static_cast<unsigned char>(png[24]);
  const int colour = static_cast<unsigned char>(png[25]);
  ASSERT_EQ(depth, 8) << "only 8-bit pictures are decoded here";
  ASSERT_EQ(png[28], 0) << "interlaced";
  const std::size_t channels_of[] = {1, 0, 3, 1, 2, 0, 4};
  ASSERT_LT(colour, 7);
  pic.channels = channels_of[colour];
  ASSERT_NE(pic.channels, 0u);

  std::string idat;
  for (std::size_t at = 8; at + 12 <= png.size();) {
    const std::uint32_t length = big_endian(png, at);
    if (png.compare(at + 4, 4, "IDAT") == 0) idat += png.substr(at + 8, length);
    at += 12 + length;
  }
  void* zlib = dlopen("libz.so.1", RTLD_NOW);
  ASSERT_NE(zlib, nullptr) << "zlib not found";
  using Uncompress = int (*)(unsigned char*, unsigned long*, const unsigned char*, unsigned long);
  const auto uncompress = reinterpret_cast<Uncompress>(dlsym(zlib, "uncompress"));
  ASSERT_NE(uncompress, nullptr);
  const std::size_t stride = pic.width * pic.channels;
  std::vector<unsigned char> raw(pic.height * (stride + 1));
  unsigned long raw_size = raw.size();
  ASSERT_EQ(uncompress(raw.data(), &raw_size, reinterpret_cast<const unsigned char*>(idat.data()),
                       idat.size()),
            0);
  ASSERT_EQ(raw_size, raw.size());

  pic.pixels.assign(pic.height * stride, 0);
  const std::size_t bpp = pic.channels;
  for (std::size_t y = 0; y < pic.height; ++y) {
    const unsigned char filter = raw[y * (stride + 1)];
    const unsigned char* in = &raw[y * (stride + 1) + 1];
    unsigned char* out = &pic.pixels[y * stride];
    const unsigned char* up = y > 0 ? &pic.pixels[(y - 1) * stride] : nullptr;
    for (std::size_t i = 0; i < stride; ++i) {
      const int a = i >= bpp ? out[i - bpp] : 0;
      const int b = up != nullptr ? up[i] : 0;
      const int c = (up != nullptr && i >= bpp) ? up[i - bpp] : 0;
      int predictor = 0;
      switch (filter) {
        case 0: predictor = 0; break;
        case 1: predictor = a; break;
        case 2: predictor = b; break;
        case 3: predictor = (a + b) / 2; break;
        case 4: {
          const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
          predictor = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
          break;
        }
        default: FAIL() << "bad PNG filter " << int{filter};
      }
      out[i] = static_cast<unsigned char>(in[i] + predictor);
    }
  }
}

struct PlotRun {
  RunResult result;
  ScratchDir run;   // holds pevora.out, as a run's folder does
  ScratchDir here;  // the helper's working folder
};

// The plot helper runs with the tests' one Python.
bool plot_tools_present() {
  return !find_program("gnuplot").empty() && access(PEVORA_PYTHON, X_OK) == 0;
}

RunResult run_plot(const std::vector<std::string>& args, const std::string& dir,
                   const pevora::testing::RunOptions& options = {}) {
  std::vector<std::string> all = {PEVORA_PLOT_SCRIPT};
  all.insert(all.end(), args.begin(), args.end());
  return run_program(PEVORA_PYTHON, all, dir, options);
}

void plot(PlotRun& p, const std::string& result_file, const std::vector<std::string>& args) {
  p.run.write("pevora.out", result_file);
  std::vector<std::string> all = args;
  all.push_back(p.run.file("pevora.out"));
  p.result = run_plot(all, p.here.path(), slow_run());
}

std::set<std::string> files_in(const ScratchDir& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.path()))
    names.insert(entry.path().filename().string());
  return names;
}

TEST(Plot, DrawsTheOverviewExample) {
  if (!plot_tools_present())
    GTEST_SKIP() << "gnuplot (Debian: gnuplot-nox) or " PEVORA_PYTHON " is not installed";
  PlotRun p;
  const std::string out = p.here.file("overview.png");
  plot(p, example_file("overview", "expected.out"), {"-o", out});
  ASSERT_EQ(p.result.exit_status, 0) << p.result.err;
  EXPECT_EQ(p.result.err, "");
  EXPECT_EQ(files_in(p.run), std::set<std::string>{"pevora.out"}) << "wrote into the run's folder";
  EXPECT_EQ(files_in(p.here), std::set<std::string>{"overview.png"});

  Picture pic;
  decode_png(file_contents(out), pic);
  if (HasFatalFailure()) return;
  EXPECT_EQ(pic.width, 1000u);
  EXPECT_EQ(pic.height, 1100u);
  // Not blank: a good share of the picture differs from the background, and
  // the map brings many colours.
  const auto* background = &pic.pixels[0];
  std::size_t drawn = 0;
  std::set<std::vector<unsigned char>> colours;
  for (std::size_t i = 0; i < pic.pixels.size(); i += pic.channels) {
    if (!std::equal(background, background + pic.channels, &pic.pixels[i])) ++drawn;
    if (colours.size() < 1000) colours.insert({&pic.pixels[i], &pic.pixels[i] + pic.channels});
  }
  const std::size_t total = std::size_t{pic.width} * pic.height;
  EXPECT_GT(drawn, total / 10) << "the picture is almost blank";
  EXPECT_GT(colours.size(), 50u) << "the map shows too few colours";

  // No seams between the map's cells: no pixel inside the map is clearly
  // lighter than both its neighbours above and below, or left and right, as
  // the background showing through between two cells is.
  const auto brightness = [&pic](std::size_t x, std::size_t y) {
    const unsigned char* at = &pic.pixels[(y * pic.width + x) * pic.channels];
    return int{at[0]} + int{at[1]} + int{at[2]};
  };
  std::size_t seams = 0;
  for (std::size_t y = pic.height * 6 / 10; y < pic.height * 9 / 10; ++y)
    for (std::size_t x = pic.width * 15 / 100; x < pic.width * 80 / 100; ++x) {
      const int b = brightness(x, y);
      if ((b > brightness(x, y - 1) + 30 && b > brightness(x, y + 1) + 30) ||
          (b > brightness(x - 1, y) + 30 && b > brightness(x + 1, y) + 30))
        ++seams;
    }
  EXPECT_EQ(seams, 0u) << "the background shows between the map's cells";
}

TEST(Plot, OptionsChooseSizeTimesAndTheDefaultName) {
  if (!plot_tools_present())
    GTEST_SKIP() << "gnuplot (Debian: gnuplot-nox) or " PEVORA_PYTHON " is not installed";
  PlotRun p;
  plot(p, example_file("blow-up", "expected.out"), {"--size", "640x480", "--times", "0.03,0.077"});
  ASSERT_EQ(p.result.exit_status, 0) << p.result.err;
  ASSERT_EQ(files_in(p.here), std::set<std::string>{"pevora.png"})
      << "default name in the current folder";
  const std::string png = file_contents(p.here.file("pevora.png"));
  ASSERT_GE(png.size(), 24u);
  EXPECT_EQ(big_endian(png, 16), 640u);
  EXPECT_EQ(big_endian(png, 20), 480u);
}

// The first element of an XML document: its name.
std::string root_element(const std::string& xml) {
  for (std::size_t at = xml.find('<'); at != std::string::npos; at = xml.find('<', at + 1)) {
    if (xml.compare(at, 2, "<?") == 0 || xml.compare(at, 2, "<!") == 0) continue;
    const std::size_t end = xml.find_first_of(" \t\r\n/>", at + 1);
    return xml.substr(at + 1, end - at - 1);
  }
  return "";
}

// The picture's format is the one its extension names, in any case; a name
// without one gives PNG. Each file is judged by its bytes.
TEST(Plot, WritesTheFormatItsExtensionNames) {
  if (!plot_tools_present())
    GTEST_SKIP() << "gnuplot (Debian: gnuplot-nox) or " PEVORA_PYTHON " is not installed";
  const std::string overview = example_file("overview", "expected.out");
  const struct {
    const char* name;
    const char* format;
  } cases[] = {{"over.png", "png"}, {"over.PNG", "png"}, {"over", "png"},    {"over.svg", "svg"},
               {"over.Svg", "svg"}, {"over.pdf", "pdf"}, {"over.PDF", "pdf"}};
  for (const auto& c : cases) {
    PlotRun p;
    plot(p, overview, {"-o", p.here.file(c.name)});
    ASSERT_EQ(p.result.exit_status, 0) << c.name << ": " << p.result.err;
    EXPECT_EQ(p.result.err, "") << c.name;
    ASSERT_EQ(files_in(p.here), std::set<std::string>{c.name}) << "a temporary file was left";
    const std::string bytes = p.here.read(c.name);
    if (c.format == std::string("png")) {
      EXPECT_EQ(bytes.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8)) << c.name;
    } else if (c.format == std::string("svg")) {
      EXPECT_EQ(bytes.rfind("<?xml ", 0), 0u) << c.name;
      EXPECT_EQ(root_element(bytes), "svg") << c.name;
      EXPECT_NE(bytes.find("</svg>"), std::string::npos) << c.name << ": not whole";
    } else {
      EXPECT_EQ(bytes.rfind("%PDF-", 0), 0u) << c.name;
      EXPECT_NE(bytes.find("%%EOF", bytes.size() - 16), std::string::npos) << c.name;
    }
  }
  for (const char* name : {"over.jpg", "over.svgz", "over.png.gz", "over."}) {
    PlotRun p;
    plot(p, overview, {"-o", p.here.file(name)});
    EXPECT_EQ(p.result.exit_status, 2) << name;
    EXPECT_EQ(p.result.err, "pevora-plot: " + p.here.file(name) +
                                ": the extension names no picture format it writes; give .png, "
                                ".svg or .pdf (in any case), or no extension for PNG\n");
    EXPECT_TRUE(files_in(p.here).empty()) << name;
  }
}

// Down to 320x240 the picture is laid out to fit: nothing drawn touches its
// edges, as a title or a key too wide for it would. A smaller size is refused.
TEST(Plot, FitsTheSmallestSizeAndRefusesSmaller) {
  if (!plot_tools_present())
    GTEST_SKIP() << "gnuplot (Debian: gnuplot-nox) or " PEVORA_PYTHON " is not installed";
  ScratchDir here;
  fs::create_directory(here.file("case-001"));
  here.write("case-001/pevora.out", example_file("overview", "expected.out"));
  for (const char* size : {"320x240", "400x300", "640x480"}) {
    for (const bool log : {false, true}) {
      std::vector<std::string> args = {"--size", size, "-o", "x.png", "case-001/pevora.out"};
      if (log) args.insert(args.begin(), "--log");
      const RunResult r = run_plot(args, here.path(), slow_run());
      ASSERT_EQ(r.exit_status, 0) << size << r.err;
      Picture pic;
      decode_png(here.read("x.png"), pic);
      if (HasFatalFailure()) return;
      EXPECT_EQ(std::to_string(pic.width) + "x" + std::to_string(pic.height), size);
      const auto at = [&pic](std::size_t x, std::size_t y) {
        const unsigned char* p = &pic.pixels[(y * pic.width + x) * pic.channels];
        return std::vector<unsigned char>(p, p + pic.channels);
      };
      const auto white = std::vector<unsigned char>(pic.channels, 255);
      const std::size_t w = pic.width, h = pic.height;
      std::size_t touched = 0;
      for (std::size_t x = 0; x < w; ++x)
        for (const std::size_t y : {std::size_t{0}, std::size_t{1}, h - 2, h - 1})
          touched += at(x, y) != white;
      for (std::size_t y = 0; y < h; ++y)
        for (const std::size_t x : {std::size_t{0}, std::size_t{1}, w - 2, w - 1})
          touched += at(x, y) != white;
      EXPECT_EQ(touched, 0u) << size << (log ? " --log" : "") << ": drawn up to the edge";
    }
  }
  for (const char* size : {"319x240", "320x239", "64x48"}) {
    const RunResult r = run_plot({"--size", size, "case-001/pevora.out"}, here.path());
    EXPECT_EQ(r.exit_status, 2) << size;
    EXPECT_NE(r.err.find(std::string("argument --size: ") + size +
                         " is smaller than the smallest picture, 320x240\n"),
              std::string::npos)
        << r.err;
  }
}

// The labels of an SVG's log axes, by where they stand: the exponents of
// the labels 10^e right of `from_x` and below `from_y`, from the bottom up.
std::vector<int> decade_labels(const std::string& svg, double from_x, double from_y) {
  static const std::regex label(
      R"(translate\(([0-9.]+),([0-9.]+)\)[^>]*>\s*<text><tspan[^>]*>10</tspan><tspan[^>]*>(-?[0-9]+)</tspan>)");
  std::vector<std::pair<double, int>> found;
  for (auto m = std::sregex_iterator(svg.begin(), svg.end(), label); m != std::sregex_iterator();
       ++m)
    if (std::stod((*m)[1]) > from_x && std::stod((*m)[2]) > from_y)
      found.push_back({-std::stod((*m)[2]), std::stoi((*m)[3])});
  std::sort(found.begin(), found.end());
  std::vector<int> exponents;
  for (const auto& [_, e] : found) exponents.push_back(e);
  return exponents;
}

// With --log the colour bar carries a label at every decade it spans, at
// every fifth where so many would not fit (a run through 58 decades), and a
// run within one decade gets the decades on either side.
TEST(Plot, LogColourBarIsLabelledByDecades) {
  if (!plot_tools_present())
    GTEST_SKIP() << "gnuplot (Debian: gnuplot-nox) or " PEVORA_PYTHON " is not installed";
  const auto decaying = [](const char* end) {
    return result_file_of(pevora::testing::deck({.rod = "1.0 1.0 40.0 1.0 9",
                                                 .time = std::string("0.01 ") + end + " 0.5",
                                                 .sources = "0\nsource position and strength",
                                                 .point = "0.3 0.0"}));
  };
  const struct {
    const char* what;
    std::string result_file;
    std::vector<int> labels;
  } cases[] = {
      {"0.82 to 0.995", example_file("worked", "expected.out"), {-1, 0}},
      {"4.5e-5 to 0.6", decaying("0.2"), {-4, -3, -2, -1}},
      {"58 decades", decaying("2.5"), {-55, -50, -45, -40, -35, -30, -25, -20, -15, -10, -5}},
  };
  for (const auto& c : cases) {
    PlotRun p;
    plot(p, c.result_file, {"--log", "-o", p.here.file("log.svg")});
    ASSERT_EQ(p.result.exit_status, 0) << c.what << ": " << p.result.err;
    const std::string svg = p.here.read("log.svg");
    EXPECT_EQ(decade_labels(svg, 850, 550), c.labels) << c.what;
  }
}

// A value left out breaks its profile's line there: on the log scale one
// not above 0, on either scale one that is not finite. In the SVG the
// curve's path moves to a new start once for the key's sample and once for
// each piece of line.
TEST(Plot, ProfileLinesBreakWhereValuesAreLeftOut) {
  if (!plot_tools_present())
    GTEST_SKIP() << "gnuplot (Debian: gnuplot-nox) or " PEVORA_PYTHON " is not installed";
  const double nan = std::nan("");
  const struct {
    bool log;
    std::vector<double> values;  // one step of 7 nodes
    std::size_t pieces;
  } cases[] = {
      {false, {0, 0.5, 0.6, 0.7, 0.6, 0.5, 0}, 1},
      {true, {0, 0.5, 0.6, 0.7, 0.6, 0.5, 0}, 1},
      {true, {0, 0.5, 0.6, -0.1, 0.6, 0.5, 0}, 2},
      {true, {0, 0.5, 0.6, 0.0, 0.6, 0.0, 0}, 2},  // the last piece is a lone point
      {false, {0, 0.5, 0.6, nan, 0.6, 0.5, 0}, 2},
  };
  for (const auto& c : cases) {
    std::string file;
    for (std::size_t j = 0; j < c.values.size(); ++j) {
      const auto r = pevora::textio::format_record(0.01, static_cast<double>(j) / 6, c.values[j]);
      file.append(r.data(), r.size());
    }
    PlotRun p;
    std::vector<std::string> args = {"-o", p.here.file("p.svg")};
    if (c.log) args.insert(args.begin(), "--log");
    plot(p, file, args);
    ASSERT_EQ(p.result.exit_status, 0) << p.result.err;
    const std::string svg = p.here.read("p.svg");
    const std::size_t curve = svg.find("<g id=\"gnuplot_plot_1a\"");
    ASSERT_NE(curve, std::string::npos);
    const std::size_t d = svg.find(" d='", svg.find("<path stroke='rgb", curve));
    ASSERT_NE(d, std::string::npos);
    const std::string path = svg.substr(d + 4, svg.find('\'', d + 4) - d - 4);
    const auto moves = static_cast<std::size_t>(std::count(path.begin(), path.end(), 'M'));
    EXPECT_EQ(moves, 1 + c.pieces) << (c.log ? "--log " : "") << c.values[3] << ": " << path;
  }
}

TEST(Plot, RefusesWhatIsNotAResultFile) {
  if (!plot_tools_present())
    GTEST_SKIP() << "gnuplot (Debian: gnuplot-nox) or " PEVORA_PYTHON " is not installed";
  const std::string good = example_file("overview", "expected.out");
  std::string lf_only = good;
  lf_only.erase(pevora::textio::kLineEndColumn, 1);  // one record with LF alone shifts the rest
  lf_only += " ";
  std::string bad_field = good;
  bad_field.replace(kRecord + pevora::textio::kValueColumn, pevora::textio::kFieldWidth,
                    " 0.82247860+00");
  struct Case {
    const char* what;
    std::string content;
  };
  const Case cases[] = {
      {"empty", ""},
      {"text", "rod: length, diffusivity, decay, rate factor, interior nodes\n"},
      {"not whole records", good + "junk"},
      {"LF line ends", lf_only},
      {"a field that is no number", bad_field},
      {"a deck", example_file("overview", "pevora.dat")},
  };
  for (const auto& c : cases) {
    PlotRun p;
    plot(p, c.content, {"-o", p.here.file("x.png")});
    EXPECT_EQ(p.result.exit_status, 1) << c.what;
    EXPECT_NE(p.result.err.find("not a pevora result file"), std::string::npos)
        << c.what << ": " << p.result.err;
    EXPECT_TRUE(files_in(p.here).empty()) << c.what << ": left a file behind";
  }
}

// A run killed inside a record: the whole steps are drawn, with the warnings
// of the reader, and the picture's title names the case's folder.
TEST(Plot, DrawsTheWholeStepsOfACutFile) {
  if (!plot_tools_present())
    GTEST_SKIP() << "gnuplot (Debian: gnuplot-nox) or " PEVORA_PYTHON " is not installed";
  PlotRun p;
  const std::string good = example_file("overview", "expected.out");
  plot(p, good.substr(0, 3 * 11 * kRecord + 5 * kRecord + 20), {"-o", p.here.file("cut.png")});
  ASSERT_EQ(p.result.exit_status, 0) << p.result.err;
  const std::string file = p.run.file("pevora.out");
  EXPECT_EQ(p.result.err, "pevora-plot: " + file +
                              ": the file ends inside record 39 (20 bytes of 47); that cut "
                              "record is left out\n"
                              "pevora-plot: " +
                              file +
                              ": the last 5 records do not make a whole step of 11 records "
                              "and are left out\n");
  EXPECT_EQ(files_in(p.here), std::set<std::string>{"cut.png"});
}

// A run that decays from 1 to below 1e-50: on the linear scale the map is one
// colour along the rod's middle, on the log scale it runs through many.
TEST(Plot, LogScaleShowsADecayingRun) {
  if (!plot_tools_present())
    GTEST_SKIP() << "gnuplot (Debian: gnuplot-nox) or " PEVORA_PYTHON " is not installed";
  const std::string decaying = result_file_of(
      pevora::testing::deck({.rod = "1.0 1.0 40.0 1.0 9",
                             .time = "0.01 2.5 0.5",
                             .sources = "0\nsource position and strength",
                             .point = "0.3 0.0"}));
  // The colours down the middle of the map panel, from a tenth below its top
  // to a tenth above its bottom.
  const auto map_colours = [](const std::string& png) {
    Picture pic;
    decode_png(png, pic);
    std::set<std::vector<unsigned char>> colours;
    const std::size_t x = pic.width / 2;
    for (std::size_t y = pic.height * 6 / 10; y < pic.height * 9 / 10; ++y) {
      const unsigned char* p = &pic.pixels[(y * pic.width + x) * pic.channels];
      colours.insert({p, p + pic.channels});
    }
    return colours.size();
  };
  PlotRun linear;
  plot(linear, decaying, {"-o", linear.here.file("linear.png")});
  ASSERT_EQ(linear.result.exit_status, 0) << linear.result.err;
  PlotRun log;
  plot(log, decaying, {"--log", "-o", log.here.file("log.png")});
  ASSERT_EQ(log.result.exit_status, 0) << log.result.err;
  EXPECT_EQ(log.result.err, "");
  EXPECT_LE(map_colours(file_contents(linear.here.file("linear.png"))), 3u);
  EXPECT_GE(map_colours(file_contents(log.here.file("log.png"))), 50u);

  // Values of both signs (the blow-up example): those not above 0 left out.
  PlotRun both;
  plot(both, example_file("blow-up", "expected.out"), {"--log", "-o", both.here.file("b.png")});
  EXPECT_EQ(both.result.exit_status, 0) << both.result.err;
  EXPECT_EQ(files_in(both.here), std::set<std::string>{"b.png"});
}

// --times within half a step of the run's first and last record's times; 0
// is not (the initial profile is not written).
TEST(Plot, RefusesTimesOutsideTheRun) {
  if (!plot_tools_present())
    GTEST_SKIP() << "gnuplot (Debian: gnuplot-nox) or " PEVORA_PYTHON " is not installed";
  const std::string overview = example_file("overview", "expected.out");  // 0.01 to 0.5
  const struct {
    const char* times;
    int status;
    const char* refused;
  } cases[] = {
      {"99", 2, "99: is outside"},
      {"0", 2, "0: is outside"},
      {"0.2,-1,0.51", 2, "-1, 0.51: are outside"},
      {"0.0049", 2, "0.0049: is outside"},
      {"0.005,0.505", 0, nullptr},
      {"0.3", 0, nullptr},
  };
  for (const auto& c : cases) {
    PlotRun p;
    plot(p, overview, {"--times", c.times, "-o", p.here.file("t.png")});
    EXPECT_EQ(p.result.exit_status, c.status) << c.times << ": " << p.result.err;
    if (c.refused == nullptr) {
      EXPECT_EQ(p.result.err, "") << c.times;
      continue;
    }
    EXPECT_EQ(p.result.err, std::string("pevora-plot: --times ") + c.refused +
                                " the run, whose records go from t = 0.01 to t = 0.5; give times "
                                "from 0.005 to 0.505\n");
    EXPECT_TRUE(files_in(p.here).empty()) << c.times;
  }
}

// Control bytes of a path stand as \xHH in messages and in the title.
TEST(Plot, ShowsControlBytesOfPathsEscaped) {
  if (!plot_tools_present())
    GTEST_SKIP() << "gnuplot (Debian: gnuplot-nox) or " PEVORA_PYTHON " is not installed";
  ScratchDir here;
  fs::create_directories(here.file("a\nb\x1b\x7f"));
  const RunResult missing = run_plot({"a\nb\x1b\x7f/pevora.out"}, here.path());
  EXPECT_EQ(missing.exit_status, 1);
  EXPECT_EQ(missing.err, "pevora-plot: a\\x0Ab\\x1B\\x7F/pevora.out: No such file or directory\n");
  here.write("a\nb\x1b\x7f/pevora.out", example_file("worked", "expected.out"));
  const RunResult drawn = run_plot({"-o", "x.png", "a\nb\x1b\x7f/pevora.out"}, here.path(),
                                   slow_run());
  EXPECT_EQ(drawn.exit_status, 0) << drawn.err;
  EXPECT_TRUE(here.exists("x.png"));
  const RunResult refused = run_plot({"-o", "a\nb\x1b\x7f/pevora.out", "x.png"}, here.path());
  EXPECT_EQ(refused.exit_status, 2);
  EXPECT_EQ(refused.err,
            "pevora-plot: a\\x0Ab\\x1B\\x7F/pevora.out: will not write the picture "
            "under the name of a run's file\n");
}

// A stand-in for a program, on PATH or beside the helper: a shell script.
void write_script(const ScratchDir& dir, const std::string& name, const std::string& text) {
  dir.write(name, "#!/bin/sh\n" + text);
  ASSERT_EQ(chmod(dir.file(name).c_str(), 0755), 0);
}

// The helper as a user runs it, with `bin` first on PATH.
RunResult run_plot_with(const ScratchDir& bin, const std::string& script,
                        const std::vector<std::string>& args, const std::string& dir,
                        const pevora::testing::RunOptions& options = slow_run()) {
  std::vector<std::string> all = {"PATH=" + bin.path() + ":" + std::getenv("PATH"), PEVORA_PYTHON,
                                  script};
  all.insert(all.end(), args.begin(), args.end());
  return run_program("/usr/bin/env", all, dir, options);
}

// Every file and folder under `dir`, by its path below it.
std::set<std::string> tree_of(const ScratchDir& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(dir.path()))
    names.insert(fs::relative(entry.path(), dir.path()).string());
  return names;
}

// Names of the case's folder, the result file and the picture's folder reach
// gnuplot as data: nothing in them runs (gnuplot substitutes backquotes in
// double-quoted strings, a shell $( ), and a line break would end the
// command), and the title shows them, line breaks as \x0A. The title is read
// from gnuplot's dumb terminal, the same script drawn as text.
TEST(Plot, NamesReachGnuplotAsDataOnly) {
  if (!plot_tools_present())
    GTEST_SKIP() << "gnuplot (Debian: gnuplot-nox) or " PEVORA_PYTHON " is not installed";
  const std::string gnuplot = find_program("gnuplot");
  ScratchDir as_text;
  write_script(as_text, "gnuplot",
               "[ $# -eq 0 ] || exec '" + gnuplot + "' \"$@\"\n" +
                   "sed 's/^set terminal .*/set terminal dumb size 1000,40/' | exec '" + gnuplot +
                   "'\n");
  std::string printable;
  for (char c = ' '; c <= '~'; ++c)
    if (c != '/') printable += c;
  const std::string names[] = {
      printable,
      "c`touch pwned`",
      "c$(touch pwned)",
      "c\"; system(\"touch pwned\"); \"",
      "c'; system('touch pwned'); '",
      "c\nsystem(\"touch pwned\")",
      "c\\",
      "caf\xe9\xff",  // no UTF-8: the helper failed to encode the script
  };
  const std::string worked = example_file("worked", "expected.out");
  for (const auto& name : names) {
    std::string shown = name;
    for (std::size_t at; (at = shown.find('\n')) != std::string::npos;)
      shown.replace(at, 1, "\\x0A");
    for (const bool drawn_as_text : {false, true}) {
      ScratchDir here;
      fs::create_directory(here.file(name));
      here.write(name + "/r" + name + ".out", worked);
      const std::string result = name + "/r" + name + ".out", out = name + "/" + name + ".png";
      const RunResult r = drawn_as_text ? run_plot_with(as_text, PEVORA_PLOT_SCRIPT,
                                                        {"-o", out, result}, here.path())
                                        : run_plot({"-o", out, result}, here.path(), slow_run());
      EXPECT_EQ(r.exit_status, 0) << shown << ": " << r.err;
      EXPECT_EQ(r.err, "") << shown;
      EXPECT_EQ(tree_of(here), (std::set<std::string>{name, result, out}))
          << shown << ": a command ran, or a file was left behind";
      const std::string picture = here.read(out);
      if (!drawn_as_text) {
        EXPECT_EQ(picture.substr(0, 4), "\x89PNG") << shown;
        continue;
      }
      // A title too long for the picture's width goes on two lines, the
      // folder on the first.
      for (const std::string& title :
           {shown + ":", "pevora result file r" + shown + ".out, 3 interior nodes, 1 step"})
        EXPECT_NE(picture.find(title), std::string::npos) << shown << ": the title's\n"
                                                          << title << "\nis not in\n"
                                                          << picture;
    }
  }
}

// An ending signal while pevora-table reads or gnuplot draws: the helper
// ends the child and removes its temporary picture, then ends as the signal
// would. The stand-ins tell their process id once they run, and wait to be
// ended.
TEST(Plot, EndsItsChildrenAndRemovesItsPictureOnSignals) {
  if (access(PEVORA_PYTHON, X_OK) != 0) GTEST_SKIP() << PEVORA_PYTHON << " is not installed";
  const std::string tell_and_wait =
      "echo $$ > \"$0.pid.tmp\" && mv \"$0.pid.tmp\" \"$0.pid\"\nexec sleep 600\n";
  const struct {
    int signal;
    bool drawing;  // else reading
  } cases[] = {{SIGTERM, true},  {SIGHUP, true},  {SIGINT, true},  {SIGRTMIN, true},
               {SIGTERM, false}, {SIGHUP, false}, {SIGINT, false}, {SIGUSR1, false}};
  for (const auto& c : cases) {
    const std::string what = std::string(strsignal(c.signal)) +
                             (c.drawing ? " while drawing" : " while reading");
    ScratchDir bin, here;
    fs::copy_file(PEVORA_PLOT_SCRIPT, bin.file("pevora-plot"));
    write_script(bin, "gnuplot",
                 "[ $# -eq 0 ] || { echo 'pngcairo'; exit 0; }\n"
                 "cat > /dev/null\nprintf '\\211PNG'\n" +
                     tell_and_wait);
    if (c.drawing) fs::create_symlink(PEVORA_TABLE_BINARY, bin.file("pevora-table"));
    else write_script(bin, "pevora-table", tell_and_wait);
    here.write("pevora.out", example_file("worked", "expected.out"));
    const std::string child = bin.file(c.drawing ? "gnuplot.pid" : "pevora-table.pid");
    pevora::testing::RunOptions options;
    options.signal = c.signal;
    options.signal_when_exists = child;
    options.signal_when_bytes = 1;
    const RunResult r = run_plot_with(bin, bin.file("pevora-plot"), {"-o", "x.png", "pevora.out"},
                                      here.path(), options);
    EXPECT_EQ(r.killed_by, c.signal) << what << ": " << r.exit_status << r.err;
    EXPECT_EQ(files_in(here), std::set<std::string>{"pevora.out"}) << what;
    const pid_t pid = static_cast<pid_t>(std::atol(file_contents(child).c_str()));
    ASSERT_GT(pid, 0) << what;
    const bool gone = kill(pid, 0) != 0 && errno == ESRCH;
    EXPECT_TRUE(gone) << what << ": the child still runs";
    if (!gone) kill(pid, SIGKILL);
  }
}

TEST(Plot, AnswersHelp) {
  if (access(PEVORA_PYTHON, X_OK) != 0) GTEST_SKIP() << PEVORA_PYTHON << " is not installed";
  ScratchDir here;
  const RunResult help = run_plot({"--help"}, here.path());
  EXPECT_EQ(help.exit_status, 0);
  for (const char* option : {"-o", "--output", "--times", "--size", "--version", "-h, --help"})
    EXPECT_NE(help.out.find(option), std::string::npos) << option << " is not in\n" << help.out;
  EXPECT_TRUE(files_in(here).empty());
}

// The program and its three helpers, as built, tell one version and commit.
TEST(Helpers, TellTheProgramsVersionAndCommit) {
  ScratchDir here;
  const RunResult program = run_program(PEVORA_BINARY, {"--version"}, here.path());
  ASSERT_EQ(program.exit_status, 0);
  ASSERT_EQ(program.out.rfind("pevora " PEVORA_VERSION, 0), 0u) << program.out;
  const std::string build = program.out.substr(std::string("pevora").size());
  struct Helper {
    const char* name;
    std::string path;
  };
  std::vector<Helper> helpers = {{"pevora-table", PEVORA_TABLE_BINARY},
                                 {"pevora-slurm", PEVORA_SLURM_SCRIPT}};
  for (const auto& helper : helpers) {
    const RunResult r = run_program(helper.path, {"--version"}, here.path());
    EXPECT_EQ(r.exit_status, 0) << helper.name << r.err;
    EXPECT_EQ(r.out, helper.name + build);
  }
  if (access(PEVORA_PYTHON, X_OK) == 0) {
    EXPECT_EQ(run_plot({"--version"}, here.path()).out, "pevora-plot" + build);
  }
  EXPECT_TRUE(files_in(here).empty());
}

TEST(Plot, NeverWritesOverTheResultFile) {
  if (!plot_tools_present())
    GTEST_SKIP() << "gnuplot (Debian: gnuplot-nox) or " PEVORA_PYTHON " is not installed";
  PlotRun p;
  const std::string worked = example_file("worked", "expected.out");
  plot(p, worked, {"-o", p.run.file("pevora.out")});
  EXPECT_EQ(p.result.exit_status, 2);
  EXPECT_EQ(p.run.read("pevora.out"), worked);
}

}  // namespace
