// The frameset and the index: the heading-tree walks, which headings the index
// opens within its line budget, the shown flags, the texts of its lines, and
// the index of the registry the program builds.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/engine.h"
#include "params/int_parameter.h"
#include "params/layout_elements.h"
#include "params/parameter_registry.h"
#include "records/engine_settings.h"
#include "web/index_pages.h"
#include "web/page_site.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

constexpr int kConfiguration = PageWriter::kConfigurationPage;
constexpr int kProcessing = PageWriter::kProcessingPage;

class IndexTree {
 public:
  IndexTree() : registry_(ParameterRegistry::unfilled("")) {}

  IndexTree& heading(int number, int level, const char* text) {
    registry_->add(number, std::make_unique<HeadingElement>(registry_->scratch_texts(), number, level, Texts{text}),
                   index_++);
    return *this;
  }
  IndexTree& setting(int number) {
    registry_->add(number,
                   std::make_unique<IntParameter>(registry_->scratch_texts(), number, IntRange{0, 10, 10}, 0,
                                                  EntryNames{"K", "S", "N"}, Texts{"Level|%d"}),
                   index_++);
    return *this;
  }
  ParameterRegistry& registry() { return *registry_; }

 private:
  std::unique_ptr<ParameterRegistry> registry_;
  int index_ = 0;
};

// Configuration with two sections; Processing with a section that has
// sub-sections (one of them with a fourth level), one without, one whose only
// child is hidden, one left out of the index, and one whose text needs
// escaping.
IndexTree small_tree() {
  IndexTree tree;
  tree.heading(kConfiguration, 0, "Configuration").heading(301, 1, "Cfg One").setting(900).heading(302, 1, "Cfg Two");
  tree.heading(kProcessing, 0, "Processing").heading(401, 1, "Alpha").heading(411, 2, "Alpha sub 1").setting(901);
  tree.heading(412, 2, "Alpha sub 2").heading(421, 3, "Alpha deep").heading(402, 1, "Beta");
  tree.heading(403, 1, "Gamma").heading(431, 2, "Gamma hidden").heading(404, 1, "Delta").heading(441, 2, "Delta sub");
  tree.heading(405, 1, "R&D <test>");
  tree.registry().find_parameter(431)->set_visible(false);
  tree.registry().find_parameter(404)->listed = false;
  return tree;
}

struct IndexServer {
  explicit IndexServer(ParameterRegistry& registry) : server(registry, *engine) {}
  std::unique_ptr<Engine> engine = std::make_unique<Engine>();
  test::PageSite server;

  std::string page(int current) {
    server.current_page = current;
    TextConnection out;
    server.writer().write_index_page(out);
    return out.text;
  }
};

const std::string kIndexHead =
    "<html>\n<head>\n<title>Orvalis web interface - index</title>\n<style type=\"text/css\">\n"
    "a { text-decoration:none; }\n</style>\n</head>\n"
    "<body style=\"font-size:10pt; white-space:nowrap; color:#FFFFFF; background-color:#000000; \">\n";
const std::string kIndexTail = "</body>\n</html>\n";

// The body's lines in short: "*" for the highlighted line (else a blank), the
// indent level, the number and the text; the spacers as "size1" and "size0".
std::vector<std::string> outline(const std::string& page) {
  std::vector<std::string> lines;
  std::string body = page.substr(kIndexHead.size());
  if (body.size() >= kIndexTail.size()) body.resize(body.size() - kIndexTail.size());
  std::size_t start = 0;
  while (start < body.size()) {
    const std::size_t end = body.find('\n', start);
    const std::string line = body.substr(start, end - start);
    start = end + 1;
    if (line == "<font size=1><br/></font>") {
      lines.push_back("size1");
      continue;
    }
    if (line == "<font size=0><br/></font>") {
      lines.push_back("size0");
      continue;
    }
    const std::size_t href = line.find("<a href=\"/left/");
    const std::size_t font = line.find("<font color=#");
    if (href == std::string::npos || font == std::string::npos) {
      lines.push_back("unexpected: " + line);
      continue;
    }
    const std::string number = line.substr(href + 15, line.find('"', href + 15) - href - 15);
    std::size_t text = line.find('>', font) + 1;
    int level = 0;
    while (line.compare(text, 18, "&nbsp;&nbsp;&nbsp;") == 0) {
      ++level;
      text += 18;
    }
    std::string padding;
    for (int i = 0; i < 40; ++i) padding += "&nbsp;";
    const std::size_t text_end = line.find(padding + "</font></a>", text);
    const bool highlighted = line.rfind("<div style=\"background-color:#FFFFFF; width:100%;\">", 0) == 0;
    lines.push_back(std::string(highlighted ? "*" : " ") + std::to_string(level) + " " + number + " " +
                    line.substr(text, text_end - text));
  }
  return lines;
}

