#pragma once
// The main window's Test command in the police interface mode.

class QWidget;
class TBasePolice;

// User interface thread. Reads one guest through the device and shows its "Guest" fragment
// in a plain message box with an OK button; when no guest could be read, an information box
// saying so and pointing to the daily log, where the device wrote the cause. An error of the
// device or of GuestToXml is shown as its message. Never throws.
void PoliceTestActionExecute(TBasePolice& device, QWidget* parent = nullptr);
