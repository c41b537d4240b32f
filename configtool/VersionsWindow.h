// The versions window: the system's program files beside the tool with the versions they
// carry, and the SQLite library the programs run on with its version.
#pragma once

#include "configtool/core/VersionsList.h"

#include <QDialog>

class QLabel;
class QPushButton;
class QTableWidget;

class VersionsWindow : public QDialog {
    Q_OBJECT
public:
    static constexpr int kHelpTopic = versions::kHelpTopic;
    static constexpr const char* kSqliteLibrary = versions::kSqliteLibrary;

    // Fills the list from the programs in programDirectory (the program's own folder when
    // empty); a failure is shown and leaves the rows added so far.
    explicit VersionsWindow(QWidget* owner = nullptr, const QString& programDirectory = QString());

    // The path of the SQLite library that this program has loaded.
    static QString sqliteLibraryPath();

    void btnHelpClick();

private:
    QLabel* Image1;
    QTableWidget* VersionView1;
    QPushButton* btnOk;
    QPushButton* btnHelp;
    QString programDirectory_;
};
