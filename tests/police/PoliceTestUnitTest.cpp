#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>

#include "BasePoliceUnit.h"
#include "CodePageUnit.h"
#include "FakePolice.h"
#include "GlobalsUnit.h"
#include "MessageBoxUnit.h"
#include "PoliceInterfaceUnit.h"
#include "PoliceMessageHandlerUnit.h"
#include "PoliceTestSupport.h"
#include "PoliceTestUnit.h"
#include "QtTextUnit.h"

namespace {

using police_test::TFakePolice;

TEST(PoliceTestAction, ShowsTheGuestFragmentInAPlainBox) {
    TMessageBoxRecorder boxes;
    TFakePolice device;
    device.Guest = TGuest();
    device.Guest->GenderID = "1";
    device.Guest->Name = Cp("李四");
    // The box gets the XML as it is, so the & appears as &amp; in the expected text. There is no
    // PoliceResponse element around the fragment, unlike in an answer to a PMS.
    device.Guest->Address = Cp("A&B");
    PoliceTestActionExecute(device);

    ASSERT_EQ(boxes.Shown().size(), 1u);
    EXPECT_EQ(boxes.Shown()[0].Icon, TMessageIcon::None);
    EXPECT_EQ(boxes.Shown()[0].Caption, QStringLiteral("TarvelHostara公安接口"));
    EXPECT_EQ(boxes.Shown()[0].Text,
              QStringLiteral("<Guest><RoomNo></RoomNo><EnterTime></EnterTime><IdCardTypeID>11"
                             "</IdCardTypeID><IdCardNo></IdCardNo><Name>李四</Name><Nationality>"
                             "</Nationality><GenderID>1</GenderID><SalutationID>2</SalutationID>"
                             "<CountryCode></CountryCode><ProvinceCode></ProvinceCode><Address>"
                             "A&amp;B</Address><Birthday></Birthday></Guest>"));
    EXPECT_EQ(device.Reads, 1);
}

TEST(PoliceTestAction, NoGuestPointsToTheLog) {
    TMessageBoxRecorder boxes;
    TFakePolice device;
    PoliceTestActionExecute(device);
    ASSERT_EQ(boxes.Shown().size(), 1u);
    EXPECT_EQ(boxes.Shown()[0].Caption, QStringLiteral("提示"));
    EXPECT_EQ(boxes.Shown()[0].Text, QStringLiteral("未能读取身份证信息，原因请查看日志。"));
    EXPECT_EQ(boxes.Shown()[0].Icon, TMessageIcon::Information);
}

// Both failures must end in a box and not leave the action: the first comes from the read, the
// second from turning the empty GenderID into a number. The recorder keeps them in that order.
TEST(PoliceTestAction, ErrorsAreShownAsTheirMessage) {
    TMessageBoxRecorder boxes;
    TFakePolice device;
    device.Fail = true;
    EXPECT_NO_THROW(PoliceTestActionExecute(device));
    device.Fail = false;
    device.Guest = TGuest();  // GenderID empty: the fragment cannot be made
    EXPECT_NO_THROW(PoliceTestActionExecute(device));

    ASSERT_EQ(boxes.Shown().size(), 2u);
    EXPECT_EQ(boxes.Shown()[0].Text, QStringLiteral("reader exploded"));
    EXPECT_EQ(boxes.Shown()[0].Icon, TMessageIcon::Error);
    EXPECT_EQ(boxes.Shown()[1].Text, QStringLiteral("'' is not a valid integer value"));
}

// The plug as the start sequence installs it, on the real reader library in the program
// folder, with no reader attached.
TEST(PoliceInterface, PlugReadsThroughTheInstalledDevice) {
    police_test::TTempFolder folder;
    // The path names a file that is not created, which is how the simulated reader is told that
    // none is attached.
    setenv("VORSK_SIM_INI", folder.File("VorskSim.ini").c_str(), 1);
    TPoliceInterface police;
    TInterfacePlug plug = police.Plug();
    ASSERT_TRUE(plug.CreateHandler && plug.Configure && plug.Test);
    // The temporary handler lives until the end of this statement, long enough for the cast to
    // look at its type.
    EXPECT_NE(dynamic_cast<TPoliceMessageHandler*>(plug.CreateHandler().get()), nullptr);

    TMessageBoxRecorder boxes;
    // With no device installed, Test has to return without a box; Configure shows none either.
    PoliceDevice = nullptr;
    plug.Test();
    plug.Configure();
    EXPECT_TRUE(boxes.Shown().empty());

    PoliceDevice = &police.Device();
    plug.Test();
    // Cleared before the checks, because a failed ASSERT leaves the test at once and the global
    // would go on pointing into the destroyed police object.
    PoliceDevice = nullptr;
    ASSERT_EQ(boxes.Shown().size(), 1u);
    EXPECT_EQ(boxes.Shown()[0].Text, QStringLiteral("未能读取身份证信息，原因请查看日志。"));
    unsetenv("VORSK_SIM_INI");
}

}  // namespace
