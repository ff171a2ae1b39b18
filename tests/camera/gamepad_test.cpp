/*
 * Polls fake pads through PollGamepad and checks the PadRecord it fills. The record is both output
 * and memory: each poll compares the new state with what the last one left there, so the order of
 * polls within a test matters. Each test starts with a zeroed record and a freshly installed fake
 * module, whose State holds the pads, the failure switches and the call counters.
 */
#include "camera/gamepad.h"
#include "tests/camera/test_pad_module.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

class Gamepad : public testing::Test {
  protected:
    void SetUp() override { testpad::Install(); }
    void TearDown() override { testpad::Unload(); }
    static testpad::Pad& Pad(int port) { return testpad::State().Pads[port]; }
    PadRecord record{};
};

// Ports 0 to 3 are valid. The huge value would be -1 if compared as signed and slip under the
// limit. The load count of 0 shows the port is checked before the library is touched.
TEST_F(Gamepad, PortOutOfRange) {
    EXPECT_EQ(PollGamepad(4, record), E_FAIL);
    EXPECT_EQ(PollGamepad(0xFFFFFFFFu, record), E_FAIL);
    EXPECT_EQ(testpad::State().Loads, 0);
}

// An empty port is a success, not an error, so callers must read PadPresent to learn whether a pad
// is there.
TEST_F(Gamepad, PortWithoutPad) {
    EXPECT_EQ(PollGamepad(3, record), S_OK);
    EXPECT_FALSE(record.PadPresent);
    EXPECT_FALSE(record.JustConnected);
    EXPECT_EQ(testpad::State().Loads, 1);
}

TEST_F(Gamepad, LeftStickDeadZoneAndScale) {
    struct Case {
        SHORT raw, kept;
        float scaled;
    };
    // Values past the dead zone are kept whole and not rescaled from its edge, so the output jumps
    // from 0 at 7848 to 7849 / 32767 = 0.23954 at the next step.
    const Case cases[] = {
        {7848, 0, 0.0f},        {-7848, 0, 0.0f},
        {7849, 7849, 0.23954f}, {-7849, -7849, -0.23954f},
        {32767, 32767, 1.0f},   {-32768, -32768, -1.0000305f},
        {0, 0, 0.0f},
    };
    Pad(0).Connected = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.raw);
        Pad(0).Gamepad.sThumbLX = c.raw;
        Pad(0).Gamepad.sThumbLY = c.raw;
        ASSERT_EQ(PollGamepad(0, record), S_OK);
        EXPECT_EQ(record.sThumbLX, c.kept);
        EXPECT_EQ(record.sThumbLY, c.kept);
        EXPECT_NEAR(record.LeftStickX, c.scaled, 1e-5f);
        EXPECT_NEAR(record.LeftStickY, c.scaled, 1e-5f);
    }
    Pad(0).Gamepad.sThumbLX = -32768;
    PollGamepad(0, record);
    // The exact comparison relies on multiplying by the reciprocal, since a division may round
    // differently. Users of the value must accept a result slightly below -1.
    EXPECT_EQ(record.LeftStickX, -32768.0f * (1.0f / 32767.0f)); // below -1.0
    EXPECT_LT(record.LeftStickX, -1.0f);
}

TEST_F(Gamepad, RightStickDeadZoneEachAxisAlone) {
    Pad(1).Connected = true;
    // The pair is about 12287 long, so a test on the stick's length would keep both axes. Here x
    // is dropped at 8688 and y is kept at 8689.
    Pad(1).Gamepad.sThumbRX = -8688;
    Pad(1).Gamepad.sThumbRY = -8689;
    ASSERT_EQ(PollGamepad(1, record), S_OK);
    EXPECT_EQ(record.sThumbRX, 0);
    EXPECT_EQ(record.sThumbRY, -8689);
    EXPECT_EQ(record.RightStickX, 0.0f);
    EXPECT_FLOAT_EQ(record.RightStickY, -8689.0f / 32767.0f);
    // The right stick's larger zone: 8688 on the left stick is kept.
    Pad(1).Gamepad.sThumbLX = 8688;
    PollGamepad(1, record);
    EXPECT_EQ(record.sThumbLX, 8688);
}

