// Names in the picture: their width in its font and where they are cut.
#include <gtest/gtest.h>

#include "svg_text.h"

namespace cuemarktool {
namespace {

TEST(PictureText, WidthIsTheFontsForAsciiAndNearForTheRest) {
    EXPECT_NEAR(TextWidth("Door slam"), 61.30, 0.01);
    EXPECT_NEAR(TextWidth("Door slam", 24), 122.60, 0.01);
    EXPECT_NEAR(TextWidth(kEllipsis), 12.0, 0.01);
    // One character each, however many bytes: a stray byte too.
    EXPECT_EQ(CodePoints("Caf\xC3\xA9 \xE2\x82\xAC" "12"), 8u);
    EXPECT_EQ(CodePoints("\xFF" "a"), 2u);
    EXPECT_NEAR(TextWidth("\xC3\xA9"), TextWidth("e"), 1.0);
}

TEST(PictureText, NamesAreCutAtAWordAndOnlyWhereTheCutKeepsEnough) {
    struct Case {
        const char* name;
        double width;
        const char* cut;     // CutAtWord
        const char* inside;  // NameInside
    };
    for (const Case& c : {
             // A space ends a word; the punctuation before it goes with the cut.
             Case{"Shot 1.1 wide", 70, "Shot 1.1\xE2\x80\xA6", "Shot 1.1\xE2\x80\xA6"},
             Case{"Scene 2: Opening, take two", 120, "Scene 2: Opening\xE2\x80\xA6",
                  "Scene 2: Opening\xE2\x80\xA6"},
             // One word kept, or less than half the name: the name goes outside.
             Case{"Scene 2: Opening", 70, "Scene 2\xE2\x80\xA6", ""},
             Case{"Shot 1.1.1.1", 60, "Shot\xE2\x80\xA6", ""},
             Case{"Level 7 detail, take two", 60, "Level 7\xE2\x80\xA6", ""},
             // A word also ends after '_', '-' and '/'.
             Case{"Picchu_V7_310821_0003.png", 90, "Picchu_V7_\xE2\x80\xA6", ""},
             Case{"close-up", 50, "close-\xE2\x80\xA6", ""},
             // Not even the first word fits; a name that fits stays whole.
             Case{"Thunderclap", 40, "", ""},
             Case{"Thunder", 60, "", "Thunder"},
             // An em dash at the cut goes too.
             Case{"Caf\xC3\xA9 \xE2\x80\x94 d\xC3\xA9j\xC3\xA0 vu", 60, "Caf\xC3\xA9\xE2\x80\xA6",
                  ""},
         }) {
        SCOPED_TRACE(c.name);
        size_t words = 0;
        const std::string cut = CutAtWord(c.name, c.width, &words);
        EXPECT_EQ(cut, c.cut);
        EXPECT_LE(TextWidth(cut), c.width);
        EXPECT_EQ(NameInside(c.name, c.width), c.inside);
    }
}

TEST(PictureText, AFixedPlaceCutsAnywhereAsALastResort) {
    EXPECT_EQ(FitText("Sound cues", 200), "Sound cues");
    EXPECT_EQ(FitText("Sound cues of the second act", 100), "Sound cues of\xE2\x80\xA6");
    const std::string fitted = FitText("Pachamama_Opening_Theme", 40);
    EXPECT_EQ(fitted, "Pac\xE2\x80\xA6");
    EXPECT_LE(TextWidth(fitted), 40);
    // Never inside a character.
    EXPECT_EQ(FitText("\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 40), "\xC3\xA9\xC3\xA9\xC3\xA9\xE2\x80\xA6");
}

TEST(PictureText, EscapeLeavesNoMarkupAndNoControlCharacters) {
    EXPECT_EQ(Escape("M\xC3\xBCller & <S\xC3\xB8n> \"a\" 'b'\x01\x1F\t"),
              "M\xC3\xBCller &amp; &lt;S\xC3\xB8n&gt; &quot;a&quot; &apos;b&apos;\t");
}

}  // namespace
}  // namespace cuemarktool
