/*
 * Tests how a solar system name is found in chat text: as a whole word, with the longest name
 * preferred. Hand-written tables fix the word boundaries of contains_system_name and the choices
 * of SolarSystemDirectory::match. Random texts then compare the directory with naive_match, which
 * scans every system. That scan relies on contains_system_name, so the table for that function
 * anchors the random comparison. Texts are passed in lower case, while the systems keep their own
 * spelling.
 */
#include "tools/channels/system_names.h"

#include <gtest/gtest.h>

#include <random>

#include "tools/logs/text.h"
#include "universe.h"

namespace tavrik::tools::channels {
namespace {

// The plain rule: every name tested against the text, the longest then smallest kept.
const SolarSystem* naive_match(const std::vector<SolarSystem>& systems, std::string_view lowered) {
    const SolarSystem* best = nullptr;
    for (const SolarSystem& s : systems) {
        // Only the name is lowered here; the caller must pass text that is already lower case.
        if (!contains_system_name(lowered, logs::ascii_lower(s.name))) continue;
        // Length is counted in bytes and decides first. Equal lengths fall back to the smaller
        // name in its original spelling, so the chosen name does not depend on the order of the
        // list.
        if (!best || s.name.size() > best->name.size() || (s.name.size() == best->name.size() && s.name < best->name)) {
            best = &s;
        }
    }
    return best;
}

TEST(ContainsSystemName, WholeWordsWithTheSearchGoingOnAfterEachOccurrence) {
    struct Case {
        const char* text;
        const char* name;
        bool expected;
    };
    // A letter, digit or hyphen on either side blocks a match; spaces, brackets, Chinese
    // characters and the ends of the text do not. An empty text or name gives no match.
    const Case cases[] = {
        {"jita +1", "jita", true},
        {"jita-2", "jita", false},
        {"xjita", "jita", false},
        {"jita2", "jita", false},
        {"-jita", "jita", false},
        {"jita有红", "jita", true},
        {"红jita", "jita", true},
        {"(jita)", "jita", true},
        {"jita", "jita", true},
        {"jitajita jita", "jita", true},
        {"1dq1-a neut", "1dq1-a", true},
        {"1dq1-ab", "1dq1-a", false},
        {"5-3722", "5-3722", true},
        {"gate new caldari", "new caldari", true},
        {"", "jita", false},
        {"jita", "", false},
        // The search goes on after the end of an occurrence, so an overlapping one that
        // would match is not seen.
        {"ax x x", "x x", false},
        {"aaa", "aa", false},
        {"a-a-a", "a-a", false},
        {"x x x", "x x", true},
    };
    // In "ax x x" the first "x x" starts at index 1 and is blocked by the "a". The search resumes
    // at index 4, where only " x" is left, so the occurrence at index 3 is passed over.
    for (const Case& c : cases)
        EXPECT_EQ(contains_system_name(c.text, c.name), c.expected) << c.text << " / " << c.name;
}

TEST(SystemDirectory, MatchesTheLongestThenSmallestName) {
    const SolarSystemDirectory directory(test::universe().all());
    struct Case {
        const char* text;
        const char* system;  // nullptr: none
    };
    // Position in the text does not count: "ala alamel" gives the longer Alamel, and "ashab amarr"
    // is a tie of five letters that goes to Amarr. In "alamelx ala" the longer name fails its word
    // boundary, so the shorter one is taken.
    const Case cases[] = {
        {"jita +1", "Jita"},          {"ala alamel", "Alamel"},
        {"ala neut", "Ala"},          {"alamelx ala", "Ala"},
        {"ashab amarr", "Amarr"},     {"gate new caldari 5 reds", "New Caldari"},
        {"1dq1-a hostile", "1DQ1-A"}, {"tash-murkon prime", "Tash-Murkon Prime"},
        {"jita2 xjita", nullptr},     {"j100744 frig", "J100744"},
        {"全是中文", nullptr},
    };
    for (const Case& c : cases) {
        const SolarSystem* found = directory.match(c.text);
        if (c.system == nullptr) {
            // found->name is read only when the expectation fails, which means found is not null.
            EXPECT_EQ(found, nullptr) << c.text << " gave " << found->name;
        } else {
            ASSERT_NE(found, nullptr) << c.text;
            EXPECT_EQ(found->name, c.system) << c.text;
        }
    }
    // 5,432 known plus 2,604 wormhole systems; a name held twice would make the count smaller.
    EXPECT_EQ(directory.size(), 8036u);
    EXPECT_EQ(directory.find("jita")->id, 30000142u);
}

TEST(SystemDirectory, LaterRecordOfTheSameNameWins) {
    // Names that differ only in case share one entry, and the later record replaces both id and
    // spelling.
    const SolarSystemDirectory directory({{1, "Jita"}, {2, "JITA"}, {3, "Perimeter"}});
    EXPECT_EQ(directory.size(), 2u);
    EXPECT_EQ(*directory.find("jita"), (SolarSystem{2, "JITA"}));
    EXPECT_EQ(directory.match("jita 1")->name, "JITA");
}

// Texts of names, pieces of names and separators, checked against the plain rule.
void expect_index_equals_plain_rule(const std::vector<SolarSystem>& systems, const std::vector<std::string>& pieces,
                                    std::uint32_t seed, int texts) {
    const SolarSystemDirectory directory(systems);
    // The output of std::mt19937 is fixed by the standard, and plain % is used instead of a
    // distribution, so a seed gives the same texts with every library.
    std::mt19937 random(seed);
    for (int i = 0; i < texts; ++i) {
        std::string text;
        const int parts = 1 + static_cast<int>(random() % 8);
        for (int p = 0; p < parts; ++p) {
            const auto& s = systems[random() % systems.size()].name;
            // On average a quarter of the parts are whole names, a quarter are prefixes and half
            // are separators or fragments.
            switch (random() % 4) {
                case 0:
                    text += logs::ascii_lower(s);
                    break;
                case 1:
                    // The prefix has 1 to s.size() bytes, so names must not be empty or the
                    // remainder would divide by zero.
                    text += logs::ascii_lower(s).substr(0, 1 + random() % s.size());
                    break;
                default:
                    text += pieces[random() % pieces.size()];
                    break;
            }
        }
        const SolarSystem* fast = directory.match(text);
        const SolarSystem* plain = naive_match(systems, text);
        // Names are compared rather than pointers or ids, because a generated list may hold the
        // same name under several ids.
        ASSERT_EQ(fast ? fast->name : "", plain ? plain->name : "") << text;
    }
}

TEST(SystemDirectory, IndexAgreesWithThePlainRuleOnTheStarMap) {
    expect_index_equals_plain_rule(test::universe().all(), {" ", "-", "+", "x", "2", "有红", " clr ", "\t"}, 7, 1000);
}

TEST(SystemDirectory, IndexAgreesWithThePlainRuleOnOverlappingNames) {
    std::vector<SolarSystem> systems;
    std::mt19937 random(11);
    // Four characters and lengths of 1 to 5 make names that repeat, contain each other, or start
    // and end with a space or hyphen.
    const std::string alphabet = "ab -";
    for (std::uint64_t id = 1; id <= 60; ++id) {
        std::string name;
        const std::size_t length = 1 + random() % 5;
        for (std::size_t k = 0; k < length; ++k) name += alphabet[random() % alphabet.size()];
        systems.push_back({id, name});
    }
    expect_index_equals_plain_rule(systems, {"a", "b", " ", "-", "x"}, 13, 20000);
}

}  // namespace
}  // namespace tavrik::tools::channels
