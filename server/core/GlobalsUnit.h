#pragma once
// The process-wide objects of the interface server.
//
// The start sequence (app/) creates and owns the objects and sets these pointers; the mode
// and the device slots are written on the user interface thread before the listener starts
// and are only read afterwards, so they need no lock. Slots refer to devices, they never own
// them. A slot or object pointer may be null (an empty slot; a unit test without the object).

#include <cstdint>

class TOption;
class TSysOption;
class TLogFile;
class TBasePolice;
class TBaseDoorlock;
class TBaseMember;
class TDoorlockRecordManager;
class TMainForm;

constexpr int32_t DoorlockInterfaceMode = 1;
constexpr int32_t PoliceInterfaceMode = 2;
constexpr int32_t MemberInterfaceMode = 3;

extern int32_t InterfaceMode;

extern TBasePolice* PoliceDevice;
extern TBaseDoorlock* DoorlockDevice;
extern TBaseMember* MemberDevice;

extern TOption* PortOption;
extern TSysOption* SysOption;
extern TLogFile* LogFile;
extern TDoorlockRecordManager* DoorlockRecords;
extern TMainForm* MainForm;