TEST_F(Gamepad, TriggerThresholdAndEdges) {
    Pad(0).Connected = true;
    struct Step {
        BYTE left, right;
        bool leftEdge, rightEdge, leftHeld;
    };
    // An edge needs a value above 30 now and not held at the poll before. The left trigger runs
    // 30, 31, 200, 30, 31, giving edges at the two 31s only: 200 is still held, and the drop back
    // to 30 rearms it.
    const Step steps[] = {
        {30, 0, false, false, false}, // at the threshold: not held
        {31, 255, true, true, true},  // first poll past it: the edge
        {200, 255, false, false, true}, {30, 0, false, false, false}, {31, 0, true, false, true},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(int(s.left));
        Pad(0).Gamepad.bLeftTrigger = s.left;
        Pad(0).Gamepad.bRightTrigger = s.right;
        PollGamepad(0, record);
        EXPECT_EQ(record.bLeftTrigger, s.left); // raw values are kept
        EXPECT_EQ(record.LeftTriggerNewlyPressed, s.leftEdge);
        EXPECT_EQ(record.RightTriggerNewlyPressed, s.rightEdge);
        EXPECT_EQ(record.LeftTriggerWasHeld, s.leftHeld);
    }
}

TEST_F(Gamepad, NewlyPressedButtons) {
    Pad(2).Connected = true;
    Pad(2).Gamepad.wButtons = XINPUT_GAMEPAD_A | XINPUT_GAMEPAD_START;
    PollGamepad(2, record);
    // The record starts fresh on connection: buttons already down are new.
    EXPECT_EQ(record.NewlyPressedButtons, XINPUT_GAMEPAD_A | XINPUT_GAMEPAD_START);
    Pad(2).Gamepad.wButtons = XINPUT_GAMEPAD_A | XINPUT_GAMEPAD_Y;
    PollGamepad(2, record);
    // New buttons are those down now but not at the last poll: A and Y against A and START leaves
    // Y. A was already down, and the release of START is not reported.
    EXPECT_EQ(record.NewlyPressedButtons, XINPUT_GAMEPAD_Y);
    EXPECT_EQ(record.PreviousButtons, XINPUT_GAMEPAD_A | XINPUT_GAMEPAD_Y);
    PollGamepad(2, record);
    EXPECT_EQ(record.NewlyPressedButtons, 0);
    EXPECT_EQ(record.wButtons, XINPUT_GAMEPAD_A | XINPUT_GAMEPAD_Y);
}