using Outline = std::vector<std::string>;

TEST(IndexWalks, ParentsAndChildrenFollowRegistrationOrderAndLevels) {
  IndexTree tree = small_tree();
  const ParameterRegistry& registry = tree.registry();
  const struct {
    int number;
    int parent;  // 0: none
  } parents[] = {{412, 401}, {421, 412}, {401, kProcessing}, {405, kProcessing}, {302, kConfiguration},
                 {kProcessing, 0}, {900, 0}, {999, 0}};
  for (const auto& row : parents) {
    SCOPED_TRACE(row.number);
    const HeadingElement* parent = find_parent_section(registry, row.number);
    EXPECT_EQ(parent == nullptr ? 0 : parent->number(), row.parent);
  }
  const struct {
    int parent, after, child;  // child 0: none
  } children[] = {{kProcessing, kProcessing, 401}, {kProcessing, 401, 402}, {kProcessing, 404, 405},
                  {kProcessing, 405, 0},           {401, 401, 411},         {401, 411, 412},
                  {401, 412, 0},                   {402, 402, 0},           {kConfiguration, 302, 0},
                  {999, 999, 0},                   {kProcessing, 999, 0},   {900, 900, 0}};
  for (const auto& row : children) {
    SCOPED_TRACE(std::to_string(row.parent) + " after " + std::to_string(row.after));
    const HeadingElement* child = next_child_section(registry, row.parent, row.after);
    EXPECT_EQ(child == nullptr ? 0 : child->number(), row.child);
  }
}

