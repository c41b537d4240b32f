// The versions window: the system's program files beside the tool with the versions they
// carry, and the SQLite library the programs run on with its version.
#pragma once

#include <QDialog>

class QLabel;
class QPushButton;
class QTableWidget;

class VersionsWindow : public QDialog {
    Q_OBJECT
public:
    static constexpr int kHelpTopic = 11;
    // The row that stands for the SQLite library rather than a file beside the program.
    static constexpr const char* kSqliteLibrary = "SQLite3";

    // Fills the list from the programs in programDirectory (the program's own folder when
    // empty); a failure is shown and leaves the rows added so far.
    explicit VersionsWindow(QWidget* owner = nullptr, const QString& programDirectory = QString());

    // The path of the SQLite library that this program has loaded.
    static QString sqliteLibraryPath();

    void btnHelpClick();

private:
    // Adds the row of a program beside the tool, or of the SQLite library for kSqliteLibrary.
    // Throws when the version cannot be read (the row then keeps its path only).
    void addVersionRow(const QString& fileName);

    QLabel* Image1;
    QTableWidget* VersionView1;
    QPushButton* btnOk;
    QPushButton* btnHelp;
    QString programDirectory_;
};
