// Picture groups: order of first appearance, arrival order within a group,
// exact case-sensitive names.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "packager/groups.h"

namespace kopra {
namespace {

// Builds a Picture with only its name set and every other field at its default, which is all the
// order checks need.
Picture named(const std::string& name) {
    Picture p;
    p.name = name;
    return p;
}

// The table as "group:picture,picture;group:picture".
std::string layout(const GroupTable& table) {
    std::string s;
    // Groups are joined by ';' and pictures by ','; an empty group name still writes its ':', so
    // the empty-name case reads ":p1,p3;x:p2".
    for (const PictureGroup& g : table.groups) {
        if (!s.empty()) s += ';';
        s += g.name + ':';
        for (size_t i = 0; i < g.pictures.size(); ++i) {
            if (i) s += ',';
            s += g.pictures[i].name;
        }
    }
    return s;
}

TEST(AddPictureToGroup, OrderOfGroupsAndPictures) {
    const std::string name29(29, 'g');
    // name40 begins with the whole of name29, so a match on a shared prefix would put both into
    // one group.
    const std::string name40 = name29 + "-and-more";
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> filings;  // group, picture
        std::string expected;
        // The number of distinct groups the filings should make.
        uint32_t groups;
    };
    const std::vector<Case> cases = {
        {"one picture into an empty table", {{"menu", "p1"}}, "menu:p1", 1},
        {"names differ by case and by length",
         {{"icons", "p1"}, {"Icons", "p2"}, {"icon", "p3"}},
         "icons:p1;Icons:p2;icon:p3", 3},
        {"a returning name joins its group",
         {{"A", "p1"}, {"B", "p2"}, {"A", "p3"}},
         "A:p1,p3;B:p2", 2},
        {"behind the last picture however many groups came since",
         {{"A", "p1"}, {"A", "p2"}, {"B", "p3"}, {"C", "p4"}, {"D", "p5"}, {"A", "p6"}, {"C", "p7"}},
         "A:p1,p2,p6;B:p3;C:p4,p7;D:p5", 4},
        {"long names are kept and matched whole",
         {{name29, "p1"}, {name40, "p2"}, {name29, "p3"}, {name40, "p4"}},
         name29 + ":p1,p3;" + name40 + ":p2,p4", 2},
        {"an empty name is a name", {{"", "p1"}, {"x", "p2"}, {"", "p3"}}, ":p1,p3;x:p2", 2},
    };
    // Each case starts from a fresh table, so no filing carries over between cases.
    for (const Case& c : cases) {
        GroupTable table;
        for (const auto& [group, picture] : c.filings) {
            add_picture_to_group(table, group, named(picture));
        }
        EXPECT_EQ(layout(table), c.expected) << c.what;
        EXPECT_EQ(table.count(), c.groups) << c.what;
        // The pictures summed over all groups must equal the filings: in the fourth case A holds
        // 3, B 1, C 2 and D 1, which makes 7.
        uint32_t pictures = 0;
        for (const PictureGroup& g : table.groups) {
            // A group exists only because a picture was filed into it, so none may be empty.
            EXPECT_GE(g.count(), 1u) << c.what;
            pictures += g.count();
        }
        EXPECT_EQ(pictures, c.filings.size()) << c.what;
    }
}

TEST(AddPictureToGroup, TheTableOwnsThePictureAndItsImage) {
    GroupTable table;
    Picture p = named("a.bmp");
    p.width = 5;
    p.height = 2;
    p.image_size = 20;
    p.image = std::vector<uint8_t>(20, 0xAB);
    add_picture_to_group(table, "menu", std::move(p));
    // Fifty more groups follow, so the first picture must keep its fields and image while the
    // table grows to 51 groups.
    for (int i = 0; i < 50; ++i) add_picture_to_group(table, std::string("g") + std::to_string(i), named("x"));

    ASSERT_EQ(table.count(), 51u);
    const Picture& kept = table.groups[0].pictures.at(0);
    EXPECT_EQ(kept.width, 5);
    EXPECT_EQ(kept.height, 2);
    EXPECT_EQ(kept.image_size, 20u);
    // The image must still hold the byte vector that was moved in, not another alternative.
    ASSERT_TRUE(std::holds_alternative<std::vector<uint8_t>>(kept.image));
    EXPECT_EQ(std::get<std::vector<uint8_t>>(kept.image), std::vector<uint8_t>(20, 0xAB));
}

}  // namespace
}  // namespace kopra
