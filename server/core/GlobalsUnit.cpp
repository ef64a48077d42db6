/*
 * Defines the process-wide pointers, each null until it is set, and the mode, which starts as
 * PoliceInterfaceMode.
 */
#include "GlobalsUnit.h"

int32_t InterfaceMode = PoliceInterfaceMode;

TBasePolice* PoliceDevice = nullptr;
TBaseDoorlock* DoorlockDevice = nullptr;
TBaseMember* MemberDevice = nullptr;

TOption* PortOption = nullptr;
TSysOption* SysOption = nullptr;
TLogFile* LogFile = nullptr;
TDoorlockRecordManager* DoorlockRecords = nullptr;
TMainForm* MainForm = nullptr;
