/*
 * Exercises CWinRegistry through its typed getters and setters, its listings and its deletions.
 * The fixture opens one product key in a temporary configuration directory and collects debug
 * output in a string, so tests can check both the returned value and the trace. Getters fall back
 * to the caller's default, whose type also decides how the stored value is read. Setters and
 * deletions report 1 for success and 0 for failure.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/WinRegistry.h"
#include "platform/DebugOutput.h"
#include "support/TempDir.h"

namespace {

constexpr const char* kProductKey = "Software\\Test Maker\\Game";

class WinRegistryTest : public testing::Test {
protected:
    // The environment variable must be set before Create, so that settings kept under
    // XDG_CONFIG_HOME land in the fixture's own directory and not in the user's. The sink is
    // installed last, so m_trace starts without any output from Create.
    void SetUp() override {
        setenv("XDG_CONFIG_HOME", m_dir.Path().c_str(), 1);
        ASSERT_EQ(m_registry.Create(kProductKey), 1);
        platform::SetDebugSink([this](std::string_view text) { m_trace += text; });
    }
    // The sink captures the fixture's this pointer, so it has to be removed before m_trace is
    // destroyed.
    void TearDown() override { platform::SetDebugSink(nullptr); }

    // Declared before the registry and therefore destroyed after it, so the directory outlives the
    // object that uses it.
    CTempDir m_dir;
    CWinRegistry m_registry;
    std::string m_trace;
};

TEST_F(WinRegistryTest, WrongTypeGivesDefaultAndTrace) {
    ASSERT_EQ(m_registry.SetStringInt("Section", "Text", "12"), 1);
    ASSERT_EQ(m_registry.SetDWordInt("Section", "Number", 5u), 1);
    EXPECT_EQ(m_registry.GetDWordInt("Section", "Text", 77), 77);
    EXPECT_EQ(m_trace, "CWinRegistry::GetDWordInt().\nRegistry data type is not DWORD.\n");
    // The sink appends, so the text is cleared before each further check; otherwise the next
    // comparison would also see the earlier message.
    m_trace.clear();
    EXPECT_EQ(m_registry.GetStringInt("Section", "Number", "def"), "def");
    EXPECT_EQ(m_trace, "CWinRegistry::GetStringInt().\nRegistry data type is not SZ.\n");
    m_trace.clear();
    // The float getter goes through GetBinInt, which is why the trace carries that name.
    EXPECT_EQ(m_registry.GetBinIntFloat("Section", "Number", 2.5f), 2.5f);
    EXPECT_EQ(m_trace, "CWinRegistry::GetBinInt().\nRegistry data type is not BINARY.\n");
    m_trace.clear();
    // Missing subkeys and values give the default silently.
    EXPECT_EQ(m_registry.GetDWordInt("Section", "Missing", -3), -3);
    EXPECT_EQ(m_registry.GetStringInt("No Section", "Text", "x"), "x");
    EXPECT_EQ(m_trace, "");
}

TEST_F(WinRegistryTest, NarrowIntegersWidenAndTruncate) {
    ASSERT_EQ(m_registry.SetDWordInt("S", "Wide", 0x1FFu), 1);
    // Only the low bits that fit the default's type are kept: 0x1FF becomes 0xFF as an unsigned
    // byte and -1 as a signed one, while 16 bits hold it whole.
    EXPECT_EQ(m_registry.GetDWordInt("S", "Wide", uint8_t{0}), 0xFF);
    EXPECT_EQ(m_registry.GetDWordInt("S", "Wide", int8_t{0}), -1);
    EXPECT_EQ(m_registry.GetDWordInt("S", "Wide", uint16_t{0}), 0x1FF);

    // Pairs a setter call with the 32 bits it should store. Signed arguments are sign-extended, so
    // int8_t -1 becomes 0xFFFFFFFF, and unsigned ones are filled with zeros, so uint16_t 0xFFFE
    // stays 0xFFFE. The typed literal in each lambda selects the conversion under test.
    struct Case {
        const char* name;
        int (*set)(CWinRegistry&, const char*);
        uint32_t stored;
    } cases[] = {
        {"s8", [](CWinRegistry& r, const char* n) { return r.SetDWordInt("S", n, int8_t{-1}); }, 0xFFFFFFFFu},
        {"u8", [](CWinRegistry& r, const char* n) { return r.SetDWordInt("S", n, uint8_t{0xFF}); }, 0xFFu},
        {"s16", [](CWinRegistry& r, const char* n) { return r.SetDWordInt("S", n, int16_t{-2}); },
         0xFFFFFFFEu},
        {"u16", [](CWinRegistry& r, const char* n) { return r.SetDWordInt("S", n, uint16_t{0xFFFE}); },
         0xFFFEu},
        {"flag", [](CWinRegistry& r, const char* n) { return r.SetDWordIntFlag("S", n, true); }, 1u},
        {"number", [](CWinRegistry& r, const char* n) { return r.SetDWordIntNumber("S", n, -5); },
         0xFFFFFFFBu},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(c.set(m_registry, c.name), 1) << c.name;
        // The unsigned 32-bit default reads the value back without narrowing, so the extended
        // upper bits are visible.
        EXPECT_EQ(m_registry.GetDWordInt("S", c.name, 0u), c.stored) << c.name;
    }
    EXPECT_TRUE(m_registry.GetDWordIntFlag("S", "flag", false));
}

TEST_F(WinRegistryTest, LongStringsComeBackWhole) {
    // The different ending makes a cut visible: a result limited to a smaller buffer would lose
    // "end".
    std::string text(1000, 'q');
    text += "end";
    ASSERT_EQ(m_registry.SetStringInt("S", "Long", text), 1);
    EXPECT_EQ(m_registry.GetStringInt("S", "Long", ""), text);
    ASSERT_EQ(m_registry.SetStringInt("S", "Empty", ""), 1);
    EXPECT_EQ(m_registry.GetStringInt("S", "Empty", "def"), "");
}

TEST_F(WinRegistryTest, BinaryValuesRoundTripAndDefaults) {
    ASSERT_EQ(m_registry.SetBinInt("B", "Float", 1.25f), 1);
    ASSERT_EQ(m_registry.SetBinInt("B", "Double", -2.5), 1);
    ASSERT_EQ(m_registry.SetBinInt("B", "Point", CRegistryPoint{-1, 2}), 1);
    ASSERT_EQ(m_registry.SetBinInt("B", "Size", CRegistrySize{640, 480}), 1);
    ASSERT_EQ(m_registry.SetBinInt("B", "Rect", CRegistryRect{1, 2, 3, -4}), 1);
    EXPECT_EQ(m_registry.GetBinInt("B", "Float", 0.0f), 1.25f);
    EXPECT_EQ(m_registry.GetBinInt("B", "Double", 0.0), -2.5);
    CRegistryPoint point = m_registry.GetBinInt("B", "Point", CRegistryPoint{});
    EXPECT_EQ(point.x, -1);
    EXPECT_EQ(point.y, 2);
    CRegistrySize size = m_registry.GetBinInt("B", "Size", CRegistrySize{});
    EXPECT_EQ(size.cx, 640);
    EXPECT_EQ(size.cy, 480);
    CRegistryRect rect = m_registry.GetBinInt("B", "Rect", CRegistryRect{});
    EXPECT_EQ(rect.bottom, -4);

    // Missing value: the default bytes. A shorter value keeps the default's other bytes.
    uint8_t destination[4] = {9, 9, 9, 9};
    const uint8_t defaults[4] = {1, 2, 3, 4};
    m_registry.GetBinInt("B", "Missing", defaults, destination);
    EXPECT_EQ(std::vector<uint8_t>(destination, destination + 4), (std::vector<uint8_t>{1, 2, 3, 4}));
    const uint8_t shortValue[2] = {0xAA, 0xBB};
    ASSERT_EQ(m_registry.SetBinInt("B", "Short", std::span<const uint8_t>(shortValue)), 1);
    // The two stored bytes replace the lowest two of x. In little-endian order the default
    // 0x11223344 is 44 33 22 11, which becomes AA BB 22 11 and reads as 0x1122BBAA; y lies beyond
    // the stored bytes and stays 7.
    CRegistryPoint partial = m_registry.GetBinInt("B", "Short", CRegistryPoint{0x11223344, 7});
    EXPECT_EQ(partial.x, 0x1122BBAA);
    EXPECT_EQ(partial.y, 7);
    // A value longer than asked for is not taken.
    EXPECT_EQ(m_registry.GetBinInt("B", "Double", 3.0f), 3.0f);
}

TEST_F(WinRegistryTest, SettersCreateSubkeysAndListingsFollowThem) {
    // The backslash separates levels, and both are created by the one call. The listing below
    // shows "New" but not "Deep", since GetSubKeys covers only the direct children.
    ASSERT_EQ(m_registry.SetDWordInt("New\\Deep", "Value", 1u), 1);
    ASSERT_EQ(m_registry.SetDWordInt("Other", "A", 1u), 1);
    ASSERT_EQ(m_registry.SetDWordInt("Other", "B", 2u), 1);
    std::vector<std::string> names;
    EXPECT_EQ(m_registry.GetSubKeys(names), 1);
    EXPECT_EQ(names, (std::vector<std::string>{"New", "Other"}));
    // The vector still holds the subkey names from the previous call; the listing replaces them
    // and does not append.
    EXPECT_EQ(m_registry.GetValueNames("Other", names), 1);
    EXPECT_EQ(names, (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(m_registry.GetValueNames("Absent", names), 0);

    EXPECT_EQ(m_registry.DeleteValue("Other", "A"), 1);
    // A second deletion finds no such value and reports 0, so callers can tell whether something
    // was really removed.
    EXPECT_EQ(m_registry.DeleteValue("Other", "A"), 0);
    EXPECT_EQ(m_registry.DeleteSubKey("New\\Deep"), 1);
    EXPECT_EQ(m_registry.DeleteSubKey("Absent"), 0);
}

TEST_F(WinRegistryTest, ClosedRegistryGivesDefaultsAndRefusesWrites) {
    EXPECT_EQ(m_registry.Close(), platform::ERROR_SUCCESS);
    // Closing twice is allowed and leaves no trace, as the exact comparison of m_trace after the
    // refused write shows.
    EXPECT_EQ(m_registry.Close(), 0);
    EXPECT_EQ(m_registry.SetDWordInt("S", "V", 1u), 0);
    EXPECT_EQ(m_trace, "CWinRegistry::SetDWordInt().\nUnable to open key.\n");
    EXPECT_EQ(m_registry.GetDWordInt("S", "V", 4), 4);
    // Starts with an old entry to show that a failed listing still empties the vector, so a caller
    // that ignores the result does not work on stale names.
    std::vector<std::string> names{"stale"};
    EXPECT_EQ(m_registry.GetSubKeys(names), 0);
    EXPECT_TRUE(names.empty());
}

TEST_F(WinRegistryTest, ValuesPersistAcrossSessions) {
    ASSERT_EQ(m_registry.SetStringInt("Paths", "Work path", ".\\"), 1);
    // Closing before the second object opens the same key means the text has to come from the
    // stored data and not from the first object's state.
    m_registry.Close();
    CWinRegistry again;
    ASSERT_EQ(again.Create(kProductKey), 1);
    EXPECT_EQ(again.GetStringInt("Paths", "Work path", ""), ".\\");
}

} // namespace
