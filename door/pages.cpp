/*
 * Puts the scan's statistics and the BBS settings before the caller as two pages of one-line
 * facts, on the caller's line and the local screen alike. The fact lines are built from the same
 * small helpers, which set the colours, so the page functions only choose texts and values. Page 1
 * reads the global Statistics, so the userbase scan has to run first; page 2 reads the
 * configuration and drop file records in the shared state. Nothing here changes those records.
 */
#include "door/pages.h"

#include "common/records.h"
#include "common/strings.h"
#include "door/flow.h"
#include "door/scan.h"
#include "doorlayer/screen/colours.h"
#include "doorlayer/files/exitinfo.h"
#include "doorlayer/line/input.h"
#include "doorlayer/line/output.h"
#include "doorlayer/files/systemfiles.h"
#include "doorlayer/state.h"

namespace door {

namespace {

using common::LongToText;
using common::ShortString;
using doorlayer::ColourCode;
using doorlayer::WriteBoth;
using doorlayer::WriteBothLine;

// Every fact line starts with this: grey, and "   ... ".
ShortString Prefix() { return ColourCode(7, 0) + "   ... "; }

// A value in white, the colour going back to grey after it.
ShortString Value(const ShortString& text) { return ColourCode(15, 0) + text + ColourCode(7, 0); }
// The scan's 16-bit counts, up to 65535, widen to int32_t without loss.
ShortString Value(int32_t number) { return Value(LongToText(number)); }

void Fact(const ShortString& text) { WriteBothLine(Prefix() + text); }

// Waits for the space bar (the caller's filter lets more keys count as one).
void SpacePrompt() { doorlayer::ReadLine(false, false, false, " ", 1, 1); }

// The text after the key name returns to grey, and tail has to bring its own leading space.
ShortString PressSpace(const char* tail) {
    return "you have to press " + ColourCode(15, 0) + "SPACE" + ColourCode(7, 0) + tail;
}

void ShowUserFacts() {
    const UserbaseStatistics& s = Statistics;
    // On equal lengths the user met first in the file stays, because the scan replaces a name only
    // on a strict comparison.
    Fact(Value(s.LongestName) + " has the longest name on this BBS");
    Fact(Value(s.ShortestName) + " has the shortest name on this BBS");
    // A sex without users in the scan leaves its names empty, and the line then shows only the
    // fixed text.
    Fact(Value(s.OldestMaleName) + " is our oldest male user");
    Fact(Value(s.YoungestMaleName) + " is our youngest male user");
    Fact(Value(s.OldestFemaleName) + " is our oldest female user");
    Fact(Value(s.YoungestFemaleName) + " is our youngest female user");
    // These counts and the sums below also take in users with attribute bit 8, whom the scan
    // leaves out of the name facts above.
    Fact(Value(s.MaleCount) + " users claimed they are male");
    Fact(Value(s.FemaleCount) + " users claimed they are female");
    Fact(Value(s.SexNotGivenCount) + " users are not sure about their sex");
    Fact("that there are " + Value(s.TotalDownloadsK) + " kilobytes downloaded");
    Fact("that there are " + Value(s.TotalDownloads) + " files downloaded");
    Fact("that there are " + Value(s.TotalUploadsK) + " kilobytes uploaded");
    Fact("that there are " + Value(s.TotalUploads) + " files uploaded");
    Fact("that there are " + Value(s.TotalTodayK) + " kilobytes downloaded today");
    Fact(doorlayer::state.files.Config.SystemName() + " has been called " + Value(s.TotalUserCalls) + " times");
    Fact("our users have written " + Value(s.TotalMessages) + " messages");
    Fact(PressSpace(" for the next page"));
}

void ShowSettingFacts() {
    const common::ConfigRecord& config = doorlayer::state.files.Config;
    const doorlayer::ExitInfoRecord& exitInfo = doorlayer::state.files.ExitInfo;

    // Paging hours, Monday to Saturday, then Sunday (DOS weekday 0).
    static const struct {
        const char* name;
        int weekday;
    } kDays[] = {{"Monday", 1}, {"Tuesday", 2},  {"Wednesday", 3}, {"Thursday", 4},
                 {"Friday", 5}, {"Saturday", 6}, {"Sunday", 0}};
    // The table order is only the display order; weekday is the index the configuration is asked
    // with, so Sunday comes last yet asks for 0.
    for (const auto& day : kDays) {
        WriteBoth(Prefix() + "the sysop is available on " + day.name + " from " + Value(config.PageStart(day.weekday)) +
                  " to ");
        WriteBothLine(Value(config.PageEnd(day.weekday)));
    }
    Fact("you have to call at least at " + Value(config.MinLogonBaud()) + " baud to log on");
    Fact("you have to call at least at " + Value(config.MinGraphicsBaud()) + " baud for ANSI/AVATAR graphics");
    Fact("you have to call at least at " + Value(config.MinDownloadBaud()) + " baud to download");
    WriteBoth(Prefix() + "when you fall asleep for " + Value(config.InactivityTimeout()) +
              " seconds you're thrown out");
    WriteBothLine(" of the BBS");
    Fact("you're allowed to spend " + Value(config.LogonTimeLimit()) + " minutes for logging on");
    Fact("you can call the sysop with a maximum of " + Value(config.MaxPagesPerCall()) + " times per call");
    Fact("when you call the sysop, he will hear noise for " + Value(config.PageBellLength()) + " seconds");
    // An interval of 0 drops the line altogether.
    if (config.BirthdayCheckInterval() > 0)
        Fact("you have to verify your birthday every " + Value(config.BirthdayCheckInterval()) + " calls");
    Fact("you are number " + Value(exitInfo.UserNumber()) + " in our userlist");
    if (exitInfo.IemsiCall() == 1) Fact("you logged in with " + Value(exitInfo.IemsiSoftware()));
    Fact("the previous caller was " + Value(exitInfo.LastCaller()));
    Fact(PressSpace(" to return to the BBS ! :-)"));
}

}  // namespace

// Page 1 goes below what is already on the screen, while page 2 starts on a cleared one. With both
// optional lines page 2 has 19 lines, which makes 23 with the four of the heading.
void ShowFactPages() {
    ShowUserFacts();
    // Holds page 1 until the caller answers, since the heading box clears the screen next.
    SpacePrompt();
    DrawHeadingBox();
    ShowSettingFacts();
    SpacePrompt();
}

}  // namespace door
