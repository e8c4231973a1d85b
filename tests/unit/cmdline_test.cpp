#include <gtest/gtest.h>

#include "cmdline.h"

using namespace qpb;

TEST(CommandLine, AcceptedForms) {
  Options o;
  auto r = parseCommandLine({"--dir", "C:\\d", "-port=8000", "-dev", "--no-tray=true", "-autostart=false",
                             "rest", "-version"},
                            "def.json", o);
  EXPECT_EQ(r.kind, ParseOutcome::ok);
  EXPECT_EQ(o.dir, "C:\\d");
  EXPECT_EQ(o.port, 8000);
  EXPECT_TRUE(o.dev);
  EXPECT_TRUE(o.noTray);
  EXPECT_FALSE(o.autostart);
  EXPECT_FALSE(o.version);  // after the first non-option nothing is read
  EXPECT_EQ(o.config, "def.json");

  Options p;
  EXPECT_EQ(parseCommandLine({"-config", "x.json", "--", "-version"}, "d", p).kind, ParseOutcome::ok);
  EXPECT_EQ(p.config, "x.json");
  EXPECT_FALSE(p.version);
  Options q;
  EXPECT_EQ(parseCommandLine({"-port", "-1"}, "d", q).kind, ParseOutcome::ok);
  EXPECT_EQ(q.port, -1);
}

TEST(CommandLine, HelpAndErrors) {
  struct Case { std::vector<std::string> args; ParseOutcome::Kind kind; const char* message; } cases[] = {
      {{"-h"}, ParseOutcome::help, ""},
      {{"--help"}, ParseOutcome::help, ""},
      {{"-bogus"}, ParseOutcome::error, "flag provided but not defined: -bogus"},
      {{"-port", "abc"}, ParseOutcome::error, "invalid value \"abc\" for flag -port: parse error"},
      {{"-dir"}, ParseOutcome::error, "flag needs an argument: -dir"},
      {{"-dev=maybe"}, ParseOutcome::error, "invalid boolean value \"maybe\" for -dev: parse error"},
      {{"---dev"}, ParseOutcome::error, "bad flag syntax: ---dev"},
  };
  for (const auto& c : cases) {
    Options o;
    auto r = parseCommandLine(c.args, "d", o);
    EXPECT_EQ(r.kind, c.kind) << c.args[0];
    EXPECT_EQ(r.message, c.message);
  }
  std::string usage = usageText("C:\\x\\quintava-pos-bridge.json");
  EXPECT_NE(usage.find("folder watched by Tallyport (default: auto-detect / config)"), std::string::npos);
  EXPECT_NE(usage.find("-no-autostart"), std::string::npos);
}