TEST(IndexPage, OpensTheCurrentHeadingOrItsParentAndKeepsConfigurationOnTop) {
  IndexTree tree = small_tree();
  IndexServer fixture(tree.registry());
  const struct {
    int current;
    Outline lines;
  } cases[] = {
      {kProcessing,
       {" 0 10178 Configuration", "size1", "*0 10177 Processing", " 1 401 Alpha", " 1 402 Beta", " 1 403 Gamma",
        " 1 405 R&amp;D &lt;test&gt;"}},
      // A section with sub-sections is opened among its siblings.
      {401,
       {" 0 10178 Configuration", "size1", " 0 10177 Processing", "*1 401 Alpha", " 2 411 Alpha sub 1",
        " 2 412 Alpha sub 2", " 1 402 Beta", " 1 403 Gamma", " 1 405 R&amp;D &lt;test&gt;"}},
      // Without child headings it stands highlighted among its siblings.
      {402,
       {" 0 10178 Configuration", "size1", " 0 10177 Processing", " 1 401 Alpha", "*1 402 Beta", " 1 403 Gamma",
        " 1 405 R&amp;D &lt;test&gt;"}},
      {411,
       {" 0 10178 Configuration", "size1", " 0 10177 Processing", " 1 401 Alpha", "*2 411 Alpha sub 1",
        " 2 412 Alpha sub 2", " 1 402 Beta", " 1 403 Gamma", " 1 405 R&amp;D &lt;test&gt;"}},
      // A fourth level, three levels deep in the path.
      {412,
       {" 0 10178 Configuration", "size1", " 0 10177 Processing", " 1 401 Alpha", " 2 411 Alpha sub 1",
        "*2 412 Alpha sub 2", " 3 421 Alpha deep", " 1 402 Beta", " 1 403 Gamma", " 1 405 R&amp;D &lt;test&gt;"}},
      // Only hidden children: still opened, nothing listed below it.
      {403,
       {" 0 10178 Configuration", "size1", " 0 10177 Processing", " 1 401 Alpha", " 1 402 Beta", "*1 403 Gamma",
        " 1 405 R&amp;D &lt;test&gt;"}},
      // A heading left out of the index takes what lies below it along.
      {441,
       {" 0 10178 Configuration", "size1", " 0 10177 Processing", " 1 401 Alpha", " 1 402 Beta", " 1 403 Gamma",
        " 1 405 R&amp;D &lt;test&gt;"}},
      // Under Configuration its tree comes first, then the Processing line.
      {301, {" 0 10178 Configuration", "*1 301 Cfg One", " 1 302 Cfg Two", "size0", " 0 10177 Processing"}},
      {kConfiguration, {"*0 10178 Configuration", " 1 301 Cfg One", " 1 302 Cfg Two", "size0", " 0 10177 Processing"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.current);
    const std::string page = fixture.page(c.current);
    EXPECT_EQ(page.substr(0, kIndexHead.size()), kIndexHead);
    EXPECT_EQ(page.substr(page.size() - kIndexTail.size()), kIndexTail);
    EXPECT_EQ(outline(page), c.lines);
  }
}

TEST(IndexPage, LinesLinkBothFramesAndTheCurrentOneIsHighlighted) {
  IndexTree tree = small_tree();
  IndexServer fixture(tree.registry());
  const std::string page = fixture.page(402);
  std::string padding;
  for (int i = 0; i < 40; ++i) padding += "&nbsp;";
  EXPECT_NE(page.find("<div style=\"background-color:#FFFFFF; width:100%;\"><a href=\"/left/402\" "
                      "onClick=\"parent.right.location='/right/402'\"><font color=#000000 "
                      "style=\"background-color:#FFFFFF;\">&nbsp;&nbsp;&nbsp;Beta" +
                      padding + "</font></a></div>\n"),
            std::string::npos);
  EXPECT_NE(page.find("\n<a href=\"/left/10178\" onClick=\"parent.right.location='/right/10178'\"><font "
                      "color=#FFFFFF>Configuration" +
                      padding + "</font></a><br/>\n"),
            std::string::npos);
}

TEST(IndexPage, NumbersThatNameNoHeadingGiveAnEmptyIndex) {
  IndexTree tree = small_tree();
  IndexServer fixture(tree.registry());
  for (const int current : {999, 900, -5}) {
    SCOPED_TRACE(current);
    EXPECT_EQ(fixture.page(current), kIndexHead + kIndexTail);
  }
  // A page left out of the index stops the tree at its root; the other page's
  // line is written whatever its flags.
  tree.registry().find_parameter(kProcessing)->set_visible(false);
  EXPECT_EQ(outline(fixture.page(401)), (Outline{" 0 10178 Configuration", "size1"}));
  tree.registry().find_parameter(kConfiguration)->listed = false;
  EXPECT_EQ(outline(fixture.page(401)), (Outline{" 0 10178 Configuration", "size1"}));
}

// A section with three sub-sections among `siblings` sections: its parent is
// opened only while the index stays within 32 lines.
TEST(IndexPage, AncestorsOpenOnlyWithinTheLineBudget) {
  for (const int siblings : {27, 28, 40}) {
    SCOPED_TRACE(siblings);
    IndexTree tree;
    tree.heading(kConfiguration, 0, "Configuration").heading(kProcessing, 0, "Processing");
    tree.heading(500, 1, "Current").heading(501, 2, "a").heading(502, 2, "b").heading(503, 2, "c");
    for (int i = 1; i < siblings; ++i) tree.heading(600 + i, 1, "Sibling");
    // Lines: the other page, the 3 children and the 2 path lines make 6, and
    // opening Processing adds its other siblings - 1.
    const bool fits = 6 + siblings - 1 <= 32;
    const IndexPath index = list_index_sections(tree.registry(), 500, 32);
    ASSERT_EQ(index.count, 2);
    EXPECT_EQ(index.first_opened, 0);
    EXPECT_EQ(index.open[0], 1);
    EXPECT_EQ(index.open[1], fits ? 1 : 0);
    IndexServer fixture(tree.registry());
    const Outline lines = outline(fixture.page(500));
    EXPECT_EQ(lines.size(), fits ? 2u + 1u + siblings + 3u : 2u + 1u + 1u + 3u);
    EXPECT_EQ(lines[3], "*1 500 Current");
  }
}

// The parent of a current heading without child headings is opened whatever
// the budget: the current line always stands among its siblings.
TEST(IndexPage, TheParentOfAHeadingWithoutChildrenIsAlwaysOpened) {
  IndexTree tree;
  tree.heading(kConfiguration, 0, "Configuration").heading(kProcessing, 0, "Processing");
  tree.heading(500, 1, "Section");
  for (int i = 0; i < 30; ++i) tree.heading(510 + i, 2, "Sub");
  tree.heading(600, 1, "Other");
  const IndexPath index = list_index_sections(tree.registry(), 515, 32);
  ASSERT_EQ(index.count, 3);
  EXPECT_EQ(index.first_opened, 1);
  EXPECT_EQ(index.open[0], 0);
  EXPECT_EQ(index.open[1], 1);
  // 1 + 30 shown children - 1 + 3 path lines = 33: the page is not opened.
  EXPECT_EQ(index.open[2], 0);
  IndexServer fixture(tree.registry());
  const Outline lines = outline(fixture.page(515));
  ASSERT_EQ(lines.size(), 3u + 1u + 30u);
  EXPECT_EQ(lines[3], " 1 500 Section");
  EXPECT_EQ(lines[4], " 2 510 Sub");
  EXPECT_EQ(lines[9], "*2 515 Sub");
}

TEST(IndexPage, TheProgramsRegistryListsTheProcessingSections) {
  auto settings = std::make_unique<EngineSettings>();
  ParameterRegistry registry(*settings);
  IndexServer fixture(registry);
  const Outline processing = outline(fixture.page(kProcessing));
  ASSERT_GT(processing.size(), 8u);
  EXPECT_EQ(processing[0], " 0 10178 Configuration");
  EXPECT_EQ(processing[1], "size1");
  EXPECT_EQ(processing[2], "*0 10177 Processing");
  for (std::size_t i = 3; i < processing.size(); ++i) EXPECT_EQ(processing[i].substr(0, 2), " 1") << processing[i];
  const Outline configuration = outline(fixture.page(kConfiguration));
  ASSERT_GT(configuration.size(), 4u);
  EXPECT_EQ(configuration[0], "*0 10178 Configuration");
  EXPECT_EQ(configuration[configuration.size() - 2], "size0");
  EXPECT_EQ(configuration.back(), " 0 10177 Processing");
}

TEST(FramesetPage, TheTenFixedTexts) {
  IndexTree tree = small_tree();
  IndexServer fixture(tree.registry());
  TextConnection out;
  fixture.server.writer().write_frameset_page(out);
  EXPECT_EQ(out.text,
            "<html>\n<head>\n<title>Orvalis web interface</title>\n</head>\n"
            "<FRAMESET ID=\"LeftSet\" cols=\"128,*\" border=\"0\" framespacing=\"0\">\n"
            "<FRAME src=\"/left/\" frameborder=\"0\" marginwidth=\"1\" marginheight=\"1\" name=\"left\" "
            "scrolling=\"no\" noresize>\n"
            "<FRAME src=\"/right/\" frameborder=\"0\" marginwidth=\"1\" marginheight=\"1\" name=\"right\" "
            "scrolling=\"auto\" noresize>\n"
            "</FRAMESET>\n"
            "<NOFRAMES><body>Please use a browser with frames support.</body></NOFRAMES>\n"
            "</html>\n");
}

}  // namespace ORVALIS_FILE_NAMESPACE
}  // namespace orvalis
