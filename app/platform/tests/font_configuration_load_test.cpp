#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

using Environment = std::vector<std::pair<std::string, std::string>>;

struct FontRun {
  int status = -1;
  std::map<std::string, std::string> values;
};

// Runs the font program (tests/programs/font_run.cpp) in `mode` with `environment` added to this
// process's own, and reads its "name=value" lines.
FontRun runFontProgram(const char* mode, const Environment& environment) {
  int out[2];
  if (::pipe(out) != 0) return {};
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::close(out[0]);
    ::close(out[1]);
    for (const auto& [name, value] : environment) ::setenv(name.c_str(), value.c_str(), 1);
    ::execl(VELMORANT_FONT_RUN, VELMORANT_FONT_RUN, mode, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  ::close(out[0]);
  FontRun run;
  int status = 0;
  ::waitpid(child, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);)
    if (const auto equals = line.find('='); equals != std::string::npos)
      run.values[line.substr(0, equals)] = line.substr(equals + 1);
  return run;
}

class FontConfigurationLoadTest : public testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("velmorant-fonts-" + std::to_string(::getpid()));
    fs::create_directories(root_ / "home");
    fs::create_directories(root_ / "no-fonts");
  }
  void TearDown() override { fs::remove_all(root_); }

  // Writes a configuration file and returns its path.
  std::string configuration(const std::string& name, const std::string& text) const {
    const fs::path path = root_ / name;
    std::ofstream(path) << text;
    return path.string();
  }
  // Caches written by fontconfig stay in the test's folder.
  Environment isolated(Environment more) const {
    more.emplace_back("HOME", (root_ / "home").string());
    more.emplace_back("XDG_CACHE_HOME", (root_ / "home" / "cache").string());
    return more;
  }

  fs::path root_;
};

// The configuration read ahead is the one Qt's font database then uses (it does not read one of
// its own), and Qt finds the same fonts, family and text width as without the reading ahead.
TEST_F(FontConfigurationLoadTest, QtUsesTheConfigurationReadAheadAndFindsTheSameFonts) {
  const FontRun before = runFontProgram("none", isolated({}));
  const FontRun ahead = runFontProgram("ahead", isolated({}));
  ASSERT_EQ(before.status, 0);
  ASSERT_EQ(ahead.status, 0);
  EXPECT_EQ(ahead.values.at("read_ahead_current"), "1");
  EXPECT_EQ(ahead.values.at("families"), before.values.at("families"));
  EXPECT_EQ(ahead.values.at("family"), before.values.at("family"));
  EXPECT_EQ(ahead.values.at("width"), before.values.at("width"));
  EXPECT_FALSE(ahead.values.at("families").empty()) << "the test machine's fonts were not found";
}

// A machine without a font configuration, or whose configuration lists no fonts or cannot be
// read, still measures its first text, as it did without the reading ahead.
TEST_F(FontConfigurationLoadTest, StartsWithoutConfigurationOrFonts) {
  const std::string noFonts = configuration(
      "no-fonts.conf", "<?xml version=\"1.0\"?>\n<fontconfig><dir>" + (root_ / "no-fonts").string() +
                           "</dir><cachedir>" + (root_ / "home" / "fc").string() + "</cachedir></fontconfig>\n");
  const std::string damaged = configuration("damaged.conf", "<?xml version=\"1.0\"?>\n<fontconfig><dir>");
  const std::vector<std::pair<const char*, Environment>> cases{
      {"no configuration file", {{"FONTCONFIG_FILE", (root_ / "missing.conf").string()}}},
      {"no configuration folder", {{"FONTCONFIG_FILE", "fonts.conf"}, {"FONTCONFIG_PATH", (root_ / "none").string()}}},
      {"a configuration without fonts", {{"FONTCONFIG_FILE", noFonts}}},
      {"a damaged configuration", {{"FONTCONFIG_FILE", damaged}}},
  };
  for (const auto& [name, environment] : cases) {
    const FontRun before = runFontProgram("none", isolated(environment));
    const FontRun ahead = runFontProgram("ahead", isolated(environment));
    ASSERT_EQ(before.status, 0) << name;
    ASSERT_EQ(ahead.status, 0) << name;
    ASSERT_TRUE(ahead.values.count("width")) << name;
    EXPECT_EQ(ahead.values.at("read_ahead_current"), "1") << name;
    EXPECT_EQ(ahead.values.at("families"), before.values.at("families")) << name;
    EXPECT_EQ(ahead.values.at("width"), before.values.at("width")) << name;
  }
}

}  // namespace
