// The start path without a window: the command line picks the mode, its device and its
// plug; the mode's listener, built by the one builder, has the mode's port and lines.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "CommandLineUnit.h"
#include "GlobalsUnit.h"
#include "InstalledInterfaceUnit.h"
#include "InterfaceModeUnit.h"
#include "InterfacePlugUnit.h"
#include "InterfaceServerUnit.h"
#include "ModeListenerUnit.h"
#include "ServerProcess.h"
#include "StartSequenceUnit.h"
#include "TempFolder.h"

namespace {

using vorsk::test::ExchangeRequest;
using vorsk::test::PickFreePort;

struct TStartCase {
    std::vector<const char*> arguments;
    int32_t mode;
    const char* title;
    const char* startLine;
    const char* portKey;
    bool policeDevice;
    // The mode's handler exists (door lock and member card: also with an empty device slot).
    bool plug;
};

const TStartCase StartCases[] = {
    {{"VorskPolice"},
     2,
     "TarvelHostara公安接口",
     "公安接口监听服务器已经启动...",
     "PolicePortNo",
     true,
     true},
    {{"VorskPolice", "--headless", "--mode", "police"},
     2,
     "TarvelHostara公安接口",
     "公安接口监听服务器已经启动...",
     "PolicePortNo",
     true,
     true},
    {{"VorskPolice", "--mode", "doorlock"},
     1,
     "TarvelHostara门锁接口",
     "门锁接口监听服务器已经启动...",
     "DoorlockPortNo",
     false,
     true},
    {{"VorskPolice", "--mode", "member"},
     3,
     "TarvelHostara会员卡接口",
     "会员卡接口监听服务器已经启动...",
     "MemberPortNo",
     false,
     true},
};

TEST(InstalledInterfaceTest, TheCommandLinePicksModeDevicePlugAndListener) {
    for (const TStartCase& c : StartCases) {
        SCOPED_TRACE(c.arguments.back());
        TTempFolder folder;
        setenv("VORSK_SIM_INI", folder.File("VorskSim.ini").c_str(), 1);  // no reader
        const uint16_t port = PickFreePort();
        WriteBytes(folder.File("Option.ini"), "[SysOption]\r\n" + std::string(c.portKey) + "=" +
                                                  std::to_string(port) + "\r\n");
        TProcessObjects objects(folder.Folder());

        auto installed = InstallInterface(
            ParseCommandLine(static_cast<int>(c.arguments.size()), c.arguments.data()));
        ASSERT_NE(installed, nullptr);
        EXPECT_EQ(installed->Mode(), c.mode);
        EXPECT_EQ(InterfaceMode, c.mode);
        EXPECT_STREQ(InterfaceModeInfo(InterfaceMode)->Title, c.title);
        EXPECT_EQ(PoliceDevice != nullptr, c.policeDevice);
        EXPECT_EQ(static_cast<bool>(InterfacePlug(c.mode).CreateHandler), c.plug);

        std::vector<std::string> lines;
        auto listener =
            CreateModeListener(InterfaceMode, *SysOption,
                               [&lines](const std::string& line) { lines.push_back(line); });
        ASSERT_NE(listener, nullptr);
        listener->StartListening();
        EXPECT_EQ(listener->BoundPort(), port);
        const std::string response = ExchangeRequest(port, "").bytes;
        if (c.policeDevice)
            EXPECT_EQ(response.rfind("<PoliceResponse>", 0), 0u) << response;
        else
            EXPECT_EQ(response, "");
        EXPECT_TRUE(listener->StopListening());
        EXPECT_EQ(lines, (std::vector<std::string>{c.startLine, "接口监听服务器已经停止。"}));

        listener.reset();
        installed.reset();
        EXPECT_EQ(PoliceDevice, nullptr);
        EXPECT_FALSE(InterfacePlug(c.mode).CreateHandler);
    }
    unsetenv("VORSK_SIM_INI");
}

}  // namespace
