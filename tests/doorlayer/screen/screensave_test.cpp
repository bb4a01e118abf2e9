// Saving and restoring the whole local screen.
#include "doorlayer/screen/screensave.h"
#include "tests/doorlayer/screen/interpreterfixture.h"
#include "doorlayer/state.h"

namespace interptest {
namespace {

// Fills the screen with a pattern, saves it, changes the screen and checks which parts a restore
// brings back. Saved screens form a stack outside the fixture, so a test that fails half way could
// leave some behind; TearDown restores until the count is 0, and only then lets the base class
// clean up.
class ScreenSaveTest : public ScreenTest {
protected:
    // The casts wrap at 256, so each seed gives a different but repeatable mix of characters and
    // attributes.
    void Paint(uint8_t seed) {
        for (int row = 0; row < platform::TextScreen::kRows; ++row) {
            for (int col = 0; col < 80; ++col) {
                screen.Put(row, col, {static_cast<uint8_t>(seed + row * 80 + col), static_cast<uint8_t>(seed ^ col)});
            }
        }
    }
    void TearDown() override {
        while (doorlayer::SavedScreenCount() > 0) doorlayer::RestoreScreen();
        ScreenTest::TearDown();
    }
};

TEST_F(ScreenSaveTest, RestorePutsBackTheSameBytes) {
    for (bool snowCheck : {false, true}) {
        SCOPED_TRACE(snowCheck);
        doorlayer::state.files.Config.SetCgaSnowCheck(snowCheck);
        Paint(3);
        screen.GotoXY(10, 5);
        const auto before = screen.SaveBytes();
        doorlayer::SaveScreen();
        EXPECT_EQ(doorlayer::SavedWithRetraceWait(), snowCheck);
        Feed("\x1b[44m\x1b[2Jsomething else");
        doorlayer::RestoreScreen();
        EXPECT_EQ(screen.SaveBytes(), before);
        EXPECT_EQ(doorlayer::SavedScreenCount(), 0) << "nothing kept after the restore";
    }
}

TEST_F(ScreenSaveTest, CursorWindowAndColourAreNotSaved) {
    doorlayer::SaveScreen();
    // Changed after the save, so the values must still be these after the restore; bottom 22,
    // counted from 0, is row 23.
    screen.SetWindow(1, 1, 80, 23);
    screen.GotoXY(7, 7);
    screen.SetTextAttr(0x1F);
    doorlayer::RestoreScreen();
    EXPECT_EQ(screen.WhereX(), 7);
    EXPECT_EQ(screen.TextAttr(), 0x1F);
    EXPECT_EQ(screen.GetWindow().bottom, 22);
}

TEST_F(ScreenSaveTest, NestedSavesRestoreNewestFirst) {
    Paint(1);
    const auto first = screen.SaveBytes();
    doorlayer::SaveScreen();
    Paint(2);
    const auto second = screen.SaveBytes();
    doorlayer::SaveScreen();
    Paint(3);
    // Both saves are still held here. The first restore must bring back the second picture, the
    // newest.
    EXPECT_EQ(doorlayer::SavedScreenCount(), 2);
    doorlayer::RestoreScreen();
    EXPECT_EQ(screen.SaveBytes(), second);
    doorlayer::RestoreScreen();
    EXPECT_EQ(screen.SaveBytes(), first);
    EXPECT_EQ(doorlayer::SavedScreenCount(), 0);
}

TEST_F(ScreenSaveTest, RestoreWithoutSaveChangesNothing) {
    Paint(9);
    const auto before = screen.SaveBytes();
    // With nothing saved, a restore must leave the screen as it is.
    doorlayer::RestoreScreen();
    EXPECT_EQ(screen.SaveBytes(), before);
}

TEST_F(ScreenSaveTest, ColourAdapterInTextModes) {
    for (int mode : {0, 1, 2, 3}) {
        screen.SetMode(mode);
        // Cleared so that the expected value can only come from DetectVideo and not from the mode
        // before.
        doorlayer::state.screen.VideoSegment = 0;
        doorlayer::DetectVideo();
        EXPECT_EQ(doorlayer::state.screen.VideoSegment, doorlayer::kColourSegment) << "mode " << mode;
    }
}

}  // namespace
}  // namespace interptest
