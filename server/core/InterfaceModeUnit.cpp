#include "InterfaceModeUnit.h"

#include "SysOptionUnit.h"

namespace {
const TInterfaceModeInfo Modes[] = {
    {"door lock", "TarvelHostara门锁接口", "门锁接口监听服务器已经启动...",
     &TSysOption::DoorlockPortNo, "vorskpolice@doorlock.service", TSettingReaders::DoorlockMode},
    {"police", "TarvelHostara公安接口", "公安接口监听服务器已经启动...", &TSysOption::PolicePortNo,
     "vorskpolice.service", TSettingReaders::PoliceMode},
    {"member card", "TarvelHostara会员卡接口", "会员卡接口监听服务器已经启动...",
     &TSysOption::MemberPortNo, "vorskpolice@member.service", TSettingReaders::MemberMode},
};
}  // namespace

const char* const StopLine = "接口监听服务器已经停止。";

const TInterfaceModeInfo* InterfaceModeInfo(int32_t mode) {
    // The range check guards the index: mode 3 reads Modes[2], while 0 and 4 give null.
    return (mode >= 1 && mode <= 3) ? &Modes[mode - 1] : nullptr;
}

bool ModeReadsKey(int32_t mode, const TSettingKey& key) {
    const TInterfaceModeInfo* info = InterfaceModeInfo(mode);
    return info && (key.Readers == TSettingReaders::EveryMode || key.Readers == info->Readers);
}

std::string PortHeldByServiceText(int32_t mode) {
    const TInterfaceModeInfo* info = InterfaceModeInfo(mode);
    if (!info) return {};
    const std::string service = info->ServiceName;
    return "When the service " + service +
           " runs on this computer, it holds this port: a desk runs either the service or "
           "the window, not both (systemctl status " +
           service + " shows whether it runs).";
}
