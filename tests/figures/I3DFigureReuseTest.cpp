// Interface figures come back from their manager's pool as new: a screen that faded or
// tinted a figure must not hand that look to the next screen that takes it.
#include <gtest/gtest.h>

#include "figures/FigureManager.h"
#include "figures/I3DFigure.h"
#include "world/WorldFixture.h"

namespace {

class I3DFigureReuseTest : public CWorldFixture {
protected:
    void SetUp() override {
        CWorldFixture::SetUp();
        ASSERT_EQ(m_manager.Create(), 1);
    }

    CFigureManager m_manager;
};

TEST_F(I3DFigureReuseTest, AFigureMadeAgainFromThePoolIsOpaqueWhiteAndShown) {
    CI3DFigure* first = m_manager.CreateI3DFigure();
    ASSERT_NE(first, nullptr);
    first->AddRef();
    // Its last owner left it faded out, tinted, hidden and shifted in its texture.
    first->SetColourArgb(0x00204080u);
    first->m_visible = 0;
    first->m_textureOffset[0] = first->m_textureOffset[1] = 0.25f;
    first->Release();

    CI3DFigure* again = m_manager.CreateI3DFigure();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again, first) << "the pool did not hand the released figure out again";
    EXPECT_EQ(again->m_alpha, 255);
    EXPECT_EQ(again->m_visible, 1);
    for (float channel : again->m_colour) EXPECT_EQ(channel, 1.0f);
    EXPECT_EQ(again->m_textureOffset[0], 0.0f);
    EXPECT_EQ(again->m_textureOffset[1], 0.0f);
}

} // namespace