TEST_F(Gamepad, ConnectAndDisconnect) {
    testpad::State().Capabilities.Type = XINPUT_DEVTYPE_GAMEPAD;
    testpad::State().Capabilities.Gamepad.wButtons = 0xF3FF;
    // Stale values from an earlier connection are wiped on connecting.
    record.PreviousButtons = XINPUT_GAMEPAD_B;
    record.LeftTriggerWasHeld = true;
    Pad(0).Connected = true;
    Pad(0).Gamepad = XINPUT_GAMEPAD{XINPUT_GAMEPAD_B, 100, 0, 20000, -20000, 0, 9000};
    PollGamepad(0, record);
    EXPECT_TRUE(record.PadPresent);
    EXPECT_TRUE(record.JustConnected);
    EXPECT_FALSE(record.JustDisconnected);
    // B shows as new only because the wipe came before the comparison; the stale PreviousButtons
    // would have hidden it. The same holds for the left trigger.
    EXPECT_EQ(record.NewlyPressedButtons, XINPUT_GAMEPAD_B);
    EXPECT_TRUE(record.LeftTriggerNewlyPressed);
    EXPECT_EQ(testpad::State().CapabilitiesCalls, 1);
    EXPECT_EQ(testpad::State().LastCapabilitiesFlags, DWORD(XINPUT_FLAG_GAMEPAD));
    EXPECT_EQ(record.PadCapabilities.Gamepad.wButtons, 0xF3FF);

    PollGamepad(0, record);
    EXPECT_FALSE(record.JustConnected);
    EXPECT_EQ(testpad::State().CapabilitiesCalls, 1); // only when first seen

    // Only the presence flags change on unplugging, so a caller that skips PadPresent would go on
    // acting on a stick held at 20000.
    Pad(0).Connected = false;
    PollGamepad(0, record);
    EXPECT_FALSE(record.PadPresent);
    EXPECT_TRUE(record.JustDisconnected);
    // Every other field keeps the last connected poll's value.
    EXPECT_EQ(record.sThumbLX, 20000);
    EXPECT_FLOAT_EQ(record.LeftStickY, -20000.0f / 32767.0f);
    EXPECT_EQ(record.sThumbRY, 9000);
    EXPECT_EQ(record.wButtons, XINPUT_GAMEPAD_B);
    PollGamepad(0, record);
    EXPECT_FALSE(record.JustDisconnected); // one poll only
    EXPECT_EQ(record.sThumbLX, 20000);

    // The record still remembers B as down from before the unplugging, so reporting it as new
    // again proves that a reconnection wipes it too.
    Pad(0).Gamepad = XINPUT_GAMEPAD{XINPUT_GAMEPAD_B, 0, 0, 0, 0, 0, 0};
    Pad(0).Connected = true;
    PollGamepad(0, record);
    EXPECT_TRUE(record.JustConnected);
    EXPECT_EQ(record.NewlyPressedButtons, XINPUT_GAMEPAD_B); // fresh again
    EXPECT_EQ(record.LeftStickX, 0.0f);
}

TEST_F(Gamepad, MissingLibraryFailsAndIsRetried) {
    testpad::State().LoadFails = true;
    // The fill pattern reveals any write made by a failing poll. Copying and comparing raw bytes
    // covers padding as well, which plain assignment need not preserve.
    std::memset(&record, 0x5A, sizeof record);
    PadRecord untouched;
    std::memcpy(&untouched, &record, sizeof record);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(PollGamepad(0, record), E_FAIL);
    EXPECT_EQ(std::memcmp(&record, &untouched, sizeof record), 0);
    // One load per poll: the failure is not remembered, so a later poll can still succeed.
    EXPECT_EQ(testpad::State().Loads, 3);

    // The library turns up: the next poll finds it.
    testpad::State().LoadFails = false;
    // Without clearing, the next poll would take the fill bytes for an earlier pad's state.
    std::memset(&record, 0, sizeof record);
    Pad(0).Connected = true;
    EXPECT_EQ(PollGamepad(0, record), S_OK);
    EXPECT_TRUE(record.PadPresent);
}

TEST_F(Gamepad, MissingGetStateFails) {
    testpad::State().ExportsGetState = false;
    Pad(0).Connected = true;
    EXPECT_EQ(PollGamepad(0, record), E_FAIL);
    EXPECT_EQ(PollGamepad(0, record), E_FAIL);
    EXPECT_FALSE(record.PadPresent);
    // The library loads but lacks the function needed to read a pad, so each poll looks it up
    // again and fails without marking the connected pad as present.
    EXPECT_EQ(testpad::State().GetStateLookups, 2);
}

TEST_F(Gamepad, MissingCapabilitiesAloneStillPolls) {
    testpad::State().ExportsCapabilities = false;
    Pad(0).Connected = true;
    Pad(0).Gamepad.wButtons = XINPUT_GAMEPAD_X;
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(PollGamepad(0, record), S_OK);
    EXPECT_EQ(record.wButtons, XINPUT_GAMEPAD_X);
    // The pad works without the capabilities function; its capabilities just stay zero, so zero
    // there does not mean that no pad is present.
    XINPUT_CAPABILITIES zero{};
    EXPECT_EQ(std::memcmp(&record.PadCapabilities, &zero, sizeof zero), 0);
    // The library is looked up again at every poll.
    EXPECT_EQ(testpad::State().GetStateLookups, 3);
}

} // namespace
