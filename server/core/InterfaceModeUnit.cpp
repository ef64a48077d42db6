#include "InterfaceModeUnit.h"

#include "SysOptionUnit.h"

namespace {
const TInterfaceModeInfo Modes[] = {
    {"TarvelHostara门锁接口", "门锁接口监听服务器已经启动...", &TSysOption::DoorlockPortNo},
    {"TarvelHostara公安接口", "公安接口监听服务器已经启动...", &TSysOption::PolicePortNo},
    {"TarvelHostara会员卡接口", "会员卡接口监听服务器已经启动...", &TSysOption::MemberPortNo},
};
}  // namespace

const char* const StopLine = "接口监听服务器已经停止。";

const TInterfaceModeInfo* InterfaceModeInfo(int32_t mode) {
    return (mode >= 1 && mode <= 3) ? &Modes[mode - 1] : nullptr;
}
