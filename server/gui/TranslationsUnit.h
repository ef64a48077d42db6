#pragma once
// Qt's own texts in Chinese: standard buttons (确定, 取消, ...) and the other texts that Qt
// draws itself. User interface thread, after the application object exists.

class QCoreApplication;

// Loads Qt's Chinese translation (qtbase_zh_CN from Qt's translations folder) into
// application, which owns it. False when it cannot be loaded: Qt's texts stay in English.
bool InstallQtTranslations(QCoreApplication& application);
